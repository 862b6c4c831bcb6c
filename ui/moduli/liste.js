// Set Lists: the view, and their road to and from the instrument.

import { rimettiLarghezza, trascinaDivisorio } from './colonne.js';
import { $, el, grassetto, modello, s_, testoErrore } from './dom.js';
import { foglioAperto, lavoro } from './fogli.js';
import { daSolo } from './impegno.js';
import {
  invoke,
  LISTA_AGGIUNGI,
  LISTA_DA_TAG,
  LISTA_MUOVI,
  LISTA_NOME,
  LISTA_TOGLI,
  LISTE_DA_SCRIVERE,
  LISTE_LEGGI,
  LISTE_PIANO,
  LISTE_SCRIVI,
} from './ponte.js';
import { mostraContesto, voceContesto } from './selezione.js';
import { disegni, servizi, stato } from './stato.js';
import { cellaVoicing, piede } from './tabella.js';

let vista = 'libreria';
// The selected positions of the open list, by index: choosing another list keeps them.
let selezioneLista = new Set();
let ancoraLista = null;

const MODELLO_LISTA = modello(
  '<div class="riga-lista" title="Double-click to rename — 16 characters, like a Program">' +
    '<span class="segno"></span><span class="l-num"></span><span class="l-nome"></span><span class="l-quante"></span></div>',
);
const MODELLO_POSIZIONE = modello(
  '<div class="row"><span class="c-vai"><svg viewBox="0 0 7 9" aria-hidden="true"><path d="M0 0.5L7 4.5L0 8.5z"/></svg></span>' +
    '<span class="c-pos"></span><span class="c-prog"></span><span class="c-vo"></span><span class="c-nome"></span>' +
    '<span class="c-togli"></span></div>',
);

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

// What is shown about re-linked entries concerns one load: the band comes down when the view loads.
async function caricaListe() {
  $('fasciaRiparate').hidden = true;
  try {
    stato.LISTE = await invoke(LISTE_LEGGI, {});
  } catch (e) {
    stato.LISTE = null;
    $('slotLista').replaceChildren();
    $('cntListe').textContent = testoErrore(e);
    return;
  }
  disegnaListe();
}

// An entry follows its sound, not a slot: once the Programs changed, the view shows where each sound
// is now.
disegni.righeCambiate.push(async () => {
  if (vista === 'liste') await conListe(invoke(LISTE_LEGGI, {}));
});

// A Set List command: its answer becomes the lists; its failure goes to the Set List counter.
export async function conListe(promessa) {
  try {
    stato.LISTE = await promessa;
  } catch (e) {
    $('cntListe').textContent = testoErrore(e);
    return;
  }
  disegnaListe();
}

export function disegnaListe() {
  if (!stato.LISTE) return;
  contaListeDaScrivere();
  avvisoRiparate(stato.LISTE.riparate);
  const liste = stato.LISTE.liste;
  $('cntListe').textContent = `${liste.filter((l) => l.quante !== 0).length} of ${liste.length} in use`;
  $('elencoListe').replaceChildren(
    ...liste.map((l) => {
      const riga = MODELLO_LISTA.cloneNode(true);
      riga.dataset.numero = l.numero;
      riga.classList.toggle('sel', l.numero === stato.listaScelta);
      const [, numero, nome, quante] = riga.children;
      numero.textContent = `L${l.numero}`;
      nome.textContent = l.nome || 'no name';
      nome.classList.toggle('muto', !l.nome);
      quante.textContent = l.quante ? l.quante : '–';
      return riga;
    }),
  );
  disegnaSlot();
}

// Whether the go arrow can send the instrument to that slot.
function raggiungibile(slot) {
  const tetto = stato.LIMITI.tetto_selezione;
  return slot !== null && slot !== undefined && (typeof tetto !== 'number' || slot <= tetto);
}

