// The instrument: presence, firmware, reading, following the program it plays; and the instrument
// pane's empty state.

import { mandaCurve } from './curve.js';
import { $, componi, el, memoria, s_, testoErrore, tre } from './dom.js';
import { avvisa, conferma } from './fogli.js';
import { daSolo, libero } from './impegno.js';
import { contaListeDaScrivere, disegnaListe, listeInL } from './liste.js';
import {
  CARICA_CACHE,
  CERCA,
  FIRMWARE_CHIEDI_VERSIONE,
  FIRMWARE_DISPONIBILI,
  invoke,
  LEGGI,
  LEGGI_CURVE,
  LISTE_DALLO_STRUMENTO,
  PROGRAMMA_CAMBIA,
  PROGRAMMA_CORRENTE,
  RICORDA_UNITA,
} from './ponte.js';
import { nodoMag, scorriFinoA } from './selezione.js';
import { disegni, servizi, stato } from './stato.js';
import { aggiorna, disegna } from './tabella.js';
import { guardaUnita, nomeUnita } from './unita.js';

let errore = null;
let ultimaLettura = null;
let fwIgnoto = false;
let fwVersione = null;
let fwErrore = null;
let fwRinunciato = false;
let tentativiVersione = 0;
let ultimoTentativoVersione = 0;
let chiedendoVersione = false;
const FW_TENTATIVI_MAX = 4;
let fwNovita = null;
let catalogoElenco = null;
let catalogoChiesto = false;
let programmaDi = null;
let chiedendoProgramma = false;
let cambiandoProgramma = false;
let dovEra = null;
let lettoDaSolo = false;
let disegnatoScollegato = null;
let disegnatoFwIgnoto = null;
// The error of the last read, shown in the empty pane until the redraw after the one that ends the read.
let letturaFallita = null;
let letturaFallitaVista = false;

// ---- Firmware versions

function versioneNumeri(v) {
  return String(v)
    .split('.')
    .map((p) => (/^\d+$/.test(p.trim()) ? parseInt(p, 10) : 0));
}

// Whether version `a` is newer than `b`, number by number: "1.1.10" is after "1.1.9".
export function piuRecente(a, b) {
  const x = versioneNumeri(a);
  const y = versioneNumeri(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] || 0) - (y[i] || 0);
    if (d) return d > 0;
  }
  return false;
}

// The firmware version the instrument reported, or null; the firmware update sets it when the instrument
// comes back and says which one it runs now.
export const versioneFirmware = () => fwVersione;
export function segnaVersioneFirmware(v) {
  fwVersione = v;
}

const daQuestaInSu = (v, soglia) => !!v && !piuRecente(soglia, v);
const fwTroppoVecchio = () => !!fwVersione && !daQuestaInSu(fwVersione, stato.FW_MINIMO);
const fwFallito = () => fwRinunciato && fwErrore !== null;
const fwNonGestito = () => fwIgnoto || fwTroppoVecchio() || fwFallito();
const statoFirmware = () => `${fwNonGestito()}/${stato.fwInCorso}`;
// The instrument is there and its Programs may be shown and written.
const gestito = () => !stato.scollegato && !stato.fwInCorso && !fwNonGestito();
// Changes not written yet, which a read would drop: to the Programs, or to the Set Lists.
const inSospeso = () => (stato.bilancio ? stato.bilancio.da_scrivere : 0) > 0 || stato.listeDaScrivere.length > 0;

// ---- One poll

export async function cercaStrumento() {
  try {
    const s = await invoke(CERCA);
    errore = null;
    if (s) {
      await trovato(s);
      return true;
    }
  } catch (e) {
    errore = testoErrore(e);
    console.warn('cerca:', errore);
  }
  perso();
  return false;
}

