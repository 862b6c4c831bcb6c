// The firmware update, the whole road, against the real back end: the published list on a loopback
// server, the image downloaded and checked, the safety copy with the calibrations and the Set Lists, the
// simulated instrument put into update mode, the simulated maker's tool writing the image with its
// progress, the instrument gone and back, the install log, and every slot and the calibration compared.
// On the way, the failures a user meets: a download whose fingerprint does not match, another Tessaril in
// update mode, an install that stops at 37 %, an instrument that does not come back, a slot that differs
// afterwards. Each test goes on from where the one before it stopped.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, readFile, rename, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { apriPagina, avviaBrowser, avviaPonte, finche } from './banco.mjs';
import { avviaCatalogo, immagine, sha256, voceDi } from './catalogo.mjs';
import { testoDi } from './gesti.mjs';
import { avviaSimulatore, conNome, nomeDi } from './simulatore.mjs';

// Whole at once, as the simulator writes it: the bridge must never read the file emptied half-way.
async function scriviIntero(percorso, testo) {
  await writeFile(`${percorso}.nuovo`, testo);
  await rename(`${percorso}.nuovo`, percorso);
}

// Failure guard only: a step reads all 500 slots and the calibration table of the simulated instrument.
const ATTESA_PASSO = 180_000;

const RECORD = [
  [0x08020000, 1024],
  [0x08030000, 100],
  [0x08040000, 2048],
];
const NUOVA = immagine(RECORD);
const VECCHIA = immagine([[0x08020000, 512]]);
const TITOLI = [
  'Safety backup',
  'Into update mode',
  'Install firmware',
  'Wait for UP1, UP2, UP3 to complete',
  'Check what changed',
];
const ALTRA_SERIE = 'FEDCBA9876543210FEDCBA98';

// The step list as shown: number (or ✓), title and state word of each step.
const passi = (pagina) =>
  pagina.$$eval('#fwPassi > li', (righe) =>
    righe.map((r) => [...r.querySelectorAll('.fw-n, .fw-titolo, .fw-parola')].map((c) => c.textContent)),
  );

// How each step row looks: its background, its opacity, its number's colour and box, its title's weight
// and its state word's colour.
const aspettoPassi = (pagina) =>
  pagina.$$eval('#fwPassi > li', (righe) =>
    righe.map((r) => {
      const stile = (sel) => getComputedStyle(r.querySelector(sel));
      const n = stile('.fw-n');
      return {
        fondo: getComputedStyle(r).backgroundColor,
        opacita: getComputedStyle(r).opacity,
        numero: [n.color, n.width, n.height, n.borderTopLeftRadius],
        titolo: stile('.fw-titolo').fontWeight,
        parola: stile('.fw-parola').color,
      };
    }),
  );

const VERDE = 'rgb(110, 124, 75)';
const ROSSO = 'rgb(180, 68, 43)';
const INK = 'rgb(38, 34, 28)';
const ACCENTO = 'rgb(255, 133, 0)';
const NESSUNO = 'rgba(0, 0, 0, 0)';
// A step row's look by its state, in the light theme.
const ASPETTO_PASSO = {
  fatto: { fondo: NESSUNO, opacita: '1', numero: [VERDE, '18px', '18px', '50%'], titolo: '400', parola: VERDE },
  corso: { fondo: 'rgba(255, 133, 0, 0.15)', opacita: '1', numero: [ACCENTO, '18px', '18px', '50%'], titolo: '700', parola: INK },
  guasto: { fondo: 'rgba(180, 68, 43, 0.09)', opacita: '1', numero: [ROSSO, '18px', '18px', '50%'], titolo: '400', parola: ROSSO },
  attesa: { fondo: NESSUNO, opacita: '0.5', numero: [INK, '18px', '18px', '50%'], titolo: '400', parola: INK },
};

const attesi = (fatti, parola) =>
  TITOLI.map((titolo, k) =>
    k < fatti ? ['✓', titolo, 'done'] : k === fatti ? [String(k + 1), titolo, parola] : [String(k + 1), titolo, ''],
  );

// Waits until the current step's note matches, and answers it as it was then: its text and the text of
// its code and bold parts (a finished step moves on by itself a moment later). A note that never comes, or
// a wizard that closed before it came, is reported with the note shown.
async function aspettaNota(pagina, forma) {
  const visto = await pagina
    .waitForFunction(
      ([sorgente, bandiere]) => {
        if (document.getElementById('sheetFirmware').hidden) return 'the wizard closed';
        const nota = document.getElementById('fwOraN');
        const parte = (etichetta) => nota.querySelector(etichetta)?.textContent ?? null;
        return (
          new RegExp(sorgente, bandiere).test(nota.textContent) && {
            testo: nota.textContent.trim(),
            codice: parte('code'),
            grassetto: parte('b'),
          }
        );
      },
      [forma.source, forma.flags],
      { timeout: ATTESA_PASSO },
    )
    .then(
      (risposta) => risposta.jsonValue(),
      () => 'none came',
    );
  if (typeof visto !== 'object') {
    const ora = await pagina.evaluate(() => document.getElementById('fwOraN').textContent);
    throw new Error(`no note like ${forma} (${visto}); the note reads: ${ora}`);
  }
  return visto;
}