function posizione(i, voce) {
  const riga = MODELLO_POSIZIONE.cloneNode(true);
  const [vai, etichetta, programma, voicing, nome, togli] = riga.children;
  riga.dataset.indice = i;
  riga.classList.toggle('sel', selezioneLista.has(i));
  etichetta.textContent = `L${stato.listaScelta}:${String(i + 1).padStart(2, '0')}`;
  if (!voce) {
    riga.classList.add('vuoto');
    riga.title = 'not set — points at P001';
    vai.classList.add('nope');
    programma.textContent = 'P001';
    nome.textContent = '—';
    return riga;
  }
  // Not the attribute of Program rows, so nothing that handles those takes this row for one.
  if (voce.slot !== null) riga.dataset.slotp = voce.slot;
  if (raggiungibile(voce.slot)) vai.title = 'Send the instrument to this program';
  else {
    vai.classList.add('nope');
    vai.title = 'This program cannot be selected from software yet';
  }
  programma.textContent = voce.programma;
  const r = voce.slot === null ? null : stato.righeMag.find((x) => x.slot === voce.slot);
  if (r) cellaVoicing(voicing, r.voicing);
  if (voce.orfana) {
    nome.classList.add('orfana');
    nome.textContent = `${voce.nome} — not in any slot`;
    nome.title = 'Put that sound back in a slot, or take this entry out';
  } else nome.textContent = voce.nome;
  togli.textContent = '×';
  togli.title = 'Clear this slot';
  return riga;
}

export function disegnaSlot() {
  if (!stato.LISTE) return;
  $('btnAggiungiLista').disabled = stato.selezione.size === 0;
  const lista = stato.LISTE.liste.find((l) => l.numero === stato.listaScelta);
  $('slotLista').replaceChildren(...(lista ? lista.voci.map((v, i) => posizione(i, v)) : []));
}

export function avvisoRiparate(riparate) {
  if (!riparate || !riparate.length) return;
  const q = riparate.length;
  const voci = riparate.map((r) => `${r.etichetta} ${r.nome}`);
  $('fasciaRiparateT').replaceChildren(
    grassetto(`${q} Set List ${q === 1 ? 'entry follows' : 'entries follow'}`),
    ' their sound again, after it was re-saved. Matched back by name; nothing has been sent to the Tessaril.',
    el('br'),
    voci.slice(0, 6).join(' · ') + (q > 6 ? ` · and ${q - 6} more` : ''),
  );
  $('fasciaRiparate').title = voci.join('\n');
  $('fasciaRiparate').hidden = false;
}

// Marks the selected positions without redrawing them, so a double press still arrives.
function segnaPosizioni() {
  for (const riga of $('slotLista').children) riga.classList.toggle('sel', selezioneLista.has(Number(riga.dataset.indice)));
}

function scegliLista(numero) {
  stato.listaScelta = numero;
  for (const riga of $('elencoListe').children) riga.classList.toggle('sel', Number(riga.dataset.numero) === numero);
  disegnaSlot();
}

export function rinominaLista() {
  const riga = $('elencoListe').querySelector(`.riga-lista[data-numero="${stato.listaScelta}"]`);
  const cella = riga && riga.querySelector('.l-nome');
  if (!cella || cella.querySelector('input')) return;
  const numero = stato.listaScelta;
  const lista = stato.LISTE.liste.find((l) => l.numero === numero);
  const campo = el('input');
  campo.type = 'text';
  campo.maxLength = 16;
  campo.spellcheck = false;
  campo.value = lista ? lista.nome : '';
  cella.classList.remove('muto');
  cella.replaceChildren(campo);
  campo.focus();
  campo.select();
  let finito = false;
  const fine = (salva) => {
    if (finito) return;
    finito = true;
    if (!salva) {
      disegnaListe();
      return;
    }
    // The tool that writes the lists to the instrument would write nothing, and say nothing, for more.
    unoAllaVolta(LISTA_NOME, [{ numero, nome: campo.value.slice(0, 16) }]);
  };
  campo.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') fine(true);
    else if (e.key === 'Escape') fine(false);
  });
  campo.addEventListener('blur', () => fine(true));
}

// Runs a Set List command per item in turn, keeping each answer, up to the first failure; then
// redraws, leaving that failure's text in the counter. Answers whether every one went through.
async function unoAllaVolta(comando, argomenti) {
  let errore = null;
  await daSolo('', async () => {
    for (const a of argomenti) {
      try {
        stato.LISTE = await invoke(comando, a);
      } catch (e) {
        errore = testoErrore(e);
        break;
      }
    }
  });
  disegnaListe();
  if (errore !== null) $('cntListe').textContent = errore;
  return errore === null;
}

export function listaTogliSelezionate() {
  if (!selezioneLista.size) return undefined;
  const indici = [...selezioneLista].sort((a, b) => b - a);
  return unoAllaVolta(
    LISTA_TOGLI,
    indici.map((indice) => ({ numero: stato.listaScelta, indice })),
  );
}

