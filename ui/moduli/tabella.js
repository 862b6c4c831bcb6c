// The slot table: rows, filters, search, counts, the footer. It draws both panes; the other panes hand it
// their pieces through `disegni`.

import { $, componi, el, grassetto, memoria, modello, tre } from './dom.js';
import { AGGIORNA_UNDO, BILANCIO, invoke } from './ponte.js';
import { disegni, etichettaTag, servizi, stato } from './stato.js';

// A pending row's tooltip.
const SPIEGA = {
  nome: 'only the name changes — the sound stays',
  tag: 'only the tags change — the sound stays',
  suono: 'the sound changes — this would replace what is on the instrument',
  nuovo: 'this slot is free on the instrument',
};

// Tag filters chosen in each pane, and whether the strips are collapsed (one value for both).
const FILTRI = { mag: new Set(), loc: new Set() };
let filtriChiusi = memoria.leggi('filtriChiusi') === '1';

const MODELLO_MAG = modello(
  '<div class="row"><span class="c-gutter"></span><span class="c-vai">' +
    '<svg viewBox="0 0 7 9" aria-hidden="true"><path d="M0 0.5L7 4.5L0 8.5z"/></svg></span>' +
    '<span class="c-slot"></span><span class="c-arp"></span><span class="c-vo"></span>' +
    '<span class="c-nome"></span><span class="c-tag"></span></div>',
);
const MODELLO_LOC = modello(
  '<div class="row"><span class="c-gutter"></span><span class="c-slot"></span><span class="c-arp"></span>' +
    '<span class="c-vo"></span><span class="c-nome"></span><span class="c-tag"></span></div>',
);
const MODELLO_ARP = modello('<span class="arp"><i>A</i><i>B</i></span>');

// Part A solid, Part B the same shape at 32 %.
const VOICING = {
  Single: modello(
    '<svg viewBox="0 0 26 12" width="26" height="12" aria-hidden="true"><rect width="12" height="12"/>' +
      '<rect x="14.5" y="0.5" width="11" height="11" fill="none" stroke="currentColor" stroke-opacity=".45"/></svg>',
  ),
  Dual: modello(
    '<svg viewBox="0 0 26 12" width="26" height="12" aria-hidden="true"><rect width="26" height="5" opacity=".32"/>' +
      '<rect y="7" width="26" height="5"/></svg>',
  ),
  Split: modello(
    '<svg viewBox="0 0 26 12" width="26" height="12" aria-hidden="true"><rect width="12" height="12"/>' +
      '<rect x="14" width="12" height="12" opacity=".32"/></svg>',
  ),
  Morph: modello(
    '<svg viewBox="0 0 26 12" width="26" height="12" aria-hidden="true"><path d="M0 0H23L0 10.6z"/>' +
      '<path d="M26 1.4V12H3z" opacity=".32"/></svg>',
  ),
};

export const inSospeso = (r) => !!r.stato && r.stato !== 'identico';
const tagsMostrati = (r) => r.tags_dopo || r.tags || [];
export const nomeMostrato = (r) => (r.nome_dopo !== null && r.nome_dopo !== undefined ? r.nome_dopo : r.nome);

// The go-to arrow's state and tooltip.
function cellaVai(slot) {
  const tetto = stato.LIMITI.tetto_selezione;
  if (typeof tetto === 'number' && slot > tetto)
    return { classe: 'nope', titolo: `P${tre(slot)} cannot be selected yet: the Kelv tool only reaches P${tre(tetto)}` };
  if (stato.slotStrumento === slot) return { classe: 'qui', titolo: 'The instrument is on this program' };
  return { classe: '', titolo: 'Send the instrument to this program' };
}

