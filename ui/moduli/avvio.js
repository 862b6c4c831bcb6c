// Tessaril Librarian — the page. It decides nothing about the instrument or the library: every fact it
// shows comes from a named command of the back end. This module starts it: it alone wires the page's
// events to the panes' modules, then asks for the constants, the working folder and the instrument.

import { azione } from './azioni.js';
import {
  apriCartella,
  apriContestoLoc,
  apriLaCartellaDiLavoro,
  apriPercorso,
  fileRilasciati,
  guardaCartella,
  salvaCartella,
  sfogliaCartella,
} from './cartella.js';
import { caricaColonne, rimettiLarghezza, trascinaColonna, trascinaDivisorio } from './colonne.js';
import { $, campoDiTesto, memoria, testoErrore } from './dom.js';
import { fwAvanzamentoFlash, premiAvanti, premiCatalogo } from './firmware.js';
import { chiudiFogli, foglioAperto, rimettiPiedeEsito } from './fogli.js';
import { controllaAggiornamento } from './informazioni.js';
import { cambiaVista, collegaListe } from './liste.js';
import { apriTag, controllaSposta, eseguiSposta, premiTag, restringiTag, rinominaInizia } from './modifica.js';
import {
  AVANZAMENTO,
  FILE_RILASCIATI,
  FIRMWARE_AVANZAMENTO,
  invoke,
  LIMITI,
  listen,
  MENU,
  RICORDA_UNITA,
  TASSONOMIA,
} from './ponte.js';
import { apriPack, guardaPack } from './pacchi.js';
import { apriSync, avanzamento, caricaCopia, leggiListePrima, premiSyncVai } from './scrittura.js';
import { apriContesto, chiudiContesto, seleziona, selezionaLoc, tasto } from './selezione.js';
import { stato } from './stato.js';
import { cercaStrumento, chiediDiNuovo, leggi, mostraSlot, riprendiCache, vaiAlProgramma } from './strumento.js';
import { dimenticaRighe, disegna, premiFiltro, seguiLarghezzeDeiPannelli } from './tabella.js';
import { appenaTrascinato, fermaScorrimento, iniziaTrascino, lasciaTrascino, muoviTrascino } from './trascino.js';
import { guardaNomeUnita, premiSerie, riempiDaScelta, salvaUnita } from './unita.js';

// ---- Wiring

function suClic(id, fa) {
  $(id).addEventListener('click', fa);
}

function cliccaListaMag(e) {
  if (appenaTrascinato() || campoDiTesto(e.target)) return;
  const nodo = e.target.closest('.row');
  if (!nodo) return;
  const slot = Number(nodo.dataset.slot);
  seleziona(slot, e);
  if (e.target.closest('.c-tag')) apriTag(slot);
  else if (e.target.closest('.c-vai')) vaiAlProgramma(slot);
}

function cliccaListaLoc(e) {
  if (appenaTrascinato() || campoDiTesto(e.target)) return;
  const cartella = e.target.closest('.riga-cartella');
  if (cartella) {
    // A folder opens on one press and the pane redraws under the pointer: the second press of a double
    // press would open whatever row now lies there, the way up among them.
    if (e.detail < 2) apriPercorso(cartella.dataset.percorso);
    return;
  }
  const nodo = e.target.closest('.row');
  if (nodo) selezionaLoc(Number(nodo.dataset.slot), e);
}

function menuContesto(e) {
  if (campoDiTesto(e.target)) return;
  e.preventDefault();
  const nodo = e.target.closest('#listaMag .row');
  if (nodo) {
    apriContesto(e.clientX, e.clientY, Number(nodo.dataset.slot));
    return;
  }
  if (e.target.closest('#listaLoc, #vuotaLoc')) apriContestoLoc(e.clientX, e.clientY, e.target);
}

function premiMouse(e) {
  if (!e.target.closest('#ctx')) chiudiContesto();
  if (e.button !== 0) return;
  // The page's own buttons do not keep the focus from a click, so that Enter and Space stay the table's.
  if (e.target.closest('.cima button, .vuota button, .filtri button, .testata button')) e.preventDefault();
  const grip = e.target.closest('.grip');
  if (grip) {
    trascinaColonna({ target: grip, clientX: e.clientX, preventDefault: () => e.preventDefault() });
    return;
  }
  if (e.target.closest('#divisorio')) {
    trascinaDivisorio(e);
    return;
  }
  iniziaTrascino(e);
}

