// The firmware update: the choice of an image from the published list, then five steps that take a safety
// copy, follow the instrument into update mode, install the image, wait for the instrument to come back
// and check what changed. After the choice nothing more is pressed in the normal case: the page watches
// the USB and every step ends by itself.

import { mandaCurve } from './curve.js';
import { $, componi, corsivo, el, grassetto, testoErrore, tre } from './dom.js';
import { apriFoglio, chiudiFogli, fineLavoro, lavoro, tieniFoglio } from './fogli.js';
import { tieni } from './impegno.js';
import {
  CARTELLA_FIRMWARE,
  COPIA_ADESSO,
  FIRMWARE_ANNOTA,
  FIRMWARE_CHIEDI_VERSIONE,
  FIRMWARE_DISPONIBILI,
  FIRMWARE_LISTE,
  FIRMWARE_RICONNETTI,
  FIRMWARE_SCARICA,
  FIRMWARE_SITUAZIONE,
  FIRMWARE_SPEDISCI,
  FIRMWARE_VERIFICA,
  invoke,
  LEGGI_CURVE,
} from './ponte.js';
import { chiusure, stato } from './stato.js';
import { piuRecente, segnaVersioneFirmware, versioneFirmware } from './strumento.js';

// From this version on, the instrument restarts by itself once the image is written.
const FW_SI_RIAVVIA_DA = '1.1.5';
const FW_GIRO_MS = 250;
// Failed USB questions in a row before the watching step says so (two seconds).
const FW_FALLIMENTI = 8;
const FW_ATTESA_RITORNO_MS = 40_000;
// Once back, the system is still making its serial port.
const FW_PAUSA_RITORNO_MS = 1200;
const FW_RIAPRI_TENTATIVI = 8;
const FW_RIAPRI_PAUSA_MS = 700;
const FW_TRA_PASSI_MS = 900;
const FW_TOGLI_BARRA_MS = 500;
const FW_CAMBIATI_MOSTRATI = 12;
const FLASH_AVVISO = 'Do not unplug usb or turn off Tessaril.';
const FLASH_ATTESA = 'Wait for UP1, UP2, UP3 to complete.';

const PAROLE = { attesa: '', corso: 'now', fatto: 'done', guasto: 'stopped' };

const mono = (testo) => el('code', null, testo);
const rosso = (testo) => el('b', 'fw-rosso', testo);
const versioniUguali = (a, b) => !piuRecente(a, b) && !piuRecente(b, a);

// The image being installed restarts the instrument by itself: it is the version written, not the one
// running, that decides what the instrument does after the write.
const siRiavvia = () => !!FW.scaricata && !piuRecente(FW_SI_RIAVVIA_DA, FW.scaricata.versione);

const FW_PASSI = [
  {
    id: 'copia',
    titolo: () => 'Safety backup',
    descrizione: () => ['Reads every program, the calibration curves and the Set Lists, and keeps a verified copy.'],
  },
  {
    id: 'boot',
    titolo: () => 'Into update mode',
    descrizione: () => [
      'Turn the Tessaril off, hold ',
      grassetto('transpose'),
      ', and turn it on again. This step closes by itself as soon as it is in.',
    ],
  },
  {
    id: 'manda',
    titolo: () => 'Install firmware',
    descrizione: () =>
      FW.vorne
        ? ['About a minute.']
        : [
            grassetto('The firmware tool is missing.'),
            ' It should sit next to this application, and without it the firmware cannot be installed from here.',
          ],
  },
  {
    id: 'riavvia',
    titolo: () => (siRiavvia() ? 'Wait for UP1, UP2, UP3 to complete' : 'Wait for UP1, UP2, UP3, then power off and on'),
    descrizione: () =>
      siRiavvia()
        ? [
            'The display shows ',
            grassetto('UP1, UP2, UP3'),
            ' and then the instrument restarts on its own. Do not unplug it. This step closes by itself as soon as it is back.',
          ]
        : [
            'The display shows ',
            grassetto('UP1, UP2, UP3'),
            '. Wait for all three, then turn the Tessaril off and on again. Until then it stays off the USB, and that is normal — it is not a failed update. This step closes by itself as soon as it is back.',
          ],
  },
  {
    id: 'verifica',
    titolo: () => 'Check what changed',
    descrizione: () => {
      const base =
        'Reads everything again and compares it with the copy from step 1, byte by byte — programs and calibrations';
      if (!siRiavvia()) return [base + '. Set Lists need firmware 1.1.5, so they are not compared.'];
      if (FW.stati[passo('copia')] === 'fatto' && !FW.listePrima)
        return [base + '. The Set Lists could not be read before the update, so there is nothing to compare them with.'];
      return [base + ' and Set Lists.'];
    },
  },
];

