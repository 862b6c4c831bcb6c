// Writing to the instrument, and the backups.

import { $, accorcia, componi, el, grassetto, s_, testoErrore, tre } from './dom.js';
import { apriFoglio, chiudiFogli, conferma, esito, fineLavoro, lavoro } from './fogli.js';
import { fwAvanzamento } from './firmware.js';
import { daSolo, occupato } from './impegno.js';
import { contaListeDaScrivere, disegnaListe, scriviListeDelSync } from './liste.js';
import {
  CARICA_COPIA,
  COPIA_ADESSO,
  COPIA_DETTAGLIO,
  COPIE,
  ELENCO,
  invoke,
  LISTE_DALLO_STRUMENTO,
  LISTE_LEGGI,
  PREPARA_SYNC,
  SINCRONIZZA,
} from './ponte.js';
import { chiusure, disegni, stato } from './stato.js';
import { ricordaDovEra, rimettiDovEra } from './strumento.js';
import { aggiorna } from './tabella.js';

// The footer's small label: the version, or, while the write sheet is up, where its safety copy goes
// (without the board's identifier, which is not the instrument's serial number).
let cartellaDelFoglio = null;

function mostraLibreria() {
  const etichetta = $('libreria');
  etichetta.classList.toggle('percorso', cartellaDelFoglio !== null);
  if (cartellaDelFoglio !== null) {
    etichetta.textContent = accorcia(cartellaDelFoglio);
    etichetta.title = cartellaDelFoglio;
  } else if (stato.LIMITI.versione) {
    etichetta.textContent = 'v' + stato.LIMITI.versione;
    etichetta.title = '';
  }
}

disegni.libreria = mostraLibreria;
chiusure.push(() => {
  cartellaDelFoglio = null;
  mostraLibreria();
});

// One balance row: its number, its text (strings and elements), and "", "hot" or "mute".
function balRiga(n, testo, classe) {
  const r = el('div', 'bal-r' + (classe ? ' ' + classe : ''));
  r.append(el('span', 'bal-n', n), componi(el('span', 'bal-t'), ...(Array.isArray(testo) ? testo : [testo])));
  return r;
}

// Items joined by ", ", each in bold.
function elencoGrassetto(voci) {
  const parti = [];
  voci.forEach((v, i) => {
    if (i) parti.push(', ');
    parti.push(grassetto(v));
  });
  return parti;
}

function avvisoListe(suoni) {
  const nota = $('syncListe');
  const via = $('syncLeggiListe');
  if (!(suoni > 0)) {
    nota.hidden = true;
    via.hidden = true;
    return;
  }
  componi(
    nota,
    'The Set Lists on this Tessaril have ',
    grassetto('never been read'),
    '. The sound at ',
    grassetto(suoni),
    ` ${s_(suoni, 'position')} is about to change, and a Set List slot pointing there will play the new one instead. Reading them first takes about ten seconds, and from then on this app keeps them pointing at the sound.`,
  );
  nota.hidden = false;
  via.hidden = false;
}

function segnaForza(forza) {
  $('syncVai').dataset.forza = forza ? '1' : '';
}

export function apriSync() {
  return daSolo('', preparaSync);
}

