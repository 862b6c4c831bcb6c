// What keeps one gesture from doing its work twice or half: one order at a time while the instrument or
// the library is busy, a renaming that ends with the row it was typed in, a drag that only the button
// that started it can drop, and answers that reach only the page that asked.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { apriPagina, avviaBrowser, avviaPonte, finche } from './banco.mjs';
import { conGesti, righeDi, testoDi } from './gesti.mjs';
import { avviaSimulatore, nomeDi } from './simulatore.mjs';

// Two folders of the folder pane, as the back end would list them; the command table has no folder
// commands yet, so the test answers them. Their keys are running numbers from 1000, as for files whose
// names carry no slot.
function cartelleFinte(letti) {
  const programmi = letti.filter((r) => !r.vuoto && r.nome && r.slot > 0);
  const cartella = (percorso, quanti) => ({
    cartella: percorso,
    righe: programmi.slice(0, quanti).map((r, i) => ({ ...r, slot: 1000 + i, stato: null })),
    cartelle: [],
    su: null,
    briciole: [percorso.split('/').at(-1)],
    saltati: 0,
    rinominati: [],
  });
  return { '/finta/Grande': cartella('/finta/Grande', 12), '/finta/Piccola': cartella('/finta/Piccola', 3) };
}

describe('one order at a time, renaming and dragging', () => {
  let sim;
  let ponte;
  let browser;
  let p;
  let g;
  let letti;
  let cartelle = {};

  before(async () => {
    sim = await avviaSimulatore({ seed: 5 });
    ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: sim.porte });
    browser = await avviaBrowser();
    p = await apriPagina(browser.contesto, ponte, {
      orologio: true,
      finte: {
        apri_cartella: ({ percorso }) =>
          cartelle[percorso] ? { valore: cartelle[percorso] } : { errore: `${percorso} is not a folder` },
      },
    });
    g = conGesti(p);
    letti = (await g.primaLettura()).righe;
    cartelle = cartelleFinte(letti);
  });

  after(async () => {
    await browser?.chiudi();
    await ponte?.chiudi();
    await sim?.chiudi();
  });

  // Every call the page made before this one has reached the test by the time it is answered: they go
  // over one connection, in order.
  const finora = () => p.pagina.evaluate(() => window.TESSARIL.invoke('liste_quante', {}));
  const conNome = (da) => letti.find((r) => r.slot >= da && !r.vuoto && r.nome).slot;

  test('a double click on Read reads once', async () => {
    const { pagina } = p;
    const letture = p.di('leggi').length;
    const domande = p.di('programma_corrente').length;
    // The read asks where the instrument is before anything else: held there, the second click comes
    // while the first read is waiting for its first answer.
    const lascia = p.trattieni('programma_corrente');
    await pagina.dblclick('#btnLeggi');
    await finche(() => p.di('programma_corrente').length > domande, 'the read to ask where the instrument is');
    lascia();
    const lettura = await p.risposta('leggi', letture + 1);
    assert.equal(lettura.esito.errore, undefined, lettura.esito.errore);
    await g.aspetta(() => document.getElementById('leggiLab').textContent === 'Read');
    await g.aspetta(() => document.querySelectorAll('#listaMag .row').length === 500);
    await g.letturaFinita();
    await finora();
    assert.equal(p.di('leggi').length, letture + 1);
    assert.equal(p.di('programma_corrente').length, domande + 1);
    assert.deepEqual(p.guasti, []);
  });

  test('a second Enter while the first one is answered sends nothing more', async () => {
    const { pagina } = p;
    const casi = [
      {
        comando: 'sposta',
        slot: conNome(30),
        async apri(slot) {
          await g.clicca(slot);
          await pagina.keyboard.press('Control+m');
          await pagina.locator('#sheetSposta').waitFor();
          await p.tempo(30);
          await pagina.keyboard.type('29');
        },
        args: (slot) => ({ da: slot, a: 29, inserisci: false }),
      },
      {
        comando: 'rinomina',
        slot: conNome(60),
        async apri(slot) {
          await g.rinominaConDoppioClic(slot, letti[slot].nome);
          await pagina.keyboard.press('Control+a');
          await pagina.keyboard.type('Only Once');
        },
        args: (slot) => ({ slot, nome: 'Only Once' }),
      },
    ];
    for (const caso of casi) {
      const prima = p.di(caso.comando).length;
      await caso.apri(caso.slot);
      const lascia = p.trattieni(caso.comando);
      await pagina.keyboard.press('Enter');
      await pagina.keyboard.press('Enter');
      lascia();
      const risposta = await p.risposta(caso.comando, prima + 1);
      assert.deepEqual(risposta.args, caso.args(caso.slot), caso.comando);
      assert.equal(risposta.esito.errore, undefined, risposta.esito.errore);
      await finora();
      assert.equal(p.di(caso.comando).length, prima + 1, caso.comando);
      await g.aspetta(
        (s) => document.querySelector(`#listaMag .row[data-slot="${s}"]`).classList.contains('pend'),
        caso.slot,
      );
    }
    assert.equal(await pagina.isVisible('#sheetSposta'), false);
    assert.deepEqual(p.guasti, []);
  });

  test('while a write runs, Undo from the keys and from the menu changes nothing', async () => {
    const { pagina } = p;
    const rinominato = conNome(60);
    await g.aspettaMenu(`Undo — rename ${String(rinominato).padStart(3, '0')} ${letti[rinominato].nome}`);
    const preparazioni = p.di('prepara_sync').length;
    await pagina.click('#btnSync');
    const prep = (await p.risposta('prepara_sync', preparazioni + 1)).esito.valore;
    await pagina.locator('#sheetSync').waitFor();
    // Held on its way to the back end, the write stays under way for as long as the test needs.
    const lascia = p.trattieni('sincronizza');
    await pagina.click('#syncVai');
    await finche(() => p.di('sincronizza').length === 1, 'the write to be asked');
    await pagina.locator('#lavoro').waitFor();

    await ponte.prova('/prova/menu/undo', null);
    await g.aspetta(() => document.getElementById('piedeDx').textContent === 'Wait for the write to finish');
    await pagina.keyboard.press('Control+z');
    await finora();
    assert.equal(p.di('annulla').length, 0);

    lascia();
    const scrittura = await p.risposta('sincronizza');
    assert.equal(scrittura.esito.errore, undefined, scrittura.esito.errore);
    assert.equal(scrittura.esito.valore.scritte + scrittura.esito.valore.gia_identiche, prep.da_scrivere);
    await pagina.locator('#sheetEsito').waitFor();
    await pagina.locator('#sheetEsito').getByRole('button', { name: 'OK', exact: true }).click();
    assert.equal(nomeDi(await sim.slot(rinominato)), 'Only Once');
    await g.aspetta(() => document.querySelectorAll('#listaMag .row.pend').length === 0);
    assert.equal(p.di('annulla').length, 0);
    assert.deepEqual(p.guasti, []);
  });

  test('a redraw that rebuilds the row being renamed ends the renaming, blur or no blur', async () => {
    const { pagina } = p;
    const slot = letti.find((r) => r.slot > 100 && !r.vuoto && r.nome && r.tags.length).slot;
    const tag = letti[slot].tags[0];
    const rinomine = p.di('rinomina').length;
    await g.rinominaConDoppioClic(slot, letti[slot].nome);
    await pagina.keyboard.type(' lost');
    // WebKit, the window's engine, tells a field taken out of the page nothing; Chromium sends it a
    // blur. Held back here, the page sees what it sees in the window.
    await pagina.evaluate(() => {
      window.__senzaBlur = (e) => e.target.classList?.contains('rinomina') && e.stopImmediatePropagation();
      window.addEventListener('blur', window.__senzaBlur, true);
    });
    // A tag filter on and off redraws the list; the page's own buttons leave the focus in the field.
    const filtro = pagina.locator(`#filtriMag button[data-tag="${tag}"]`);
    await filtro.click();
    await filtro.click();
    await pagina.evaluate(() => window.removeEventListener('blur', window.__senzaBlur, true));
    assert.equal(await g.riga(slot).locator('input').count(), 0);
    assert.equal((await righeDi(pagina)).find((r) => r.slot === slot).nome, letti[slot].nome);

    // The row can be renamed again.
    await g.rinominaConDoppioClic(slot, letti[slot].nome);
    await pagina.keyboard.press('Escape');
    assert.equal(await g.riga(slot).locator('input').count(), 0);
    await finora();
    assert.equal(p.di('rinomina').length, rinomine);
    assert.deepEqual(p.guasti, []);
  });

  test('only the release of the button that started a drag drops it', async () => {
    const { pagina } = p;
    const spostamenti = () => p.di('sposta').length + p.di('sposta_molti').length;

    // The middle button pressed and let go during the drag does not drop it; the left button does.
    const prima = spostamenti();
    await g.trascina(150, 154, 0.5, {
      durante: async () => {
        await pagina.mouse.down({ button: 'middle' });
        await pagina.mouse.up({ button: 'middle' });
        await finora();
        assert.equal(spostamenti(), prima);
        assert.notEqual(await g.fantasma(), null);
        assert.deepEqual(await g.sostituite(), [154]);
      },
    });
    assert.deepEqual((await p.risposta('sposta_molti', p.di('sposta_molti').length)).args, { da: [150], a: 154 });
    assert.equal(spostamenti(), prima + 1);
    await g.aspetta(() => document.querySelector('#listaMag .row[data-slot="154"]').classList.contains('pend'));

    // Let go outside the window, where no release reaches the page: the next move, with the button up,
    // ends the drag without a drop, and the next release drops nothing.
    await g.trascina(160, 164, 0.5, {
      durante: async () => {
        const box = await g.riga(164).boundingBox();
        await pagina.evaluate(
          ([x, y]) => window.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, buttons: 0 })),
          [box.x + box.width / 2, box.y + box.height / 2],
        );
        assert.equal(await g.fantasma(), null);
        assert.deepEqual(await g.sostituite(), []);
      },
    });
    await finora();
    assert.equal(spostamenti(), prima + 1);
    assert.deepEqual(p.guasti, []);
  });

  test('the list stops scrolling by itself when the window loses the focus', async () => {
    const { pagina } = p;
    const spostamenti = p.di('sposta').length + p.di('sposta_molti').length;
    await g.trascina(220, 220, 0.5, {
      durante: async () => {
        const lista = await pagina.locator('#listaMag').boundingBox();
        const inizio = await pagina.$eval('#listaMag', (l) => l.scrollTop);
        await pagina.mouse.move(lista.x + 80, lista.y + lista.height - 16, { steps: 6 });
        await p.tempo(160);
        const dopo = await pagina.$eval('#listaMag', (l) => l.scrollTop);
        assert.equal(dopo - inizio, 50);
        // Another window comes to the front.
        await pagina.evaluate(() => window.dispatchEvent(new Event('blur')));
        await p.tempo(160);
        assert.equal(await pagina.$eval('#listaMag', (l) => l.scrollTop), dopo);
        const piede = await pagina.locator('#piede').boundingBox();
        await pagina.mouse.move(piede.x + 10, piede.y + piede.height / 2, { steps: 3 });
      },
    });
    await finora();
    assert.equal(p.di('sposta').length + p.di('sposta_molti').length, spostamenti);
    assert.deepEqual(p.guasti, []);
  });

  test('rows of a folder no longer shown are forgotten', async () => {
    const { pagina } = p;
    const apri = async (percorso, quante) => {
      await ponte.prova('/prova/scelta', percorso);
      await pagina.click('#btnCartella');
      await g.aspetta((n) => document.querySelectorAll('#listaLoc .row').length === n, quante);
    };
    await apri('/finta/Grande', 12);
    await apri('/finta/Piccola', 3);
    // The table's own cache of built rows, by key: the module the page loaded, imported again.
    const chiavi = await pagina.evaluate(async () => [...(await import('/moduli/tabella.js')).righeFatte.loc.keys()].sort());
    assert.deepEqual(chiavi, [1000, 1001, 1002]);
    assert.deepEqual(
      await pagina.$$eval('#listaLoc .row .c-nome', (cs) => cs.map((c) => c.textContent)),
      cartelle['/finta/Piccola'].righe.map((r) => r.nome),
    );
    assert.equal(await testoDi(pagina, '#cntLoc'), 'Piccola · 3 Programs');
    assert.deepEqual(p.guasti, []);
  });
});

