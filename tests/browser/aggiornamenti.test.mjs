// The About sheet and the program's own update, in the page against the test bridge: the details copied
// for a support request, the offer of a newer version from a loopback HTTPS update host with a
// certificate made here, the quiet check at start that waits for the screen to be free, and "Install and
// restart" with packages signed by keys made here with minisign.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { apriPagina, avviaBrowser, avviaPonte, finche } from './banco.mjs';
import { ospiteHttps } from './certificato.mjs';
import { conGesti } from './gesti.mjs';
import { avviaSimulatore } from './simulatore.mjs';

const esegui = promisify(execFile);

// The result sheet as it stands: its title, its text and the labels of its footer's buttons.
const foglio = (pagina) =>
  pagina.evaluate(() => ({
    titolo: document.getElementById('esitoTitolo').textContent,
    testo: document.getElementById('esitoTesto').textContent,
    bottoni: [...document.querySelectorAll('#esitoPiede button')].map((b) => b.textContent),
  }));

// Waits for the result sheet to be shown with that title.
const conTitolo = (g, titolo) =>
  g.aspetta(
    (t) => !document.getElementById('sheetEsito').hidden && document.getElementById('esitoTitolo').textContent === t,
    titolo,
  );

// The browser's clipboard keeps here what it is given, or refuses it while `__rifiuta` is set.
function appunti() {
  window.__appunti = [];
  window.__rifiuta = false;
  Object.defineProperty(navigator.clipboard, 'writeText', {
    value: async (testo) => {
      if (window.__rifiuta) throw new DOMException('Write permission denied.', 'NotAllowedError');
      window.__appunti.push(testo);
    },
  });
}

describe('the About sheet', () => {
  const SERIE = '0A00000000000000000000A1';
  let cartella;
  let ponte;
  let browser;
  let p;
  let g;
  let sim;

  before(async () => {
    cartella = await mkdtemp(join(tmpdir(), 'tessaril-info-'));
    // The ports file stays empty until the second test puts an instrument on it.
    ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: join(cartella, 'porte.json') });
    browser = await avviaBrowser();
    p = await apriPagina(browser.contesto, ponte, { orologio: true, prima: appunti });
    g = conGesti(p);
  });

  after(async () => {
    await browser?.chiudi();
    await ponte?.chiudi();
    await sim?.chiudi();
    if (cartella) await rm(cartella, { recursive: true, force: true });
  });

  async function apriScheda() {
    await ponte.prova('/prova/menu/info', null);
    await conTitolo(g, 'Tessaril Librarian');
  }

  const copia = () => p.pagina.locator('#esitoPiede button', { hasText: /^(Copy details for support|Copied|Could not copy)$/ });

  // Presses the copy button and answers what the clipboard was given by that press.
  async function copiaDettagli(etichetta = 'Copied') {
    const prima = await p.pagina.evaluate(() => window.__appunti.length);
    await copia().click();
    await g.aspetta((e) => [...document.querySelectorAll('#esitoPiede button')].some((b) => b.textContent === e), etichetta);
    const dati = await p.pagina.evaluate(() => window.__appunti);
    return dati.length > prima ? dati.at(-1) : null;
  }

  // The details of this installation, one per line, as the back end describes it.
  async function dettagli() {
    const { valore: s } = await ponte.chiama('scheda_build');
    assert.ok(s.vorne, 'the simulated maker tool is found');
    return [
      'Tessaril Librarian 1.0.0',
      `Update channel: ${s.canale}`,
      'Works with firmware 1.2.0 or later',
      'Slots 000-499 (max 499)',
      `Your Programs: ${join(ponte.casa, 'programmi')}`,
      `Backups: ${s.libreria}`,
      `VORNE: ${s.vorne}`,
    ];
  }

  test('says who the program is, and copies the details for support, the same on a second press', async () => {
    const { pagina } = p;
    await apriScheda();
    assert.deepEqual(await foglio(pagina), {
      titolo: 'Tessaril Librarian',
      testo: 'Version 1.0.0\n© 2025 Kelv. All rights reserved.',
      bottoni: ['Copy details for support', 'OK'],
    });

    // No instrument was seen in this run: the details end with the maker tool's line.
    const atteso = (await dettagli()).join('\n');
    assert.equal(await copiaDettagli(), atteso);
    assert.equal(await copiaDettagli(), atteso);
    assert.equal(await pagina.isVisible('#sheetEsito'), true);

    await pagina.evaluate(() => (window.__rifiuta = true));
    assert.equal(await copiaDettagli('Could not copy'), null);
    await pagina.evaluate(() => (window.__rifiuta = false));

    await pagina.click('#esitoPiede .chiude');
    await g.aspetta(() => document.getElementById('sheetEsito').hidden);
    // A new sheet starts with the button as it was.
    await apriScheda();
    assert.deepEqual((await foglio(pagina)).bottoni, ['Copy details for support', 'OK']);
    await pagina.click('#esitoPiede .chiude');
    assert.deepEqual(p.guasti, []);
  });

  test("with an instrument seen in this run, the details end with its board's USB serial", async () => {
    sim = await avviaSimulatore({ serie: SERIE, porte: join(cartella, 'porte.json') });
    await p.giro();
    await p.risposta('unita_registra');
    await p.risposta('leggi');
    await g.letturaFinita();
    await apriScheda();
    assert.equal(await copiaDettagli(), [...(await dettagli()), `USB serial of this board: ${SERIE}`].join('\n'));
    await p.pagina.click('#esitoPiede .chiude');
    assert.deepEqual(p.guasti, []);
  });
});