function cellaNome(cella, r) {
  if (r.nome_dopo !== null && r.nome_dopo !== undefined && r.nome_dopo !== r.nome) {
    cella.classList.add('con-freccia');
    componi(cella, el('s', 'vecchio', r.nome || '—'), el('span', 'freccia', '→'), el('span', 'nuovo', r.nome_dopo || '—'));
    return;
  }
  cella.textContent = r.vuoto || !r.nome ? '—' : r.nome;
  if (r.stato === 'tag') cella.append(el('span', 'asterisco', '*'));
}

function cellaTag(cella, r) {
  const tags = tagsMostrati(r);
  if (!tags.length) {
    cella.title = 'Tags';
    cella.append(el('span', 'segnaposto', '+ TAGS'));
    return;
  }
  const etichette = tags.map(etichettaTag);
  cella.title = etichette.join(' · ');
  if (tags.length >= 7) cella.classList.add('fitti');
  else if (tags.length >= 5) cella.classList.add('stretti');
  const fila = el('span', 'chips');
  for (const e of etichette) fila.append(el('span', 'chip', e));
  cella.append(fila);
}

// The voicing glyph of a row, with its name as tooltip; nothing for an unknown voicing.
export function cellaVoicing(cella, voicing) {
  const vo = VOICING[voicing];
  if (!vo) return;
  cella.append(vo.cloneNode(true));
  cella.title = voicing;
  cella.setAttribute('aria-label', voicing);
}

// One row, built from the page's own template with every value set as text. `selezionata` draws it as
// selected; `strumento` adds the go-to cell.
export function riga(r, { selezionata = false, strumento = false } = {}) {
  const nodo = (strumento ? MODELLO_MAG : MODELLO_LOC).cloneNode(true);
  const celle = nodo.children;
  const pendente = inSospeso(r);
  nodo.dataset.slot = r.slot;
  if (r.vuoto && !pendente) nodo.classList.add('vuoto');
  if (r.slot === 0 && strumento) nodo.classList.add('locked');
  if (pendente) {
    nodo.classList.add('pend');
    if (SPIEGA[r.stato]) nodo.title = SPIEGA[r.stato];
    celle[0].append(el('i', 'punto ' + r.stato));
  }
  if (selezionata) nodo.classList.add('sel');
  let i = 1;
  if (strumento) {
    const vai = cellaVai(r.slot);
    if (vai.classe) celle[1].classList.add(vai.classe);
    celle[1].title = vai.titolo;
    i = 2;
  }
  celle[i].textContent = r.etichetta;
  if (Array.isArray(r.arp) && r.arp.length === 2) {
    const arp = MODELLO_ARP.cloneNode(true);
    if (r.arp[0]) arp.children[0].className = 'on';
    if (r.arp[1]) arp.children[1].className = 'on';
    celle[i + 1].title = `Arpeggiator — Part A ${r.arp[0] ? 'on' : 'off'}, Part B ${r.arp[1] ? 'on' : 'off'}`;
    celle[i + 1].append(arp);
  }
  cellaVoicing(celle[i + 2], r.voicing);
  cellaNome(celle[i + 3], r);
  cellaTag(celle[i + 4], r);
  return nodo;
}

// Rows already built, per pane, kept while their content stays the same, so that a redraw after one
// edit rebuilds one row and not five hundred.
export const righeFatte = { mag: new Map(), loc: new Map() };

function nodoRiga(pannello, r) {
  const strumento = pannello === 'mag';
  const vai = strumento ? cellaVai(r.slot).classe : '';
  const chiave = JSON.stringify(r) + vai;
  const fatte = righeFatte[pannello];
  const fatta = fatte.get(r.slot);
  if (fatta && fatta.chiave === chiave) return fatta.nodo;
  const nodo = riga(r, { strumento });
  fatte.set(r.slot, { chiave, nodo });
  return nodo;
}

export function dimenticaRighe() {
  righeFatte.mag.clear();
  righeFatte.loc.clear();
}

