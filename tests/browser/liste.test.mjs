// The Set Lists view against the test bridge and the simulated instrument: filling positions by dragging
// Programs from the instrument pane, "Add selected", a list built from a tag, renaming, the keys that take
// entries out and move them, and what the view shows of entries that lost their sound.

import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { SCHERMATE, apriPagina, avviaBrowser, avviaPonte } from './banco.mjs';
import { conGesti, testoDi } from './gesti.mjs';
import { RECORD, avviaSimulatore, tre } from './simulatore.mjs';

// A simulator, the bridge, a page that has read the instrument, and the view switched to Set Lists.
async function banco({ finte = {} } = {}) {
  const sim = await avviaSimulatore({ seed: 5 });
  const ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: sim.porte });
  const browser = await avviaBrowser();
  const limiti = (await ponte.chiama('limiti')).valore;
  const p = await apriPagina(browser.contesto, ponte, {
    orologio: true,
    canarino: true,
    finte: finte.limiti ? { limiti: () => ({ valore: finte.limiti(limiti) }) } : {},
  });
  const g = conGesti(p);
  const { righe } = await g.primaLettura();
  await p.pagina.click('#vista [data-vista="liste"]');
  await p.risposta('liste_leggi');
  await g.aspetta(() => document.querySelectorAll('#slotLista .row').length === 99);
  return {
    sim,
    ponte,
    p,
    g,
    righe,
    async chiudi() {
      await browser.chiudi();
      await ponte.chiudi();
      await sim.chiudi();
    },
  };
}

// The positions of the open list as drawn.
function posizioni(pagina) {
  return pagina.$$eval('#slotLista .row', (righe) =>
    righe.map((r) => ({
      indice: Number(r.dataset.indice),
      slotp: r.dataset.slotp === undefined ? null : Number(r.dataset.slotp),
      etichetta: r.querySelector('.c-pos').textContent,
      prog: r.querySelector('.c-prog').textContent,
      nome: r.querySelector('.c-nome').textContent,
      titolo: r.title,
      sel: r.classList.contains('sel'),
      togli: r.querySelector('.c-togli').textContent,
    })),
  );
}

// The list column as drawn.
function elenco(pagina) {
  return pagina.$$eval('#elencoListe .riga-lista', (righe) =>
    righe.map((r) => ({
      numero: Number(r.dataset.numero),
      testo: [...r.children].map((c) => c.textContent).join('|'),
      sel: r.classList.contains('sel'),
    })),
  );
}

// The slots of the open list, position by position (null where none is set).
async function slotDellaLista(pagina) {
  return (await posizioni(pagina)).map((r) => (r.prog === 'P001' && r.nome === '—' ? null : r.slotp));
}

// Drags instrument row `slot` (with whatever is selected) onto position `indice` of the open list.
async function trascinaSuLista(b, slot, indice) {
  const { pagina } = b.p;
  await b.g.inVista(slot);
  const bersaglio = pagina.locator(`#slotLista .row[data-indice="${indice}"]`);
  await bersaglio.evaluate((r) => r.scrollIntoView({ block: 'center' }));
  const da = await b.g.etichetta(slot).boundingBox();
  const a = await bersaglio.boundingBox();
  await pagina.mouse.move(da.x + da.width / 2, da.y + da.height / 2);
  await pagina.mouse.down();
  await pagina.mouse.move(a.x + a.width / 2, a.y + a.height / 2, { steps: 8 });
  await pagina.mouse.up();
  await b.p.tempo(20);
}

// Named Programs of the instrument, by slot.
const nominati = (righe) => righe.filter((r) => !r.vuoto && r.nome).sort((x, y) => x.slot - y.slot);

