// Drag and drop: Programs onto the instrument's slots and onto a Set List.

import { $, campoDiTesto, el, testoErrore, tre } from './dom.js';
import { esito } from './fogli.js';
import { daSolo } from './impegno.js';
import { conListe } from './liste.js';
import { INSERISCI_MOLTI, invoke, LISTA_METTI, METTI_MOLTI, QUANTO_SCORRE, SPOSTA, SPOSTA_MOLTI } from './ponte.js';
import { aggiornaSelezione, chiudiContesto, nodoMag } from './selezione.js';
import { stato } from './stato.js';
import { aggiorna } from './tabella.js';

let trascino = null;
let scorrimento = null;
let fantasmaNodo = null;
// A started drag ends in a release, and the click that follows it is not a click on a row.
let rilasciatoOra = false;

export function appenaTrascinato() {
  return rilasciatoOra;
}

function nomeRiga(r) {
  if (!r) return '';
  return r.nome_dopo || r.nome || r.etichetta;
}

function rigaDelPannello(pannello, slot) {
  return (pannello === 'mag' ? stato.righeMag : stato.righeLoc).find((r) => r.slot === slot) || null;
}

export function iniziaTrascino(e) {
  if (e.button !== 0 || campoDiTesto(e.target)) return;
  const nodo = e.target.closest('.row');
  if (!nodo || e.target.closest('.grip, .togli')) return;
  const lista = nodo.parentElement;
  const pannello = lista && lista.id === 'listaMag' ? 'mag' : lista && lista.id === 'listaLoc' ? 'loc' : null;
  if (!pannello) return;
  const slot = Number(nodo.dataset.slot);
  const sel = pannello === 'mag' ? stato.selezione : stato.selLoc;
  const gruppo = sel.has(slot) && sel.size > 1 ? [...sel].sort((a, b) => a - b) : [slot];
  trascino = { pannello, slot, gruppo, x: e.clientX, y: e.clientY, partito: false, bersaglio: null, conti: new Map() };
}

function fantasma(x, y) {
  if (!fantasmaNodo) {
    const t = trascino;
    const primo = rigaDelPannello(t.pannello, t.gruppo[0]);
    fantasmaNodo = el('div', 'fantasma');
    if (t.gruppo.length === 1) {
      fantasmaNodo.append(el('span', 'fantasma-n', 'P' + tre(t.slot)), el('span', 'fantasma-nome', nomeRiga(rigaDelPannello(t.pannello, t.slot))));
    } else {
      fantasmaNodo.append(
        el('span', 'fantasma-n', t.gruppo.length),
        el('span', 'fantasma-nome', `${nomeRiga(primo)} and ${t.gruppo.length - 1} more`),
      );
    }
    document.body.append(fantasmaNodo);
  }
  fantasmaNodo.style.left = x + 14 + 'px';
  fantasmaNodo.style.top = y + 12 + 'px';
}

function avviaScorrimento(x, y) {
  const box = $('listaMag').getBoundingClientRect();
  let passo = 0;
  if (x >= box.left && x <= box.right) {
    if (y < box.top + 30) passo = -Math.ceil((box.top + 30 - y) / 3);
    else if (y > box.bottom - 30) passo = Math.ceil((y - (box.bottom - 30)) / 3);
  }
  if (!passo) {
    fermaScorrimento();
    return;
  }
  if (scorrimento) {
    scorrimento.passo = passo;
    return;
  }
  scorrimento = { passo, timer: setInterval(() => ($('listaMag').scrollTop += scorrimento.passo), 16) };
}

export function fermaScorrimento() {
  if (!scorrimento) return;
  clearInterval(scorrimento.timer);
  scorrimento = null;
}

function pulisciBersagli() {
  for (const nodo of document.querySelectorAll('.bersaglio')) nodo.classList.remove('bersaglio');
  for (const nodo of document.querySelectorAll('.sostituisce, .linea-inserimento')) nodo.remove();
}

// What lies under the pointer: a Set List position, or a row to replace or to insert beside. Anywhere
// else there is no target, so a drop there does nothing.
function bersaglio(x, y) {
  const sotto = document.elementFromPoint(x, y);
  if (!sotto) return null;
  const posizione = sotto.closest('#slotLista .row');
  if (posizione) return { modo: 'lista', indice: Number(posizione.dataset.indice) };
  const nodo = sotto.closest('#listaMag .row');
  if (!nodo) return null;
  const box = nodo.getBoundingClientRect();
  const frazione = (y - box.top) / box.height;
  const slot = Number(nodo.dataset.slot);
  if (frazione < 0.25) return { modo: 'inserisci', slot, bordo: 'sopra', riga: slot };
  if (frazione > 0.75) return { modo: 'inserisci', slot: slot + 1, bordo: 'sotto', riga: slot };
  return { modo: 'sostituisci', slot };
}

// Where one Program dragged within the instrument pane lands when inserted at `slot`.
function arrivo(t, slot) {
  return slot > t.slot ? slot - 1 : slot;
}

function testoInserimento(t, conto) {
  const testa = t.gruppo.length > 1 ? `${t.gruppo.length} Programs · ` : '';
  if (conto === null) return testa + 'insert · not enough free slots';
  if (conto === undefined) return testa + 'insert';
  return testa + (conto ? `insert · ${conto} change number` : 'insert · nothing shifts');
}

