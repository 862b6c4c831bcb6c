'use strict';
// Tessaril Librarian — the page. It decides nothing about the instrument or the library: every fact it
// shows comes from a named command of the back end.

// ---- How the page reaches the shell ----------------------------------------------------------------

// The shell's global object, read once. Outside the shell every call fails and no event ever comes,
// so the page still opens and shows its empty states.
const GUSCIO = window.TESSARIL;
const invoke = GUSCIO
  ? GUSCIO.invoke
  : () => Promise.reject(new Error('not running inside the app'));
const listen = GUSCIO ? GUSCIO.listen : () => () => {};

// The shell's own services and events, beside the commands.
const SCEGLI_CARTELLA = 'guscio:scegli_cartella';
const FILE_RILASCIATI = 'guscio:file_rilasciati';

// ---- Page-wide state -------------------------------------------------------------------------------

let LIMITI = { posizioni: 0, massimo: '???', secondi_lettura: 0, tetto_selezione: null };
let TAG = [];
let FW_MINIMO = '0.0.0';

// ---- Small shared functions ------------------------------------------------------------------------

const $ = (id) => document.getElementById(id);

// For the rare markup that must carry emphasis; plain texts go in with textContent.
function esc(s) {
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// A command's rejection as the text to show: the back end rejects with its text, the page itself with
// an Error whose message is the text.
function testoErrore(e) {
  return e instanceof Error ? e.message : String(e);
}

const memoria = {
  leggi(chiave) {
    try {
      return localStorage.getItem(chiave);
    } catch (e) {
      return null;
    }
  },
  scrivi(chiave, valore) {
    try {
      localStorage.setItem(chiave, valore);
    } catch (e) {
      // A storage that fails behaves as an empty one.
    }
  },
};

function gestoreFile() {
  return LIMITI.gestore_file || 'file manager';
}

// A unit's library folder is named after the board's identifier: show the path without it.
function accorcia(percorso) {
  return String(percorso).replace(/[\\/][0-9a-fA-F]{16,}[\\/]?$/, '');
}

// Column widths the grips store, restored at start.
const COLONNE = ['--w-slot', '--w-arp', '--w-vo', '--w-nome', '--w-liste'];

// ---- Start ---------------------------------------------------------------------------------------------

async function chiediLimiti() {
  try {
    LIMITI = await invoke('limiti');
    TAG = await invoke('tassonomia');
    $('libreria').textContent = 'v' + LIMITI.versione;
    if (LIMITI.firmware_minimo) FW_MINIMO = LIMITI.firmware_minimo;
  } catch (e) {
    // Outside the shell: the starting values stay.
  }
}

function rimettiColonne() {
  for (const colonna of COLONNE) {
    const larghezza = memoria.leggi('col' + colonna);
    if (larghezza) document.documentElement.style.setProperty(colonna, larghezza);
  }
}

// Each step is a service, not a condition for the next.
async function avvio() {
  await chiediLimiti();
  rimettiColonne();
}

avvio();
