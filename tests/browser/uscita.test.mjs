// Quitting with changes to the programs not written: the page asks in its own sheet, Cancel keeps the
// program and Quit ends it; with nothing pending the program ends without a question.

import assert from 'node:assert/strict';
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