async function preparaSync() {
  let p;
  try {
    p = await invoke(PREPARA_SYNC, {});
  } catch (e) {
    esito('The write could not be prepared', testoErrore(e));
    return;
  }
  segnaForza(false);
  cartellaDelFoglio = p.cartella;
  mostraLibreria();
  const bal = $('syncBal');

  if (p.interrotta) {
    const i = p.interrotta;
    $('syncTitolo').textContent = 'Last time, the write stopped halfway';
    componi(
      $('syncIntro'),
      'This is where it stopped. ',
      grassetto(`${i.confermate} of the ${stato.LIMITI.posizioni} positions are already on the instrument.`),
    );
    const righe = [balRiga(i.confermate, ['slots written ', grassetto('and read back')], '')];
    if (i.in_dubbio.length)
      righe.push(balRiga(i.in_dubbio.length, ['sent, never read back — ', ...elencoGrassetto(i.in_dubbio.map(tre))], 'hot'));
    righe.push(balRiga(i.da_rifare, 'still to do', 'mute'));
    bal.replaceChildren(...righe);
    // Without its plan (a write of an older version, or changes no longer pending) carrying on could not
    // make the rest, and the sheet says so instead of promising it.
    componi(
      $('syncCoperti'),
      'Everything that was on the instrument before is in ',
      grassetto(i.backup),
      i.riprende
        ? '. Carrying on rewrites the ones in doubt first, so a half-written slot gets fixed either way.'
        : '. The changes still to do were not kept, so the rest must be done again: make them once more, then write.',
    );
    $('syncBackup').textContent = '';
    $('syncAvviso').hidden = true;
    avvisoListe(0);
    $('syncVai').textContent = i.riprende ? 'Carry on' : 'Write to Tessaril';
    apriFoglio('sheetSync');
    return;
  }

  await contaListeDaScrivere();
  if (p.da_scrivere === 0 && !stato.listeDaScrivere.length) {
    esito('Nothing to write', 'The instrument already looks like your library.');
    return;
  }
  $('syncTitolo').textContent = 'Write to Tessaril';
  componi($('syncIntro'), 'Here’s what will happen. ', grassetto('Nothing has been sent yet.'));
  const righe = [balRiga(p.da_scrivere, 'Programs written to the instrument', '')];
  if (p.sostituzioni) righe.push(balRiga(p.sostituzioni, 'of these cover a Program that has a name', 'hot'));
  if (p.solo_metadati) righe.push(balRiga(p.solo_metadati, 'change only name or tags — the sound stays', ''));
  righe.push(balRiga(p.identici, 'already identical — not sent', 'mute'));
  if (stato.listeDaScrivere.length)
    righe.push(
      balRiga(
        stato.listeDaScrivere.length,
        [`Set ${s_(stato.listeDaScrivere.length, 'List')} written too — `, ...elencoGrassetto(stato.listeDaScrivere.map((n) => `L${n}`))],
        '',
      ),
    );
  righe.push(balRiga(0, 'deleted — nothing is ever removed', 'mute'));
  bal.replaceChildren(...righe);
  if (p.coperti.length) componi($('syncCoperti'), 'Covered: ', ...elencoGrassetto(p.coperti));
  else $('syncCoperti').textContent = '';
  componi(
    $('syncBackup'),
    'Before writing anything I will save everything that is on the instrument now, into ',
    grassetto(p.cartella),
    `. The copy takes about ${Math.round(p.secondi_backup)} s, the writing about ${Number(p.secondi_scrittura).toFixed(1)} s.`,
  );
  $('syncAvviso').hidden = true;
  if (stato.LISTE === null) {
    try {
      stato.LISTE = await invoke(LISTE_LEGGI, {});
    } catch (e) {
      stato.LISTE = null;
    }
  }
  const voci = stato.LISTE ? stato.LISTE.liste.reduce((somma, l) => somma + l.quante, 0) : 0;
  avvisoListe(stato.LISTE && stato.LISTE.mai_lette && voci === 0 ? p.da_scrivere - p.solo_metadati : 0);
  $('syncVai').textContent = 'Write to Tessaril';
  apriFoglio('sheetSync');
}

export async function leggiListePrima() {
  const lette = await daSolo('the Set List reading', async () => {
    chiudiFogli();
    lavoro('Reading the Set Lists');
    try {
      stato.LISTE = await invoke(LISTE_DALLO_STRUMENTO, {});
      disegnaListe();
      return true;
    } catch (e) {
      esito('The Set Lists were not read', testoErrore(e));
      return false;
    } finally {
      fineLavoro();
    }
  });
  if (lette) await apriSync();
}

export function premiSyncVai() {
  if (occupato()) return;
  const forza = $('syncVai').dataset.forza === '1';
  segnaForza(false);
  eseguiSync(forza);
}

function eseguiSync(forza) {
  return daSolo('the write', () => scriviOra(forza));
}