async function trovato(s) {
  const serie = s.serie || '';
  $('led').classList.add('on');
  $('unita').textContent = nomeUnita();
  $('unita').title = serie ? `USB serial ${serie}` : '';
  // A board met for the first time is the back end's unit only once ricorda_unita has told it so.
  const nuova = stato.unitaConosciuta !== serie;
  if (!nuova) guardaUnita(serie);

  const chip = $('fwChip');
  chip.hidden = !s.versione_firmware;
  if (s.versione_firmware) {
    chip.textContent = `v${s.versione_firmware} · `;
    chip.title = `Firmware ${s.versione_firmware}, as reported by the instrument`;
  }
  $('eta').textContent = ultimaLettura !== null ? daQuanto(ultimaLettura) : 'never read';

  stato.fwInCorso = !s.versione_chiesta && !fwRinunciato;
  fwIgnoto = !!s.versione_chiesta && !s.versione_firmware;
  fwVersione = s.versione_firmware || null;

  const adesso = Date.now();
  // While the firmware update is up, the instrument belongs to it: the poll only shows what it finds.
  if (
    stato.fwInCorso &&
    !stato.aggiornando &&
    !chiedendoVersione &&
    tentativiVersione < FW_TENTATIVI_MAX &&
    (tentativiVersione === 0 || adesso - ultimoTentativoVersione >= 5000)
  )
    chiediVersione(adesso);

  const bottoneLeggi = $('btnLeggi');
  bottoneLeggi.disabled = stato.fwInCorso || fwNonGestito() || stato.leggendo;
  if (fwTroppoVecchio())
    bottoneLeggi.title = `This Tessaril is on firmware ${fwVersione}; ${stato.FW_MINIMO} is the minimum. Update it from Instrument → Firmware Update…`;
  else if (fwNonGestito()) bottoneLeggi.title = 'Firmware version unknown. Update it from Instrument → Firmware Update…';
  else bottoneLeggi.title = s.porta || '';

  segnalaScollegato(false);
  if (!stato.fwInCorso) guardaCatalogo();
  aggiornaBottoneFw();

  if (!stato.fwInCorso && !fwNonGestito() && !stato.aggiornando && programmaDi !== serie && !chiedendoProgramma) {
    programmaDi = serie;
    chiediProgramma();
  }

  if (nuova && !stato.aggiornando) {
    stato.unitaConosciuta = serie;
    memoria.scrivi('unita', serie);
    await invoke(RICORDA_UNITA, { serie });
    guardaUnita(serie);
    if (!stato.righeMag.length) await riprendiCache();
  }

  // While another order runs, the next poll tries again. The Set Lists changed here are counted first:
  // they are kept on disk through a start, and until the view, a write or a read counts them, the page
  // does not know of them.
  if (!lettoDaSolo && libero() && !stato.fwInCorso && !fwNonGestito() && !inSospeso()) {
    lettoDaSolo = true;
    await contaListeDaScrivere();
    if (inSospeso() || !libero() || !gestito()) lettoDaSolo = false;
    else leggi();
  }
}

async function chiediVersione(quando) {
  ultimoTentativoVersione = quando;
  tentativiVersione++;
  chiedendoVersione = true;
  let rinuncia = false;
  try {
    await invoke(FIRMWARE_CHIEDI_VERSIONE, {});
    fwErrore = null;
    tentativiVersione = 0;
    fwRinunciato = false;
  } catch (e) {
    fwErrore = testoErrore(e);
    if (tentativiVersione >= FW_TENTATIVI_MAX) {
      fwRinunciato = true;
      rinuncia = true;
    }
  }
  chiedendoVersione = false;
  await cercaStrumento();
  // After the redraw of the poll, which empties the footer.
  if (rinuncia) avvisa(`I could not ask the firmware version: ${fwErrore}`);
}

async function chiediProgramma() {
  chiedendoProgramma = true;
  try {
    const slot = await invoke(PROGRAMMA_CORRENTE, {});
    if (typeof slot === 'number') seguiStrumento(slot);
  } catch (e) {
    // Older firmware does not answer: the display stays dark.
  }
  chiedendoProgramma = false;
}

