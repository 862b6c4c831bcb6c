// Sheets: opening and closing them, the result sheet, the question with two answers, the progress box,
// and the footer note. Panes that keep something while their sheet is up drop it through `chiusure`.
// A sheet can be held on screen while the order behind it cannot be left (`tieniFoglio`).

import { $, bottone, componi } from './dom.js';
import { chiusure } from './stato.js';

const FOGLI = [
  'sheetSposta',
  'sheetTag',
  'sheetEsito',
  'sheetSync',
  'sheetCopie',
  'sheetFirmware',
  'sheetUnita',
  'sheetCartella',
  'sheetPack',
];

// The sheet held on screen, or null: nothing closes it and no other sheet opens over it, so the answer
// its order waits for is always shown where the user is looking.
let tenuto = null;

// Holds sheet `id` on screen; answers the function that lets it go.
export function tieniFoglio(id) {
  tenuto = id;
  return () => {
    if (tenuto === id) tenuto = null;
  };
}

// Answers whether the sheet is shown: not while another one is held.
export function apriFoglio(id) {
  if (tenuto !== null && tenuto !== id) return false;
  lasciaDomanda();
  for (const f of FOGLI) $(f).hidden = true;
  $('dim').hidden = false;
  $(id).hidden = false;
  return true;
}

// Whether a sheet is on screen.
export function sheetAperto() {
  return !$('dim').hidden;
}

// Whether a sheet or the progress box is on screen.
export function foglioAperto() {
  return sheetAperto() || !$('lavoro').hidden;
}

// The result sheet's own footer: one primary "OK" that closes.
export function rimettiPiedeEsito() {
  $('esitoPiede').replaceChildren(bottone('OK', 'primario chiude'));
}

export function chiudiFogli() {
  if (tenuto !== null) return;
  lasciaDomanda();
  for (const fa of chiusure) fa();
  $('dim').hidden = true;
  for (const f of FOGLI) $(f).hidden = true;
  rimettiPiedeEsito();
}

// Answers whether the result sheet is shown.
export function esito(titolo, testo) {
  if (!apriFoglio('sheetEsito')) return false;
  rimettiPiedeEsito();
  $('esitoTitolo').textContent = titolo;
  $('esitoTesto').textContent = testo;
  return true;
}

// The answer of the question on screen, or null.
let domanda = null;

// A question with two answers. Closing the sheet any other way, or another sheet taking its place or
// holding the screen, answers "no": the order is not carried out, and the order that asked ends and lets
// go of the guard.
export function conferma(titolo, testo, etichetta) {
  return new Promise((risposta) => {
    if (!esito(titolo, testo)) {
      risposta(false);
      return;
    }
    const rispondi = (si) => {
      domanda = null;
      chiudiFogli();
      risposta(si);
    };
    $('esitoPiede').replaceChildren(
      bottone('Cancel', '', () => rispondi(false)),
      bottone(etichetta, 'primario', () => rispondi(true)),
    );
    domanda = risposta;
  });
}

function lasciaDomanda() {
  const risposta = domanda;
  domanda = null;
  if (risposta) risposta(false);
}

export function lavoro(fase, nota) {
  $('lavoroFase').textContent = fase;
  $('lavoroNota').textContent = nota || '';
  $('lavoroBarra').firstElementChild.style.width = '0%';
  $('lavoroN').textContent = '';
  $('lavoro').hidden = false;
}

export function fineLavoro() {
  $('lavoro').hidden = true;
}

// The footer note: texts and elements, values always as text.
export function avvisa(...parti) {
  componi($('piedeDx'), ...parti);
}