const passo = (id) => FW_PASSI.findIndex((p) => p.id === id);

// The steps' own data at the start of a run.
const inizio = () => ({
  i: 0,
  stati: FW_PASSI.map(() => 'attesa'),
  note: FW_PASSI.map(() => []),
  fotografia: null,
  curvePrima: null,
  curveDopo: null,
  listePrima: null,
  listeDopo: null,
  elenco: null,
  scaricata: null,
  vorne: true,
  avanz: null,
});

// The wizard's state; `apriFirmware` starts it afresh.
const FW = {
  ...inizio(),
  vigile: null,
  // Not in the steps' own data: the firmware version as the wizard knows it (the poll forgets it while
  // the instrument is away), the restart step's timer, the main button's action, whether an entry of the
  // catalogue was pressed, and the guard held while the sheet is up.
  versione: null,
  attesa: null,
  azione: null,
  scelto: false,
  lascia: null,
};

// Every continuation of the wizard checks the run it belongs to: closing the sheet or opening it again
// starts a new one, and whatever the old run was waiting for ends there without a word. So a closed
// wizard never goes on to the next step, and never starts an install.
let giro = 0;
const CHIUSO = Symbol('closed');

// Ends the run: the watch, the restart step's timer and the guard go with it.
function chiudiGiro() {
  if (!FW.lascia) return;
  giro++;
  fwFermaVigile();
  clearTimeout(FW.attesa);
  FW.lascia();
  FW.lascia = null;
  stato.aggiornando = false;
}

// Closing the sheet, however it closes, ends the run.
chiusure.push(chiudiGiro);

// Whether run `g` goes on. Another sheet that took the wizard's place without closing it ends the run as
// closing would.
function vivo(g) {
  if (g === giro && $('sheetFirmware').hidden) chiudiGiro();
  return g === giro;
}

function ancora(g) {
  if (!vivo(g)) throw CHIUSO;
}

async function chiedi(g, nome, argomenti = {}) {
  try {
    return await invoke(nome, argomenti);
  } finally {
    ancora(g);
  }
}

function attendi(g, ms) {
  return new Promise((fatto) => setTimeout(fatto, ms)).then(() => ancora(g));
}

// ---- Opening and closing

export function apriFirmware() {
  // Open already: the run goes on (an install may be under way).
  if (FW.lascia && !$('sheetFirmware').hidden) return undefined;
  chiudiGiro();
  const lascia = tieni('the firmware update');
  if (!lascia) return undefined;
  giro++;
  Object.assign(FW, {
    ...inizio(),
    versione: versioneFirmware(),
    attesa: null,
    azione: null,
    scelto: false,
  });
  $('fwLista').hidden = true;
  $('fwLista').replaceChildren();
  $('fwOra').hidden = true;
  $('fwEsito').replaceChildren();
  $('fwStato').replaceChildren();
  fwBottone('');
  apriFoglio('sheetFirmware');
  FW.lascia = lascia;
  stato.aggiornando = true;
  return preparaScelta(giro);
}

