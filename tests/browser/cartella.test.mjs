// The folder pane with a real instrument read: the working folder at start, browsing into a sub-folder
// and back, files dropped from the desktop, Programs dragged out of the instrument pane (which exports
// nothing) and exported from the menu, and the sound packs published by a loopback HTTPS server with a certificate made here.

import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { apriPagina, avviaBrowser, avviaPonte, finche } from './banco.mjs';
import { sha256 } from './catalogo.mjs';
import { ospiteHttps } from './certificato.mjs';
import { conGesti, testoDi } from './gesti.mjs';
import { avviaSimulatore, nomeDi, tre } from './simulatore.mjs';

// The pack catalogue at /packs.json and the pack files it names under /pack/.
async function avviaPacchi(cartella) {
  let catalogo = { formato: 1, pacchi: [] };
  const file = new Map();
  const ospite = await ospiteHttps(cartella, (richiesta, risposta) => {
    const via = new URL(richiesta.url, 'https://127.0.0.1');
    const corpo = via.pathname === '/packs.json' ? Buffer.from(JSON.stringify(catalogo)) : file.get(via.pathname);
    risposta.writeHead(corpo ? 200 : 404, { 'content-length': corpo ? corpo.length : 0 });
    risposta.end(corpo);
  });
  const url = ospite.url;
  return {
    ca: ospite.ca,
    indirizzo: `${url}/packs.json`,
    // Publishes `bytes` and answers the entry that describes them; `altro` overrides any field.
    pubblica(id, nome, bytes, altro = {}) {
      file.set(`/pack/${id}.bin`, bytes);
      return {
        id,
        nome,
        versione: '1.0',
        file: `${id}.bin`,
        url: `${url}/pack/${id}.bin`,
        sha256: sha256(bytes),
        byte: bytes.length,
        quanti: bytes.length / 1276,
        note: '',
        ...altro,
      };
    },
    elenca(voci) {
      catalogo = { formato: 1, pacchi: voci };
    },
    chiudi: ospite.chiudi,
  };
}

