// Quitting with changes to the programs not written: the page asks in its own sheet, Cancel keeps the
// program and Quit ends it; with nothing pending the program ends without a question. Set Lists changed
// here stay in the library through a new start, which does not read them away.

import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { after, before, test } from 'node:test';

import { apriPagina, avviaBrowser, avviaPonte, finche } from './banco.mjs';
import { conGesti, testoDi } from './gesti.mjs';
import { avviaSimulatore } from './simulatore.mjs';

let sim, ponte, browser;
before(async () => {
  sim = await avviaSimulatore({ seed: 5 });
  ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: sim.porte });
  browser = await avviaBrowser();
});
after(async () => {
  await browser?.chiudi();
  await ponte?.chiudi();
  await sim?.chiudi();
});

test('Quit asks before losing changes, and only Quit ends the program', async () => {
  const p = await apriPagina(browser.contesto, ponte);
  const { pagina } = p;
  const g = conGesti(p);
  const { righe } = await g.primaLettura();
  const uscite = () => ponte.prova('/prova/uscite');
  const domanda = async () => {
    await ponte.prova('/prova/esci', {});
    await pagina.locator('#sheetEsito').waitFor();
    return {
      titolo: await testoDi(pagina, '#esitoTitolo'),
      testo: await testoDi(pagina, '#esitoTesto'),
      bottoni: await pagina.$$eval('#esitoPiede button', (b) => b.map((x) => x.textContent)),
    };
  };

  const [a, b] = righe.filter((r) => r.slot > 0 && !r.vuoto);
  for (const [r, nome] of [
    [a, 'Quit Test'],
    [b, 'Quit Test 2'],
  ])
    assert.equal((await ponte.chiama('rinomina', { slot: r.slot, nome })).errore, undefined);
  assert.deepEqual(await domanda(), {
    titolo: 'Quit without writing?',
    testo: "2 changes to the Tessaril's programs have not been written and will be lost.",
    bottoni: ['Cancel', 'Quit'],
  });
  await pagina.locator('#esitoPiede').getByRole('button', { name: 'Cancel', exact: true }).click();
  assert.equal(await pagina.isVisible('#sheetEsito'), false);
  assert.deepEqual(await uscite(), []);

  // One change left: the question says so, asked again after Cancel, and Quit ends the program.
  assert.equal((await ponte.chiama('scarta', { slot: b.slot })).errore, undefined);
  assert.equal((await domanda()).testo, "1 change to the Tessaril's programs has not been written and will be lost.");
  await pagina.locator('#esitoPiede').getByRole('button', { name: 'Quit', exact: true }).click();
  await finche(async () => (await uscite()).length === 1, 'the end of the program');
  assert.deepEqual(await uscite(), [{ subito: false }]);

  // Nothing pending: the program ends at once, and the page is never asked.
  assert.equal((await ponte.chiama('scarta', {})).errore, undefined);
  const eventi = (await ponte.prova('/prova/eventi')).filter((e) => e.nome === 'menu').length;
  await ponte.prova('/prova/esci', {});
  assert.deepEqual(await uscite(), [{ subito: false }, { subito: false }]);
  assert.equal((await ponte.prova('/prova/eventi')).filter((e) => e.nome === 'menu').length, eventi);
  assert.deepEqual(p.guasti, []);
});

test('Set Lists changed here outlive quitting and a new start, and the Read and Quit questions name them', async () => {
  const primo = await avviaPonte({ TESSARIL_PORTE_FINTE: sim.porte });
  let primoChiuso = false;
  let ponte2 = null;
  try {
    const prima = await apriPagina(browser.contesto, primo);
    const { righe } = await conGesti(prima).primaLettura();
    // The rename is on disk: quitting asks nothing.
    assert.equal((await primo.chiama('lista_nome', { numero: 1, nome: 'Keep me' })).errore, undefined);
    assert.deepEqual((await primo.chiama('liste_da_scrivere')).valore, [1]);
    await primo.prova('/prova/esci', {});
    assert.deepEqual(await primo.prova('/prova/uscite'), [{ subito: false }]);
    assert.deepEqual(prima.guasti, []);
    await prima.pagina.close();
    await primo.chiudi({ tieni: true });
    primoChiuso = true;

    // The next start knows of the changed list before its automatic read, which it skips.
    ponte2 = await avviaPonte({ TESSARIL_PORTE_FINTE: sim.porte }, { casa: primo.casa });
    const p = await apriPagina(browser.contesto, ponte2, { orologio: true });
    const { pagina } = p;
    const g = conGesti(p);
    await p.risposta('firmware_chiedi_versione');
    await p.quiete();
    await p.giro();
    assert.equal(p.di('leggi').length, 0);
    assert.equal((await ponte2.chiama('liste_leggi')).valore.liste[0].nome, 'Keep me');
    await g.aspetta(() => document.getElementById('syncLab').textContent === 'Sync (1)');

    // A list changed since the page last counted: the Read question counts afresh.
    assert.equal((await ponte2.chiama('lista_nome', { numero: 3, nome: 'Gig' })).errore, undefined);
    await pagina.click('#btnLeggi');
    await pagina.locator('#sheetEsito').waitFor();
    assert.equal(await testoDi(pagina, '#esitoTitolo'), 'Read again?');
    assert.equal(
      await testoDi(pagina, '#esitoTesto'),
      'This will drop your changes to Set Lists L1, L3, because they are differences from an instrument that may not be that one any more.',
    );
    await pagina.locator('#esitoPiede').getByRole('button', { name: 'Cancel', exact: true }).click();
    assert.equal(p.di('leggi').length, 0);

    // With a Program changed too, quitting asks, and names the lists the library keeps.
    const r = righe.find((x) => x.slot > 0 && !x.vuoto);
    assert.equal((await ponte2.chiama('rinomina', { slot: r.slot, nome: 'Quit Test' })).errore, undefined);
    await ponte2.prova('/prova/esci', {});
    await pagina.locator('#sheetEsito').waitFor();
    assert.equal(await testoDi(pagina, '#esitoTitolo'), 'Quit without writing?');
    assert.equal(
      await testoDi(pagina, '#esitoTesto'),
      "1 change to the Tessaril's programs has not been written and will be lost. " +
        'Your changes to Set Lists L1, L3 are not written either; they stay in this library.',
    );
    await pagina.locator('#esitoPiede').getByRole('button', { name: 'Quit', exact: true }).click();
    await finche(async () => (await ponte2.prova('/prova/uscite')).length === 1, 'the end of the program');
    assert.deepEqual(p.guasti, []);
  } finally {
    if (!primoChiuso) await primo.chiudi({ tieni: true });
    await ponte2?.chiudi();
    await rm(primo.casa, { recursive: true, force: true });
  }
});