async function preparaScelta(g) {
  let s = null;
  try {
    s = await chiedi(g, FIRMWARE_SITUAZIONE);
  } catch (e) {
    if (e === CHIUSO) return;
  }
  FW.vorne = !(s && s.vorne_presente === false);
  fwRigaStato(s);
  $('fwPassi').hidden = true;
  notaScelta([]);
  fwDisegna();
  fwScegli();
}

// The status line: the version the wizard knows (the one step 4 asked, once it has), and the last image
// sent from here as `s`, an answer of firmware_situazione, says.
function fwRigaStato(s) {
  const riga = FW.versione
    ? ['This Tessaril is running ', grassetto(FW.versione), '.']
    : ['Cannot check the firmware version before 1.1.5. If this one is older, an update is suggested.'];
  if (s && s.ultima_installata)
    riga.push(el('span', 'fioco fw-ultima', `Last image sent from here: ${s.ultima_installata}.`));
  componi($('fwStato'), ...riga);
}

// ---- The choice of the image

function notaScelta(parti) {
  componi($('fwSceltaN'), ...parti);
}

export async function fwScegli() {
  const g = giro;
  fwBottone('');
  $('fwLista').hidden = true;
  FW.scelto = false;
  notaScelta(['Looking for published firmware…']);
  let elenco;
  try {
    elenco = await chiedi(g, FIRMWARE_DISPONIBILI);
  } catch (e) {
    if (e === CHIUSO) return;
    notaScelta([rosso(testoErrore(e))]);
    fwBottone('Try again', fwScegli);
    return;
  }
  if (!Array.isArray(elenco) || !elenco.length) {
    notaScelta([rosso('No firmware has been published yet.')]);
    fwBottone('Try again', fwScegli);
    return;
  }
  FW.elenco = [...elenco].sort((a, b) => (piuRecente(a.versione, b.versione) ? -1 : piuRecente(b.versione, a.versione) ? 1 : 0));
  notaScelta(['Choose which one to install. The newest is on top.']);
  $('fwLista').replaceChildren(...FW.elenco.map(rigaCatalogo));
  $('fwLista').hidden = false;
}

function rigaCatalogo(voce, k) {
  const riga = el('div', 'fw-voce premibile' + (k === 0 ? ' nuova' : ''));
  riga.tabIndex = 0;
  riga.setAttribute('role', 'button');
  riga.dataset.k = k;
  const testo = el('div', 'fw-voce-t');
  testo.append(
    componi(
      el('div'),
      grassetto(voce.file),
      ` · ${Math.round(voce.byte / 1024)} KB · about ${Math.round(voce.secondi_stimati)} s to write`,
    ),
  );
  if (voce.note) testo.append(el('div', 'fw-voce-note', voce.note));
  if (FW.versione && piuRecente(FW.versione, voce.versione))
    testo.append(el('div', 'fw-rosso', `Older than the ${FW.versione} on this Tessaril — this is a downgrade.`));
  else if (FW.versione && versioniUguali(FW.versione, voce.versione))
    testo.append(
      el('div', 'fioco', 'The same version this Tessaril is running — installing it again is a repair, not an update.'),
    );
  if (piuRecente(stato.FW_MINIMO, voce.versione))
    testo.append(
      el('div', 'fw-rosso', `This app needs ${stato.FW_MINIMO} or later: with ${voce.versione} your Programs stay hidden.`),
    );
  riga.append(el('span', 'fw-voce-n', voce.versione), testo);
  return riga;
}

// A press on an entry of the catalogue: downloading and checking it, then the steps at once.
export function premiCatalogo(e) {
  const riga = e.target.closest('.fw-voce');
  if (!riga || FW.scelto || !FW.elenco) return;
  const voce = FW.elenco[Number(riga.dataset.k)];
  if (voce) scarica(voce);
}

