// Canaries: names and texts from the instrument, the user, the file system and error messages carry
// markup, and each must reach the page as the characters it is: no element made from it, no script run,
// no policy violation. `f` is what the canaries call if they ever run.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';

import { apriPagina, avviaBrowser, avviaPonte } from './banco.mjs';
import { conGesti, righeDi, testoDi } from './gesti.mjs';
import { avviaSimulatore, tre } from './simulatore.mjs';

const NOMI = {
  3: '<svg onload=f()>',
  4: '<img src=x>&amp;',
  5: `"'><b>bold</b>`,
};

// Nothing the canaries carry became an element or ran.
async function nienteEseguito(p) {
  assert.deepEqual(
    await p.pagina.evaluate(() => ({
      gestori: document.querySelectorAll('[onload], [onerror]').length,
      immagini: [...document.querySelectorAll('img')].filter((i) => /\/x$/.test(i.src)).length,
      grassetti: [...document.querySelectorAll('b')].filter((b) => b.textContent === 'bold').length,
      eseguito: window.__x ?? null,
      violazioni: window.__violazioni,
    })),
    { gestori: 0, immagini: 0, grassetti: 0, eseguito: null, violazioni: [] },
  );
  assert.deepEqual(p.guasti, []);
}

describe('markup from the instrument and from the user', () => {
  let sim;
  let ponte;
  let browser;
  let p;
  let g;

  before(async () => {
    sim = await avviaSimulatore();
    for (const [slot, nome] of Object.entries(NOMI)) await sim.comando(`panel-save ${slot} ${nome}`);
    ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: sim.porte });
    browser = await avviaBrowser();
    p = await apriPagina(browser.contesto, ponte, { orologio: true, canarino: true });
    g = conGesti(p);
    await g.primaLettura();
  });

  after(async () => {
    await browser?.chiudi();
    await ponte?.chiudi();
    await sim?.chiudi();
  });

  test('program names with markup are shown as text wherever they appear', async () => {
    const { pagina } = p;
    for (const [slot, nome] of Object.entries(NOMI)) {
      assert.equal(await testoDi(pagina, `#listaMag .row[data-slot="${slot}"] .c-nome`), nome, `row ${slot}`);
    }

    // The tag sheet and the move sheet name the row.
    await g.clicca(3);
    await pagina.keyboard.press('Control+t');
    await pagina.locator('#sheetTag').waitFor();
    assert.match(await testoDi(pagina, '#tagChi'), /^P003\s*<svg onload=f\(\)>$/);
    await pagina.keyboard.press('Escape');
    await g.clicca(4);
    await pagina.keyboard.press('Control+m');
    await pagina.locator('#sheetSposta').waitFor();
    assert.match(await testoDi(pagina, '#spostaChi'), /^P004\s*<img src=x>&amp;$/);
    await pagina.keyboard.press('Escape');

    // The rename field holds the name as it is.
    await g.rinominaConDoppioClic(5, NOMI[5]);
    assert.equal(await g.riga(5).locator('input').inputValue(), NOMI[5]);
    await pagina.keyboard.press('Escape');

    // The drag ghost; letting go on the row's own place changes nothing.
    await g.trascina(5, 5, 0.5, {
      durante: async () => {
        const centro = async (slot) => {
          const b = await g.etichetta(slot).boundingBox();
          return [b.x + b.width / 2, b.y + b.height / 2];
        };
        await pagina.mouse.move(...(await centro(6)), { steps: 3 });
        assert.match(await g.fantasma(), /^P005\s*"'><b>bold<\/b>$/);
        await pagina.mouse.move(...(await centro(5)), { steps: 3 });
      },
    });
    assert.equal(p.di('sposta').length + p.di('sposta_molti').length, 0);

    // A named Program about to be covered is named in the write sheet.
    await g.trascina(10, 3, 0.5);
    assert.deepEqual((await p.risposta('sposta_molti')).args, { da: [10], a: 3 });
    await g.aspetta(() => document.getElementById('syncLab').textContent !== 'Sync');
    await pagina.click('#btnSync');
    const prep = (await p.risposta('prepara_sync')).esito.valore;
    await pagina.locator('#sheetSync').waitFor();
    assert.ok(prep.coperti.includes(`003 ${NOMI[3]}`), prep.coperti.join(', '));
    assert.equal(await testoDi(pagina, '#syncCoperti'), `Covered: ${prep.coperti.join(', ')}`);
    await pagina.locator('#sheetSync').getByRole('button', { name: 'Cancel', exact: true }).click();
    assert.equal((await righeDi(pagina))[3].nome, `${NOMI[3]}→Rusty Bass`);
    await nienteEseguito(p);
  });

  test('a unit name and serial number with markup are shown as text', async () => {
    const { pagina } = p;
    await pagina.click('#mancaSerie');
    await pagina.locator('#sheetUnita').waitFor();
    await pagina.fill('#unitaNome', '<img src=x onerror=f()>');
    await pagina.fill('#unitaSerie', '<b>bold</b>');
    await pagina.click('#unitaOk');
    await p.risposta('unita_registra', 2);
    await g.aspetta(() => document.getElementById('unita').textContent === '<img src=x onerror=f()>');
    assert.equal(await testoDi(pagina, '#mancaSerie'), '<b>bold</b>');
    assert.equal(await pagina.getAttribute('#eta', 'title'), 'Serial <b>bold</b>');
    await nienteEseguito(p);
  });
});