function segnaBersaglio(t, b) {
  if (b.modo === 'lista') {
    for (let i = b.indice; i < b.indice + t.gruppo.length; i++) {
      const nodo = document.querySelector(`#slotLista .row[data-indice="${i}"]`);
      if (nodo) nodo.classList.add('bersaglio');
    }
    return;
  }
  if (b.modo === 'sostituisci') {
    for (let k = 0; k < t.gruppo.length; k++) {
      const slot = b.slot + k;
      if (t.pannello === 'mag' && slot === t.slot) continue;
      const nodo = nodoMag(slot);
      if (!nodo) continue;
      nodo.classList.add('bersaglio');
      nodo.append(el('span', 'sostituisce', 'REPLACES'));
    }
    return;
  }
  const nodo = nodoMag(b.riga);
  if (!nodo) return;
  const linea = el('div', 'linea-inserimento');
  linea.style.top = nodo.offsetTop + (b.bordo === 'sotto' ? nodo.offsetHeight : 0) - 1 + 'px';
  const nota = el('span', 'linea-nota');
  linea.append(nota);
  $('listaMag').append(linea);
  if (t.pannello === 'mag') {
    nota.textContent = testoInserimento(t, Math.abs(arrivo(t, b.slot) - t.slot));
    return;
  }
  if (t.conti.has(b.slot)) {
    nota.textContent = testoInserimento(t, t.conti.get(b.slot));
    return;
  }
  nota.textContent = testoInserimento(t, undefined);
  t.conti.set(b.slot, undefined);
  invoke(QUANTO_SCORRE, { destinazione: b.slot, quanti: t.gruppo.length }).then(
    (n) => rispostaConto(t, b.slot, n),
    () => rispostaConto(t, b.slot, null),
  );
}

// An answer that comes back after the pointer moved on, or after the release, only fills the cache.
function rispostaConto(t, slot, conto) {
  t.conti.set(slot, conto);
  if (trascino !== t || !t.bersaglio || t.bersaglio.modo !== 'inserisci' || t.bersaglio.slot !== slot) return;
  const nota = document.querySelector('.linea-inserimento .linea-nota');
  if (nota) nota.textContent = testoInserimento(t, conto);
}

export function muoviTrascino(e) {
  const t = trascino;
  if (!t) return;
  // The button that started the drag is up: it was let go outside the window, where no release reaches
  // the page. The drag ends there, without a drop.
  if (!(e.buttons & 1)) {
    fineTrascino();
    return;
  }
  if (!t.partito) {
    if (Math.abs(e.clientX - t.x) + Math.abs(e.clientY - t.y) < 5) return;
    t.partito = true;
    document.body.classList.add('trascinando');
    chiudiContesto();
  }
  fantasma(e.clientX, e.clientY);
  avviaScorrimento(e.clientX, e.clientY);
  pulisciBersagli();
  t.bersaglio = bersaglio(e.clientX, e.clientY);
  if (t.bersaglio) segnaBersaglio(t, t.bersaglio);
}

function selezionaDa(slot, quanti) {
  stato.selezione = new Set();
  for (let k = 0; k < quanti; k++) stato.selezione.add(slot + k);
  stato.ancora = slot;
  stato.fuoco = 'mag';
}

// Forgets the drag and clears everything it showed.
function fineTrascino() {
  trascino = null;
  fermaScorrimento();
  document.body.classList.remove('trascinando');
  if (fantasmaNodo) fantasmaNodo.remove();
  fantasmaNodo = null;
  pulisciBersagli();
}

export async function lasciaTrascino(e) {
  const t = trascino;
  // Only the release of the button that started the drag drops it.
  if (!t || e.button !== 0) return;
  fineTrascino();
  if (!t.partito) return;
  rilasciatoOra = true;
  setTimeout(() => (rilasciatoOra = false), 0);
  const b = t.bersaglio;
  if (!b) return;

  if (b.modo === 'lista') {
    if (t.pannello === 'loc') {
      esito(
        'Not from here',
        'A Set List points at a program on the instrument. Drag from the Tessaril panel, not from a folder on the computer.',
      );
      return;
    }
    await daSolo('', () => conListe(invoke(LISTA_METTI, { numero: stato.listaScelta, indice: b.indice, slot: t.gruppo })));
    return;
  }
  if (t.pannello === 'mag' && t.gruppo.length === 1 && b.modo === 'sostituisci' && b.slot === t.slot) return;
  await daSolo('', async () => {
    try {
      if (t.pannello === 'loc') {
        const comando = b.modo === 'sostituisci' ? METTI_MOLTI : INSERISCI_MOLTI;
        await aggiorna(await invoke(comando, { destinazione: b.slot, sorgenti: t.gruppo }));
        selezionaDa(b.slot, t.gruppo.length);
      } else if (t.gruppo.length === 1 && b.modo === 'inserisci') {
        const a = arrivo(t, b.slot);
        await aggiorna(await invoke(SPOSTA, { da: t.slot, a, inserisci: true }));
        selezionaDa(a, 1);
      } else {
        await aggiorna(await invoke(SPOSTA_MOLTI, { da: t.gruppo, a: b.slot }));
        selezionaDa(b.slot, t.gruppo.length);
      }
      aggiornaSelezione();
    } catch (err) {
      esito('It was not moved', testoErrore(err));
    }
  });
}