async function scarica(voce) {
  const g = giro;
  FW.scelto = true;
  $('fwLista').hidden = true;
  notaScelta([`Downloading and checking ${voce.file}…`]);
  let v;
  try {
    const cartella = await chiedi(g, CARTELLA_FIRMWARE);
    v = await chiedi(g, FIRMWARE_SCARICA, { voce, cartella });
  } catch (e) {
    if (e === CHIUSO) return;
    notaScelta([rosso(testoErrore(e))]);
    fwBottone('Try again', fwScegli);
    return;
  }
  FW.scaricata = { ...v, sha256: voce.sha256 };
  notaScelta([
    grassetto(v.versione),
    ` ready. Fingerprint matches, and the file itself checks out: ${v.record} records, ${v.blocchi} blocks, ${v.primo_indirizzo}–${v.ultimo_indirizzo}.`,
  ]);
  $('fwPassi').hidden = false;
  FW.i = 0;
  fwEsegui();
}

// ---- Running the steps

export async function fwEsegui() {
  if (FW.i >= FW_PASSI.length) return;
  const g = giro;
  const k = FW.i;
  clearTimeout(FW.attesa);
  FW.stati[k] = 'corso';
  FW.note[k] = [];
  FW.avanz = null;
  fwBottone('');
  fwDisegna();
  try {
    await FW_AZIONI[FW_PASSI[k].id](g, k);
  } catch (e) {
    if (e === CHIUSO || !vivo(g)) return;
    fwNota(k, [grassetto(testoErrore(e))], 'guasto');
    fwBottone('Try again', fwEsegui);
  }
}

function fwFatto(nota) {
  const k = FW.i;
  if (nota !== undefined) FW.note[k] = nota;
  FW.stati[k] = 'fatto';
  fwDisegna();
  if (k === FW_PASSI.length - 1) {
    fwBottone('Done', chiudiFogli);
    return;
  }
  fwBottone('');
  fwAvantiDaSolo();
}

function fwAvantiDaSolo() {
  const g = giro;
  setTimeout(() => {
    if (!vivo(g)) return;
    FW.i++;
    fwEsegui();
  }, FW_TRA_PASSI_MS);
}

function fwNota(k, testo, statoPasso) {
  FW.note[k] = testo;
  if (statoPasso) FW.stati[k] = statoPasso;
  fwDisegna();
}

// The main button: hidden without a text; otherwise it says what it does.
function fwBottone(testo, azione, acceso = true) {
  const b = $('fwAvanti');
  FW.azione = testo ? azione : null;
  b.hidden = !testo;
  b.textContent = testo;
  b.disabled = !acceso;
}

export function premiAvanti() {
  if (FW.azione) FW.azione();
}

// Asks what is plugged in every 250 ms, never two rounds at once, and hands each answer to `fa`. A USB
// that cannot be read stops the step `quale` on the eighth failure in a row, and the watch goes on.
function fwVigila(fa, quale) {
  fwFermaVigile();
  const g = giro;
  let fallimenti = 0;
  let inCorso = false;
  const vigile = setInterval(async () => {
    if (inCorso) return;
    inCorso = true;
    try {
      let s;
      try {
        s = await chiedi(g, FIRMWARE_SITUAZIONE);
      } catch (e) {
        if (e === CHIUSO || FW.vigile !== vigile) return;
        fallimenti++;
        if (fallimenti === FW_FALLIMENTI)
          fwNota(quale, [grassetto(`The USB port cannot be read: ${testoErrore(e)}`), '\n', 'Still trying.'], 'guasto');
        return;
      }
      if (FW.vigile !== vigile) return;
      fallimenti = 0;
      try {
        await fa(s);
      } catch (e) {
        if (e === CHIUSO || !vivo(g)) return;
        fwFermaVigile();
        fwNota(quale, [grassetto(testoErrore(e))], 'guasto');
        fwBottone('Try again', fwEsegui);
      }
    } finally {
      inCorso = false;
    }
  }, FW_GIRO_MS);
  FW.vigile = vigile;
}

function fwFermaVigile() {
  clearInterval(FW.vigile);
  FW.vigile = null;
}

