// Set Lists: the view, and their road to and from the instrument; and the calibration reading sent after
// a read.

import { $, el, s_, testoErrore } from './dom.js';
import { avvisa, lavoro } from './fogli.js';
import { INVIA_CURVE, invoke, LISTE_DA_SCRIVERE, LISTE_LEGGI, LISTE_PIANO, LISTE_SCRIVI } from './ponte.js';
import { stato } from './stato.js';
import { piede } from './tabella.js';

let vista = 'libreria';

// Set List numbers as the instrument shows them: "L1, L4".
export function listeInL(numeri) {
  return numeri.map((n) => `L${n}`).join(', ');
}

export function cambiaVista(nuova) {
  vista = nuova === 'liste' ? 'liste' : 'libreria';
  for (const b of document.querySelectorAll('#vista [data-vista]')) {
    const on = b.dataset.vista === vista;
    b.classList.toggle('on', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  $('paneLoc').hidden = vista === 'liste';
  $('paneListe').hidden = vista !== 'liste';
  if (vista === 'liste') caricaListe();
}

async function caricaListe() {
  await conListe(invoke(LISTE_LEGGI, {}));
}

// A Set List command: its answer becomes the lists; its failure goes to the Set List counter.
export async function conListe(promessa) {
  try {
    stato.LISTE = await promessa;
    disegnaListe();
  } catch (e) {
    if (vista === 'liste') disegnaListe(testoErrore(e));
  }
}

export function disegnaListe(guasto) {
  const pane = $('paneListe');
  if (!pane.firstElementChild) {
    const testata = el('div', 'testata');
    testata.append(el('span', 'etichetta', 'Set Lists'), el('span', 'regola'), el('span', 'conta'));
    testata.lastElementChild.id = 'cntListe';
    pane.append(testata);
  }
  if (guasto) $('cntListe').textContent = guasto;
  else if (stato.LISTE) {
    const usate = stato.LISTE.liste.reduce((somma, l) => somma + l.quante, 0);
    const tutte = stato.LISTE.liste.reduce((somma, l) => somma + l.capienza, 0);
    $('cntListe').textContent = `${usate} of ${tutte} in use`;
  }
  contaListeDaScrivere();
}

export async function contaListeDaScrivere() {
  try {
    const numeri = await invoke(LISTE_DA_SCRIVERE, {});
    stato.listeDaScrivere = Array.isArray(numeri) ? numeri : [];
  } catch (e) {
    stato.listeDaScrivere = [];
  }
  piede();
}

// Sends a calibration reading to the maker's archive; never fails.
export async function mandaCurve(impronta, durata) {
  if (!impronta) return;
  try {
    const r = await invoke(INVIA_CURVE, { improntaCurve: impronta, durata: durata || 0 });
    if (r && r.mandato && !r.leggero) avvisa('calibration sent to Kelv');
  } catch (e) {
    avvisa(`calibration not sent: ${testoErrore(e)}`);
  }
}

// The Set List tail of a write: the text to add to the write report, "" when there is nothing to say.
export async function scriviListeDelSync(suoniCambiati) {
  if (stato.LISTE === null) {
    try {
      stato.LISTE = await invoke(LISTE_LEGGI, {});
    } catch (e) {
      stato.LISTE = null;
    }
  }
  const nostre = stato.LISTE ? stato.LISTE.liste.reduce((somma, l) => somma + l.quante, 0) : null;
  const maiLette = stato.LISTE ? !!stato.LISTE.mai_lette : null;
  if (!stato.listeDaScrivere.length && nostre === 0 && suoniCambiati === 0 && maiLette === false) return '';
  if (maiLette !== false && !nostre) {
    if (!suoniCambiati) return '';
    const dove = `The sound at ${suoniCambiati} ${s_(suoniCambiati, 'position')} changed, so a Set List slot pointing there now plays the new one.`;
    if (maiLette === null)
      return `\n\nThe Set Lists were not touched: this app's own Set List draft could not be read, so there is nothing to project onto them. ${dove} Open Set Lists and read them from the Tessaril.`;
    return `\n\nThe Set Lists were not touched: they have never been read from this Tessaril, so what they point to is unknown. ${dove} If you use them, read them in Set Lists and check those slots: from now on the app keeps them pointing at the sound.`;
  }
  let piano;
  try {
    piano = await invoke(LISTE_PIANO, {});
  } catch (e) {
    return `\n\nThe Programs are written. The Set Lists were not read: ${testoErrore(e)}`;
  }
  let ferme = '';
  if (piano.ferme.length) {
    const nomi = piano.ferme.map((f) => `L${f.numero}` + (f.nome ? ` “${f.nome}”` : '')).join(', ');
    ferme = `\n\nLeft as they were: ${nomi}.\n` + piano.ferme.flatMap((f) => f.perche).join('\n');
  }
  if (!piano.cambi.length) return ferme ? '\n\nThe Programs are written. The Set Lists were left alone.' + ferme : '';
  const inattese = piano.toccate_dal_pannello
    ? piano.cambi.map((c) => c.numero).filter((n) => !stato.listeDaScrivere.includes(n))
    : [];
  if (inattese.length)
    return `\n\nThe Programs are written. The Set Lists were left alone: Set ${s_(inattese.length, 'List')} ${listeInL(inattese)} changed on the instrument since you read it. Read again, then write them.`;
  lavoro('Writing the Set Lists');
  try {
    const fatto = await invoke(LISTE_SCRIVI, { impronta: piano.impronta });
    stato.LISTE = await invoke(LISTE_LEGGI, {});
    disegnaListe();
    let testo = `\n\nSet Lists: ${fatto.liste_scritte} written and read back, ${fatto.voci_scritte} ${s_(fatto.voci_scritte, 'slot')}`;
    if (fatto.nomi_scritti) testo += ` and ${fatto.nomi_scritti} ${s_(fatto.nomi_scritti, 'name')}`;
    return testo + '.' + ferme;
  } catch (e) {
    return `\n\nThe Programs are written. The Set Lists were not: ${testoErrore(e)}`;
  }
}
