// Editing one Program: renaming in place, the tag sheet, the move sheet.

import { $, componi, corsivo, el, grassetto, testoErrore, tre } from './dom.js';
import { apriFoglio, avvisa, chiudiFogli } from './fogli.js';
import { daSolo, occupato } from './impegno.js';
import { IMPOSTA_TAG, invoke, RINOMINA, SPOSTA } from './ponte.js';
import { nodoMag, rigaDi } from './selezione.js';
import { disegni, stato } from './stato.js';
import { aggiorna, disegna, nomeMostrato, righeFatte } from './tabella.js';

// The header of the tag and move sheets: the slot in bold, then the shown name.
function chi(nodo, r) {
  const nome = nomeMostrato(r);
  componi(nodo, grassetto('P' + tre(r.slot)), ' ', nome ? nome : corsivo('empty slot'));
}

let inRinomina = null;
let campoRinomina = null;
const NOME_MASSIMO = 16;

// Ends the renaming. The field gives up the focus before its row is rebuilt: taken out of the page while
// it has the focus, it leaves a caret in the list where it stood, which WebKit then scrolls into view,
// moving the list away from the row.
function fineRinomina() {
  const campo = campoRinomina;
  inRinomina = null;
  campoRinomina = null;
  if (campo && document.activeElement === campo) campo.blur();
}

// The row being renamed is built afresh by every redraw, without its field: the renaming ends there,
// whether or not the engine tells the field that it lost the focus.
disegni.prima.push(fineRinomina);

export function rinominaInizia(slot) {
  const r = rigaDi(slot);
  const nodo = nodoMag(slot);
  const cella = nodo && nodo.querySelector('.c-nome');
  if (!r || !cella || inRinomina === slot || occupato()) return;
  inRinomina = slot;
  // The row is rebuilt at the next redraw, whatever happens here, and that redraw ends the renaming.
  righeFatte.mag.delete(slot);
  const campo = el('input', 'rinomina');
  campo.type = 'text';
  campo.maxLength = 24;
  campo.spellcheck = false;
  campo.autocomplete = 'off';
  campo.value = nomeMostrato(r) || '';
  const conto = el('span', 'rinomina-n');
  const conta = () => {
    const n = campo.value.length;
    conto.textContent = `${n}/${NOME_MASSIMO}`;
    conto.classList.toggle('quasi', n >= 14 && n <= NOME_MASSIMO);
    conto.classList.toggle('troppo', n > NOME_MASSIMO);
    campo.classList.toggle('troppo', n > NOME_MASSIMO);
  };
  campo.addEventListener('input', conta);
  campo.addEventListener('keydown', async (e) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      fineRinomina();
      disegna();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (inRinomina !== slot || campo.value.length > NOME_MASSIMO) return;
      await daSolo('', async () => {
        fineRinomina();
        try {
          await aggiorna(await invoke(RINOMINA, { slot, nome: campo.value }));
        } catch (err) {
          disegna();
          avvisa(testoErrore(err));
        }
      });
    }
  });
  campo.addEventListener('blur', () => {
    if (inRinomina !== slot) return;
    fineRinomina();
    disegna();
  });
  cella.classList.add('in-rinomina');
  cella.replaceChildren(campo, conto);
  campoRinomina = campo;
  conta();
  campo.focus();
  campo.select();
}

// ---- The tag sheet

let tagSlot = null;

function disegnaToggleTag() {
  const r = rigaDi(tagSlot);
  const bit = new Set(r ? r.bit : []);
  const fai = (tipo) =>
    stato.TAG.filter((t) => t.tipo === tipo).map((t) => {
      const b = el('button', 'toggle' + (bit.has(t.bit) ? ' on' : ''), t.etichetta);
      b.type = 'button';
      b.dataset.bit = t.bit;
      b.setAttribute('aria-pressed', bit.has(t.bit) ? 'true' : 'false');
      return b;
    });
  $('tagTipi').replaceChildren(...fai('type'));
  $('tagAttr').replaceChildren(...fai('attr'));
  if (r) chi($('tagChi'), r);
  restringiTag();
}

export function restringiTag() {
  const q = $('tagFiltro').value.trim().toLowerCase();
  for (const b of document.querySelectorAll('#sheetTag .toggle'))
    b.hidden = !!q && !b.classList.contains('on') && !b.textContent.toLowerCase().includes(q);
}

export function apriTag(slot) {
  if (!rigaDi(slot) || occupato()) return;
  tagSlot = slot;
  $('tagFiltro').value = '';
  disegnaToggleTag();
  apriFoglio('sheetTag');
}

export async function premiTag(e) {
  const b = e.target.closest('.toggle');
  if (!b || tagSlot === null) return;
  const acceso = !b.classList.contains('on');
  await daSolo('', async () => {
    try {
      await aggiorna(await invoke(IMPOSTA_TAG, { slot: tagSlot, bit: Number(b.dataset.bit), acceso }));
      disegnaToggleTag();
    } catch (err) {
      avvisa(testoErrore(err));
    }
  });
}

// ---- The move sheet

let spostaSlot = null;

export function apriSposta(slot) {
  const r = rigaDi(slot);
  if (!r || occupato()) return;
  if (slot === 0) {
    avvisa('slot 000 is the Default State and does not move');
    return;
  }
  spostaSlot = slot;
  chi($('spostaChi'), r);
  $('spostaA').value = '';
  document.querySelector('input[name="spostaModo"][value="scambia"]').checked = true;
  controllaSposta();
  apriFoglio('sheetSposta');
  setTimeout(() => $('spostaA').focus(), 30);
}

function destinazioneSposta() {
  const testo = $('spostaA').value.trim();
  return /^\d+$/.test(testo) ? parseInt(testo, 10) : null;
}

const inserendo = () => document.querySelector('input[name="spostaModo"]:checked').value === 'inserisci';

export function controllaSposta() {
  const testo = $('spostaA').value.trim();
  const a = destinazioneSposta();
  const valida = a !== null && a > 0 && a <= stato.LIMITI.posizioni - 1 && a !== spostaSlot;
  $('spostaVai').disabled = !valida;
  $('spostaAiuto').textContent =
    testo !== '' && a === 0 ? '000 is the Default State: it stays where it is' : `001 to ${stato.LIMITI.massimo}`;
  const avviso = $('spostaAvviso');
  avviso.hidden = !(valida && inserendo());
  if (!avviso.hidden)
    componi(
      avviso,
      grassetto(`${Math.abs(a - spostaSlot)} Programs change number.`),
      ' Set Lists on the instrument store Program numbers, so any list that pointed at them will point at the wrong sound. This firmware does not let us read the lists, so we cannot repair them or even check.',
    );
}

export async function eseguiSposta() {
  const a = destinazioneSposta();
  if ($('spostaVai').disabled || a === null) return;
  await daSolo('', async () => {
    try {
      const righe = await invoke(SPOSTA, { da: spostaSlot, a, inserisci: inserendo() });
      await aggiorna(righe);
      stato.selezione = new Set([a]);
      stato.ancora = a;
      chiudiFogli();
      disegna();
    } catch (e) {
      avvisa(testoErrore(e));
    }
  });
}