// The folder rows the cache was last trimmed to. Once the folder pane has other rows (another folder,
// dropped files), the rows built for keys it no longer has are forgotten: browsing folder after folder
// would otherwise keep every row ever shown. The instrument pane always has the same 500 slots.
let righeLocInCache = null;

function potaRigheLoc() {
  if (righeLocInCache === stato.righeLoc) return;
  righeLocInCache = stato.righeLoc;
  const chiavi = new Set(stato.righeLoc.map((r) => r.slot));
  for (const chiave of righeFatte.loc.keys()) if (!chiavi.has(chiave)) righeFatte.loc.delete(chiave);
}

// Puts exactly `nodi`, in order, into `lista`, touching only what changed.
function posa(lista, nodi) {
  const voluti = new Set(nodi);
  let qui = lista.firstChild;
  for (const nodo of nodi) {
    // A node that is not wanted any more goes first, so the ones after it stay where they are.
    while (qui && !voluti.has(qui)) {
      const dopo = qui.nextSibling;
      qui.remove();
      qui = dopo;
    }
    if (qui === nodo) {
      qui = qui.nextSibling;
      continue;
    }
    lista.insertBefore(nodo, qui);
  }
  while (qui) {
    const dopo = qui.nextSibling;
    qui.remove();
    qui = dopo;
  }
}

// ---- Filters and search

// What each strip shows, so that a redraw that changes nothing in it leaves it alone.
const strisceFatte = { mag: null, loc: null };

// Answers whether the strip changed.
function disegnaFiltri(pannello, righe) {
  const striscia = $(pannello === 'mag' ? 'filtriMag' : 'filtriLoc');
  const scelti = FILTRI[pannello];
  const conti = new Map();
  for (const r of righe) for (const t of new Set(tagsMostrati(r))) conti.set(t, (conti.get(t) || 0) + 1);
  for (const t of scelti) if (!conti.has(t)) conti.set(t, 0);
  const firma = JSON.stringify([[...conti], [...scelti], filtriChiusi, stato.TAG.length]);
  if (strisceFatte[pannello] === firma) return false;
  strisceFatte[pannello] = firma;
  if (!conti.size) {
    striscia.classList.add('senza-tag');
    striscia.replaceChildren();
    return true;
  }
  striscia.classList.remove('senza-tag');
  striscia.classList.toggle('chiusi', filtriChiusi);
  const ordine = stato.TAG.map((t) => t.id).filter((id) => conti.has(id));
  for (const id of conti.keys()) if (!stato.TAG_PER_ID.has(id)) ordine.push(id);

  const etichetta = el('button', 'filtri-etichetta');
  etichetta.type = 'button';
  etichetta.dataset.filtro = 'etichetta';
  etichetta.title = filtriChiusi ? 'Show the tag filters' : 'Hide the tag filters';
  etichetta.append('Filter', el('span', 'chevron'));
  if (filtriChiusi && scelti.size) etichetta.append(el('span', 'filtri-quanti', scelti.size));
  const parti = [etichetta];
  for (const id of ordine) {
    const chip = el('button', 'filtro' + (scelti.has(id) ? ' on' : ''));
    chip.type = 'button';
    chip.dataset.tag = id;
    chip.append(etichettaTag(id), el('span', 'filtro-n', conti.get(id)));
    if (filtriChiusi && !scelti.has(id)) chip.hidden = true;
    parti.push(chip);
  }
  if (scelti.size) {
    const via = el('button', 'filtri-via', 'clear');
    via.type = 'button';
    via.dataset.filtro = 'via';
    parti.push(via);
  }
  striscia.replaceChildren(...parti);
  return true;
}