describe('the Set Lists view', () => {
  let b;
  // The two Programs dropped on the first list.
  let x;
  let y;
  before(async () => (b = await banco()));
  after(async () => b?.chiudi());

  test('an empty library shows nine lists of 99 unset positions', async () => {
    const { pagina } = b.p;
    assert.equal(await testoDi(pagina, '#cntListe'), '0 of 9 in use');
    const liste = await elenco(pagina);
    assert.deepEqual(
      liste.map((l) => l.testo),
      Array.from({ length: 9 }, (_, n) => `|L${n + 1}|no name|–`),
    );
    assert.deepEqual(
      liste.map((l) => l.sel),
      Array.from({ length: 9 }, (_, n) => n === 0),
    );
    const righe = await posizioni(pagina);
    assert.equal(righe.length, 99);
    assert.deepEqual(righe[0], {
      indice: 0,
      slotp: null,
      etichetta: 'L1:01',
      prog: 'P001',
      nome: '—',
      titolo: 'not set — points at P001',
      sel: false,
      togli: '',
    });
    assert.equal(righe[98].etichetta, 'L1:99');
    // "Add selected" follows the instrument pane's selection (after a read, the program the instrument
    // plays is selected).
    const selezionate = (await b.g.selezionati()).length;
    assert.equal(await pagina.isDisabled('#btnAggiungiLista'), selezionate === 0);
    for (const slot of await b.g.selezionati()) await b.g.clicca(slot, { modifiers: ['Control'] });
    assert.equal(await pagina.isDisabled('#btnAggiungiLista'), true);
    await pagina.screenshot({ path: join(SCHERMATE, 'liste-vuote.png') });
  });

  test('a group dragged from the instrument pane lands from the position it is dropped on', async () => {
    const { p, g } = b;
    const { pagina } = p;
    [x, y] = nominati(b.righe).slice(3, 5);
    await g.clicca(x.slot);
    await g.clicca(y.slot, { modifiers: ['Control'] });
    await trascinaSuLista(b, y.slot, 4);
    const metti = await p.risposta('lista_metti');
    assert.deepEqual(metti.args, { numero: 1, indice: 4, slot: [x.slot, y.slot] });
    assert.equal(metti.esito.errore, undefined);
    await g.aspetta(() => document.getElementById('cntListe').textContent === '1 of 9 in use');
    const righe = await posizioni(pagina);
    assert.deepEqual(
      righe.slice(3, 7).map((r) => [r.etichetta, r.prog, r.nome, r.togli]),
      [
        ['L1:04', 'P001', '—', ''],
        ['L1:05', `P${tre(x.slot)}`, x.nome, '×'],
        ['L1:06', `P${tre(y.slot)}`, y.nome, '×'],
        ['L1:07', 'P001', '—', ''],
      ],
    );
    assert.equal((await elenco(pagina))[0].testo, '|L1|no name|2');
    // Dropped too close to the end: the list says why, and keeps what it had.
    await trascinaSuLista(b, y.slot, 98);
    const fuori = await p.risposta('lista_metti', 2);
    assert.equal(fuori.esito.errore, 'the list ends at 99: the last 1 would fall outside');
    assert.equal(await testoDi(pagina, '#cntListe'), 'the list ends at 99: the last 1 would fall outside');
    assert.deepEqual((await posizioni(pagina)).map((r) => r.prog), righe.map((r) => r.prog));
  });

  test('"Add selected" adds every selected Program in slot order at the first free positions', async () => {
    const { p, g } = b;
    const { pagina } = p;
    const scelti = nominati(b.righe).slice(10, 13);
    await g.clicca(scelti[2].slot);
    await g.clicca(scelti[0].slot, { modifiers: ['Control'] });
    await g.clicca(scelti[1].slot, { modifiers: ['Control'] });
    assert.equal(await pagina.isDisabled('#btnAggiungiLista'), false);
    await pagina.click('#btnAggiungiLista');
    await p.risposta('lista_aggiungi', 3);
    assert.deepEqual(
      p.di('lista_aggiungi').map((c) => c.args),
      scelti.map((r) => ({ numero: 1, slot: r.slot })),
    );
    await g.aspetta(() => document.querySelector('#slotLista .row[data-indice="2"]').dataset.slotp !== undefined);
    const slot = await slotDellaLista(pagina);
    assert.deepEqual(slot.slice(0, 7), [scelti[0].slot, scelti[1].slot, scelti[2].slot, null, x.slot, y.slot, null]);
  });

  test('the keys move the selected block one step and take entries out, highest first', async () => {
    const { p, g } = b;
    const { pagina } = p;
    const prima = await slotDellaLista(pagina);
    const riga = (i) => pagina.locator(`#slotLista .row[data-indice="${i}"] .c-pos`);
    await riga(1).click();
    await riga(2).click({ modifiers: ['Shift'] });
    const selezionate = async () => (await posizioni(pagina)).filter((r) => r.sel).map((r) => r.indice);
    assert.deepEqual(await selezionate(), [1, 2]);

    await pagina.keyboard.press('Alt+ArrowDown');
    await p.risposta('lista_muovi', 2);
    assert.deepEqual(
      p.di('lista_muovi').map((c) => c.args),
      [
        { numero: 1, da: 2, a: 3 },
        { numero: 1, da: 1, a: 2 },
      ],
    );
    await g.aspetta(() => document.querySelector('#slotLista .row[data-indice="1"]').dataset.slotp === undefined);
    assert.deepEqual(await selezionate(), [2, 3]);
    assert.deepEqual((await slotDellaLista(pagina)).slice(0, 4), [prima[0], null, prima[1], prima[2]]);

    // A group at the top edge does not move at all.
    await riga(0).click();
    await riga(2).click({ modifiers: ['Control'] });
    await pagina.keyboard.press('Alt+ArrowUp');
    await p.tempo(50);
    assert.equal(p.di('lista_muovi').length, 2);

    // Taking out: from the highest index down; the others keep their places.
    await riga(5).click({ modifiers: ['Control'] });
    assert.deepEqual(await selezionate(), [0, 2, 5]);
    await pagina.keyboard.press('Delete');
    await p.risposta('lista_togli', 3);
    assert.deepEqual(
      p.di('lista_togli').map((c) => c.args.indice),
      [5, 2, 0],
    );
    await g.aspetta(() => document.querySelectorAll('#slotLista .row[data-slotp]').length === 2);
    const dopo = await slotDellaLista(pagina);
    assert.deepEqual(dopo.slice(0, 7), [null, null, null, prima[2], prima[4], null, null]);

    // The remove mark of one position.
    await pagina.locator('#slotLista .row[data-indice="3"] .c-togli').click();
    const togli = await p.risposta('lista_togli', 4);
    assert.deepEqual(togli.args, { numero: 1, indice: 3 });
  });

  test('a double press renames a list; Escape keeps the old name; leaving the field saves', async () => {
    const { p, g } = b;
    const { pagina } = p;
    const riga = (n) => pagina.locator(`#elencoListe .riga-lista[data-numero="${n}"]`);
    await riga(3).dblclick();
    const campo = riga(3).locator('input');
    await campo.waitFor();
    assert.equal(await campo.getAttribute('maxlength'), '16');
    await pagina.keyboard.type('  Live set  ');
    await pagina.keyboard.press('Enter');
    const nome = await p.risposta('lista_nome');
    assert.deepEqual(nome.args, { numero: 3, nome: '  Live set  ' });
    await g.aspetta(() => document.querySelector('#elencoListe [data-numero="3"] .l-nome').textContent === 'Live set');
    assert.deepEqual(
      (await elenco(pagina)).filter((l) => l.sel).map((l) => l.numero),
      [3],
    );
    const vuote = await posizioni(pagina);
    assert.equal(vuote[0].etichetta, 'L3:01');

    await riga(3).dblclick();
    await campo.waitFor();
    await pagina.keyboard.type('Gone');
    await pagina.keyboard.press('Escape');
    await g.aspetta(() => !document.querySelector('#elencoListe input'));
    assert.equal(p.di('lista_nome').length, 1);
    assert.equal((await elenco(pagina))[2].testo, '|L3|Live set|–');

    await riga(3).dblclick();
    await campo.waitFor();
    await pagina.keyboard.press('Control+a');
    await pagina.keyboard.type('Encore');
    await pagina.click('#cntListe');
    assert.deepEqual((await p.risposta('lista_nome', 2)).args, { numero: 3, nome: 'Encore' });
    await g.aspetta(() => !document.querySelector('#elencoListe input'));
    // A single press chooses a list; the selected positions go with it.
    await pagina.locator('#slotLista .row[data-indice="10"] .c-pos').click();
    await riga(1).click();
    await g.aspetta(() => document.querySelector('#slotLista .row').querySelector('.c-pos').textContent === 'L1:01');
    assert.deepEqual(
      (await posizioni(pagina)).filter((r) => r.sel).map((r) => r.indice),
      [10],
    );
  });

  test('"From a tag…" fills the open list with the Programs carrying the tag, in slot order', async () => {
    const { p, g, ponte } = b;
    const { pagina } = p;
    const tassonomia = (await ponte.chiama('tassonomia')).valore;
    // The tag carried by the most named Programs.
    const conti = new Map();
    for (const r of nominati(b.righe)) for (const t of r.tags) conti.set(t, (conti.get(t) || 0) + 1);
    const [id] = [...conti].sort((a, c) => c[1] - a[1])[0];
    const tag = tassonomia.find((t) => t.id === id);
    await pagina.locator('#elencoListe .riga-lista[data-numero="2"]').click();
    await pagina.click('#btnDaTag');
    const voci = await pagina.$$eval('#ctx .ctx-voce', (vs) => vs.map((v) => [v.textContent.trim(), v.disabled]));
    assert.deepEqual(voci[0], ['Build list 02 from a tag', true]);
    assert.equal(await testoDi(pagina, '#ctx .ctx-voce b'), '02');
    assert.deepEqual(
      voci.slice(1).map((v) => v[0]),
      tassonomia.map((t) => t.etichetta),
    );
    await pagina.locator('#ctx .ctx-voce').nth(1 + tassonomia.indexOf(tag)).click();
    assert.equal(await pagina.isHidden('#ctx'), true);
    const risposta = await p.risposta('lista_da_tag');
    assert.deepEqual(risposta.args, { numero: 2, bit: tag.bit });
    const attesi = nominati(b.righe)
      .filter((r) => r.tags.includes(id))
      .slice(0, 99)
      .map((r) => r.slot);
    await g.aspetta((n) => document.querySelectorAll('#slotLista .row[data-slotp]').length === n, attesi.length);
    const slot = await slotDellaLista(pagina);
    assert.deepEqual(slot.slice(0, attesi.length), attesi);
    assert.equal(await testoDi(pagina, '#cntListe'), '2 of 9 in use');
    await pagina.screenshot({ path: join(SCHERMATE, 'liste-da-tag.png') });
    assert.deepEqual(b.p.guasti, []);
  });

  test('the divider sizes the list column within its bounds, stores it, and a double press resets it', async () => {
    const { pagina } = b.p;
    const larghezza = () => pagina.locator('#elencoListe').evaluate((e) => e.getBoundingClientRect().width);
    const stato = () =>
      pagina.evaluate(() => [
        getComputedStyle(document.documentElement).getPropertyValue('--w-liste').trim(),
        localStorage.getItem('col--w-liste'),
      ]);
    const pannello = await pagina.locator('.liste-corpo').evaluate((e) => e.getBoundingClientRect().width);
    assert.equal(await larghezza(), 164);
    // Pressed on the divider, moved by `dx` from where it was pressed, let go.
    const trascina = async (dx) => {
      const box = await pagina.locator('#divListe').boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await pagina.mouse.move(x, y);
      await pagina.mouse.down();
      await pagina.mouse.move(x + dx, y, { steps: 4 });
      await pagina.mouse.up();
    };
    for (const [dx, attesa] of [
      [40, 204],
      [-1000, 110],
      [2000, Math.floor(pannello - 220)],
    ]) {
      await trascina(dx);
      assert.ok(Math.abs((await larghezza()) - attesa) <= 1, `${dx}: ${await larghezza()} for ${attesa}`);
      const [proprieta, memoria] = await stato();
      assert.equal(memoria, proprieta);
      assert.ok(Math.abs(parseFloat(memoria) - attesa) <= 1, `${dx}: ${memoria}`);
    }
    // The positions keep their room.
    const posizioni = await pagina.locator('.liste-posizioni').evaluate((e) => e.getBoundingClientRect().width);
    assert.ok(posizioni >= 219, String(posizioni));
    await pagina.dblclick('#divListe');
    assert.deepEqual(await stato(), ['164px', '164px']);
    assert.equal(await larghezza(), 164);
  });
});