describe('the folder pane', () => {
  let sim;
  let pacchi;
  let ponte;
  let browser;
  let p;
  let g;
  let cartelle;
  let memoria;
  let radice;

  before(async () => {
    cartelle = await mkdtemp(join(tmpdir(), 'tessaril-cartella-'));
    sim = await avviaSimulatore();
    memoria = await sim.memoria();
    pacchi = await avviaPacchi(cartelle);
    ponte = await avviaPonte({
      TESSARIL_PORTE_FINTE: sim.porte,
      TESSARIL_CATALOGO_PACK: pacchi.indirizzo,
      TESSARIL_CA_FILE: pacchi.ca,
    });
    radice = join(ponte.casa, 'programmi');
    // Two Programs two levels down, and one more beside their folder.
    await mkdir(join(radice, 'Live', 'Set B'), { recursive: true });
    await writeFile(join(radice, 'Live', `${tre(7)}_Organ.tessaril`), memoria[7]);
    await writeFile(join(radice, 'Live', 'Set B', `${tre(1)}_Bass.tessaril`), memoria[1]);
    await writeFile(join(radice, 'Live', 'Set B', `${tre(2)}_Keys.tessaril`), memoria[2]);
    browser = await avviaBrowser();
    p = await apriPagina(browser.contesto, ponte, { orologio: true });
    g = conGesti(p);
    await p.risposta('leggi');
    await g.letturaFinita();
  });

  after(async () => {
    await browser?.chiudi();
    await ponte?.chiudi();
    await pacchi?.chiudi();
    await sim?.chiudi();
    if (cartelle) await rm(cartelle, { recursive: true, force: true });
  });

  const righeLoc = () => p.pagina.$$eval('#listaLoc .row', (rs) => rs.map((r) => r.textContent));
  const cartelleLoc = () =>
    p.pagina.$$eval('#listaLoc .riga-cartella', (rs) => rs.map((r) => r.querySelector('.cartella-nome').textContent));
  const premiCartella = (nome) =>
    p.pagina.locator('#listaLoc .riga-cartella .cartella-nome', { hasText: nome }).first().click();
  const conto = (testo) => g.aspetta((t) => document.getElementById('cntLoc').textContent === t, testo);

  test('the working folder is shown at start, and browsing goes down and back up', async () => {
    const { pagina } = p;
    await g.aspetta(() => document.querySelectorAll('#listaLoc .riga-cartella').length > 0);
    assert.equal(await pagina.getAttribute('#cntLoc', 'title'), radice);
    assert.deepEqual((await cartelleLoc()).sort(), ['Exports', 'Imports', 'Live', 'Packs']);

    await premiCartella('Live');
    await g.aspetta(() => document.querySelectorAll('#listaLoc .row').length === 1);
    assert.deepEqual(await cartelleLoc(), ['⬑ programmi', 'Set B']);
    assert.match(await testoDi(pagina, '#cntLoc'), /Live · 1 Programs$/);

    await premiCartella('Set B');
    await conto('programmi › Live › Set B · 2 Programs');
    assert.equal(await pagina.getAttribute('#cntLoc', 'title'), join(radice, 'Live', 'Set B'));
    assert.deepEqual(await cartelleLoc(), ['⬑ Live']);
    // The file names take over the names inside the sounds, and the page says so.
    const nomi = await righeLoc();
    assert.ok(nomi.some((t) => t.includes('Bass')), nomi.join(' | '));
    assert.ok(nomi.some((t) => t.includes('Keys')), nomi.join(' | '));
    assert.match(await testoDi(pagina, '#piedeDx'), /^2 file names take over the name inside the sound/);

    await premiCartella('⬑ Live');
    await conto('programmi › Live · 1 Programs');
    assert.deepEqual(p.guasti, []);
  });

  test('the second press of a double press on a folder row or on the way up does nothing', async () => {
    const { pagina } = p;
    const apri = async (nome) => {
      const aperte = p.di('apri_cartella').length;
      await premiCartella(nome);
      await p.risposta('apri_cartella', aperte + 1);
      await p.quiete();
    };
    // The folder opens on the first press and the pane redraws: its way up lies under the pointer when
    // the second press comes.
    const doppia = async (nome) => {
      const box = await pagina.locator('#listaLoc .riga-cartella', { hasText: nome }).first().boundingBox();
      const punto = [box.x + box.width / 2, box.y + box.height / 2];
      const aperte = p.di('apri_cartella').length;
      await pagina.mouse.click(...punto);
      await p.risposta('apri_cartella', aperte + 1);
      await p.quiete();
      const sotto = await pagina.evaluate(([x, y]) => !!document.elementFromPoint(x, y).closest('.riga-cartella.su'), punto);
      assert.equal(sotto, true, nome);
      await pagina.mouse.down({ clickCount: 2 });
      await pagina.mouse.up({ clickCount: 2 });
      await p.quiete();
      assert.equal(p.di('apri_cartella').length, aperte + 1, nome);
    };
    await apri('⬑ programmi');
    await doppia('Exports');
    await conto('programmi › Exports · 0 Programs');
    await apri('⬑ programmi');
    await apri('Live');
    await apri('Set B');
    await doppia('⬑ Live');
    await conto('programmi › Live · 1 Programs');
    assert.deepEqual(p.guasti, []);
  });

  test('files dropped from the desktop are copied into Imports and listed beside the folder shown; other files are skipped', async () => {
    const { pagina } = p;
    const scrivania = join(cartelle, 'scrivania');
    await mkdir(scrivania);
    // Named as the sounds inside them are, so no file name takes over.
    const percorsi = [
      join(scrivania, `${tre(10)}_${nomeDi(memoria[10]).trim()}.tessaril`),
      join(scrivania, `${tre(11)}_${nomeDi(memoria[11]).trim()}.tessaril`),
      join(scrivania, 'notes.txt'),
    ];
    await writeFile(percorsi[0], memoria[10]);
    await writeFile(percorsi[1], memoria[11]);
    await writeFile(percorsi[2], 'not a sound');
    // The count on the Imports row.
    const imports = () =>
      p.pagina.$$eval('#listaLoc .riga-cartella', (rs) =>
        rs
          .filter((r) => r.querySelector('.cartella-nome').textContent === 'Imports')
          .map((r) => r.querySelector('.cartella-n').textContent),
      );
    await premiCartella('⬑ programmi');
    await conto('programmi · 0 Programs');
    assert.deepEqual(await imports(), ['0 Programs']);

    await ponte.prova('/prova/drop', { paths: [percorsi[0]] });
    await conto('1 files');
    // The sub-folder rows of the folder shown stay, counted again: Imports holds the copy now.
    assert.deepEqual(await imports(), ['1 Program']);

    await ponte.prova('/prova/drop', { paths: percorsi.slice(1) });
    // They join the Program dropped before.
    await conto('2 files · 1 skipped');
    assert.equal(
      await testoDi(pagina, '#piedeDx'),
      '1 copied into Imports and listed on the right — drag them onto the Tessaril where you want them',
    );
    assert.equal(await pagina.locator('#piedeDx b').textContent(), 'Imports');
    assert.equal((await righeLoc()).length, 2);
    assert.deepEqual(await cartelleLoc(), ['Exports', 'Imports', 'Live', 'Packs']);
    assert.deepEqual(await imports(), ['2 Programs']);
    const copiati = (await readdir(join(radice, 'Imports'), { recursive: true })).filter((f) => f.endsWith('.tessaril'));
    assert.equal(copiati.length, 2);
    // Nothing happens to the originals.
    assert.deepEqual(await readFile(percorsi[0]), memoria[10]);
    assert.deepEqual(p.guasti, []);
  });

  test('Programs dragged from the instrument and let go over the folder pane do nothing', async () => {
    const { pagina } = p;
    const pieni = memoria.map((r, n) => n).filter((n) => n >= 100 && nomeDi(memoria[n]).trim() !== '');
    // Whatever the programs folder holds, Exports included.
    const tutti = async () => (await readdir(radice, { recursive: true })).sort();
    const prima = await tutti();
    const cartellaPrima = await pagina.getAttribute('#cntLoc', 'title');
    const righePrima = await righeLoc();
    // One row, then two selected rows dragged as a group, let go over the middle of the pane.
    await g.inVista(pieni[0], pieni[1]);
    await g.clicca(pieni[0]);
    await g.clicca(pieni[1], { modifiers: ['Control'] });
    for (const slot of [pieni[2], pieni[0]]) {
      await g.inVista(slot);
      const box = await g.etichetta(slot).boundingBox();
      const meta = await pagina.locator('#paneLoc').boundingBox();
      await pagina.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await pagina.mouse.down();
      await pagina.mouse.move(meta.x + meta.width / 2, meta.y + meta.height / 2, { steps: 6 });
      // The drag is under way, and nothing marks the pane as a place to drop.
      assert.notEqual(await g.fantasma(), null);
      assert.equal(await pagina.evaluate(() => document.querySelectorAll('.bersaglio').length), 0);
      await pagina.mouse.up();
      await p.quiete();
    }
    assert.equal(p.di('esporta').length, 0);
    assert.equal(await pagina.locator('#sheetEsito').isHidden(), true);
    assert.deepEqual(await tutti(), prima);
    assert.equal(await pagina.getAttribute('#cntLoc', 'title'), cartellaPrima);
    assert.deepEqual(await righeLoc(), righePrima);
    assert.deepEqual(p.guasti, []);
  });

  test('the menu exports every Program to the folder chosen and says how many empty slots it skipped', async () => {
    const { pagina } = p;
    const dove = join(cartelle, 'fuori');
    await ponte.prova('/prova/scelta', dove);
    await ponte.prova('/prova/menu/esporta', null);
    await g.aspetta(() => document.getElementById('esitoTitolo').textContent === 'Exported' && !document.getElementById('sheetEsito').hidden);
    const pieni = memoria.filter((r) => nomeDi(r).trim() !== '').length;
    const [cartella] = await readdir(dove);
    const scritto = join(dove, cartella);
    assert.equal(
      await testoDi(pagina, '#esitoTesto'),
      `${pieni} Programs written to\n${scritto}\n\n${500 - pieni} empty slots were skipped: they hold no sound.`,
    );
    assert.equal((await readdir(scritto)).length, pieni);
    const chiesta = (await ponte.prova('/prova/scelta')).at(-1);
    assert.equal(chiesta.title, 'Where to put the exported Programs');
    assert.equal(chiesta.defaultPath, join(radice, 'Exports'));
    await pagina.click('#esitoPiede .chiude');

    assert.deepEqual(p.guasti, []);
  });

  test('after an export, a folder written that cannot be shown leaves the pane and the footer as they were', async () => {
    const { pagina } = p;
    const dove = join(cartelle, 'sparita');
    const mostrata = await pagina.getAttribute('#cntLoc', 'title');
    const contoPrima = await testoDi(pagina, '#cntLoc');
    const righePrima = await righeLoc();
    const piedePrima = await testoDi(pagina, '#piedeDx');
    const aperte = p.di('apri_cartella').length;
    const esportate = p.di('esporta').length;
    // The folder is written, then gone before the page shows it.
    const lascia = p.trattieniRisposte('esporta');
    await ponte.prova('/prova/scelta', dove);
    await ponte.prova('/prova/menu/esporta', null);
    const { esito } = await p.risposta('esporta', esportate + 1);
    assert.equal(esito.errore, undefined, esito.errore);
    await rm(esito.valore.cartella, { recursive: true });
    lascia();

    await g.aspetta(() => document.getElementById('esitoTitolo').textContent === 'Exported' && !document.getElementById('sheetEsito').hidden);
    assert.ok((await p.risposta('apri_cartella', aperte + 1)).esito.errore);
    assert.match(await testoDi(pagina, '#esitoTesto'), / Programs written to\n/);
    assert.equal(await pagina.getAttribute('#cntLoc', 'title'), mostrata);
    assert.equal(await testoDi(pagina, '#cntLoc'), contoPrima);
    assert.deepEqual(await righeLoc(), righePrima);
    assert.equal(await testoDi(pagina, '#piedeDx'), piedePrima);
    assert.notEqual(await testoDi(pagina, '#vuotaLocTitolo'), 'That folder cannot be read');
    await pagina.click('#esitoPiede .chiude');
    assert.deepEqual(p.guasti, []);
  });

  test('the packs: the dot tells of new ones, the sheet lists them, and a download lands in Packs', async () => {
    const { pagina } = p;
    const record = (n) => memoria.filter((r) => nomeDi(r).trim() !== '').slice(0, n);
    const buono = pacchi.pubblica('vetro', 'Glass Keys', Buffer.concat(record(3)), { note: 'Bright and cold.' });
    // Published with a fingerprint that is not its own, and for a firmware newer than the instrument's.
    const guasto = {
      ...pacchi.pubblica('ferro', 'Iron Pads', Buffer.concat(record(2)), {
        fw_minimo: '9.0.0',
        note: '<img id="canarino" src="x">Loud',
      }),
      sha256: '0'.repeat(64),
    };
    pacchi.elenca([buono, guasto]);

    // The quiet look at start, four seconds in.
    await p.tempo(4000);
    await g.aspetta(() => !document.getElementById('packPallino').hidden);
    assert.equal(await pagina.getAttribute('#btnPack', 'title'), '2 sound packs you do not have yet');

    await pagina.click('#btnPack');
    await g.aspetta(() => document.querySelectorAll('#packElenco .pack-voce').length === 2);
    assert.equal(
      await testoDi(pagina, '#packSotto'),
      'A pack lands in your Packs folder. It does not touch the Tessaril: drop it where you want it and write it with Sync.',
    );
    const voce = (nome) => pagina.locator('#packElenco .pack-voce', { hasText: nome });
    const kb = Math.round((3 * 1276) / 1024);
    assert.match(await voce('Glass Keys').textContent(), new RegExp(`^Glass Keys 1\\.03 Programs · ${kb} KBBright and cold\\.Download$`));
    assert.equal(
      await voce('Iron Pads').locator('.avviso').textContent(),
      'Needs firmware 9.0.0 or later — this Tessaril is running 1.2.0',
    );
    // A catalogue's notes are text, never markup.
    assert.match(await voce('Iron Pads').textContent(), /<img id="canarino" src="x">Loud/);
    assert.equal(await pagina.locator('#canarino').count(), 0);

    // A damaged download brings its button back and says why.
    await voce('Iron Pads').getByRole('button').click();
    await g.aspetta(() => /fingerprint does not match/.test(document.getElementById('piedeDx').textContent));
    assert.equal(await voce('Iron Pads').getByRole('button').textContent(), 'Download');
    assert.equal(await voce('Iron Pads').getByRole('button').isEnabled(), true);

    await voce('Glass Keys').getByRole('button').click();
    await g.aspetta(() => /^Glass Keys: 3 Programs are in your Packs folder/.test(document.getElementById('piedeDx').textContent));
    assert.equal(
      await testoDi(pagina, '#piedeDx'),
      'Glass Keys: 3 Programs are in your Packs folder. Nothing has reached the Tessaril — that happens on Sync.',
    );
    assert.equal(await pagina.getAttribute('#cntLoc', 'title'), join(radice, 'Packs', 'Glass Keys 1.0'));
    assert.equal((await righeLoc()).length, 3);
    // The list is read back, not assumed.
    await g.aspetta(() => /In your Packs folder/.test(document.getElementById('packElenco').textContent));
    assert.equal(await voce('Glass Keys').getByRole('button').count(), 0);
    assert.equal(await pagina.getAttribute('#btnPack', 'title'), '1 sound pack you do not have yet');
    assert.deepEqual(p.guasti, []);
  });

  test('after a pack download, a pack folder that cannot be shown leaves the pane as it was and the note says the pack', async () => {
    const { pagina } = p;
    const record = memoria.filter((r) => nomeDi(r).trim() !== '').slice(0, 2);
    pacchi.elenca([pacchi.pubblica('legno', 'Wood Keys', Buffer.concat(record))]);
    await pagina.click('#sheetPack .chiude');
    await pagina.click('#btnPack');
    const voce = pagina.locator('#packElenco .pack-voce', { hasText: 'Wood Keys' });
    await voce.getByRole('button').waitFor();
    const mostrata = await pagina.getAttribute('#cntLoc', 'title');
    const righePrima = await righeLoc();
    const aperte = p.di('apri_cartella').length;
    const scaricati = p.di('pacco_scarica').length;
    // The pack is unpacked, then gone before the page shows it.
    const lascia = p.trattieniRisposte('pacco_scarica');
    await voce.getByRole('button').click();
    const { esito } = await p.risposta('pacco_scarica', scaricati + 1);
    assert.equal(esito.errore, undefined, esito.errore);
    await rm(esito.valore.cartella, { recursive: true });
    lascia();

    await g.aspetta(() => /^Wood Keys: 2 Programs are in your Packs folder/.test(document.getElementById('piedeDx').textContent));
    assert.ok((await p.risposta('apri_cartella', aperte + 1)).esito.errore);
    assert.equal(await pagina.getAttribute('#cntLoc', 'title'), mostrata);
    assert.deepEqual(await righeLoc(), righePrima);
    assert.notEqual(await testoDi(pagina, '#vuotaLocTitolo'), 'That folder cannot be read');
    assert.deepEqual(p.guasti, []);
  });

  test('an unreachable pack list is said in the sheet, and the button claims nothing', async () => {
    const { pagina } = p;
    const server = pacchi;
    pacchi = null;
    await server.chiudi();
    await pagina.click('#sheetPack .chiude');
    await pagina.click('#btnPack');
    await g.aspetta(() => /could not be reached/.test(document.getElementById('packSotto').textContent));
    assert.equal(
      await testoDi(pagina, '#packSotto'),
      'The pack list could not be reached. It may be the network — nothing is wrong with your library.',
    );
    assert.equal(await pagina.locator('#packElenco > *').count(), 0);
    assert.equal(await pagina.getAttribute('#btnPack', 'title'), 'Sound packs');
    assert.equal(await pagina.isHidden('#packPallino'), true);
    assert.deepEqual(p.guasti, []);
  });
});