// Both lists start at the same height: the strips take the taller one's height, or leave the layout
// when neither pane has a tag.
function pareggiaFiltri() {
  const a = $('filtriMag');
  const b = $('filtriLoc');
  const radice = document.documentElement;
  if (a.classList.contains('senza-tag') && b.classList.contains('senza-tag')) {
    document.body.classList.add('senza-filtri');
    return;
  }
  document.body.classList.remove('senza-filtri');
  // Measured on the strips themselves: changing the property on the root restyles every row.
  a.style.height = 'auto';
  b.style.height = 'auto';
  const altezza = Math.max(a.offsetHeight, b.offsetHeight, 27) + 'px';
  a.style.height = '';
  b.style.height = '';
  if (radice.style.getPropertyValue('--h-filtri') !== altezza) radice.style.setProperty('--h-filtri', altezza);
}

// The strips wrap to their panes' widths, which the window, the divider and the view shown all change:
// each new width measures them again, before the frame is painted.
export function seguiLarghezzeDeiPannelli() {
  const larghezze = new Map();
  const osservatore = new ResizeObserver((voci) => {
    let cambiata = false;
    for (const voce of voci) {
      cambiata ||= larghezze.get(voce.target) !== voce.contentRect.width;
      larghezze.set(voce.target, voce.contentRect.width);
    }
    if (cambiata) pareggiaFiltri();
  });
  osservatore.observe($('paneMag'));
  osservatore.observe($('paneLoc'));
}

function filtraPerTag(righe, pannello) {
  const scelti = [...FILTRI[pannello]];
  if (!scelti.length) return righe;
  return righe.filter((r) => {
    const tags = tagsMostrati(r);
    return scelti.every((t) => tags.includes(t));
  });
}

function filtra(righe, testo) {
  const q = String(testo || '').trim().toLowerCase();
  if (!q) return righe;
  const dentro = (v) => typeof v === 'string' && v.toLowerCase().includes(q);
  return righe.filter(
    (r) =>
      dentro(r.nome) ||
      dentro(r.nome_dopo) ||
      dentro(r.etichetta) ||
      dentro(r.voicing) ||
      tagsMostrati(r).some((t) => dentro(etichettaTag(t))),
  );
}

export function premiFiltro(pannello, e) {
  const bottone = e.target.closest('button');
  if (!bottone) return;
  if (bottone.dataset.filtro === 'etichetta') {
    filtriChiusi = !filtriChiusi;
    memoria.scrivi('filtriChiusi', filtriChiusi ? '1' : '0');
  } else if (bottone.dataset.filtro === 'via') {
    FILTRI[pannello].clear();
  } else if (bottone.dataset.tag) {
    const id = bottone.dataset.tag;
    if (FILTRI[pannello].has(id)) FILTRI[pannello].delete(id);
    else FILTRI[pannello].add(id);
  } else {
    return;
  }
  disegna();
}

// ---- Drawing both panes

// What the instrument pane may show: rows only of a connected instrument whose firmware is handled.
function mostraRigheMag() {
  return stato.righeMag.length > 0 && servizi.gestito();
}

// Marks the selected rows of both panes, and whether there is a selection to add to a Set List; the
// lists themselves are not redrawn.
export function segnaSelezione() {
  $('btnAggiungiLista').disabled = stato.selezione.size === 0;
  for (const nodo of $('listaMag').children) nodo.classList.toggle('sel', stato.selezione.has(Number(nodo.dataset.slot)));
  for (const nodo of $('listaLoc').children)
    if (nodo.dataset.slot !== undefined) nodo.classList.toggle('sel', stato.selLoc.has(Number(nodo.dataset.slot)));
}