describe('a page loaded again', () => {
  let ponte;
  let browser;
  before(async () => {
    ponte = await avviaPonte();
    browser = await avviaBrowser();
  });
  after(async () => {
    await browser?.chiudi();
    await ponte?.chiudi();
  });

  test('takes no answer meant for the page before it', async () => {
    // The window's message handler, as the shell gives it: what the page posts is kept here, and the
    // test delivers answers through __TESSARIL_PONTE__.ricevi, as the window does, to whichever page is
    // loaded now.
    const p = await apriPagina(browser.contesto, ponte, {
      prima: () => {
        window.__posta = [];
        window.webkit = { messageHandlers: { tessaril: { postMessage: (t) => window.__posta.push(JSON.parse(t)) } } };
      },
    });
    const { pagina } = p;
    const primaChiamata = async () => {
      await pagina.waitForFunction(() => window.__posta.length > 0);
      return pagina.evaluate(() => window.__posta[0]);
    };
    const ricevi = (m) => pagina.evaluate((testo) => window.__TESSARIL_PONTE__.ricevi(testo), JSON.stringify(m));
    const limiti = (await ponte.chiama('limiti')).valore;

    // The page asks for its constants first; its web process goes before the answer comes.
    const vecchia = await primaChiamata();
    assert.equal(vecchia.nome, 'limiti');
    await pagina.reload({ waitUntil: 'load' });
    const nuova = await primaChiamata();
    assert.equal(nuova.nome, 'limiti');

    await ricevi({ t: 'risposta', id: vecchia.id, ok: true, valore: { ...limiti, versione: '0.0.1' } });
    await ricevi({ t: 'risposta', id: nuova.id, ok: true, valore: limiti });
    await pagina.waitForFunction(() => document.getElementById('libreria').textContent !== '');
    assert.equal(await testoDi(pagina, '#libreria'), `v${limiti.versione}`);
    assert.deepEqual(p.guasti, []);
    await pagina.close();
  });
});
