// Selection and the keyboard over the instrument pane's rows, and its context menu.

import { $, campoDiTesto, componi, el, grassetto } from './dom.js';
import { chiudiFogli, foglioAperto } from './fogli.js';
import { servizi, stato } from './stato.js';
import { inSospeso, nomeMostrato, piede, segnaSelezione } from './tabella.js';

let ctxSlot = null;
let digitato = '';
let digitatoQuando = 0;

const SCORCIATOIE = {
  z: 'undo',
  Z: 'rifai',
  o: 'apri_cartella',
  e: 'esporta_scelti',
  t: 'tag',
  m: 'sposta',
  a: 'seleziona_tutto',
  f: 'trova',
  r: 'leggi',
  s: 'sync',
  1: 'vista_libreria',
  2: 'vista_liste',
};

// An order's key as the window's menu bar writes it on this system, so the two never disagree: Rename's
// Enter is the Return key there, and a shortcut is Ctrl with its letter, after Shift when it takes one.
function tastoDi(id) {
  if (id === 'rinomina') return 'Return';
  const chiave = Object.keys(SCORCIATOIE).find((k) => SCORCIATOIE[k] === id);
  if (chiave === undefined) return '';
  return (chiave === chiave.toLowerCase() ? '' : 'Shift+') + 'Ctrl+' + chiave.toUpperCase();
}

export const visibili = () => stato.disegnateMag;

export function primoSelezionato() {
  for (const slot of stato.selezione) return slot;
  return null;
}

export function rigaDi(slot) {
  return stato.righeMag.find((r) => r.slot === slot) || null;
}

export function nodoMag(slot) {
  return $('listaMag').querySelector(`.row[data-slot="${Number(slot)}"]`);
}

export function aggiornaSelezione() {
  segnaSelezione();
  piede();
}

// The click grammar, the same in both panes over their drawn rows.
function scegli(sel, ancoraAttuale, disegnate, slot, e) {
  if (e.shiftKey && ancoraAttuale !== null) {
    const a = disegnate.indexOf(ancoraAttuale);
    const b = disegnate.indexOf(slot);
    if (a < 0 || b < 0) return ancoraAttuale;
    sel.clear();
    for (const s of disegnate.slice(Math.min(a, b), Math.max(a, b) + 1)) sel.add(s);
    return ancoraAttuale;
  }
  if (e.metaKey || e.ctrlKey) {
    if (sel.has(slot)) sel.delete(slot);
    else sel.add(slot);
    return slot;
  }
  sel.clear();
  sel.add(slot);
  return slot;
}

export function seleziona(slot, e) {
  stato.ancora = scegli(stato.selezione, stato.ancora, stato.disegnateMag, slot, e);
  stato.fuoco = 'mag';
  aggiornaSelezione();
}

export function selezionaLoc(slot, e) {
  stato.ancoraLoc = scegli(stato.selLoc, stato.ancoraLoc, stato.disegnateLoc, slot, e);
  stato.fuoco = 'loc';
  aggiornaSelezione();
}

export function scorriFinoA(nodo, centro = false) {
  if (nodo) nodo.scrollIntoView({ block: centro ? 'center' : 'nearest' });
}

function muoviSelezione(passo, estendi) {
  const righe = visibili();
  if (!righe.length) return;
  const adesso = stato.ancora === null ? -1 : righe.indexOf(stato.ancora);
  const dove = Math.min(Math.max(adesso + passo, 0), righe.length - 1);
  const slot = righe[dove];
  if (!estendi) stato.selezione.clear();
  stato.selezione.add(slot);
  stato.ancora = slot;
  stato.fuoco = 'mag';
  aggiornaSelezione();
  scorriFinoA(nodoMag(slot));
}

function vaiAllaRiga(slot) {
  stato.selezione = new Set([slot]);
  stato.ancora = slot;
  stato.fuoco = 'mag';
  aggiornaSelezione();
  scorriFinoA(nodoMag(slot));
}

function saltaScrivendo(carattere) {
  const adesso = Date.now();
  digitato = adesso - digitatoQuando > 1000 ? carattere : digitato + carattere;
  digitatoQuando = adesso;
  const cerca = digitato.toLowerCase();
  const inizia = (r) => String(nomeMostrato(r) || '').toLowerCase().startsWith(cerca);
  if (stato.fuoco === 'loc') {
    const slot = stato.disegnateLoc.find((s) => {
      const r = stato.righeLoc.find((x) => x.slot === s);
      return r && inizia(r);
    });
    if (slot === undefined) return;
    stato.selLoc = new Set([slot]);
    stato.ancoraLoc = slot;
    aggiornaSelezione();
    scorriFinoA($('listaLoc').querySelector(`.row[data-slot="${slot}"]`));
    return;
  }
  const slot = stato.disegnateMag.find((s) => {
    const r = rigaDi(s);
    return r && inizia(r);
  });
  if (slot !== undefined) vaiAllaRiga(slot);
}

// ---- Keyboard

const TASTI_NAVIGAZIONE = {
  ArrowDown: 1,
  ArrowUp: -1,
  PageDown: 20,
  PageUp: -20,
  Home: -Infinity,
  End: Infinity,
};