async function scriviOra(forza) {
  chiudiFogli();
  const suoni = stato.bilancio ? stato.bilancio.da_scrivere - stato.bilancio.solo_metadati : null;
  await ricordaDovEra();
  if (stato.bilancio && stato.bilancio.da_scrivere === 0) {
    const coda = await scriviListeDelSync(suoni);
    fineLavoro();
    esito('Done', coda.trim() || 'Nothing changed.');
    await contaListeDaScrivere();
    return;
  }
  lavoro('Copying what is on the instrument', 'Nothing is written until the copy is complete.');
  let fatto;
  try {
    fatto = await invoke(SINCRONIZZA, { forza: !!forza });
  } catch (e) {
    const testo = testoErrore(e);
    fineLavoro();
    if (testo.includes('SCOSTAMENTO|')) {
      mostraScostamento(testo);
      return;
    }
    esito('The write stopped', testo);
    try {
      await aggiorna(await invoke(ELENCO, {}));
    } catch (e2) {
      // The rows stay as they were.
    }
    return;
  }
  await aggiorna(fatto.righe);
  const coda = await scriviListeDelSync(suoni);
  fineLavoro();
  await rimettiDovEra({ spostare: true });
  await contaListeDaScrivere();
  const titolo = coda.includes('were not') || coda.includes('left alone') ? 'Programs written, Set Lists not' : 'Done';
  let testo = `${fatto.scritte} ${s_(fatto.scritte, 'slot')} written and read back`;
  if (fatto.gia_identiche) testo += `, ${fatto.gia_identiche} turned out to be identical`;
  testo += `.\n\nEvery one was read back after writing. What was there before is in backup ${fatto.backup}.` + coda;
  esito(titolo, testo);
}

// The back end's report that slots were saved on the instrument since it was read. A third piece says the
// write itself found the save after its safety copy, having written that many slots before it.
function mostraScostamento(testo) {
  const pezzi = testo.slice(testo.indexOf('SCOSTAMENTO|') + 'SCOSTAMENTO|'.length).split('|');
  const [quanti, quali, scritte] = pezzi.length === 2 || pezzi.length === 3 ? pezzi : ['?', '?'];
  const n = Number(scritte);
  $('syncTitolo').textContent = 'Someone saved on the instrument';
  componi(
    $('syncIntro'),
    'The safety copy is done. ',
    grassetto(n > 0 ? `${n} ${s_(n, 'Program')} written and read back, then I stopped.` : 'No Program has been written yet.'),
  );
  $('syncBal').replaceChildren(balRiga(quanti, 'slots changed on the instrument since you read it, and not by this app', 'hot'));
  componi($('syncCoperti'), 'They are ', grassetto(quali), '.');
  $('syncBackup').textContent =
    scritte === undefined
      ? 'The safety copy just taken already holds them. Writing now covers them with your version; you can get them back from that copy afterwards.'
      : 'They were saved after the safety copy, so writing now takes a new one that holds them, then covers them with your version; you can get them back from that copy afterwards.';
  $('syncAvviso').textContent = 'If you did not expect this, close here and read the instrument again first.';
  $('syncAvviso').hidden = false;
  avvisoListe(0);
  $('syncVai').textContent = 'Write anyway';
  segnaForza(true);
  apriFoglio('sheetSync');
}

// Progress of a read, a safety copy and a write, from the back end's events.
export function avanzamento(evento) {
  const a = evento.payload || {};
  const percento = a.totali ? (a.fatte / a.totali) * 100 : 0;
  if (!$('sheetFirmware').hidden && ['backup', 'verifica', 'read'].includes(a.fase)) {
    fwAvanzamento(a);
    return;
  }
  if (a.fase === 'read') {
    $('barraI').style.width = percento + '%';
    $('cntMag').textContent = `${a.fatte} / ${a.totali}`;
    return;
  }
  $('lavoroBarra').firstElementChild.style.width = percento + '%';
  $('lavoroN').textContent = `${a.fatte} / ${a.totali}`;
  if (a.fase === 'write') {
    $('lavoroFase').textContent = 'Writing, and reading each one back';
    $('lavoroNota').textContent =
      'Stopping here leaves the instrument half old and half new. The backup is already taken.';
  }
}

