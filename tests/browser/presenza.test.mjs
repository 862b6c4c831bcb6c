// Which firmware the instrument runs decides what the page shows: Programs only from the minimum
// version on; an older or silent instrument, or one that cannot be asked, gets the advice instead, with
// the version question retried on the page clock and "Ask again" once the page has given up. A Read the
// user asks for is the connection's read: no automatic read follows it.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { apriPagina, avviaBrowser, avviaPonte } from './banco.mjs';
import { conGesti, testoDi } from './gesti.mjs';
import { avviaSimulatore, SLOT } from './simulatore.mjs';

const CODA = 'The Programs stay hidden until it is on 1.2.0 or later. The firmware update still works, and it takes a full backup first.';
const spazi = (s) => s.replace(/\s+/g, ' ').trim();

describe('firmware and the instrument pane', () => {
  let sim;
  let ponte;
  let browser;

  before(async () => {
    sim = await avviaSimulatore();
    ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: sim.porte });
    browser = await avviaBrowser();
  });

  after(async () => {
    await browser?.chiudi();
    await ponte?.chiudi();
    await sim?.chiudi();
  });

  const casi = [
    {
      nome: 'a firmware older than the minimum',
      risposta: '1.1.9',
      testo: `This Tessaril is running firmware 1.1.9, and 1.2.0 is the oldest one this app works with. ${CODA}`,
      conta: 'firmware 1.1.9 — 1.2.0 is the minimum',
      leggi: 'This Tessaril is on firmware 1.1.9; 1.2.0 is the minimum. Update it from Instrument → Firmware Update…',
    },
    {
      nome: 'an instrument that does not answer the version question',
      risposta: { valore: null },
      testo: `It does not answer the firmware version request, so it is older than 1.2.0. ${CODA}`,
      conta: null,
      leggi: 'Firmware version unknown. Update it from Instrument → Firmware Update…',
    },
  ];
  for (const caso of casi) {
    test(`${caso.nome}: no Programs, the advice and the update button`, async () => {
      const p = await apriPagina(browser.contesto, ponte, { orologio: true, firmware: caso.risposta });
      const { pagina } = p;
      const g = conGesti(p);
      await p.risposta('firmware_chiedi_versione');
      await g.aspetta(() => document.getElementById('vuotaTitolo').textContent === 'Tessaril connected');
      await g.aspetta(() => !document.getElementById('testoLettura').textContent.startsWith('Checking'));
      assert.equal(spazi(await testoDi(pagina, '#testoLettura')), caso.testo);
      if (caso.conta) assert.equal(await testoDi(pagina, '#cntMag'), caso.conta);
      assert.equal(await pagina.isVisible('#btnVuotoFw'), true);
      assert.equal(await pagina.isVisible('#btnVuotoRiprova'), false);
      assert.equal(await pagina.isDisabled('#btnLeggi'), true);
      assert.equal(await pagina.getAttribute('#btnLeggi', 'title'), caso.leggi);
      assert.equal(await pagina.isDisabled('#btnSync'), true);
      assert.equal(
        await pagina.getAttribute('#btnSync', 'title'),
        'Writing needs firmware 1.2.0 or later. The firmware update works anyway, and it takes a full backup first.',
      );
      await p.giro();
      assert.equal(p.di('leggi').length, 0);
      assert.equal(p.di('firmware_chiedi_versione').length, 1);
      assert.equal(await pagina.locator('#listaMag .row').count(), 0);
      assert.deepEqual(p.guasti, []);
      await pagina.close();
    });
  }

  test('a failing version question is asked four times, 5 s apart, then "Ask again" asks at once', async () => {
    const p = await apriPagina(browser.contesto, ponte, {
      orologio: true,
      firmware: { errore: 'the tool stopped' },
      // Notes the page's clock whenever a version question is put into a message.
      prima: () => {
        const scrivi = JSON.stringify;
        window.__domande = [];
        JSON.stringify = function (valore, ...resto) {
          if (valore?.t === 'chiamata' && valore.nome === 'firmware_chiedi_versione') window.__domande.push(Date.now());
          return scrivi.call(this, valore, ...resto);
        };
      },
    });
    const { pagina } = p;
    const g = conGesti(p);
    await p.risposta('firmware_chiedi_versione');
    // The poll comes every 3 s; a question is due 5 s after the one before, and the fourth failure is
    // the last. The page's clock at each question is noted as the page sends it.
    for (let i = 0; i < 8 && p.di('firmware_chiedi_versione').length < 4; i++) {
      await p.giro();
    }
    await p.risposta('firmware_chiedi_versione', 4);
    await g.aspetta(() => !document.getElementById('btnVuotoRiprova').hidden);
    for (let i = 0; i < 2; i++) {
      await p.giro();
    }
    const quando = await pagina.evaluate(() => window.__domande);
    assert.equal(quando.length, 4);
    for (let i = 1; i < 4; i++) {
      const passo = quando[i] - quando[i - 1];
      assert.ok(passo >= 5000 && passo < 12000, `question ${i + 1} came ${passo} ms after the one before`);
    }
    assert.equal(await testoDi(pagina, '#piedeDx'), 'I could not ask the firmware version: the tool stopped');
    assert.equal(await testoDi(pagina, '#vuotaTitolo'), 'Tessaril connected');
    assert.equal(
      spazi(await testoDi(pagina, '#testoLettura')),
      `I could not ask this Tessaril which firmware it is running: the tool stopped ${CODA}`,
    );
    assert.equal(await pagina.isVisible('#btnVuotoFw'), false);
    assert.equal(await pagina.isDisabled('#btnLeggi'), true);

    // Asked again, the instrument answers: the Programs are read and shown.
    p.rispondiFirmware('1.2.0');
    await pagina.click('#btnVuotoRiprova');
    await p.risposta('firmware_chiedi_versione', 5);
    assert.equal(p.di('firmware_chiedi_versione').length, 5);
    const lettura = await p.risposta('leggi');
    assert.equal(lettura.esito.errore, undefined);
    await g.aspetta(() => document.querySelectorAll('#listaMag .row').length === 500);
    assert.equal(await pagina.isEnabled('#btnLeggi'), true);
    assert.deepEqual(p.guasti, []);
    await pagina.close();
  });

  test('with a change pending at start, Read and "Read anyway" read the instrument once, and no poll reads again', async () => {
    const prima = await apriPagina(browser.contesto, ponte);
    await conGesti(prima).primaLettura();
    // A Set List changed here is kept in the library until it is written.
    assert.equal((await ponte.chiama('lista_nome', { numero: 2, nome: 'Pending' })).errore, undefined);
    await prima.pagina.close();

    // A new start: the change pending keeps the automatic read from happening.
    const p = await apriPagina(browser.contesto, ponte, { orologio: true });
    const { pagina } = p;
    const g = conGesti(p);
    await p.risposta('cerca');
    await p.quiete();
    await p.giro();
    assert.equal(p.di('leggi').length, 0);

    await sim.comando('reset-counts');
    await pagina.click('#btnLeggi');
    await g.aspetta(() => document.getElementById('esitoTitolo').textContent === 'Read again?');
    await pagina.locator('#esitoPiede').getByRole('button', { name: 'Read anyway', exact: true }).click();
    await g.primaLettura();
    for (let i = 0; i < 3; i++) await p.giro();
    assert.equal(p.di('leggi').length, 1);
    const c = await sim.conteggi();
    assert.equal(c.load, SLOT, JSON.stringify(c));
    assert.equal(await pagina.locator('#listaMag .row').count(), SLOT);
    assert.deepEqual(p.guasti, []);
    await pagina.close();
  });
});