export function tasto(e) {
  const nelCampo = campoDiTesto(e.target);
  if (nelCampo) {
    if (e.key === 'Escape') {
      e.target.blur();
      chiudiContesto();
      chiudiFogli();
    }
    return;
  }
  if (e.key === 'Escape') {
    chiudiContesto();
    chiudiFogli();
    return;
  }
  // An open menu takes the keys, as a menu of the system does: nothing reaches the table behind it, and
  // the list does not scroll under it either.
  if (menuAperto()) {
    if (!$('ctx').contains(e.target)) e.preventDefault();
    return;
  }
  const comando = e.metaKey || e.ctrlKey;
  if (comando && !e.altKey && stato.LIMITI.menu_prende_i_tasti === false) {
    const chiave = e.shiftKey ? e.key.toUpperCase() : e.key.toLowerCase();
    const id = SCORCIATOIE[chiave];
    if (id) {
      e.preventDefault();
      if (id === 'undo' && !(stato.bilancio && stato.bilancio.undo)) return;
      if (id === 'rifai' && !(stato.bilancio && stato.bilancio.rifai)) return;
      servizi.azione(id);
      return;
    }
  }
  if (!comando && servizi.tastoListe(e)) return;
  if (comando || e.altKey) return;
  // The sheets and the progress box are modal: the table's keys wait until they close.
  if (foglioAperto()) return;
  const bottone = e.target.closest && e.target.closest('button, [role="tab"]');
  if (bottone && (e.key === 'Enter' || e.key === ' ')) {
    if (bottone.matches('.filtro, .filtri-etichetta, .filtri-via, [role="tab"]')) {
      e.preventDefault();
      bottone.click();
    }
    // Any other focused button keeps its own Enter and Space.
    return;
  }
  if (e.key in TASTI_NAVIGAZIONE) {
    e.preventDefault();
    const passo = TASTI_NAVIGAZIONE[e.key];
    if (passo === -Infinity || passo === Infinity) {
      const righe = visibili();
      if (!righe.length) return;
      const slot = passo < 0 ? righe[0] : righe[righe.length - 1];
      if (!e.shiftKey) stato.selezione.clear();
      stato.selezione.add(slot);
      stato.ancora = slot;
      stato.fuoco = 'mag';
      aggiornaSelezione();
      scorriFinoA(nodoMag(slot));
      return;
    }
    muoviSelezione(passo, e.shiftKey);
    return;
  }
  if (e.key === 'Enter') {
    e.preventDefault();
    servizi.azione('rinomina');
    return;
  }
  if (e.key === ' ') {
    e.preventDefault();
    const slot = stato.ancora !== null ? stato.ancora : primoSelezionato();
    if (slot !== null) servizi.vaiAlProgramma(slot);
    return;
  }
  if (e.key.length === 1) saltaScrivendo(e.key);
}

// ---- Context menu

export function chiudiContesto() {
  $('ctx').hidden = true;
}

const menuAperto = () => !$('ctx').hidden;

// Opens the menu at the pointer, kept 8 px inside the window. A menu taller than the window takes as
// many columns as it needs to show every item at once: cut at the window's edge, its last items would
// look as if they did not exist.
export function mostraContesto(x, y, voci) {
  const menu = $('ctx');
  menu.replaceChildren(...voci);
  menu.hidden = false;
  menu.style.left = '0px';
  menu.style.top = '0px';
  menu.style.columnCount = '';
  menu.style.width = '';
  const larga = menu.getBoundingClientRect().width;
  const taglia = () => menu.scrollHeight > menu.clientHeight || menu.scrollWidth > menu.clientWidth;
  for (let colonne = 2; taglia() && colonne * larga <= window.innerWidth - 16; colonne++) {
    menu.style.columnCount = colonne;
    menu.style.width = colonne * larga + 'px';
  }
  const box = menu.getBoundingClientRect();
  menu.style.left = Math.max(8, Math.min(x, window.innerWidth - box.width - 8)) + 'px';
  menu.style.top = Math.max(8, Math.min(y, window.innerHeight - box.height - 8)) + 'px';
}

// One item: its text (a string or nodes), its key hint, and what it does; disabled without `fa`.
export function voceContesto(parti, tasto, fa) {
  const voce = el('button', 'ctx-voce');
  voce.type = 'button';
  const testo = el('span', 'ctx-testo');
  componi(testo, ...(Array.isArray(parti) ? parti : [parti]));
  voce.append(testo);
  if (tasto) voce.append(el('span', 'ctx-tasto', tasto));
  if (fa) {
    voce.addEventListener('click', () => {
      chiudiContesto();
      fa();
    });
  } else {
    voce.disabled = true;
  }
  return voce;
}

const separatore = () => el('div', 'ctx-sep');

export function apriContesto(x, y, slot) {
  if (!stato.selezione.has(slot)) {
    stato.selezione = new Set([slot]);
    stato.ancora = slot;
    aggiornaSelezione();
  }
  stato.fuoco = 'mag';
  ctxSlot = slot;
  let metti;
  if (stato.selLoc.size > 1) metti = ['Replace with ', grassetto(stato.selLoc.size), ' Programs from the folder'];
  else if (stato.selLoc.size === 1) {
    const r = stato.righeLoc.find((x) => stato.selLoc.has(x.slot));
    metti = ['Replace with ', grassetto(r ? r.nome || r.etichetta : '')];
  } else metti = 'Replace from the folder';
  const r = rigaDi(slot);
  mostraContesto(x, y, [
    voceContesto('Rename', tastoDi('rinomina'), () => servizi.azione('rinomina', ctxSlot)),
    voceContesto('Tags…', tastoDi('tag'), () => servizi.azione('tag', ctxSlot)),
    voceContesto('Move to Slot…', tastoDi('sposta'), () => servizi.azione('sposta', ctxSlot)),
    separatore(),
    voceContesto(metti, '', stato.selLoc.size ? () => servizi.azione('metti', ctxSlot) : null),
    separatore(),
    voceContesto('Discard My Changes', '', r && inSospeso(r) ? () => servizi.azione('scarta', ctxSlot) : null),
  ]);
}
