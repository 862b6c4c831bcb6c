// The orders of the menu, the shortcuts and the context menus, by name: each goes to the pane that
// carries it out. Also the edits whose answer is the rows.

import { apriCartella, esporta } from './cartella.js';
import { colonneDefault } from './colonne.js';
import { $, s_, testoErrore } from './dom.js';
import { apriFirmware } from './firmware.js';
import { avvisa, conferma, esito, sheetAperto } from './fogli.js';
import { daSolo } from './impegno.js';
import { controllaAggiornamento, mostraScheda } from './informazioni.js';
import { cambiaVista, listeInL } from './liste.js';
import { apriSposta, apriTag, rinominaInizia } from './modifica.js';
import { ANNULLA, APRI_MANUALE, CARTELLA_PROGRAM, ESCI, invoke, METTI_MOLTI, RIFAI, SCARTA } from './ponte.js';
import { apriCopie, apriSync, copiaAdesso } from './scrittura.js';
import { aggiornaSelezione, primoSelezionato, visibili } from './selezione.js';
import { servizi, stato } from './stato.js';
import { leggi } from './strumento.js';
import { aggiorna } from './tabella.js';

// An edit command whose answer is the rows: a failure goes to the footer note and changes nothing.
function modifica(comando, argomenti) {
  return daSolo('', async () => {
    try {
      await aggiorna(await invoke(comando, argomenti));
    } catch (e) {
      avvisa(testoErrore(e));
    }
  });
}

// The shell asks before quitting when work would be lost. The back end says what would be, or ends the
// program when nothing would; the question comes over the progress box of a write under way.
async function esci() {
  let sospeso;
  try {
    sospeso = await invoke(ESCI, { forza: false });
  } catch (e) {
    avvisa(testoErrore(e));
    return;
  }
  if (!sospeso) return;
  const n = sospeso.da_scrivere;
  const domanda = sospeso.in_scrittura
    ? conferma(
        'Quit while writing?',
        'The Tessaril is being written. Quitting now stops the write where it is: the slots it leaves in doubt are found by the next write.',
        'Quit',
      )
    : conferma(
        'Quit without writing?',
        `${n} ${s_(n, 'change')} to the Tessaril's programs ${n === 1 ? 'has' : 'have'} not been written and will be lost.` +
          (sospeso.liste.length
            ? ` Your changes to Set ${s_(sospeso.liste.length, 'List')} ${listeInL(sospeso.liste)} are not written either; they stay in this library.`
            : ''),
        'Quit',
      );
  $('sheetEsito').classList.add('sopra');
  const si = await domanda;
  $('sheetEsito').classList.remove('sopra');
  if (!si) return;
  try {
    await invoke(ESCI, { forza: true });
  } catch (e) {
    avvisa(testoErrore(e));
  }
}

export async function azione(id, slot) {
  // A sheet is modal for the menu and its keys too: only Quit reaches past it. Behind the progress box
  // each action's own guard says why it waits.
  if (id !== 'esci' && sheetAperto()) return;
  let riga = slot !== undefined && slot !== null ? slot : stato.ancora !== null ? stato.ancora : primoSelezionato();
  if (riga !== null && riga !== undefined) riga = Number(riga);
  else riga = null;
  switch (id) {
    case 'rinomina':
      if (riga !== null) rinominaInizia(riga);
      break;
    case 'tag':
      if (riga !== null) apriTag(riga);
      break;
    case 'sposta':
      if (riga !== null) apriSposta(riga);
      break;
    case 'scarta':
      await modifica(SCARTA, { slot: riga });
      break;
    case 'metti':
      if (riga !== null && stato.selLoc.size)
        await modifica(METTI_MOLTI, { destinazione: riga, sorgenti: [...stato.selLoc].sort((a, b) => a - b) });
      break;
    case 'undo':
      await modifica(ANNULLA, {});
      break;
    case 'rifai':
      await modifica(RIFAI, {});
      break;
    case 'seleziona_tutto':
      stato.selezione = new Set(visibili());
      stato.fuoco = 'mag';
      aggiornaSelezione();
      break;
    case 'trova': {
      const campo = $(stato.fuoco === 'loc' ? 'cercaLoc' : 'cerca');
      campo.focus();
      campo.select();
      break;
    }
    case 'leggi':
      leggi();
      break;
    case 'apri_cartella':
      apriCartella();
      break;
    case 'colonne_default':
      colonneDefault();
      break;
    case 'sync':
      apriSync();
      break;
    case 'ripristina':
      apriCopie();
      break;
    case 'backup':
      copiaAdesso();
      break;
    case 'esporta':
      esporta([]);
      break;
    case 'esporta_scelti':
      if (!stato.selezione.size) avvisa('select some Programs first');
      else esporta([...stato.selezione].sort((a, b) => a - b));
      break;
    case 'apri_export':
      try {
        avvisa(await invoke(CARTELLA_PROGRAM));
      } catch (e) {
        avvisa(testoErrore(e));
      }
      break;
    case 'vista_libreria':
      cambiaVista('libreria');
      break;
    case 'vista_liste':
      cambiaVista('liste');
      break;
    case 'manuale':
      try {
        await invoke(APRI_MANUALE);
      } catch (e) {
        esito('The manual did not open', testoErrore(e));
      }
      break;
    case 'aggiornamenti':
      controllaAggiornamento(true);
      break;
    case 'info':
      mostraScheda();
      break;
    case 'firmware':
      apriFirmware();
      break;
    case 'esci':
      await esci();
      break;
    default:
      break;
  }
}

servizi.azione = azione;