// Reopens the program's own link with patience: just after the instrument returns, the system is still
// making its serial port and the first attempts fail.
async function fwRiapriPorta(g) {
  let ultimo = null;
  for (let n = 1; ; n++) {
    try {
      return await chiedi(g, FIRMWARE_RICONNETTI);
    } catch (e) {
      if (e === CHIUSO) throw e;
      ultimo = testoErrore(e);
    }
    if (n === FW_RIAPRI_TENTATIVI) throw new Error(ultimo || 'no answer');
    await attendi(g, FW_RIAPRI_PAUSA_MS);
  }
}

const FW_AZIONI = {
  async copia(g, k) {
    fwNota(k, ['Opening the port…']);
    // The version question let go of the port for the maker's tool, and with a firmware this app does
    // not handle nothing else opens it again.
    await chiedi(g, FIRMWARE_RICONNETTI);
    fwNota(k, ['Reading every program…']);
    const copia = await chiedi(g, COPIA_ADESSO);
    FW.fotografia = copia.id;
    const programmi = () => grassetto(`${copia.posizioni} programs`);
    fwNota(k, ['Copy of ', programmi(), ' kept. Now the calibrations…']);
    try {
      const inizio = Date.now();
      FW.curvePrima = await chiedi(g, LEGGI_CURVE);
      mandaCurve(FW.curvePrima, (Date.now() - inizio) / 1000);
    } catch (e) {
      if (e === CHIUSO) throw e;
      fwFatto([
        programmi(),
        ` are safe. The calibrations could not be read (${testoErrore(e)}), so step 5 will not be able to compare them.`,
      ]);
      return;
    }
    fwNota(k, ['Copy of ', programmi(), ' and the calibrations kept. Now the Set Lists…']);
    // Last, because the maker's tool takes the port. An instrument whose version is unknown has no verb
    // for them, and keeps it silent until it times out.
    let aggiunta;
    if (!FW.versione) aggiunta = '. The firmware version is unknown, so the Set Lists were not read';
    else {
      try {
        FW.listePrima = await chiedi(g, FIRMWARE_LISTE, { fotografia: copia.id });
        aggiunta = ', and the Set Lists';
      } catch (e) {
        if (e === CHIUSO) throw e;
        aggiunta = `. The Set Lists could not be read (${testoErrore(e)}), so step 5 will not compare them`;
      }
    }
    fwFatto([programmi(), `, the calibrations${aggiunta} are safe (${copia.quando}).`]);
  },

  boot(g, k) {
    fwNota(k, ['Watching the USB…']);
    fwVigila((s) => {
      if (!s.bootloader) return;
      fwFermaVigile();
      if (!s.bootloader.e_la_mia) {
        fwNota(
          k,
          [
            'A Tessaril is in update mode, but its serial does not match the unit this started on. ',
            grassetto('Nothing was sent.'),
            ' If two are plugged in, unplug the other one.',
          ],
          'guasto',
        );
        fwBottone('Look again', fwEsegui);
        return;
      }
      fwFatto(['In update mode, and it is the same unit (', mono(s.bootloader.serie_corta || ''), ').']);
    }, k);
  },

  async manda(g) {
    if (!FW.scaricata) throw new Error('No image was downloaded.');
    if (!FW.vorne) throw new Error('The firmware tool is not next to this application.');
    // Once the image is on its way the run cannot be left: the wizard stays until the install answers,
    // so a write that stopped half-way is said, and a good one is logged and followed to its end.
    const lascia = tieniFoglio('sheetFirmware');
    try {
      lavoro('Installing the firmware', `${FLASH_AVVISO} ${FLASH_ATTESA}`);
      try {
        await chiedi(g, FIRMWARE_SPEDISCI, { percorso: FW.scaricata.percorso });
      } finally {
        fineLavoro();
      }
      try {
        await chiedi(g, FIRMWARE_ANNOTA, { versione: FW.scaricata.versione, sha256: FW.scaricata.sha256 });
      } catch (e) {
        // The install log is a record, not a step.
        if (e === CHIUSO) throw e;
      }
    } finally {
      lascia();
    }
    // While this line shows, the instrument is still working.
    fwFatto([grassetto(FLASH_AVVISO), ` ${FLASH_ATTESA}`]);
  },

  riavvia(g, k) {
    fwNota(k, ['Waiting for it to come back…']);
    let via = false;
    FW.attesa = setTimeout(() => {
      if (!vivo(g) || FW.i !== k || FW.stati[k] === 'fatto') return;
      let testo;
      if (via) testo = 'It went away and has not come back. Turn the Tessaril on.';
      else if (siRiavvia()) testo = 'It has not come back yet. Turn the Tessaril off and on again.';
      else testo = 'Still waiting. If UP1, UP2, UP3 are done, turn the Tessaril off and on.';
      fwNota(k, [testo]);
      fwBottone('Check again', fwEsegui);
    }, FW_ATTESA_RITORNO_MS);
    // Back means seen gone first and then present: one that never went away would pass for restarted.
    fwVigila(async (s) => {
      if (!s.collegato && !s.bootloader) via = true;
      if (!via || !s.collegato) return;
      fwFermaVigile();
      clearTimeout(FW.attesa);
      fwBottone('');
      try {
        await tornato(g, k, s);
      } catch (e) {
        if (e === CHIUSO) throw e;
        fwNota(k, [grassetto(testoErrore(e))], 'guasto');
        fwBottone('Look again', fwEsegui);
      }
    }, k);
  },

  async verifica(g, k) {
    fwNota(k, ['Opening the port…']);
    await fwRiapriPorta(g);
    fwNota(k, ['Reading everything back…']);
    try {
      FW.curveDopo = await chiedi(g, LEGGI_CURVE);
    } catch (e) {
      if (e === CHIUSO) throw e;
      FW.curveDopo = null;
    }
    const v = await chiedi(g, FIRMWARE_VERIFICA, {
      fotografia: FW.fotografia,
      curvePrima: FW.curvePrima,
      curveDopo: FW.curveDopo,
    });
    const testo = [grassetto(`${v.identici} unchanged`)];
    if (v.diversi) testo.push(', ', grassetto(`${v.diversi} different`), '.');
    else testo.push(', nothing changed.');
    if (v.curve_uguali === true) testo.push(' The calibration curves are identical.');
    else if (v.curve_uguali === false)
      testo.push(' ', grassetto('The calibration curves changed.'), ' That is worth reporting to Kelv.');
    // Last, because the maker's tool takes the port.
    if (FW.listePrima && FW.versione) {
      try {
        FW.listeDopo = await chiedi(g, FIRMWARE_LISTE, { fotografia: `${FW.fotografia}-dopo` });
      } catch (e) {
        if (e === CHIUSO) throw e;
        FW.listeDopo = null;
      }
      if (FW.listeDopo === null) testo.push(' The Set Lists could not be read back, so they were not compared.');
      else if (FW.listeDopo === FW.listePrima) testo.push(' The Set Lists are identical.');
      else testo.push(' ', grassetto('The Set Lists changed.'), ' The copy from step 1 still has the old ones.');
    }
    if (v.diversi) {
      const cambiati = v.cambiati || [];
      for (const c of cambiati.slice(0, FW_CAMBIATI_MOSTRATI)) testo.push('\n', mono(c.slot), ` ${c.nome} — ${c.cosa}`);
      if (cambiati.length > FW_CAMBIATI_MOSTRATI) testo.push('\n', `…and ${cambiati.length - FW_CAMBIATI_MOSTRATI} more.`);
      testo.push(
        '\n\n',
        'A firmware update does not write Programs — the image is only code. It can change how they are ',
        corsivo('read'),
        ', though: the same stored bytes can be reported differently. Nothing is lost either way — the copy from step 1 still has the old bytes, and any of these can be put back from the backup.',
      );
    }
    fwFatto(testo);
  },
};