// ---- Backups

function testoCopia(c) {
  const distanza = !c.strumento_noto
    ? 'instrument not connected'
    : c.diversi
      ? `${c.diversi} different from now`
      : 'identical to now';
  let allora;
  if (c.dalla_precedente === null || c.dalla_precedente === undefined) allora = 'oldest one kept';
  else if (c.dalla_precedente) allora = `${c.dalla_precedente} changed then`;
  else allora = 'nothing changed then';
  const quali = c.quali || [];
  const dove = quali.length
    ? ` (${quali.map(tre).join(', ')}${c.dalla_precedente > quali.length ? '…' : ''})`
    : '';
  const origine = c.ereditata_da ? ` · ${c.verificate} read then, the rest carried over` : '';
  return [grassetto(c.quando), ` — ${distanza}`, el('span', 'fioco', ` · ${allora}${dove}${origine}`)];
}

export function apriCopie() {
  return daSolo('', elencaCopie);
}

async function elencaCopie() {
  let copie;
  try {
    copie = await invoke(COPIE, {});
  } catch (e) {
    esito('The backups could not be listed', testoErrore(e));
    return;
  }
  const lista = $('listaCopie');
  if (!copie.length) {
    lista.replaceChildren(balRiga(0, 'no backups yet', 'mute'));
  } else {
    lista.replaceChildren(
      ...copie.map((c) => {
        const r = balRiga(c.diversi, testoCopia(c), '');
        r.classList.add('premibile');
        r.tabIndex = 0;
        r.dataset.id = c.id;
        r.dataset.quando = c.quando;
        return r;
      }),
    );
  }
  apriFoglio('sheetCopie');
}

export function caricaCopia(id, quando) {
  return daSolo('', () => chiediCopia(id, quando));
}

async function chiediCopia(id, quando) {
  let d;
  try {
    d = await invoke(COPIA_DETTAGLIO, { id });
  } catch (e) {
    esito('That backup cannot be read', testoErrore(e));
    return;
  }
  const q = stato.bilancio ? stato.bilancio.da_scrivere : 0;
  const base = d.contro_strumento
    ? 'what is on the Tessaril now'
    : 'the changes you have in hand — the instrument is not connected, so there is nothing to compare with';
  const n = d.righe.length;
  let elenco;
  if (!n) elenco = 'Nothing would change.';
  else {
    const nome = (x) => x || '(empty)';
    const righe = d.righe.slice(0, 40).map((r) => `${tre(r.slot)}  ${nome(r.prima)} → ${nome(r.dopo)}  (${r.cosa})`);
    if (n > 40) righe.push(`… and ${n - 40} more`);
    elenco = righe.join('\n');
  }
  let testo = `${n} ${s_(n, 'Program')} would change, compared with ${base}:\n\n${elenco}\n\n`;
  if (q) testo += `This also replaces ${q} pending ${s_(q, 'change')} you have not written yet. `;
  testo += 'Nothing reaches the Tessaril until you Sync.';
  if (!(await conferma(`Load the backup from ${d.quando || quando}?`, testo, 'Load it'))) return;
  try {
    await aggiorna(await invoke(CARICA_COPIA, { id }));
  } catch (e) {
    esito('That backup was not loaded', testoErrore(e));
  }
}

export function copiaAdesso() {
  return daSolo('the backup', async () => {
    lavoro('Copying what is on the instrument');
    try {
      const c = await invoke(COPIA_ADESSO, {});
      fineLavoro();
      // The copy may have found what a slot in doubt holds.
      await aggiorna(await invoke(ELENCO, {}));
      esito('Backup taken', `${c.posizioni} slots, saved as ${c.id}.`);
    } catch (e) {
      fineLavoro();
      esito('The copy did not finish', testoErrore(e));
    }
  });
}