describe('markup in an error text', () => {
  let cartella;
  let fermo;
  let ponte;
  let browser;
  let p;
  const porta = () => join(cartella, '<img src=x onerror=f()>');

  before(async () => {
    // A "port" another program holds: opening it fails with a text that names it.
    cartella = await mkdtemp(join(tmpdir(), 'tessaril-canarino-'));
    await writeFile(porta(), '');
    fermo = spawn('flock', ['-x', porta(), '-c', 'echo preso; cat'], { stdio: ['pipe', 'pipe', 'ignore'] });
    await once(createInterface({ input: fermo.stdout }), 'line');
    const porte = join(cartella, 'porte.json');
    await writeFile(
      porte,
      JSON.stringify([
        { porta: porta(), vid: 0xcafe, pid: 0x4009, serie: '0E00000000000000000000E5', prodotto: 'Tessaril', produttore: 'Kelv' },
      ]),
    );
    ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: porte });
    browser = await avviaBrowser();
    p = await apriPagina(browser.contesto, ponte, { orologio: true, firmware: '1.2.0', canarino: true });
  });

  after(async () => {
    await browser?.chiudi();
    await ponte?.chiudi();
    if (fermo) {
      fermo.stdin.end();
      await once(fermo, 'exit');
    }
    await rm(cartella, { recursive: true, force: true });
  });

  test('a failed reading shows the error with the port\'s name as text', async () => {
    const { pagina } = p;
    const g = conGesti(p);
    const lettura = await p.risposta('leggi');
    assert.match(lettura.esito.errore ?? '', /<img src=x onerror=f\(\)> is already open in another window/);
    await g.aspetta(() => document.getElementById('vuotaTitolo').textContent === 'The reading stopped');
    const testo = await pagina.locator('#vuotaMag').evaluate((e) => e.textContent);
    assert.ok(testo.includes(lettura.esito.errore), testo);
    assert.ok(testo.includes('Nothing was written. Check the cable and try again.'), testo);
    assert.equal(await pagina.getAttribute('#btnLeggi', 'title'), porta());
    assert.equal(await pagina.isEnabled('#btnLeggi'), true);
    await nienteEseguito(p);
  });
});

describe('markup in file and folder names', () => {
  let sim;
  let cartella;
  let ponte;
  let browser;

  before(async () => {
    sim = await avviaSimulatore();
    cartella = await mkdtemp(join(tmpdir(), 'tessaril-cartella-'));
    ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: sim.porte });
    browser = await avviaBrowser();
  });

  after(async () => {
    await browser?.chiudi();
    await ponte?.chiudi();
    await sim?.chiudi();
    await rm(cartella, { recursive: true, force: true });
  });

  test('the folder pane shows them as text', async (t) => {
    const prova = await ponte.chiama('apri_cartella', {});
    if (prova.errore === 'Command apri_cartella not found') {
      t.skip('the command table has no apri_cartella yet: the folder pane cannot be opened');
      return;
    }
    const record = await sim.slot(1);
    await writeFile(join(cartella, '<img src=x onerror=f()>.tessaril'), record);
    const sotto = join(cartella, `a"b'c<d>`);
    await mkdir(sotto);
    await writeFile(join(sotto, `${tre(2)}_Keys.tessaril`), await sim.slot(2));
    const p = await apriPagina(browser.contesto, ponte, { orologio: true, canarino: true, osserva: ['piedeDx'] });
    await ponte.prova('/prova/scelta', cartella);
    await p.pagina.click('#btnCartella');
    await p.risposta('apri_cartella');
    // The program file's row and the sub-folder's row.
    await p.pagina.waitForFunction(
      () =>
        document.querySelectorAll('#listaLoc .row').length >= 1 &&
        document.querySelectorAll('#listaLoc .riga-cartella').length >= 1,
    );
    const testo = await p.pagina.locator('#listaLoc').evaluate((e) => e.textContent);
    assert.ok(testo.includes(`a"b'c<d>`), testo);
    // The notice of the name taken from the file, whatever the footer shows after it.
    const note = await p.testi('piedeDx');
    assert.ok(
      note.some((nota) => nota.includes('<img src=x onerror=f()>.tessaril')),
      note.join('\n'),
    );
    await nienteEseguito(p);
  });
});