// The restart step once the instrument is back (`s`, the watch's answer that saw it): the port again, then
// which firmware it runs now. Only the installed version confirmed counts as installed.
async function tornato(g, k, s) {
  await attendi(g, FW_PAUSA_RITORNO_MS);
  await fwRiapriPorta(g);
  fwNota(k, ['It is back. Asking which firmware it is running…']);
  let versione = null;
  let errore = null;
  try {
    versione = (await chiedi(g, FIRMWARE_CHIEDI_VERSIONE, { rileggi: true })) || null;
  } catch (e) {
    if (e === CHIUSO) throw e;
    errore = testoErrore(e);
  }
  FW.versione = versione;
  segnaVersioneFirmware(versione);
  // The version shown at the top was the one before the install.
  fwRigaStato(s);
  if (versione !== null && versione === FW.scaricata.versione)
    fwFatto([grassetto(`Firmware ${versione} successfully installed.`)]);
  else if (errore !== null)
    fwFatto([
      grassetto('The instrument did not answer which firmware it is running.'),
      '\n',
      errore,
      '\n',
      'Step 5 checks the Programs, which is the real verification.',
    ]);
  else fwFatto([grassetto('Cannot verify firmware:'), ' probably prior to version 1.1.5. Step 5 checks the Programs.']);
}

