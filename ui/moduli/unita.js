// Unit identity: which instrument this board belongs to, its name and its serial number.

import { $, bottone, el, testoErrore } from './dom.js';
import { apriFoglio, chiudiFogli, esito, foglioAperto, rimettiPiedeEsito } from './fogli.js';
import { daSolo } from './impegno.js';
import { invoke, UNITA_REGISTRA, UNITA_STATO } from './ponte.js';
import { chiusure, servizi, stato } from './stato.js';

// The unit sheet is up: the poll asks nothing about the unit meanwhile. Closing the sheets ends it.
let chiedendoUnita = false;
chiusure.push(() => {
  chiedendoUnita = false;
});
// One question to the back end at a time: overlapping polls would register the first unit twice.
let guardandoUnita = false;
// The USB serial of a new board whose question waits until no sheet is open, or null.
let unitaDaChiedere = null;

export function nomeUnita() {
  return stato.UNITA && stato.UNITA.unita && stato.UNITA.unita.nome ? stato.UNITA.unita.nome : 'Tessaril';
}

export async function guardaUnita(serie) {
  if (!serie || chiedendoUnita || guardandoUnita) return;
  if (stato.UNITA && stato.UNITA.uid === serie) {
    mostraSerie();
    chiediUnita(serie);
    return;
  }
  guardandoUnita = true;
  try {
    const risposta = await invoke(UNITA_STATO, {});
    // An answer about another board (the back end had not switched yet) is asked again next poll.
    if (!risposta || risposta.uid !== serie) return;
    stato.UNITA = risposta;
    mostraSerie();
    if (!risposta.unita && !(risposta.altre || []).length) {
      try {
        stato.UNITA = await invoke(UNITA_REGISTRA, { nome: 'Tessaril', seriale: '', unisciA: null });
      } catch (e) {
        // Left unregistered while this board stays connected.
      }
      mostraSerie();
      if (!stato.scollegato) $('unita').textContent = nomeUnita();
    } else if (!risposta.unita) {
      unitaDaChiedere = serie;
      chiediUnita(serie);
    }
  } catch (e) {
    // The next poll asks again.
  } finally {
    guardandoUnita = false;
  }
}

// The question about a new board comes from the poll, not from the user: it never takes the place of a
// sheet or of the progress box, and the first poll after they close asks it.
function chiediUnita(serie) {
  if (unitaDaChiedere !== serie || foglioAperto()) return;
  unitaDaChiedere = null;
  apriUnita(true);
}

function mostraSerie() {
  const chip = $('mancaSerie');
  if (!stato.UNITA) {
    chip.hidden = true;
    return;
  }
  chip.hidden = false;
  const u = stato.UNITA.unita;
  if (!u || !u.seriale) {
    chip.textContent = 'MISSING SERIAL';
    chip.classList.add('manca');
    chip.title = 'Add the serial number printed on the instrument';
    $('eta').title = '';
  } else {
    chip.textContent = u.seriale;
    chip.classList.remove('manca');
    chip.title = 'Change or clear the serial number';
    $('eta').title = `Serial ${u.seriale}`;
  }
}

export function premiSerie() {
  if (stato.scollegato) {
    esito('No Tessaril connected', 'Connect the instrument to change the name or the serial number.');
    return;
  }
  apriUnita(false);
}

function apriUnita(nuova) {
  if (!stato.UNITA) return;
  chiedendoUnita = true;
  $('unitaTitolo').textContent = nuova ? 'Which Tessaril is this?' : 'This Tessaril';
  $('unitaSotto').textContent = nuova
    ? 'This serial number has never turned up before. Is it a different instrument, or one you already use with a new main board? Choosing the existing one keeps its whole history.'
    : 'The name and the serial number can be changed at any time. The serial number is printed on the instrument — the Tessaril does not report it, so it only gets recorded if you write it here.';
  const scelte = [];
  if (nuova) {
    const scelta = (valore, nome, nota, scelta0) => {
      const riga = el('label', 'scelta');
      const radio = el('input');
      radio.type = 'radio';
      radio.name = 'qualeUnita';
      radio.value = valore;
      radio.checked = scelta0;
      const testo = el('span');
      testo.append(el('b', null, nome), el('span', 'scelta-nota', nota));
      riga.append(radio, testo);
      return riga;
    };
    scelte.push(scelta('', 'A different instrument', 'starts its own history', true));
    for (const u of stato.UNITA.altre || []) {
      const nome = (u.nome || 'no name') + (u.seriale ? ` · ${u.seriale}` : '');
      scelte.push(scelta(u.cartella, nome, 'same instrument, new board — keeps its history', false));
    }
  }
  $('unitaScelte').replaceChildren(...scelte);
  $('unitaScelte').hidden = !scelte.length;
  riempiDaScelta();
  apriFoglio('sheetUnita');
  setTimeout(() => {
    $('unitaNome').focus();
    $('unitaNome').select();
  }, 60);
}

function sceltaUnita() {
  const scelta = document.querySelector('input[name="qualeUnita"]:checked');
  return scelta && scelta.value ? scelta.value : null;
}

export function riempiDaScelta() {
  const valore = sceltaUnita();
  const candidata = valore ? (stato.UNITA.altre || []).find((u) => u.cartella === valore) : stato.UNITA.unita;
  $('unitaNome').value = candidata && candidata.nome ? candidata.nome : 'Tessaril';
  $('unitaSerie').value = candidata && candidata.seriale ? candidata.seriale : '';
  guardaNomeUnita();
}

export function guardaNomeUnita() {
  const vuoto = !$('unitaNome').value.trim();
  $('unitaOk').disabled = vuoto;
  $('unitaOk').title = vuoto ? 'A name is needed' : '';
}

export async function salvaUnita() {
  if ($('unitaOk').disabled) return;
  const unisciA = sceltaUnita();
  const salvata = await daSolo('', async () => {
    try {
      const campi = { nome: $('unitaNome').value, seriale: $('unitaSerie').value, unisciA };
      stato.UNITA = await invoke(UNITA_REGISTRA, campi);
    } catch (e) {
      nonSalvata(testoErrore(e));
      return false;
    }
    chiudiFogli();
    mostraSerie();
    $('unita').textContent = nomeUnita();
    return true;
  });
  // A name or a serial number changes nothing the page holds. A merge changes which library this unit
  // uses: what the page holds belonged to the other one. Its read, if any, takes the guard itself.
  if (salvata && unisciA) await servizi.dopoUnione();
}

// "Not saved" takes the unit sheet's place; its OK brings the sheet back as it was left, with what was
// typed and chosen, so a second try needs nothing typed again. Closing it any other way closes both.
function nonSalvata(errore) {
  if (!esito('Not saved', errore)) {
    chiedendoUnita = false;
    return;
  }
  $('esitoPiede').replaceChildren(
    bottone('OK', 'primario', () => {
      rimettiPiedeEsito();
      apriFoglio('sheetUnita');
    }),
  );
}