// Opens the firmware update from the toolbar, once the read the page started by itself has let go of
// the instrument (until then the button says what it waits for).
async function apriAggiornamento(pagina) {
  await finche(
    async () => {
      if (await pagina.isHidden('#sheetFirmware')) await pagina.click('#btnFw');
      return pagina.isVisible('#sheetFirmware');
    },
    'the firmware update to open',
    ATTESA_PASSO,
  );
}

// Waits until the USB watch, from now on, has seen the instrument gone: neither in normal mode nor in
// update mode.
async function vistoVia(p) {
  const inizio = p.di('firmware_situazione').length;
  await finche(
    () =>
      p
        .di('firmware_situazione')
        .slice(inizio)
        .some((c) => c.esito?.valore && !c.esito.valore.collegato && !c.esito.valore.bootloader),
    'the instrument seen gone',
  );
}

// The main button of the wizard, or null while it is hidden.
const avanti = (pagina) => pagina.$eval('#fwAvanti', (b) => (b.hidden ? null : b.textContent));

// What the simulated maker's tool is asked to do wrong, from now on.
async function copione(ponte, voci) {
  const cartella = join(ponte.casa, 'vorne-sim');
  await mkdir(cartella, { recursive: true });
  await writeFile(join(cartella, 'script.json'), JSON.stringify(voci));
}

// The simulated instrument of `seed` (running `firmware` when given), the list `elenco(catalogo)`
// published, the bridge with the maker's tool told `guasti`, and the page opened with `pagina`. `chiudi`
// ends them all; a start that fails half-way ends what it had started.
async function avviaBanco({ seed, firmware = null, elenco, guasti = null, pagina }) {
  const banco = {};
  banco.chiudi = async () => {
    await banco.browser?.chiudi();
    await banco.ponte?.chiudi();
    await banco.sim?.chiudi();
    await banco.catalogo?.chiudi();
  };
  try {
    banco.sim = await avviaSimulatore({ seed });
    if (firmware) await banco.sim.comando(`firmware ${firmware}`);
    banco.catalogo = await avviaCatalogo();
    banco.catalogo.elenca(elenco(banco.catalogo));
    banco.ponte = await avviaPonte({
      TESSARIL_PORTE_FINTE: banco.sim.porte,
      TESSARIL_CATALOGO_FIRMWARE: banco.catalogo.indirizzo,
    });
    if (guasti) await copione(banco.ponte, guasti);
    banco.browser = await avviaBrowser();
    banco.p = await apriPagina(banco.browser.contesto, banco.ponte, pagina);
  } catch (e) {
    await banco.chiudi();
    throw e;
  }
  return banco;
}