// ---- Progress

// The "avanzamento" of the safety copy and of the check, under the current step.
export function fwAvanzamento(a) {
  FW.avanz = { fatte: a.fatte, totali: a.totali };
  fwDisegna();
  if (a.fatte >= a.totali) {
    const g = giro;
    setTimeout(() => {
      if (!vivo(g) || !FW.avanz || FW.avanz.fatte < FW.avanz.totali) return;
      FW.avanz = null;
      fwDisegna();
    }, FW_TOGLI_BARRA_MS);
  }
}

// The install's progress, as the maker's tool prints it. At 100 % the instrument is still at work.
export function fwAvanzamentoFlash(evento) {
  const a = evento.payload || {};
  $('lavoroBarra').firstElementChild.style.width = Math.min(100, Math.max(0, Number(a.percento) || 0)) + '%';
  $('lavoroN').textContent =
    a.percento >= 100 ? `written · finishing on the instrument (${a.secondi}s)` : `${a.percento}% · ${a.secondi}s`;
}

// ---- Drawing

// The positions are named P000 to P499: a progress reads as the last one done, not as a count.
const posizione = (n) => 'P' + tre(Math.max(0, n - 1));

function fwDisegna() {
  $('fwPassi').replaceChildren(
    ...FW_PASSI.map((p, k) => {
      const s = FW.stati[k] || 'attesa';
      const riga = el('li', `fw-passo ${s}` + (k === FW.i ? ' attuale' : ''));
      riga.append(el('span', 'fw-n', s === 'fatto' ? '✓' : k + 1), el('span', 'fw-titolo', p.titolo()), el('span', 'fw-parola', PAROLE[s]));
      if (k === FW.i && FW.avanz) {
        const barra = el('div', 'barra fw-barra');
        const pieno = el('span');
        pieno.style.width = (FW.avanz.totali ? (FW.avanz.fatte / FW.avanz.totali) * 100 : 0) + '%';
        barra.append(pieno);
        riga.append(barra, el('span', 'fw-pos', `${posizione(FW.avanz.fatte)} / ${posizione(FW.avanz.totali)}`));
      }
      return riga;
    }),
  );
  const k = FW.i;
  const s = FW.stati[k];
  const ora = $('fwOra');
  ora.hidden = $('fwPassi').hidden || !['corso', 'fatto', 'guasto'].includes(s);
  ora.classList.toggle('guasto', s === 'guasto');
  if (ora.hidden) return;
  const nota = FW.note[k] || [];
  const copia = nota.map((parte) => (typeof parte === 'string' ? parte : parte.cloneNode(true)));
  componi($('fwOraD'), ...FW_PASSI[k].descrizione());
  $('fwOraD').hidden = FW_PASSI[k].id === 'verifica' && s === 'corso' && nota.length > 0;
  componi($('fwOraN'), ...copia);
  $('fwOraN').hidden = !nota.length;
}
