// Sound packs: the published list, the toolbar button that says when there is one not yet in the Packs
// folder, and the download into that folder. A pack never touches the instrument.

import { apriPercorso } from './cartella.js';
import { $, bottone, componi, el, grassetto, s_, testoErrore } from './dom.js';
import { apriFoglio, avvisa } from './fogli.js';
import { invoke, PACCHI_DISPONIBILI, PACCO_SCARICA } from './ponte.js';
import { piuRecente, versioneFirmware } from './strumento.js';

// The packs as last answered, or null when the list could not be had.
let PACK = null;
let packChiesto = false;

export async function guardaPack() {
  if (packChiesto) return;
  packChiesto = true;
  try {
    PACK = await invoke(PACCHI_DISPONIBILI, {});
  } catch (e) {
    // An unreachable list is never announced.
    PACK = null;
  }
  aggiornaBottonePack();
}

function aggiornaBottonePack() {
  const nuovi = PACK ? PACK.filter((p) => !p.locale).length : 0;
  $('packPallino').hidden = nuovi === 0;
  $('btnPack').title =
    PACK === null
      ? 'Sound packs'
      : nuovi
        ? `${nuovi} sound ${s_(nuovi, 'pack')} you do not have yet`
        : 'Sound packs — you have them all';
}

// The sheet always shows the list as it is now: it asks again at every opening.
export async function apriPack() {
  apriFoglio('sheetPack');
  $('packSotto').textContent = 'Looking…';
  $('packElenco').replaceChildren();
  packChiesto = false;
  await guardaPack();
  disegnaPack();
}

function disegnaPack() {
  const sotto = $('packSotto');
  const elenco = $('packElenco');
  elenco.replaceChildren();
  if (PACK === null) {
    sotto.textContent = 'The pack list could not be reached. It may be the network — nothing is wrong with your library.';
    return;
  }
  if (!PACK.length) {
    sotto.textContent = 'There are no packs published yet.';
    return;
  }
  componi(
    sotto,
    'A pack lands in your ',
    grassetto('Packs'),
    ' folder. It does not touch the Tessaril: drop it where you want it and write it with ',
    grassetto('Sync'),
    '.',
  );
  for (const p of PACK) elenco.append(vocePack(p));
}

function vocePack(p) {
  const v = p.voce;
  const testo = el('div', 'pack-testo');
  testo.append(
    grassetto(`${v.nome} ${v.versione}`),
    el('span', 'pack-stato', `${v.quanti} Programs · ${Math.round(v.byte / 1024)} KB`),
  );
  if (v.note) testo.append(el('span', null, v.note));
  if (v.fw_minimo) {
    const fw = versioneFirmware();
    const vecchio = !!fw && piuRecente(v.fw_minimo, fw);
    let riga = `Needs firmware ${v.fw_minimo} or later`;
    if (vecchio) riga += ` — this Tessaril is running ${fw}`;
    testo.append(el('span', vecchio ? 'avviso' : 'pack-stato', riga));
  }
  const voce = el('div', 'pack-voce');
  voce.append(testo);
  if (p.locale) voce.append(el('span', 'pack-stato', 'In your Packs folder'));
  else voce.append(bottone('Download', '', (e) => scarica(v, e.currentTarget)));
  return voce;
}

async function scarica(voce, pulsante) {
  pulsante.disabled = true;
  pulsante.textContent = 'Downloading…';
  let aperto;
  try {
    aperto = await invoke(PACCO_SCARICA, { voce });
  } catch (e) {
    pulsante.disabled = false;
    pulsante.textContent = 'Download';
    avvisa(testoErrore(e));
    return;
  }
  // Showing the folder is a courtesy: a failure to show it leaves the pane as it was, the note counts more.
  await apriPercorso(aperto.cartella, true);
  avvisa(
    grassetto(voce.nome),
    `: ${aperto.quanti} Programs are in your Packs folder. Nothing has reached the Tessaril — that happens on `,
    grassetto('Sync'),
    '.',
  );
  packChiesto = false;
  await guardaPack();
  disegnaPack();
}