describe('the firmware update, the whole road', () => {
  let banco;
  let sim;
  let altro;
  let ponte;
  let p;
  let cartella;
  let fotografia;
  let curvePrima;
  let prima7;

  before(async () => {
    banco = await avviaBanco({
      seed: 5,
      elenco: (catalogo) => {
        const nuova = voceDi('1.3.0', 'tessaril-1.3.0.bin', catalogo.pubblica('tessaril-1.3.0.bin', NUOVA), NUOVA, RECORD, {
          note: 'Faster Set List recall.',
        });
        const vecchia = (versione) =>
          voceDi(versione, `tessaril-${versione}.bin`, catalogo.pubblica(`tessaril-${versione}.bin`, VECCHIA), VECCHIA, [
            [0x08020000, 512],
          ]);
        // 1.2.9 is published with a fingerprint that is not its file's.
        return [
          vecchia('1.1.4'),
          { ...vecchia('1.2.9'), sha256: '00000000000000000000000000000000000000000000000000000000000000aa' },
          nuova,
          vecchia('1.2.10'),
          vecchia('1.2.0'),
        ];
      },
      // The first install stops at 37 %, as when the cable is pulled out.
      guasti: {
        upgrade_fw: { percent_steps: [0, 12, 37, 60], stop_at_percent: 37, fail_at: 'progress', exit_code: 1, step_ms: 50 },
      },
      pagina: { orologio: true, osserva: ['fwOraN', 'fwPassi', 'lavoroN', 'lavoroFase', 'lavoroNota'] },
    });
    ({ sim, ponte, p } = banco);
    // Time flows as it does; only the restart step's long wait is jumped over.
    await p.pagina.clock.resume();
    await p.risposta('leggi');
    prima7 = await sim.slot(7);
  });

  after(async () => {
    await altro?.chiudi();
    await banco?.chiudi();
  });

  test('the quiet check offers the newer firmware on the toolbar button', async () => {
    const { pagina } = p;
    await pagina.waitForFunction(() => !document.getElementById('fwPallino').hidden);
    assert.equal(
      await pagina.$eval('#btnFw', (b) => b.title),
      'Firmware 1.3.0 is available — this one is running 1.2.0',
    );
    assert.equal(p.di('firmware_disponibili').length, 1);
  });

  test('the published list, newest first, says what each choice means', async () => {
    const { pagina } = p;
    await apriAggiornamento(pagina);
    await pagina.locator('#fwLista').waitFor();
    assert.equal(await testoDi(pagina, '#fwStato'), 'This Tessaril is running 1.2.0.');
    assert.equal(await testoDi(pagina, '#fwSceltaN'), 'Choose which one to install. The newest is on top.');
    assert.equal(await avanti(pagina), null);
    assert.equal(await pagina.isHidden('#fwPassi'), true);
    const righe = await pagina.$$eval('#fwLista .fw-voce', (rs) =>
      rs.map((r) => ({
        n: r.querySelector('.fw-voce-n').textContent,
        righe: [...r.querySelectorAll('.fw-voce-t > div')].map((d) => d.textContent),
        nuova: r.classList.contains('nuova'),
      })),
    );
    const kb = (b) => Math.round(b.length / 1024);
    assert.deepEqual(righe, [
      {
        n: '1.3.0',
        righe: [`tessaril-1.3.0.bin · ${kb(NUOVA)} KB · about 2 s to write`, 'Faster Set List recall.'],
        nuova: true,
      },
      { n: '1.2.10', righe: [`tessaril-1.2.10.bin · ${kb(VECCHIA)} KB · about 2 s to write`], nuova: false },
      { n: '1.2.9', righe: [`tessaril-1.2.9.bin · ${kb(VECCHIA)} KB · about 2 s to write`], nuova: false },
      {
        n: '1.2.0',
        righe: [
          `tessaril-1.2.0.bin · ${kb(VECCHIA)} KB · about 2 s to write`,
          'The same version this Tessaril is running — installing it again is a repair, not an update.',
        ],
        nuova: false,
      },
      {
        n: '1.1.4',
        righe: [
          `tessaril-1.1.4.bin · ${kb(VECCHIA)} KB · about 2 s to write`,
          'Older than the 1.2.0 on this Tessaril — this is a downgrade.',
          'This app needs 1.2.0 or later: with 1.1.4 your Programs stay hidden.',
        ],
        nuova: false,
      },
    ]);
  });

  test('a download whose fingerprint does not match is refused, and nothing is stored', async () => {
    const { pagina } = p;
    await pagina.locator('#fwLista .fw-voce', { hasText: 'tessaril-1.2.9.bin' }).click();
    await pagina.waitForFunction(() => document.getElementById('fwAvanti').textContent === 'Try again');
    const nota = await testoDi(pagina, '#fwSceltaN');
    assert.equal(
      nota,
      `the fingerprint does not match. Expected 0000000000000000…, got ${sha256(VECCHIA).slice(0, 16)}…. Either the download is damaged or the file is not the one that was published.`,
    );
    assert.equal(await pagina.$eval('#fwSceltaN .fw-rosso', (b) => b.tagName), 'B');
    assert.equal(await pagina.isHidden('#fwLista'), true);
    cartella = (await p.risposta('cartella_firmware')).esito.valore;
    assert.equal(existsSync(join(cartella, 'firmware', 'tessaril-1.2.9.bin')), false);
    assert.deepEqual(
      p.di('firmware_scarica').map((c) => c.args.voce.versione),
      ['1.2.9'],
    );

    // "Try again" goes back to the list.
    await pagina.click('#fwAvanti');
    await pagina.locator('#fwLista').waitFor();
    assert.equal(await avanti(pagina), null);
  });

  test('closing while the image downloads ends the update there: nothing more is asked', async () => {
    const { pagina } = p;
    const lascia = p.trattieni('firmware_scarica');
    await pagina.locator('#fwLista .fw-voce', { hasText: 'tessaril-1.3.0.bin' }).click();
    assert.equal(await testoDi(pagina, '#fwSceltaN'), 'Downloading and checking tessaril-1.3.0.bin…');
    // Further presses on the list are ignored.
    await finche(() => p.di('firmware_scarica').length === 2, 'the download');
    await pagina.click('#fwChiudi');
    lascia();
    await p.risposta('firmware_scarica', 2);
    await pagina.waitForTimeout(1500);
    assert.equal(await pagina.isHidden('#sheetFirmware'), true);
    for (const nome of ['firmware_riconnetti', 'copia_adesso', 'firmware_spedisci']) assert.equal(p.di(nome).length, 0, nome);

    // Opening again starts from the choice.
    await apriAggiornamento(pagina);
    await pagina.locator('#fwLista').waitFor();
    assert.equal(await testoDi(pagina, '#fwSceltaN'), 'Choose which one to install. The newest is on top.');
  });

  test('choosing is starting: the image is checked, then the programs, calibrations and Set Lists are kept', async () => {
    const { pagina } = p;
    const dal = p.chiamate.length;
    await pagina.locator('#fwLista .fw-voce', { hasText: 'tessaril-1.3.0.bin' }).click();
    await pagina.waitForFunction(() => /ready/.test(document.getElementById('fwSceltaN').textContent), null, {
      timeout: ATTESA_PASSO,
    });
    assert.equal(
      await testoDi(pagina, '#fwSceltaN'),
      '1.3.0 ready. Fingerprint matches, and the file itself checks out: 3 records, 100 blocks, 0x08020000–0x08040800.',
    );
    // The entry goes back exactly as the list gave it.
    const scarica = p.di('firmware_scarica').at(-1);
    assert.equal(scarica.args.cartella, cartella);
    assert.equal(scarica.args.voce.sha256, sha256(NUOVA));
    assert.deepEqual(await readFile(join(cartella, 'firmware', 'tessaril-1.3.0.bin')), NUOVA);

    const nota = await aspettaNota(pagina, / are safe \(/);
    const copia = (await p.risposta('copia_adesso')).esito.valore;
    fotografia = copia.id;
    assert.equal(nota.testo, `500 programs, the calibrations, and the Set Lists are safe (${copia.quando}).`);
    assert.equal(nota.grassetto, '500 programs');
    const note = await p.testi('fwOraN');
    for (const passo of ['Opening the port…', 'Reading every program…', 'Copy of 500 programs kept. Now the calibrations…'])
      assert.ok(note.includes(passo), passo);
    // The copy's progress ran under the step, by position, and was taken away at the end.
    assert.ok((await p.testi('fwPassi')).some((t) => t.includes('P499 / P499')));

    // In that order: the port, the copy, the calibrations, then the tool for the Set Lists.
    const dopo = p.chiamate.slice(dal);
    const nomi = dopo
      .map((c) => c.nome)
      .filter((n) => ['firmware_riconnetti', 'copia_adesso', 'leggi_curve', 'firmware_liste'].includes(n));
    assert.deepEqual(nomi, ['firmware_riconnetti', 'copia_adesso', 'leggi_curve', 'firmware_liste']);
    assert.deepEqual(p.di('firmware_liste')[0].args, { fotografia });
    curvePrima = dopo.find((c) => c.nome === 'leggi_curve').esito.valore;
    assert.match(curvePrima, /^[0-9a-f]{64}$/);
    assert.ok(existsSync(join(cartella, 'curve', `${curvePrima}.calib`)));
    const liste = (await p.risposta('firmware_liste')).esito.valore;
    assert.equal(sha256(await readFile(join(cartella, 'setlists', `${fotografia}.setlists`))), liste);

    // 900 ms later the next step watches the USB.
    await aspettaNota(pagina, /^Watching the USB…$/);
    assert.deepEqual(await passi(pagina), attesi(1, 'now'));
  });

  test('a USB that cannot be read stops the step once, at the eighth failure in a row, and the watch goes on', async () => {
    const { pagina } = p;
    const porte = await readFile(sim.porte);
    const inizio = p.di('firmware_situazione').length;
    await scriviIntero(sim.porte, 'not a ports file');
    await aspettaNota(pagina, /^The USB port cannot be read: /);
    const fallite = p
      .di('firmware_situazione')
      .slice(inizio)
      .filter((c) => c.esito?.errore);
    assert.ok(fallite.length >= 8, `${fallite.length} failures`);
    assert.equal(
      await pagina.$eval('#fwOraN', (n) => n.textContent),
      `The USB port cannot be read: ${fallite[0].esito.errore}\nStill trying.`,
    );
    assert.equal(await pagina.$eval('#fwOraN b', (b) => b.textContent), `The USB port cannot be read: ${fallite[0].esito.errore}`);
    assert.deepEqual(await passi(pagina), attesi(1, 'stopped'));
    // More failures add nothing: the note came once.
    await finche(() => p.di('firmware_situazione').slice(inizio).filter((c) => c.esito?.errore).length >= 16, 'more failures');
    assert.equal((await p.testi('fwOraN')).filter((t) => t.startsWith('The USB port cannot be read')).length, 1);
    assert.deepEqual((await p.testi('fwOraN')).slice(-2), ['Watching the USB…', `The USB port cannot be read: ${fallite[0].esito.errore}\nStill trying.`]);
    await scriviIntero(sim.porte, porte);
  });

  test('another Tessaril in update mode is not taken for this one: nothing is sent', async () => {
    const { pagina } = p;
    altro = await avviaSimulatore({ seed: 6, serie: ALTRA_SERIE, porte: sim.porte });
    await altro.comando('update');
    await aspettaNota(pagina, /Nothing was sent/);
    assert.equal(
      await testoDi(pagina, '#fwOraN'),
      'A Tessaril is in update mode, but its serial does not match the unit this started on. Nothing was sent. If two are plugged in, unplug the other one.',
    );
    assert.equal(await pagina.$eval('#fwOraN b', (b) => b.textContent), 'Nothing was sent.');
    assert.deepEqual(await passi(pagina), attesi(1, 'stopped'));
    assert.equal(await avanti(pagina), 'Look again');
    assert.equal(await pagina.$eval('#fwOra', (o) => o.classList.contains('guasto')), true);
    assert.deepEqual(
      await aspettoPassi(pagina),
      ['fatto', 'guasto', 'attesa', 'attesa', 'attesa'].map((s) => ASPETTO_PASSO[s]),
    );
    assert.deepEqual(
      await pagina.$eval('#fwOra', (o) => [getComputedStyle(o).borderTopColor, getComputedStyle(o.querySelector('#fwOraN')).color]),
      [ROSSO, ROSSO],
    );
    assert.equal(p.di('firmware_spedisci').length, 0);

    // The other one goes; this one is put into update mode; looking again finds it.
    await altro.comando('unplug');
    await sim.comando('update');
    await pagina.click('#fwAvanti');
    const nota = await aspettaNota(pagina, /^In update mode, and it is the same unit/);
    const porte = JSON.parse(await readFile(sim.porte, 'utf8'));
    const corta = porte.find((v) => v.vid === 0x0483).serie;
    assert.equal(nota.testo, `In update mode, and it is the same unit (${corta}).`);
    assert.equal(nota.codice, corta);
  });

  test('an install that stops at 37 % stops the step with the tool\'s words; trying again installs', async () => {
    const { pagina } = p;
    await aspettaNota(pagina, /^the update stopped at 37%/);
    assert.ok((await p.testi('lavoroN')).some((t) => /^37% · \d+s$/.test(t)));
    assert.ok((await p.testi('lavoroFase')).includes('Installing the firmware'));
    assert.ok(
      (await p.testi('lavoroNota')).includes('Do not unplug usb or turn off Tessaril. Wait for UP1, UP2, UP3 to complete.'),
    );
    assert.match(
      await pagina.$eval('#fwOraN', (n) => n.textContent),
      /^the update stopped at 37%\. The instrument is still in the bootloader: hold transpose while powering it on and start again\.\n/,
    );
    assert.deepEqual(await passi(pagina), attesi(2, 'stopped'));
    assert.equal(await avanti(pagina), 'Try again');
    assert.equal(await pagina.isHidden('#lavoro'), true);
    assert.equal(p.di('firmware_annota').length, 0);

    await copione(ponte, {
      upgrade_fw: { percent_steps: [0, 25, 50, 75, 100], step_ms: 50, flash_unplugs: true, next_fw_version: '1.3.0' },
    });
    await pagina.click('#fwAvanti');
    const nota = await aspettaNota(pagina, /^Do not unplug usb or turn off Tessaril\. Wait for UP1, UP2, UP3 to complete\.$/);
    assert.equal(nota.grassetto, 'Do not unplug usb or turn off Tessaril.');
    assert.ok((await p.testi('lavoroN')).some((t) => /^written · finishing on the instrument \(\d+s\)$/.test(t)));
    const spedite = p.di('firmware_spedisci');
    assert.equal(spedite.length, 2);
    assert.deepEqual(spedite[1].args, { percorso: join(cartella, 'firmware', 'tessaril-1.3.0.bin') });
    assert.deepEqual(await readFile(join(ponte.casa, 'vorne-sim', 'flash.bin')), NUOVA);
    assert.deepEqual(p.di('firmware_annota')[0].args, { versione: '1.3.0', sha256: sha256(NUOVA) });
  });

  test('the instrument seen gone and not back for 40 s: the step says so and keeps watching', async () => {
    const { pagina } = p;
    await aspettaNota(pagina, /^Waiting for it to come back…$/);
    assert.deepEqual(await passi(pagina), attesi(3, 'now'));
    assert.deepEqual(
      await aspettoPassi(pagina),
      ['fatto', 'fatto', 'fatto', 'corso', 'attesa'].map((s) => ASPETTO_PASSO[s]),
    );
    assert.equal(
      await testoDi(pagina, '#fwOraD'),
      'The display shows UP1, UP2, UP3 and then the instrument restarts on its own. Do not unplug it. This step closes by itself as soon as it is back.',
    );
    assert.equal(await avanti(pagina), null);
    // The page has seen it gone: neither in normal mode nor in update mode.
    await vistoVia(p);
    await pagina.clock.fastForward(40_000);
    await aspettaNota(pagina, /^It went away and has not come back\. Turn the Tessaril on\.$/);
    assert.equal(await avanti(pagina), 'Check again');
  });

  test('back: the same unit, the new firmware confirmed', async () => {
    const { pagina } = p;
    // While it was off, a slot changed.
    await sim.metti(7, conNome(prima7, 'Changed'));
    await sim.comando('replug');
    const nota = await aspettaNota(pagina, /^Firmware 1\.3\.0 successfully installed\.$/);
    assert.ok((await p.testi('fwOraN')).includes('It is back. Asking which firmware it is running…'));
    assert.equal(nota.grassetto, 'Firmware 1.3.0 successfully installed.');
    assert.deepEqual(p.di('firmware_chiedi_versione').at(-1).args, { rileggi: true });
    assert.equal(await avanti(pagina), null);
    // The line at the top no longer says the version from before the install.
    const installata = (await readFile(join(cartella, 'firmware-installati.txt'), 'utf8')).trim();
    assert.equal(
      await testoDi(pagina, '#fwStato'),
      `This Tessaril is running 1.3.0.Last image sent from here: ${installata}.`,
    );
    assert.equal(await pagina.$eval('#fwStato b', (b) => b.textContent), '1.3.0');
  });

  test('every slot and the calibration compared, the changed slot reported, the install logged', async () => {
    const { pagina } = p;
    await aspettaNota(pagina, /unchanged/);
    const nome = nomeDi(prima7);
    assert.ok(nome !== 'Changed');
    assert.equal(
      await pagina.$eval('#fwOraN', (n) => n.textContent),
      '499 unchanged, 1 different. The calibration curves are identical. The Set Lists are identical.' +
        '\n007 Changed — the name' +
        '\n\nA firmware update does not write Programs — the image is only code. It can change how they are read, though: the same stored bytes can be reported differently. Nothing is lost either way — the copy from step 1 still has the old bytes, and any of these can be put back from the backup.',
    );
    assert.deepEqual(
      await pagina.$$eval('#fwOraN b, #fwOraN i, #fwOraN code', (es) => es.map((e) => `${e.tagName} ${e.textContent}`)),
      ['B 499 unchanged', 'B 1 different', 'CODE 007', 'I read'],
    );
    assert.deepEqual(await passi(pagina), attesi(5, ''));
    assert.equal(await avanti(pagina), 'Done');
    assert.ok((await p.testi('fwPassi')).some((t) => t.includes('P499 / P499')));

    // The same instrument's table, read before and after.
    assert.deepEqual(p.di('firmware_verifica').at(-1).args, { fotografia, curvePrima, curveDopo: curvePrima });
    assert.deepEqual(p.di('firmware_liste').at(-1).args, { fotografia: `${fotografia}-dopo` });
    assert.ok(existsSync(join(cartella, 'setlists', `${fotografia}-dopo.setlists`)));
    const log = (await readFile(join(cartella, 'firmware-installati.txt'), 'utf8')).split('\n');
    assert.equal(log.length, 2);
    assert.match(log[0], new RegExp(`^\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d  1\\.3\\.0  ${sha256(NUOVA).slice(0, 16)}$`));
    assert.equal(log[1], '');
  });

  test('"Done" closes; the page reads the instrument again, and the list shows the last image sent', async () => {
    const { pagina } = p;
    const letture = p.di('leggi').length;
    await pagina.click('#fwAvanti');
    assert.equal(await pagina.isHidden('#sheetFirmware'), true);
    await finche(() => p.di('leggi').length > letture, 'the read after the update', ATTESA_PASSO);
    await pagina.waitForFunction(() => /running 1\.3\.0/.test(document.getElementById('btnFw').title));
    assert.equal(
      await pagina.$eval('#btnFw', (b) => b.title),
      'This Tessaril is running 1.3.0 — you can install it again, or an older one',
    );

    // Opening again starts from the choice, with a fresh state.
    await p.risposta('leggi', letture + 1);
    await apriAggiornamento(pagina);
    await pagina.locator('#fwLista').waitFor();
    assert.equal(
      await testoDi(pagina, '#fwStato'),
      `This Tessaril is running 1.3.0.Last image sent from here: ${
        (await readFile(join(cartella, 'firmware-installati.txt'), 'utf8')).trim()
      }.`,
    );
    assert.equal(await pagina.isHidden('#fwPassi'), true);
    assert.equal(await pagina.isHidden('#fwOra'), true);
    await pagina.click('#fwChiudi');
    assert.deepEqual(p.guasti, []);
    assert.deepEqual(await pagina.evaluate(() => window.__violazioni), []);
  });
});

describe('an older image: the instrument does not restart by itself and does not say its version', () => {
  let banco;
  let sim;
  let p;

  before(async () => {
    banco = await avviaBanco({
      seed: 7,
      elenco: (catalogo) => [
        voceDi('1.1.4', 'tessaril-1.1.4.bin', catalogo.pubblica('tessaril-1.1.4.bin', VECCHIA), VECCHIA, [[0x08020000, 512]]),
      ],
      // The unit is back on the bus at once after the write, with a firmware too old to answer the tool.
      guasti: { upgrade_fw: { next_fw_version: '1.1.4', absent_ms: 0 } },
      pagina: { orologio: true, osserva: ['fwOraN'] },
    });
    ({ sim, p } = banco);
    await p.pagina.clock.resume();
    await p.risposta('leggi');
  });

  after(async () => banco?.chiudi());

  test('the restart step asks for a power cycle, and the check leaves the Set Lists out', async () => {
    const { pagina } = p;
    const titoli = [...TITOLI];
    titoli[3] = 'Wait for UP1, UP2, UP3, then power off and on';
    await apriAggiornamento(pagina);
    await pagina.locator('#fwLista .fw-voce').click();
    await aspettaNota(pagina, /^Watching the USB…$/);
    await sim.comando('update');
    await aspettaNota(pagina, /^Waiting for it to come back…$/);
    assert.deepEqual(
      (await passi(pagina)).map((r) => r[1]),
      titoli,
    );
    assert.equal(
      await testoDi(pagina, '#fwOraD'),
      'The display shows UP1, UP2, UP3. Wait for all three, then turn the Tessaril off and on again. Until then it stays off the USB, and that is normal — it is not a failed update. This step closes by itself as soon as it is back.',
    );

    // It never left the bus as far as the page could see: after 40 s the step asks for the power cycle.
    await pagina.clock.fastForward(40_000);
    await aspettaNota(pagina, /^Still waiting\. If UP1, UP2, UP3 are done, turn the Tessaril off and on\.$/);
    assert.equal(await avanti(pagina), 'Check again');
    await pagina.click('#fwAvanti');
    await aspettaNota(pagina, /^Waiting for it to come back…$/);
    await sim.comando('unplug');
    const inizio = p.di('firmware_situazione').length;
    await finche(
      () =>
        p
          .di('firmware_situazione')
          .slice(inizio)
          .some((c) => c.esito?.valore && !c.esito.valore.collegato),
      'the instrument seen gone',
    );
    await sim.comando('replug');

    // Back, but a firmware this old does not say which one it is: the install cannot be confirmed.
    await aspettaNota(pagina, /^Cannot verify firmware:/);
    assert.equal(p.di('firmware_chiedi_versione').at(-1).esito.valore, null);
    assert.equal(
      await testoDi(pagina, '#fwOraN'),
      'Cannot verify firmware: probably prior to version 1.1.5. Step 5 checks the Programs.',
    );
    assert.equal(await pagina.$eval('#fwOraN b', (b) => b.textContent), 'Cannot verify firmware:');

    await aspettaNota(pagina, /unchanged/);
    assert.equal(
      await testoDi(pagina, '#fwOraD'),
      'Reads everything again and compares it with the copy from step 1, byte by byte — programs and calibrations. Set Lists need firmware 1.1.5, so they are not compared.',
    );
    assert.equal(await testoDi(pagina, '#fwOraN'), '500 unchanged, nothing changed. The calibration curves are identical.');
    // The Set Lists were saved before, not read again after.
    assert.equal(p.di('firmware_liste').length, 1);
    assert.equal(await avanti(pagina), 'Done');
    assert.deepEqual(p.guasti, []);
  });
});

describe('while the image is written, the wizard stays and says how the install ended', () => {
  let banco;
  let sim;
  let ponte;
  let p;

  before(async () => {
    banco = await avviaBanco({
      seed: 9,
      elenco: (catalogo) => [
        voceDi('1.3.0', 'tessaril-1.3.0.bin', catalogo.pubblica('tessaril-1.3.0.bin', NUOVA), NUOVA, RECORD),
      ],
      guasti: {
        upgrade_fw: { percent_steps: [0, 12, 37, 60], stop_at_percent: 37, fail_at: 'progress', exit_code: 1, step_ms: 50 },
      },
      pagina: { orologio: true },
    });
    ({ sim, ponte, p } = banco);
    await p.pagina.clock.resume();
    await p.risposta('leggi');
  });

  after(async () => banco?.chiudi());

  // Holds the answer of the next install until the tool has written and the progress `avanzamento` is on
  // screen; `avvia` starts it. Answers the function that lets the answer through.
  async function installaFinoA(avvia, avanzamento) {
    const { pagina } = p;
    const spedite = p.di('firmware_spedisci').length;
    const lascia = p.trattieniRisposte('firmware_spedisci');
    await avvia();
    await p.risposta('firmware_spedisci', spedite + 1);
    await pagina.waitForFunction(
      ([sorgente]) => new RegExp(sorgente).test(document.getElementById('lavoroN').textContent),
      [avanzamento.source],
      { timeout: ATTESA_PASSO },
    );
    assert.equal(await pagina.isVisible('#lavoro'), true);
    return lascia;
  }

  test('Escape during an install that stops at 37 % closes nothing, and the stop is shown', async () => {
    const { pagina } = p;
    await apriAggiornamento(pagina);
    await pagina.locator('#fwLista .fw-voce').click();
    await aspettaNota(pagina, /^Watching the USB…$/);
    const lascia = await installaFinoA(() => sim.comando('update'), /^37% · \d+s$/);

    await pagina.keyboard.press('Escape');
    assert.equal(await pagina.isVisible('#sheetFirmware'), true);
    assert.equal(await pagina.isVisible('#lavoro'), true);
    lascia();
    await aspettaNota(pagina, /^the update stopped at 37%/);
    assert.match(
      await pagina.$eval('#fwOraN', (n) => n.textContent),
      /^the update stopped at 37%\. The instrument is still in the bootloader: hold transpose while powering it on and start again\.\n/,
    );
    assert.deepEqual(await passi(pagina), attesi(2, 'stopped'));
    assert.equal(await avanti(pagina), 'Try again');
    assert.equal(await pagina.isHidden('#lavoro'), true);
    assert.equal(p.di('firmware_annota').length, 0);
  });

  test('a sheet asked for and Escape during a good install change nothing: the install is logged and the steps after it run', async () => {
    const { pagina } = p;
    await copione(ponte, {
      upgrade_fw: { percent_steps: [0, 25, 50, 75, 100], step_ms: 50, flash_unplugs: true, next_fw_version: '1.3.0' },
    });
    const lascia = await installaFinoA(
      () => pagina.click('#fwAvanti'),
      /^written · finishing on the instrument \(\d+s\)$/,
    );

    // The About sheet from the menu, then Escape: neither takes the wizard's place.
    const schede = p.di('scheda_build').length;
    await ponte.prova('/prova/menu/info', null);
    // A call's answer comes after every event sent before it: the menu item has been taken by now.
    await pagina.evaluate(() => window.TESSARIL.invoke('liste_quante', {}));
    assert.equal(p.di('scheda_build').length, schede, 'a menu item behind a sheet asks nothing');
    await pagina.keyboard.press('Escape');
    assert.equal(await pagina.isVisible('#sheetFirmware'), true);
    assert.equal(await pagina.isHidden('#sheetEsito'), true);
    lascia();

    await aspettaNota(pagina, /^Do not unplug usb or turn off Tessaril\. Wait for UP1, UP2, UP3 to complete\.$/);
    assert.deepEqual(p.di('firmware_annota').at(-1).args, { versione: '1.3.0', sha256: sha256(NUOVA) });
    await aspettaNota(pagina, /^Waiting for it to come back…$/);
    await vistoVia(p);
    await sim.comando('replug');
    await aspettaNota(pagina, /^Firmware 1\.3\.0 successfully installed\.$/);
    await aspettaNota(pagina, /^500 unchanged, nothing changed\./);
    assert.deepEqual(await passi(pagina), attesi(5, ''));
    assert.equal(await avanti(pagina), 'Done');
    assert.equal(await pagina.isHidden('#sheetEsito'), true);
    assert.deepEqual(p.guasti, []);
  });
});

describe('markup in the published list and in the firmware version', () => {
  let banco;
  let p;

  before(async () => {
    banco = await avviaBanco({
      seed: 8,
      firmware: '1.2.0<b>bold</b>',
      elenco: (catalogo) => [
        voceDi('<img src=x onerror=f()>', '<b>bold</b>.bin', catalogo.pubblica('x.bin', VECCHIA), VECCHIA, [[0x08020000, 512]], {
          note: '<svg onload=f()>',
        }),
      ],
      pagina: { canarino: true },
    });
    ({ p } = banco);
    await p.risposta('firmware_chiedi_versione');
  });

  after(async () => banco?.chiudi());

  test('versions, notes, file names and the refusal that quotes them are shown as text', async () => {
    const { pagina } = p;
    const versione = (await p.risposta('firmware_chiedi_versione')).esito.valore;
    assert.match(versione, /<b>bold<\/b>/);
    await pagina.waitForFunction(() => !document.getElementById('btnFw').disabled);
    await apriAggiornamento(pagina);
    await pagina.locator('#fwLista').waitFor();
    assert.equal(await testoDi(pagina, '#fwStato'), `This Tessaril is running ${versione}.`);
    assert.equal(await testoDi(pagina, '#fwLista .fw-voce-n'), '<img src=x onerror=f()>');
    const righe = await pagina.$$eval('#fwLista .fw-voce-t > div', (ds) => ds.map((d) => d.textContent));
    assert.equal(righe[0], `<b>bold</b>.bin · ${Math.round(VECCHIA.length / 1024)} KB · about 2 s to write`);
    assert.equal(righe[1], '<svg onload=f()>');

    // The file name is not a plain name: the refusal quotes it, and it stays text.
    await pagina.click('#fwLista .fw-voce');
    await pagina.waitForFunction(() => document.getElementById('fwAvanti').textContent === 'Try again');
    assert.match(await testoDi(pagina, '#fwSceltaN'), /<b>bold<\/b>\.bin/);

    assert.deepEqual(
      await pagina.evaluate(() => ({
        gestori: document.querySelectorAll('[onload], [onerror]').length,
        immagini: [...document.querySelectorAll('img')].length,
        svg: document.querySelectorAll('#sheetFirmware svg').length,
        grassetti: [...document.querySelectorAll('b')].filter((b) => b.textContent === 'bold').length,
        eseguito: window.__x ?? null,
        violazioni: window.__violazioni,
      })),
      { gestori: 0, immagini: 0, svg: 0, grassetti: 0, eseguito: null, violazioni: [] },
    );
    assert.deepEqual(p.guasti, []);
  });
});