function collega() {
  document.addEventListener('keydown', tasto);
  document.addEventListener('contextmenu', menuContesto);
  document.addEventListener('mousedown', premiMouse);
  document.addEventListener('dragstart', (e) => e.preventDefault());
  window.addEventListener('mousemove', muoviTrascino);
  window.addEventListener('mouseup', lasciaTrascino);
  // With the window in the background the pointer is elsewhere: the list stops scrolling by itself.
  window.addEventListener('blur', fermaScorrimento);
  seguiLarghezzeDeiPannelli();

  suClic('listaMag', cliccaListaMag);
  $('listaMag').addEventListener('dblclick', (e) => {
    const nodo = e.target.closest('.row');
    if (nodo && !campoDiTesto(e.target) && !foglioAperto()) rinominaInizia(Number(nodo.dataset.slot));
  });
  suClic('listaLoc', cliccaListaLoc);
  collegaListe();
  suClic('filtriMag', (e) => premiFiltro('mag', e));
  suClic('filtriLoc', (e) => premiFiltro('loc', e));
  $('cerca').addEventListener('input', disegna);
  $('cercaLoc').addEventListener('input', disegna);
  $('cerca').addEventListener('focus', () => (stato.fuoco = 'mag'));
  $('cercaLoc').addEventListener('focus', () => (stato.fuoco = 'loc'));

  suClic('btnLeggi', () => leggi());
  suClic('btnVuotoLeggi', () => leggi());
  suClic('btnSync', () => apriSync());
  suClic('btnFw', () => azione('firmware'));
  suClic('btnVuotoFw', () => azione('firmware'));
  suClic('btnVuotoRiprova', chiediDiNuovo);
  suClic('btnCartella', () => apriCartella());
  suClic('btnPack', apriPack);
  suClic('mancaSerie', premiSerie);
  suClic('vista', (e) => {
    const b = e.target.closest('[data-vista]');
    if (b) cambiaVista(b.dataset.vista);
  });
  for (const grip of document.querySelectorAll('.grip'))
    grip.addEventListener('dblclick', () => rimettiLarghezza(grip.dataset.col));
  $('divisorio').addEventListener('dblclick', () => rimettiLarghezza('--w-mag'));

  suClic('dim', chiudiFogli);
  document.addEventListener('click', (e) => {
    if (e.target.closest('.foglio .chiude')) chiudiFogli();
  });
  suClic('tagTipi', premiTag);
  suClic('tagAttr', premiTag);
  $('tagFiltro').addEventListener('input', restringiTag);
  $('spostaA').addEventListener('input', controllaSposta);
  $('spostaA').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') eseguiSposta();
  });
  for (const r of document.querySelectorAll('input[name="spostaModo"]')) r.addEventListener('change', controllaSposta);
  suClic('spostaVai', eseguiSposta);
  suClic('syncVai', premiSyncVai);
  suClic('syncLeggiListe', leggiListePrima);
  const premiCopia = (e) => {
    const r = e.target.closest('.premibile');
    if (r) caricaCopia(r.dataset.id, r.dataset.quando);
  };
  suClic('listaCopie', premiCopia);
  $('listaCopie').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      premiCopia(e);
    }
  });
  suClic('fwLista', premiCatalogo);
  $('fwLista').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      premiCatalogo(e);
    }
  });
  suClic('fwAvanti', premiAvanti);
  $('unitaScelte').addEventListener('change', riempiDaScelta);
  $('unitaNome').addEventListener('input', guardaNomeUnita);
  for (const id of ['unitaNome', 'unitaSerie'])
    $(id).addEventListener('keydown', (e) => {
      if (e.key === 'Enter') salvaUnita();
    });
  $('cartellaVia').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') salvaCartella();
  });
  suClic('unitaOk', salvaUnita);
  suClic('cartellaOk', salvaCartella);
  suClic('cartellaSfoglia', sfogliaCartella);

  listen(MENU, (e) => azione(e.payload));
  listen(AVANZAMENTO, avanzamento);
  listen(FIRMWARE_AVANZAMENTO, fwAvanzamentoFlash);
  listen(FILE_RILASCIATI, fileRilasciati);
}

// ---- Start

async function chiediLimiti() {
  try {
    stato.LIMITI = await invoke(LIMITI, {});
    stato.limitiArrivati = true;
    $('libreria').textContent = 'v' + stato.LIMITI.versione;
    if (stato.LIMITI.firmware_minimo) stato.FW_MINIMO = stato.LIMITI.firmware_minimo;
    stato.TAG = await invoke(TASSONOMIA, {});
    stato.TAG_PER_ID = new Map(stato.TAG.map((t) => [t.id, t]));
    // Rows built before carry the tag ids, not their labels.
    dimenticaRighe();
  } catch (e) {
    // Outside the shell: the starting values stay.
  }
}

// Each step is a service, not a condition for the next. The stored widths need no answer, so they are
// in place before the first paint.
async function avvio() {
  rimettiPiedeEsito();
  collega();
  caricaColonne();
  await chiediLimiti();
  try {
    await guardaCartella();
    await apriLaCartellaDiLavoro();
  } catch (e) {
    console.warn('working folder:', testoErrore(e));
  }
  setTimeout(() => controllaAggiornamento(false), 3000);
  setTimeout(guardaPack, 4000);
  mostraSlot(null);
  const unita = memoria.leggi('unita');
  if (unita) {
    stato.unitaConosciuta = unita;
    try {
      await invoke(RICORDA_UNITA, { serie: unita });
    } catch (e) {
      // The poll tells the back end again when the instrument is here.
    }
    await riprendiCache();
  }
  cercaStrumento();
  setInterval(() => {
    if (!stato.leggendo) cercaStrumento();
  }, 3000);
}

avvio();
