// Column widths and the pane divider: dragged by their grips, stored, restored at start.

import { $, memoria } from './dom.js';

// Column widths the grips store, restored at start; their defaults.
const COLONNE = ['--w-slot', '--w-arp', '--w-vo', '--w-nome', '--w-liste'];
const BASE = {
  '--w-slot': '28px',
  '--w-arp': '38px',
  '--w-vo': '52px',
  '--w-nome': '140px',
  '--w-mag': '58%',
  '--w-liste': '164px',
};

const LIMITI_COLONNE = {
  '--w-slot': [22, 80],
  '--w-arp': [0, 70],
  '--w-vo': [0, 140],
  '--w-nome': [56, 420],
};

function impostaLarghezza(proprieta, valore) {
  document.documentElement.style.setProperty(proprieta, valore);
}

function ricordaLarghezza(proprieta, valore) {
  memoria.scrivi('col' + proprieta, valore);
}

export function caricaColonne() {
  for (const colonna of [...COLONNE, '--w-mag']) {
    const larghezza = memoria.leggi('col' + colonna);
    if (larghezza) impostaLarghezza(colonna, larghezza);
  }
}

export function colonneDefault() {
  for (const colonna of COLONNE) {
    impostaLarghezza(colonna, BASE[colonna]);
    ricordaLarghezza(colonna, BASE[colonna]);
  }
}

// A drag that sets `proprieta` from where the pointer went, within [minimo, massimo].
function trascinaLarghezza(e, proprieta, inizio, minimo, massimo) {
  e.preventDefault();
  const x0 = e.clientX;
  let valore = inizio;
  document.body.classList.add('ridimensiona');
  const muovi = (m) => {
    // The minimum holds even where the container leaves less room than both sides ask.
    valore = Math.round(Math.max(Math.min(inizio + m.clientX - x0, massimo), minimo));
    impostaLarghezza(proprieta, valore + 'px');
  };
  const lascia = () => {
    window.removeEventListener('mousemove', muovi);
    window.removeEventListener('mouseup', lascia);
    document.body.classList.remove('ridimensiona');
    e.target.classList.remove('attivo');
    ricordaLarghezza(proprieta, valore + 'px');
  };
  e.target.classList.add('attivo');
  window.addEventListener('mousemove', muovi);
  window.addEventListener('mouseup', lascia);
}

export function trascinaColonna(e) {
  const proprieta = e.target.dataset.col;
  const [minimo, massimo] = LIMITI_COLONNE[proprieta];
  const inizio = parseFloat(getComputedStyle(document.documentElement).getPropertyValue(proprieta)) || 0;
  trascinaLarghezza(e, proprieta, inizio, minimo, massimo);
}

// Each divider sizes the element on its left, measured (the pane's default is a percentage), and keeps
// each side at least its minimum of the container it splits.
const DIVISORI = {
  divisorio: { proprieta: '--w-mag', misurato: 'paneMag', sinistra: 280, destra: 280 },
  divListe: { proprieta: '--w-liste', misurato: 'elencoListe', sinistra: 110, destra: 220 },
};

export function trascinaDivisorio(e) {
  const divisorio = e.target.closest('.divisorio');
  const { proprieta, misurato, sinistra, destra } = DIVISORI[divisorio.id];
  const totale = divisorio.parentElement.getBoundingClientRect().width;
  const inizio = $(misurato).getBoundingClientRect().width;
  trascinaLarghezza(e, proprieta, inizio, sinistra, totale - destra);
}

export function rimettiLarghezza(proprieta) {
  impostaLarghezza(proprieta, BASE[proprieta]);
  ricordaLarghezza(proprieta, BASE[proprieta]);
}