// The offers of these tests are for this machine's platform.
const PIATTAFORMA = `linux-${process.arch === 'x64' ? 'x86_64' : 'aarch64'}`;

// How every offer ends.
const NON_DA_SOLO =
  '\n\nThe update is not installed on its own: while it is writing to the instrument, nothing replaces this application.';

// A minisign key pair without a password in `cartella`: `pubblica` is what the bridge is given (the
// public-key file in base64), `firma(file)` the base64 of the file's .minisig text.
async function chiavi(cartella, nome) {
  const pub = join(cartella, `${nome}.pub`);
  const segreta = join(cartella, `${nome}.key`);
  await esegui('minisign', ['-G', '-W', '-p', pub, '-s', segreta]);
  return {
    pubblica: (await readFile(pub)).toString('base64'),
    async firma(file, versione) {
      const firma = `${file}.${nome}.minisig`;
      await esegui('minisign', ['-S', '-s', segreta, '-m', file, '-x', firma, '-t', `tessaril-librarian ${versione}`]);
      return (await readFile(firma)).toString('base64');
    },
  };
}

// An installed folder of this version: the program (a script that says its version) and the mark.
async function programma(cartella, versione) {
  await mkdir(join(cartella, 'bin'), { recursive: true });
  await writeFile(join(cartella, 'bin', 'tessaril-librarian'), `#!/bin/sh\necho ${versione}\n`, { mode: 0o755 });
  await writeFile(join(cartella, 'installazione.txt'), `tessaril-librarian ${versione}\n`);
}

// The files of an installed folder, by their place in it.
async function contenuto(cartella) {
  return {
    programma: await readFile(join(cartella, 'bin', 'tessaril-librarian'), 'utf8'),
    segno: await readFile(join(cartella, 'installazione.txt'), 'utf8'),
  };
}

// The update host: the manifest at /aggiornamenti.json and the package at /pkg.tar.gz, each request
// counted. `offri` publishes a manifest; `guasto` drops every connection, as an unreachable host would.
async function avviaAggiornamenti(cartella, pacchetto) {
  let manifesto = null;
  const chiesti = new Map();
  const host = {
    guasto: false,
    chiesti: (percorso) => chiesti.get(percorso) ?? 0,
  };
  const ospite = await ospiteHttps(cartella, (richiesta, risposta) => {
    const { pathname } = new URL(richiesta.url, 'https://127.0.0.1');
    chiesti.set(pathname, host.chiesti(pathname) + 1);
    if (host.guasto) return richiesta.socket.destroy();
    const corpo =
      pathname === '/aggiornamenti.json' ? Buffer.from(JSON.stringify(manifesto)) : pathname === '/pkg.tar.gz' ? pacchetto : null;
    risposta.writeHead(corpo ? 200 : 404, { 'content-length': corpo ? corpo.length : 0 });
    risposta.end(corpo);
  });
  return Object.assign(host, {
    ca: ospite.ca,
    indirizzo: `${ospite.url}/aggiornamenti.json`,
    offri(versione, firma, { note = null, data = null } = {}) {
      host.guasto = false;
      manifesto = {
        version: versione,
        ...(note === null ? {} : { notes: note }),
        ...(data === null ? {} : { pub_date: data }),
        platforms: { [PIATTAFORMA]: { url: `${ospite.url}/pkg.tar.gz`, signature: firma } },
      };
    },
    chiudi: ospite.chiudi,
  });
}