describe('the working folder at the first start, and the folder menu', () => {
  let ponte;
  let browser;
  let p;
  let g;

  before(async () => {
    ponte = await avviaPonte({}, { primaVolta: true });
    browser = await avviaBrowser();
    p = await apriPagina(browser.contesto, ponte, { orologio: true });
    g = conGesti(p);
  });

  after(async () => {
    await browser?.chiudi();
    await ponte?.chiudi();
  });

  test('the proposal is offered, a chosen folder only fills the field, and "Use this folder" makes it', async () => {
    const { pagina } = p;
    await g.aspetta(() => !document.getElementById('sheetCartella').hidden);
    const proposta = await pagina.inputValue('#cartellaVia');
    assert.ok(proposta.startsWith(ponte.casa), proposta);

    // "Choose…" opens where the proposal would go; a cancel leaves the field as it was.
    const prima = (await ponte.prova('/prova/scelta')).length;
    await pagina.click('#cartellaSfoglia');
    await finche(async () => (await ponte.prova('/prova/scelta')).length > prima, 'the chooser to be asked');
    assert.equal((await ponte.prova('/prova/scelta')).at(-1).defaultPath, proposta);
    assert.equal(await pagina.inputValue('#cartellaVia'), proposta);

    // An empty field does nothing.
    await pagina.fill('#cartellaVia', '   ');
    await pagina.click('#cartellaOk');
    assert.equal(await pagina.isVisible('#sheetCartella'), true);
    assert.equal(p.di('cartella_scegli').length, 0);

    const scelta = join(ponte.casa, 'Suoni miei');
    await ponte.prova('/prova/scelta', scelta);
    await pagina.click('#cartellaSfoglia');
    await g.aspetta((v) => document.getElementById('cartellaVia').value === v, scelta);
    assert.equal(p.di('cartella_scegli').length, 0);
    assert.equal((await ponte.prova('/prova/scelta')).at(-1).title, 'Where do your Programs live?');

    await pagina.click('#cartellaOk');
    await g.aspetta(() => document.getElementById('sheetCartella').hidden);
    await g.aspetta(() => document.querySelectorAll('#listaLoc .riga-cartella').length === 3);
    assert.equal(await pagina.getAttribute('#cntLoc', 'title'), scelta);
    assert.deepEqual((await readdir(scelta)).sort(), ['Exports', 'Imports', 'Packs']);
    assert.deepEqual(p.guasti, []);
  });

  test('a sub-folder is renamed in place from its menu, and the folder shown is shown in the file manager', async () => {
    const { pagina } = p;
    const radice = await pagina.getAttribute('#cntLoc', 'title');
    const riga = (nome) => pagina.locator('#listaLoc .riga-cartella', { hasText: nome });
    await riga('Imports').click({ button: 'right' });
    const voci = await pagina.$$eval('#ctx .ctx-testo', (vs) => vs.map((v) => v.textContent));
    assert.equal(voci.length, 2);
    assert.equal(voci[0], 'Rename…');
    assert.match(voci[1], /^Show in /);
    await pagina.locator('#ctx .ctx-voce', { hasText: 'Rename…' }).click();
    const campo = pagina.locator('#listaLoc .riga-cartella input');
    assert.equal(await campo.inputValue(), 'Imports');
    await campo.fill('  Da fuori ');
    await campo.press('Enter');
    await g.aspetta(() => [...document.querySelectorAll('#listaLoc .cartella-nome')].some((c) => c.textContent === 'Da fuori'));
    assert.deepEqual((await readdir(radice)).sort(), ['Da fuori', 'Exports', 'Packs']);

    // Escape leaves the name as it was.
    await riga('Packs').click({ button: 'right' });
    await pagina.locator('#ctx .ctx-voce', { hasText: 'Rename…' }).click();
    await campo.fill('Altro');
    await campo.press('Escape');
    await g.aspetta(() => !document.querySelector('#listaLoc input'));
    assert.deepEqual((await readdir(radice)).sort(), ['Da fuori', 'Exports', 'Packs']);
    assert.equal(p.di('rinomina_cartella').length, 1);

    // With nothing selected, exporting the selection exports nothing: an empty choice is never "all".
    await ponte.prova('/prova/menu/esporta_scelti', null);
    await g.aspetta(() => document.getElementById('piedeDx').textContent === 'select some Programs first');
    assert.equal((await readdir(join(radice, 'Exports'))).length, 0);
    assert.equal(p.di('esporta').length, 0);

    // Elsewhere in the pane, the one item shows the folder itself.
    const lista = await pagina.locator('#listaLoc').boundingBox();
    await pagina.mouse.click(lista.x + lista.width / 2, lista.y + lista.height - 10, { button: 'right' });
    const sola = await pagina.$$eval('#ctx .ctx-testo', (vs) => vs.map((v) => v.textContent));
    assert.equal(sola.length, 1);
    await pagina.locator('#ctx .ctx-voce').click();
    await finche(async () => (await ponte.prova('/prova/mostrati')).includes(radice), 'the folder to be shown');
    assert.deepEqual(p.guasti, []);
  });

  test('a folder that cannot be read empties the pane, which says so and what to check', async () => {
    const { pagina } = p;
    const radice = join(ponte.casa, 'Suoni miei');
    const aperte = p.di('apri_cartella').length;
    await ponte.prova('/prova/scelta', join(radice, 'Missing'));
    await ponte.prova('/prova/menu/apri_cartella', null);
    const { esito } = await p.risposta('apri_cartella', aperte + 1);
    assert.ok(esito.errore);
    await g.aspetta(() => document.getElementById('vuotaLocTitolo').textContent === 'That folder cannot be read');
    assert.equal(
      await pagina.textContent('#vuotaLocTesto'),
      `${radice}\n\n${esito.errore}\n\n` +
        'Check that you may read this folder (its permissions): this app opens only what your user may open.',
    );
    assert.equal(await pagina.textContent('#vuotaLocTesto code'), radice);
    assert.equal(await testoDi(pagina, '#piedeDx'), esito.errore);
    assert.deepEqual(p.guasti, []);
  });
});