function perso() {
  $('led').classList.remove('on');
  $('unita').textContent = errore !== null ? 'Something went wrong' : 'No Tessaril connected';
  $('unita').title = errore !== null ? errore : '';
  $('fwChip').hidden = true;
  if (errore !== null) $('eta').textContent = errore;
  else if (ultimaLettura !== null) $('eta').textContent = `${daQuanto(ultimaLettura)} · not connected now`;
  else $('eta').textContent = 'plug it in over USB-C';
  $('btnLeggi').disabled = true;
  stato.fwInCorso = false;
  fwIgnoto = false;
  fwVersione = null;
  fwRinunciato = false;
  programmaDi = null;
  stato.slotStrumento = null;
  mostraSlot(null);
  lettoDaSolo = false;
  aggiornaBottoneFw();
  segnalaScollegato(true);
}

function segnalaScollegato(si) {
  if (si && !stato.scollegato) {
    tentativiVersione = 0;
    ultimoTentativoVersione = 0;
    fwRinunciato = false;
  }
  stato.scollegato = si;
  if (disegnatoScollegato !== stato.scollegato || disegnatoFwIgnoto !== statoFirmware()) disegna();
}

// ---- The firmware catalogue and the firmware button

async function guardaCatalogo() {
  if (!catalogoElenco && !catalogoChiesto) {
    catalogoChiesto = true;
    try {
      catalogoElenco = await invoke(FIRMWARE_DISPONIBILI, {});
    } catch (e) {
      return;
    }
  }
  if (!Array.isArray(catalogoElenco) || !catalogoElenco.length) return;
  let migliore = catalogoElenco[0];
  for (const voce of catalogoElenco) if (piuRecente(voce.versione, migliore.versione)) migliore = voce;
  fwNovita = !fwVersione || piuRecente(migliore.versione, fwVersione) ? migliore : null;
  aggiornaBottoneFw();
}

function aggiornaBottoneFw() {
  const bottone = $('btnFw');
  bottone.hidden = false;
  bottone.disabled = stato.scollegato;
  $('fwPallino').hidden = !fwNovita;
  if (fwNovita)
    bottone.title = `Firmware ${fwNovita.versione} is available` + (fwVersione ? ` — this one is running ${fwVersione}` : '');
  else if (fwVersione) bottone.title = `This Tessaril is running ${fwVersione} — you can install it again, or an older one`;
  else bottone.title = 'Install a firmware';
}

// ---- The instrument pane without rows

// The instrument pane's empty state: the first case that holds.
function statoVuoto() {
  const titolo = $('vuotaTitolo');
  const testo = $('testoLettura');
  for (const id of ['fwBarra', 'btnVuotoFw', 'btnVuotoLeggi', 'btnVuotoRiprova']) $(id).hidden = true;
  if (letturaFallita !== null) {
    // Kept through the refresh that ends the read, gone at the redraw after it.
    if (!letturaFallitaVista) {
      letturaFallitaVista = true;
      titolo.textContent = 'The reading stopped';
      componi(testo, letturaFallita, '\n', el('span', 'fioco', 'Nothing was written. Check the cable and try again.'));
      return;
    }
    letturaFallita = null;
  }
  if (stato.fwInCorso && !stato.scollegato) {
    titolo.textContent = 'Tessaril connected';
    testo.textContent = 'Checking which firmware it is running. On an older instrument this takes a few seconds.';
    $('fwBarra').hidden = false;
    return;
  }
  if (fwNonGestito() && !stato.scollegato) {
    titolo.textContent = 'Tessaril connected';
    let perche;
    if (fwFallito()) perche = `I could not ask this Tessaril which firmware it is running:\n${fwErrore}`;
    else if (fwTroppoVecchio())
      perche = `This Tessaril is running firmware ${fwVersione}, and ${stato.FW_MINIMO} is the oldest one this app works with.`;
    else perche = `It does not answer the firmware version request, so it is older than ${stato.FW_MINIMO}.`;
    testo.textContent =
      perche +
      `\n\nThe Programs stay hidden until it is on ${stato.FW_MINIMO} or later. ` +
      'The firmware update still works, and it takes a full backup first.';
    $('btnVuotoFw').hidden = fwFallito();
    $('btnVuotoRiprova').hidden = !fwFallito();
    return;
  }
  if (stato.scollegato) {
    titolo.textContent = 'No Tessaril connected';
    let t = 'Connect it over USB-C. If nothing happens, try another cable: many USB-C cables only carry power.';
    if (ultimaLettura !== null) {
      const eta = daQuanto(ultimaLettura).replace(/^read /, '');
      t += ` The last reading, from ${eta}, is still in your library and will come back as soon as the instrument is here.`;
    }
    testo.textContent = t;
    return;
  }
  titolo.textContent = 'Nothing has been read yet';
  $('btnVuotoLeggi').hidden = stato.leggendo;
  testo.textContent = stato.limitiArrivati
    ? `Reading all ${stato.LIMITI.posizioni} slots (000–${stato.LIMITI.massimo}) takes about ${Math.round(stato.LIMITI.secondi_lettura)} seconds.`
    : '';
}