describe('the update offer', () => {
  let cartella;
  let installata;
  let firme;
  let host;
  let ponte;
  let browser;
  let p;
  let g;
  let porte;
  let sim;

  before(async () => {
    cartella = await mkdtemp(join(tmpdir(), 'tessaril-aggiornamenti-'));
    porte = join(cartella, 'porte.json');
    const nuova = join(cartella, 'nuova');
    await programma(nuova, '1.2.0');
    const pacchetto = join(cartella, 'pkg.tar.gz');
    await esegui('tar', ['-czf', pacchetto, '-C', nuova, 'bin', 'installazione.txt']);
    const nostra = await chiavi(cartella, 'nostra');
    const altra = await chiavi(cartella, 'altra');
    firme = { nostra: await nostra.firma(pacchetto, '1.2.0'), altra: await altra.firma(pacchetto, '1.2.0') };
    installata = join(cartella, 'installata');
    await programma(installata, '1.0.0');
    host = await avviaAggiornamenti(cartella, await readFile(pacchetto));
    host.offri('1.2.0', firme.nostra, { note: 'Faster reads.', data: '2026-10-07T09:05:00Z' });
    // At the first start: the working folder question is on screen when the quiet check answers.
    ponte = await avviaPonte(
      // The ports file stays empty until a test puts an instrument on it.
      { TESSARIL_AGGIORNAMENTI: host.indirizzo, TESSARIL_CA_FILE: host.ca, TESSARIL_PORTE_FINTE: porte },
      { primaVolta: true, argomenti: ['--chiave-aggiornamenti', nostra.pubblica, '--installazione', installata] },
    );
    browser = await avviaBrowser();
    p = await apriPagina(browser.contesto, ponte, { orologio: true });
    g = conGesti(p);
  });

  after(async () => {
    await browser?.chiudi();
    await ponte?.chiudi();
    await host?.chiudi();
    await sim?.chiudi();
    if (cartella) await rm(cartella, { recursive: true, force: true });
  });

  const chiedi = async (titolo) => {
    await ponte.prova('/prova/menu/aggiornamenti', null);
    await conTitolo(g, titolo);
  };
  const chiudiFoglio = async () => {
    await p.pagina.click('#esitoPiede .chiude');
    await g.aspetta(() => document.getElementById('sheetEsito').hidden);
  };

  test('the quiet check at start waits for the working folder question to be answered, then offers', async () => {
    const { pagina } = p;
    await g.aspetta(() => !document.getElementById('sheetCartella').hidden);
    await p.tempo(3000);
    const { esito } = await p.risposta('controlla_aggiornamento');
    assert.deepEqual(esito.valore, {
      versione: '1.2.0',
      versione_attuale: '1.0.0',
      note: 'Faster reads.',
      pubblicato: '2026-10-07 9:05:00.0 +00:00:00',
    });
    // The offer waits while the question stays, however long.
    for (let volta = 0; volta < 3; volta++) {
      await p.tempo(4000);
      assert.equal(await pagina.isVisible('#sheetCartella'), true);
      assert.equal(await pagina.isHidden('#sheetEsito'), true);
    }
    await pagina.click('#cartellaOk');
    await g.aspetta(() => document.getElementById('sheetCartella').hidden);
    await p.tempo(4000);
    await conTitolo(g, 'Version 1.2.0 is available');
    assert.deepEqual(await foglio(pagina), {
      titolo: 'Version 1.2.0 is available',
      testo: `You have 1.0.0.\n\nFaster reads.${NON_DA_SOLO}`,
      bottoni: ['Later', 'Install and restart'],
    });
    await chiudiFoglio();
    assert.equal(p.di('controlla_aggiornamento').length, 1);
    assert.equal(host.chiesti('/pkg.tar.gz'), 0);
    assert.deepEqual(p.guasti, []);
  });

  test('"Check for Updates…" says what it found', async () => {
    const OFFERTA = ['Later', 'Install and restart'];
    const casi = [
      {
        caso: 'a newer version with notes',
        offri: ['1.2.0', { note: 'Faster reads.\nSet Lists keep their order.' }],
        titolo: 'Version 1.2.0 is available',
        testo: `You have 1.0.0.\n\nFaster reads.\nSet Lists keep their order.${NON_DA_SOLO}`,
        bottoni: OFFERTA,
      },
      {
        caso: 'a newer version without notes',
        offri: ['1.2.0'],
        titolo: 'Version 1.2.0 is available',
        testo: `You have 1.0.0.${NON_DA_SOLO}`,
        bottoni: OFFERTA,
      },
      {
        caso: 'notes written as markup, shown as text',
        offri: ['1.2.0', { note: '<img src=x onerror=f()><b>bold</b>' }],
        titolo: 'Version 1.2.0 is available',
        testo: `You have 1.0.0.\n\n<img src=x onerror=f()><b>bold</b>${NON_DA_SOLO}`,
        bottoni: OFFERTA,
      },
      { caso: 'the running version', offri: ['1.0.0'], titolo: 'You are up to date', testo: 'This is version 1.0.0.', bottoni: ['OK'] },
      { caso: 'an older version', offri: ['0.9.1'], titolo: 'You are up to date', testo: 'This is version 1.0.0.', bottoni: ['OK'] },
      // The text is the back end's own error, whatever it says.
      { caso: 'an unreachable update host', guasto: true, titolo: 'The update check did not go through', bottoni: ['OK'] },
    ];
    for (const { caso, offri, guasto, titolo, testo, bottoni } of casi) {
      if (guasto) host.guasto = true;
      else host.offri(offri[0], firme.nostra, offri[1]);
      const prima = p.di('controlla_aggiornamento').length;
      await ponte.prova('/prova/menu/aggiornamenti', null);
      const { esito } = await p.risposta('controlla_aggiornamento', prima + 1);
      await conTitolo(g, titolo);
      const atteso = guasto ? esito.errore : testo;
      assert.ok(atteso, caso);
      assert.deepEqual(await foglio(p.pagina), { titolo, testo: atteso, bottoni }, caso);
      assert.equal(await p.pagina.evaluate(() => document.querySelectorAll('img[src="x"], [onerror]').length), 0, caso);
      await chiudiFoglio();
    }
    assert.equal(host.chiesti('/pkg.tar.gz'), 0);
    assert.deepEqual(p.guasti, []);
  });

  test('"Install and restart" with a package signed by another key installs nothing and says why', async () => {
    const { pagina } = p;
    host.offri('1.2.0', firme.altra);
    await chiedi('Version 1.2.0 is available');
    const lascia = p.trattieni('installa_aggiornamento');
    await pagina.click('#esitoPiede button:text-is("Install and restart")');
    assert.deepEqual(
      await pagina.$eval('#esitoPiede .primario', (b) => ({ testo: b.textContent, spento: b.disabled })),
      { testo: 'Downloading…', spento: true },
    );
    lascia();
    await conTitolo(g, 'The update was not installed');
    assert.deepEqual(await foglio(pagina), {
      titolo: 'The update was not installed',
      testo: 'the update is signed with another key',
      bottoni: ['OK'],
    });
    await chiudiFoglio();
    assert.equal(host.chiesti('/pkg.tar.gz'), 1);
    assert.deepEqual(await contenuto(installata), {
      programma: '#!/bin/sh\necho 1.0.0\n',
      segno: 'tessaril-librarian 1.0.0\n',
    });
    assert.deepEqual(await ponte.prova('/prova/riavvii'), []);
    assert.deepEqual(p.guasti, []);
  });

  test('"Install and restart" while a write runs is refused, and nothing is asked of the update host', async () => {
    const { pagina } = p;
    sim = await avviaSimulatore({ porte });
    await p.giro();
    const { righe } = (await p.risposta('leggi')).esito.valore;
    await g.aspetta(() => document.querySelectorAll('#listaMag .row').length === 500);
    await g.letturaFinita();
    const slot = righe.find((r) => r.slot >= 40 && !r.vuoto && r.nome).slot;
    await g.rinominaConDoppioClic(slot, righe[slot].nome);
    await pagina.keyboard.press('Control+a');
    await pagina.keyboard.type('Pre Update');
    await pagina.keyboard.press('Enter');
    await g.aspetta(() => document.getElementById('syncLab').textContent === 'Sync (1)');
    await pagina.click('#btnSync');
    await p.risposta('prepara_sync');
    await pagina.locator('#sheetSync').waitFor();
    // Every reply of the instrument a second late (within its time-out): the write stays under way while
    // the test asks.
    await sim.comando('latency 1000000');
    await pagina.click('#syncVai');
    await finche(() => p.di('sincronizza').length === 1, 'the write to be asked');

    host.offri('1.2.0', firme.nostra);
    await chiedi('Version 1.2.0 is available');
    const manifesti = host.chiesti('/aggiornamenti.json');
    // The write's progress lies over the sheet: the button is reached from the keyboard.
    await pagina.focus('#esitoPiede button:text-is("Install and restart")');
    await pagina.keyboard.press('Enter');
    await conTitolo(g, 'The update was not installed');
    assert.equal(
      await pagina.textContent('#esitoTesto'),
      'something is being written to the instrument right now. Let it finish, then update.',
    );
    assert.equal(p.di('sincronizza')[0].esito, null, 'the write was still under way');
    assert.equal(host.chiesti('/aggiornamenti.json'), manifesti);
    assert.equal(host.chiesti('/pkg.tar.gz'), 1);

    await sim.comando('latency 0');
    const scrittura = await p.risposta('sincronizza');
    assert.equal(scrittura.esito.errore, undefined, scrittura.esito.errore);
    await conTitolo(g, 'Done');
    await chiudiFoglio();
    assert.deepEqual(await ponte.prova('/prova/riavvii'), []);
    assert.deepEqual(p.guasti, []);
  });

  test('a package signed with the trusted key replaces the installed folder and the program restarts from it', async () => {
    const { pagina } = p;
    host.offri('1.2.0', firme.nostra);
    await chiedi('Version 1.2.0 is available');
    await pagina.click('#esitoPiede button:text-is("Install and restart")');
    let riavvii = [];
    await finche(async () => (riavvii = await ponte.prova('/prova/riavvii')).length > 0, 'the restart');
    assert.equal(riavvii.length, 1);
    assert.equal(riavvii[0].eseguibile, join(installata, 'bin', 'tessaril-librarian'));
    assert.deepEqual(await contenuto(installata), {
      programma: '#!/bin/sh\necho 1.2.0\n',
      segno: 'tessaril-librarian 1.2.0\n',
    });
    // The program itself ends there, unanswered; the test bridge, which only records the restart, answers
    // without an error, and the page waits for the new program as it is.
    const { esito } = await p.risposta('installa_aggiornamento', p.di('installa_aggiornamento').length);
    assert.equal(esito.errore, undefined);
    assert.equal(await pagina.textContent('#esitoTitolo'), 'Version 1.2.0 is available');
    assert.equal(await pagina.textContent('#esitoPiede .primario'), 'Downloading…');
    assert.deepEqual(p.guasti, []);
  });
});