export function disegna() {
  for (const fa of disegni.prima) fa();
  const mostra = mostraRigheMag();
  const base = mostra ? stato.righeMag : [];
  const cambiati = disegnaFiltri('mag', base) | disegnaFiltri('loc', stato.righeLoc);
  if (cambiati) pareggiaFiltri();

  potaRigheLoc();
  const visMag = filtra(filtraPerTag(base, 'mag'), $('cerca').value);
  const visLoc = filtra(filtraPerTag(stato.righeLoc, 'loc'), $('cercaLoc').value);
  stato.disegnateMag = visMag.map((r) => r.slot);
  stato.disegnateLoc = visLoc.map((r) => r.slot);
  posa($('listaMag'), visMag.map((r) => nodoRiga('mag', r)));
  const sopra = disegni.sopraLoc();
  posa($('listaLoc'), [...sopra, ...visLoc.map((r) => nodoRiga('loc', r))]);
  segnaSelezione();

  $('listaMag').hidden = !mostra;
  $('vuotaMag').hidden = mostra;
  if (!mostra) disegni.vuotoMag();
  for (const fa of disegni.dopo) fa();

  const conCartella = stato.righeLoc.length > 0 || sopra.length > 0;
  $('listaLoc').hidden = !conCartella;
  $('vuotaLoc').hidden = conCartella;
  if (!conCartella) disegni.vuotoLoc();

  $('cntMag').textContent = contoMag(mostra, visMag);
  piede();
}

function contoMag(mostra, visibili) {
  if (mostra) {
    const tutte = stato.righeMag.length;
    if ($('cerca').value.trim()) return `${visibili.length} of ${tutte} shown`;
    const piene = stato.righeMag.filter((r) => !r.vuoto).length;
    const pendenti = stato.righeMag.filter(inSospeso).length;
    return `${piene} / ${tutte}` + (pendenti ? ` · ${pendenti} pending` : '');
  }
  return disegni.contoMag();
}

// The footer: the balance of the pending write, and the Sync button.
export function piede() {
  const n = (stato.bilancio ? stato.bilancio.da_scrivere : 0) + stato.listeDaScrivere.length;
  const sync = $('btnSync');
  const nonGestito = servizi.fwNonGestito();
  sync.disabled = n === 0 || stato.scollegato || nonGestito || stato.fwInCorso;
  if (nonGestito)
    sync.title = `Writing needs firmware ${stato.FW_MINIMO} or later. The firmware update works anyway, and it takes a full backup first.`;
  else if (stato.scollegato) sync.title = 'The instrument is not connected. Writing needs to know what is on it right now.';
  else sync.title = '';
  $('syncLab').textContent = n > 0 ? `Sync (${n})` : 'Sync';

  const testo = $('piede');
  const nota = $('piedeDx');
  if (!stato.righeMag.length || stato.scollegato || nonGestito || stato.fwInCorso) {
    testo.textContent = ' ';
    nota.textContent = '';
    return;
  }
  if (!stato.bilancio || n === 0) {
    const piene = stato.righeMag.filter((r) => !r.vuoto).length;
    testo.textContent = `${piene} Programs · ${stato.righeMag.length - piene} free slots`;
    nota.textContent = stato.selezione.size > 1 ? `${stato.selezione.size} selected` : '';
    return;
  }
  const parti = [grassetto(stato.bilancio.da_scrivere), ' would be written · '];
  if (stato.bilancio.sostituzioni > 0) parti.push(grassetto(stato.bilancio.sostituzioni), ' would replace a named Program · ');
  if (stato.bilancio.solo_metadati > 0) parti.push(`${stato.bilancio.solo_metadati} only name or tags · `);
  parti.push(grassetto(stato.bilancio.identici), ' already identical, they would not be sent');
  componi(testo, ...parti);
  nota.textContent = `about ${Number(stato.bilancio.secondi).toFixed(1)} s of writing`;
  disegni.libreria();
}

// The refresh after an edit: the rows answered, the balance, the Undo and Redo items, a redraw.
export async function aggiorna(righe) {
  if (righe) stato.righeMag = righe;
  try {
    stato.bilancio = await invoke(BILANCIO);
    await invoke(AGGIORNA_UNDO, { descrizione: stato.bilancio.undo || null, rifai: stato.bilancio.rifai || null });
  } catch (e) {
    stato.bilancio = null;
  }
  disegna();
  for (const fa of disegni.righeCambiate) await fa();
}