// The counter of the instrument pane when it shows no rows.
function contoSenzaRighe() {
  if (stato.scollegato) return 'not connected';
  if (stato.fwInCorso) return 'checking firmware';
  if (fwIgnoto) return 'firmware not known';
  if (fwFallito()) return 'firmware not recognised';
  if (fwTroppoVecchio()) return `firmware ${fwVersione} — ${stato.FW_MINIMO} is the minimum`;
  return 'not read yet';
}

// What the last redraw showed of the instrument, so that a poll redraws only when that changes.
function ricordaDisegnato() {
  disegnatoScollegato = stato.scollegato;
  disegnatoFwIgnoto = statoFirmware();
}

disegni.vuotoMag = statoVuoto;
disegni.contoMag = contoSenzaRighe;
disegni.dopo.push(ricordaDisegnato);

// ---- Age of a reading

function daQuanto(quando) {
  const s = Math.round((Date.now() - quando) / 1000);
  if (s < 90) return 'read just now';
  const m = Math.round(s / 60);
  if (m < 60) return `read ${m} ${s_(m, 'minute')} ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `read ${h} ${s_(h, 'hour')} ago`;
  const d = Math.round(h / 24);
  return `read ${d} ${s_(d, 'day')} ago`;
}

// ---- The last contents, and reading

export async function riprendiCache() {
  try {
    const cache = await invoke(CARICA_CACHE, {});
    if (!cache) return false;
    stato.righeMag = cache.righe;
    ultimaLettura = cache.letto * 1000;
    $('eta').textContent = daQuanto(ultimaLettura);
    await aggiorna();
    return true;
  } catch (e) {
    return false;
  }
}

// The Read buttons, the menu and the automatic read all come here.
export function leggi() {
  return daSolo('the reading', leggiOra);
}

async function leggiOra() {
  await contaListeDaScrivere();
  const q = stato.bilancio ? stato.bilancio.da_scrivere : 0;
  if (inSospeso()) {
    const cosa = [];
    if (q > 0) cosa.push(`${q} pending Program ${s_(q, 'change')}`);
    if (stato.listeDaScrivere.length)
      cosa.push(`your changes to Set ${s_(stato.listeDaScrivere.length, 'List')} ${listeInL(stato.listeDaScrivere)}`);
    const si = await conferma(
      'Read again?',
      `This will drop ${cosa.join(' and ')}, because they are differences from an instrument that may not be that one any more.`,
      'Read anyway',
    );
    if (!si) return;
  }
  // Whoever asked for it, this is the connection's read: the next poll does not read again.
  lettoDaSolo = true;
  await ricordaDovEra();
  stato.leggendo = true;
  $('btnLeggi').disabled = true;
  $('leggiLab').textContent = 'Reading';
  $('barraI').style.width = '0%';
  $('barra').hidden = false;
  stato.righeMag = [];
  stato.bilancio = null;
  stato.selezione.clear();
  stato.ancora = null;
  letturaFallita = null;
  disegna();
  try {
    const lettura = await invoke(LEGGI, {});
    stato.righeMag = lettura.righe;
    ultimaLettura = lettura.letto * 1000;
  } catch (e) {
    letturaFallita = testoErrore(e);
    letturaFallitaVista = false;
  }
  stato.leggendo = false;
  $('btnLeggi').disabled = stato.scollegato || stato.fwInCorso || fwNonGestito();
  $('leggiLab').textContent = 'Read';
  $('barra').hidden = true;
  $('eta').textContent = ultimaLettura !== null ? daQuanto(ultimaLettura) : 'never read';
  await aggiorna();
  await leggiEMandaCurve();
  const listeNo = await leggiAncheLeListe();
  await rimettiDovEra({ spostare: false });
  // After the redraw that follows the instrument's program, which empties the footer.
  if (listeNo) avvisa(listeNo);
}

async function leggiEMandaCurve() {
  if (stato.scollegato || stato.fwInCorso || !stato.righeMag.length) return;
  try {
    const inizio = Date.now();
    const impronta = await invoke(LEGGI_CURVE, {});
    await mandaCurve(impronta, (Date.now() - inizio) / 1000);
  } catch (e) {
    // The read of the Programs stays good.
  }
}

// Answers the footer note for a failure, or null.
async function leggiAncheLeListe() {
  if (!gestito() || !stato.righeMag.length) return null;
  try {
    stato.LISTE = await invoke(LISTE_DALLO_STRUMENTO, {});
    disegnaListe();
    return null;
  } catch (e) {
    return `Programs read; Set Lists not: ${testoErrore(e)}`;
  }
}

export function chiediDiNuovo() {
  tentativiVersione = 0;
  ultimoTentativoVersione = 0;
  fwRinunciato = false;
  fwErrore = null;
  cercaStrumento();
}

// ---- Following the program the instrument plays

export function mostraSlot(n) {
  $('dispVal').textContent = n === null || n === undefined ? '' : 'P' + tre(n);
}

function seguiStrumento(n) {
  stato.slotStrumento = n;
  if (!stato.righeMag.length) {
    mostraSlot(n);
    return;
  }
  stato.selezione = new Set([n]);
  stato.ancora = n;
  stato.fuoco = 'mag';
  mostraSlot(n);
  disegna();
  scorriFinoA(nodoMag(n), true);
}

export function vaiAlProgramma(slot) {
  if (!gestito() || cambiandoProgramma) return undefined;
  return daSolo('the program change', async () => {
    seguiStrumento(slot);
    cambiandoProgramma = true;
    try {
      await invoke(PROGRAMMA_CAMBIA, { slot });
    } catch (e) {
      avvisa(testoErrore(e));
    }
    cambiandoProgramma = false;
  });
}

export async function ricordaDovEra() {
  dovEra = null;
  if (!gestito() || chiedendoProgramma) return;
  try {
    const slot = await invoke(PROGRAMMA_CORRENTE, {});
    if (typeof slot === 'number') dovEra = slot;
  } catch (e) {
    // Not known: nothing to go back to.
  }
}

// A merge makes this board another unit's, so what the page holds belonged to the library it used
// before. With the instrument here and nothing pending it is read, so the pane shows what it holds, not
// what another board held; otherwise the merged unit's last contents come back, as at a start. Pending
// Program changes are counted before the rows go.
async function dopoUnione() {
  const programmi = stato.bilancio ? stato.bilancio.da_scrivere : 0;
  stato.righeMag = [];
  stato.bilancio = null;
  stato.LISTE = null;
  await contaListeDaScrivere();
  if (gestito() && programmi === 0 && !stato.listeDaScrivere.length) {
    await leggi();
    return;
  }
  await riprendiCache();
  disegna();
}

export async function rimettiDovEra({ spostare }) {
  if (dovEra === null) return;
  if (spostare && !stato.scollegato) {
    try {
      await invoke(PROGRAMMA_CAMBIA, { slot: dovEra });
    } catch (e) {
      // The display still follows the slot kept.
    }
  }
  seguiStrumento(dovEra);
}

Object.assign(servizi, { gestito, fwNonGestito, dopoUnione, vaiAlProgramma });