// Moves the selected block one step: the entry nearest the direction of travel goes first, so none jumps
// over another of the group; a group touching the edge does not move at all.
export async function listaSposta(verso) {
  if (!selezioneLista.size) return;
  const indici = [...selezioneLista].sort((a, b) => (verso < 0 ? a - b : b - a));
  if (indici.some((i) => i + verso < 0 || i + verso > 98)) return;
  const numero = stato.listaScelta;
  const fatto = await unoAllaVolta(
    LISTA_MUOVI,
    indici.map((da) => ({ numero, da, a: da + verso })),
  );
  if (!fatto) return;
  selezioneLista = new Set(indici.map((i) => i + verso));
  if (ancoraLista !== null) ancoraLista += verso;
  segnaPosizioni();
}

function aggiungiSelezionati() {
  if (!stato.selezione.size) return;
  const numero = stato.listaScelta;
  unoAllaVolta(
    LISTA_AGGIUNGI,
    [...stato.selezione].sort((a, b) => a - b).map((slot) => ({ numero, slot })),
  );
}

function menuDaTag() {
  const box = $('btnDaTag').getBoundingClientRect();
  const numero = stato.listaScelta;
  mostraContesto(Math.max(8, box.right - 200), box.bottom + 4, [
    voceContesto(['Build list ', grassetto(String(numero).padStart(2, '0')), ' from a tag'], '', null),
    el('div', 'ctx-sep'),
    ...stato.TAG.map((t) =>
      voceContesto(t.etichetta, '', () => daSolo('', () => conListe(invoke(LISTA_DA_TAG, { numero, bit: t.bit })))),
    ),
  ]);
}

function premiPosizione(e) {
  const riga = e.target.closest('#slotLista .row');
  if (!riga) return;
  const i = Number(riga.dataset.indice);
  if (e.target.closest('.c-vai')) {
    if (riga.dataset.slotp !== undefined && !e.target.closest('.c-vai').classList.contains('nope'))
      servizi.vaiAlProgramma(Number(riga.dataset.slotp));
    return;
  }
  if (e.target.closest('.c-togli')) {
    if (!riga.classList.contains('vuoto'))
      daSolo('', () => conListe(invoke(LISTA_TOGLI, { numero: stato.listaScelta, indice: i })));
    return;
  }
  if (e.shiftKey && ancoraLista !== null) {
    selezioneLista = new Set();
    for (let k = Math.min(ancoraLista, i); k <= Math.max(ancoraLista, i); k++) selezioneLista.add(k);
  } else if (e.metaKey || e.ctrlKey) {
    if (selezioneLista.has(i)) selezioneLista.delete(i);
    else selezioneLista.add(i);
    ancoraLista = i;
  } else {
    selezioneLista = new Set([i]);
    ancoraLista = i;
  }
  segnaPosizioni();
}

// The view's keys, before the table's: answers whether it took the key.
function tastoListe(e) {
  if (vista !== 'liste' || !selezioneLista.size || foglioAperto()) return false;
  if (!e.altKey && (e.key === 'Backspace' || e.key === 'Delete')) {
    e.preventDefault();
    listaTogliSelezionate();
    return true;
  }
  if (e.altKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
    e.preventDefault();
    listaSposta(e.key === 'ArrowUp' ? -1 : 1);
    return true;
  }
  return false;
}

servizi.tastoListe = tastoListe;

// The view's own handlers, wired once by the page's start.
export function collegaListe() {
  $('slotLista').addEventListener('click', premiPosizione);
  $('elencoListe').addEventListener('click', (e) => {
    const riga = e.target.closest('.riga-lista');
    if (riga && !e.target.closest('input')) scegliLista(Number(riga.dataset.numero));
  });
  $('elencoListe').addEventListener('dblclick', (e) => {
    const riga = e.target.closest('.riga-lista');
    if (!riga || e.target.closest('input')) return;
    stato.listaScelta = Number(riga.dataset.numero);
    rinominaLista();
  });
  $('btnAggiungiLista').addEventListener('click', aggiungiSelezionati);
  $('btnDaTag').addEventListener('click', menuDaTag);
  $('divListe').addEventListener('mousedown', (e) => {
    if (e.button === 0) trascinaDivisorio(e);
  });
  $('divListe').addEventListener('dblclick', () => rimettiLarghezza('--w-liste'));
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
