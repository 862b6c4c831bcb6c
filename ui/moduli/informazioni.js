// Application update and the About sheet.

import { $, bottone, testoErrore } from './dom.js';
import { chiudiFogli, esito, foglioAperto } from './fogli.js';
import { libero } from './impegno.js';
import { CONTROLLA_AGGIORNAMENTO, INSTALLA_AGGIORNAMENTO, invoke, SCHEDA_BUILD } from './ponte.js';
import { stato } from './stato.js';

export async function controllaAggiornamento(chiesto) {
  let u;
  try {
    u = await invoke(CONTROLLA_AGGIORNAMENTO, {});
  } catch (e) {
    if (chiesto) esito('The update check did not go through', testoErrore(e));
    return;
  }
  if (!u) {
    if (chiesto) esito('You are up to date', `This is version ${stato.LIMITI.versione || '?'}.`);
    return;
  }
  proponiAggiornamento(u, chiesto);
}

// A quiet offer never takes the screen: it waits while a sheet or the progress box is up, and while an
// order is under way, whose report is still to come and would take the offer's place.
function proponiAggiornamento(u, chiesto) {
  if (!chiesto && (foglioAperto() || !libero())) {
    setTimeout(() => proponiAggiornamento(u, chiesto), 4000);
    return;
  }
  const mostrato = esito(
    `Version ${u.versione} is available`,
    `You have ${u.versione_attuale}.` +
      (u.note ? `\n\n${u.note}` : '') +
      '\n\nThe update is not installed on its own: while it is writing to the instrument, nothing replaces this application.',
  );
  if (!mostrato) return;
  const installa = bottone('Install and restart', 'primario', async () => {
    installa.disabled = true;
    installa.textContent = 'Downloading…';
    try {
      await invoke(INSTALLA_AGGIORNAMENTO, {});
    } catch (e) {
      chiudiFogli();
      esito('The update was not installed', testoErrore(e));
    }
  });
  $('esitoPiede').replaceChildren(bottone('Later', 'chiude'), installa);
}

export async function mostraScheda() {
  let s;
  try {
    s = await invoke(SCHEDA_BUILD, {});
  } catch (e) {
    esito('Tessaril Librarian', testoErrore(e));
    return;
  }
  if (!esito(s.nome, `Version ${s.versione}\n${s.copyright}`)) return;
  const righe = [
    `Update channel: ${s.canale}`,
    `Works with firmware ${s.firmware_minimo} or later`,
    `Slots ${s.posizioni}`,
    `Your Programs: ${s.cartella}`,
    `Backups: ${s.libreria}`,
    s.vorne ? `VORNE: ${s.vorne}` : 'VORNE: not found — no firmware version, no update, no Set Lists',
  ];
  if (stato.UNITA) righe.push(`USB serial of this board: ${stato.UNITA.uid}`);
  const testo = `${s.nome} ${s.versione}\n` + righe.join('\n');
  const copia = bottone('Copy details for support', '', async () => {
    try {
      await navigator.clipboard.writeText(testo);
      copia.textContent = 'Copied';
    } catch (e) {
      copia.textContent = 'Could not copy';
    }
  });
  $('esitoPiede').prepend(copia);
}