describe('the quiet offer and a write', () => {
  let cartella;
  let host;
  let sim;
  let ponte;
  let browser;
  let p;
  let g;

  before(async () => {
    cartella = await mkdtemp(join(tmpdir(), 'tessaril-offerta-'));
    const nostra = await chiavi(cartella, 'nostra');
    const pacchetto = join(cartella, 'pkg.tar.gz');
    await writeFile(pacchetto, 'never installed here');
    host = await avviaAggiornamenti(cartella, await readFile(pacchetto));
    host.offri('1.2.0', await nostra.firma(pacchetto, '1.2.0'));
    sim = await avviaSimulatore();
    ponte = await avviaPonte(
      { TESSARIL_AGGIORNAMENTI: host.indirizzo, TESSARIL_CA_FILE: host.ca, TESSARIL_PORTE_FINTE: sim.porte },
      { argomenti: ['--chiave-aggiornamenti', nostra.pubblica] },
    );
    browser = await avviaBrowser();
    p = await apriPagina(browser.contesto, ponte, { orologio: true });
    g = conGesti(p);
  });

  after(async () => {
    await browser?.chiudi();
    await ponte?.chiudi();
    await host?.chiudi();
    await sim?.chiudi();
    if (cartella) await rm(cartella, { recursive: true, force: true });
  });

  test("an offer that comes due while a write's progress shows waits for it, and for its report", async () => {
    const { pagina } = p;
    // The quiet check at start is answered only once the write is under way.
    const lascia = p.trattieni('controlla_aggiornamento');
    await p.giro();
    await p.tempo(3000);
    await finche(() => p.di('controlla_aggiornamento').length === 1, 'the quiet check');
    const { righe } = (await p.risposta('leggi')).esito.valore;
    await g.aspetta(() => document.querySelectorAll('#listaMag .row').length === 500);
    await g.letturaFinita();
    const slot = righe.find((r) => r.slot >= 40 && !r.vuoto && r.nome).slot;
    await g.rinominaConDoppioClic(slot, righe[slot].nome);
    await pagina.keyboard.press('Control+a');
    await pagina.keyboard.type('Pre Update');
    await pagina.keyboard.press('Enter');
    await g.aspetta(() => document.getElementById('syncLab').textContent === 'Sync (1)');
    await pagina.click('#btnSync');
    await pagina.locator('#sheetSync').waitFor();
    // Every reply of the instrument a second late (within its time-out): the write stays under way while
    // the offer comes due.
    await sim.comando('latency 1000000');
    await pagina.click('#syncVai');
    await finche(() => p.di('sincronizza').length === 1, 'the write to be asked');
    await g.aspetta(() => !document.getElementById('lavoro').hidden);
    lascia();
    assert.equal((await p.risposta('controlla_aggiornamento')).esito.valore.versione, '1.2.0');

    // Nothing opens beneath the progress, however long the write takes.
    for (let volta = 0; volta < 3; volta++) {
      await p.tempo(4000);
      assert.equal(await pagina.isVisible('#lavoro'), true);
      assert.equal(await pagina.isHidden('#sheetEsito'), true);
    }
    assert.equal(p.di('sincronizza')[0].esito, null, 'the write was still under way');

    // The progress goes a moment before the report comes, while the write ends: held there, nothing
    // opens in between.
    const fine = p.trattieni('liste_da_scrivere');
    await sim.comando('latency 0');
    const scrittura = await p.risposta('sincronizza');
    assert.equal(scrittura.esito.errore, undefined, scrittura.esito.errore);
    await g.aspetta(() => document.getElementById('lavoro').hidden);
    await finche(() => p.di('liste_da_scrivere').some((c) => !c.esito), 'the end of the write');
    await p.tempo(4000);
    assert.equal(await pagina.isHidden('#sheetEsito'), true);
    fine();

    // The write's report is shown, and stays until it is read.
    await conTitolo(g, 'Done');
    await p.tempo(4000);
    assert.equal(await pagina.textContent('#esitoTitolo'), 'Done');
    await pagina.click('#esitoPiede .chiude');
    await g.aspetta(() => document.getElementById('sheetEsito').hidden);

    // Then the offer.
    await p.tempo(4000);
    await conTitolo(g, 'Version 1.2.0 is available');
    assert.deepEqual(await foglio(pagina), {
      titolo: 'Version 1.2.0 is available',
      testo: `You have 1.0.0.${NON_DA_SOLO}`,
      bottoni: ['Later', 'Install and restart'],
    });
    assert.equal(p.di('controlla_aggiornamento').length, 1);
    assert.deepEqual(p.guasti, []);
  });
});