// The fingerprint an entry follows: the record without its counters, its uncounted bytes, its name and
// its tags.
function suono(record) {
  const copia = Buffer.from(record);
  copia.fill(0, 0, 4);
  copia.fill(0, RECORD - 4, RECORD);
  copia.fill(0, 1230, 1238);
  copia.fill(0, RECORD - 30, RECORD - 6);
  return createHash('sha256').update(copia).digest('hex');
}

describe('entries that lost their sound', () => {
  let b;
  before(async () => (b = await banco({ finte: { limiti: (l) => ({ ...l, tetto_selezione: 100 }) } })));
  after(async () => b?.chiudi());

  test('re-linked entries are told in a band that stays through the next edit; the rest show as orphans', async () => {
    const { p, g, sim, ponte } = b;
    const { pagina } = p;
    // Ten names each carried by one Program only, in the library under sounds no slot holds.
    const conti = new Map();
    for (const r of nominati(b.righe)) conti.set(r.nome, (conti.get(r.nome) || 0) + 1);
    const unici = nominati(b.righe).filter((r) => conti.get(r.nome) === 1 && r.nome === r.nome.trim());
    const dieci = unici.slice(0, 10);
    const alto = unici.find((r) => r.slot > 100);
    const casuale = () => randomBytes(32).toString('hex');
    const righe = [
      'tessaril-setlists 2',
      'list 1 <img src=x onerror=f()>',
      ...dieci.map((r, i) => `  ${i} ${casuale()} ${r.nome}`),
      `  20 ${casuale()} <b onmouseover=f()>Nobody</b>`,
      `  21 ${suono(await sim.slot(alto.slot))} ${alto.nome}`,
    ];
    const cartella = join(ponte.casa, 'dati', 'Kelv', 'Tessaril Librarian', sim.serie);
    await mkdir(cartella, { recursive: true });
    await writeFile(join(cartella, 'setlists.txt'), righe.join('\n') + '\n');

    await pagina.click('#vista [data-vista="libreria"]');
    await pagina.click('#vista [data-vista="liste"]');
    await p.risposta('liste_leggi', 2);
    await g.aspetta(() => !document.getElementById('fasciaRiparate').hidden);
    const etichette = dieci.map((r, i) => `L1:${String(i + 1).padStart(2, '0')} ${r.nome}`);
    assert.equal(
      await testoDi(pagina, '#fasciaRiparateT'),
      '10 Set List entries follow their sound again, after it was re-saved. Matched back by name; nothing has been sent to the Tessaril.' +
        etichette.slice(0, 6).join(' · ') +
        ' · and 4 more',
    );
    assert.equal(await testoDi(pagina, '#fasciaRiparateT b'), '10 Set List entries follow');
    assert.equal(await pagina.getAttribute('#fasciaRiparate', 'title'), etichette.join('\n'));
    const righeVista = await posizioni(pagina);
    assert.deepEqual(
      righeVista.slice(0, 10).map((r) => r.prog),
      dieci.map((r) => `P${tre(r.slot)}`),
    );
    const orfana = righeVista[20];
    assert.deepEqual([orfana.prog, orfana.nome, orfana.slotp], ['—', '<b onmouseover=f()>Nobody</b> — not in any slot', null]);
    // Names from the library are text, never markup.
    assert.equal((await elenco(pagina))[0].testo, '|L1|<img src=x onerror=f()>|12');
    assert.equal(await pagina.locator('#paneListe img, #slotLista .c-nome b').count(), 0);
    const cella = pagina.locator('#slotLista .row[data-indice="20"] .c-nome');
    assert.equal(await cella.getAttribute('title'), 'Put that sound back in a slot, or take this entry out');
    assert.equal(await cella.evaluate((c) => getComputedStyle(c).fontStyle), 'italic');
    const vai = (i) => pagina.locator(`#slotLista .row[data-indice="${i}"] .c-vai`);
    assert.equal(await vai(20).getAttribute('title'), 'This program cannot be selected from software yet');
    // Above the highest program the tool can select.
    assert.equal(righeVista[21].slotp, alto.slot);
    assert.equal(await vai(21).getAttribute('title'), 'This program cannot be selected from software yet');
    await pagina.screenshot({ path: join(SCHERMATE, 'liste-riparate.png') });
    const basso = righeVista.find((r) => r.slotp !== null && r.slotp <= 100);
    assert.equal(await vai(basso.indice).getAttribute('title'), 'Send the instrument to this program');

    // The next edit has nothing to re-link, and the band stays up.
    await pagina.locator('#slotLista .row[data-indice="20"] .c-togli').click();
    const togli = await p.risposta('lista_togli');
    assert.deepEqual(togli.esito.valore.riparate, []);
    await g.aspetta(() => document.querySelector('#slotLista .row[data-indice="20"] .c-prog').textContent === 'P001');
    assert.equal(await pagina.isVisible('#fasciaRiparate'), true);
    // Entering the view again takes it down.
    await pagina.click('#vista [data-vista="libreria"]');
    await pagina.click('#vista [data-vista="liste"]');
    await p.risposta('liste_leggi', 3);
    assert.equal(await pagina.isHidden('#fasciaRiparate'), true);
    assert.equal(await pagina.evaluate(() => window.__x), undefined);
    assert.deepEqual(p.guasti, []);
  });
});
