// The Set Lists to and from the instrument, on the page: every read brings the instrument's lists in, and
// every write ends by writing the lists that changed, worked out from where the sounds are after the
// Programs were written. Against the simulated instrument and the simulated maker's tool, whose Set List
// file lies in its state folder.

import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { apriPagina, avviaBrowser, avviaPonte } from './banco.mjs';
import { conGesti, testoDi } from './gesti.mjs';
import { avviaSimulatore, tre } from './simulatore.mjs';

// The simulated tool's Set List file: "VSL1", the names of lists 1 to 9 in 16-byte slots from byte 16,
// then 100 little-endian numbers per list from byte 160. Entry 0 holds 7, the others 1 (unset).
const DIMENSIONE = 2000;
const posto = (lista, voce) => 160 + ((lista - 1) * 100 + voce) * 2;

function fileListe(liste = {}) {
  const file = Buffer.alloc(DIMENSIONE);
  file.write('VSL1', 0, 'latin1');
  for (let n = 1; n <= 9; n++) for (let e = 0; e < 100; e++) file.writeUInt16LE(e === 0 ? 7 : 1, posto(n, e));
  for (const [n, { nome = '', voci = [] }] of Object.entries(liste)) {
    file.write(nome, 16 * Number(n), 'latin1');
    voci.forEach((v, i) => file.writeUInt16LE(v, posto(Number(n), i + 1)));
  }
  return file;
}

function letturaListe(file, n) {
  const nome = file.subarray(16 * n, 16 * n + 16);
  const fine = nome.indexOf(0);
  return {
    nome: nome.subarray(0, fine < 0 ? 16 : fine).toString('latin1'),
    voci: Array.from({ length: 100 }, (_, e) => file.readUInt16LE(posto(n, e))),
  };
}

// A simulator and the bridge, the tool's state folder prepared by `prepara(cartella)` before the page opens and
// reads the instrument. What was started is closed again when the start fails, so the run does not hang.
async function banco(prepara) {
  const sim = await avviaSimulatore({ seed: 7 });
  let ponte = null;
  let browser = null;
  const chiudi = async () => {
    await browser?.chiudi();
    await ponte?.chiudi();
    await sim.chiudi();
  };
  try {
    ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: sim.porte });
    const vorne = join(ponte.casa, 'vorne-sim');
    await mkdir(vorne, { recursive: true });
    await prepara(vorne, sim);
    browser = await avviaBrowser();
    const p = await apriPagina(browser.contesto, ponte, { orologio: true });
    const g = conGesti(p);
    const { righe } = await g.primaLettura();
    return { sim, ponte, p, g, vorne, righe, chiudi };
  } catch (e) {
    await chiudi().catch(() => {});
    throw e;
  }
}

// Named Programs of the instrument, by slot.
const nominati = (righe) => righe.filter((r) => !r.vuoto && r.nome).sort((x, y) => x.slot - y.slot);

// Writes what is pending through the write sheet and answers the report's title and text. It starts and
// ends with a page that holds no order: with the Set Lists view shown, an edit holds the page's guard
// until the view is drawn again, and a click meanwhile does nothing.
async function scrivi(b) {
  const { p, g } = b;
  const { pagina } = p;
  await p.quiete();
  await pagina.click('#btnSync');
  await pagina.locator('#sheetSync').waitFor();
  await pagina.click('#syncVai');
  await g.aspetta(() => !document.getElementById('sheetEsito').hidden, undefined);
  const esito = { titolo: await testoDi(pagina, '#esitoTitolo'), testo: await pagina.textContent('#esitoTesto') };
  await pagina.locator('#sheetEsito').getByRole('button', { name: 'OK', exact: true }).click();
  await p.quiete();
  return esito;
}

describe('lists read from the instrument, edited, and written back', () => {
  let b;
  before(async () => {
    b = await banco(async (vorne) => {
      await writeFile(join(vorne, 'setlists.bin'), fileListe());
    });
  });
  after(async () => b?.chiudi());

  test('a read brings the instrument\'s lists into the view', async () => {
    const { p, g, vorne } = b;
    const { pagina } = p;
    const [a, bb, c] = nominati(b.righe).slice(2, 5);
    // The lists on the instrument change before the next read.
    await writeFile(join(vorne, 'setlists.bin'), fileListe({ 2: { nome: 'Live', voci: [a.slot, bb.slot, c.slot] } }));
    // The first read asked for the lists too.
    assert.equal((await p.risposta('liste_dallo_strumento')).esito.errore, undefined);
    const lette = p.di('liste_dallo_strumento').length;
    await pagina.click('#btnLeggi');
    await p.risposta('leggi', 2);
    const risposta = await p.risposta('liste_dallo_strumento', lette + 1);
    assert.equal(risposta.esito.errore, undefined, risposta.esito.errore);
    assert.equal(risposta.esito.valore.mai_lette, false);

    await pagina.click('#vista [data-vista="liste"]');
    await pagina.locator('#elencoListe .riga-lista[data-numero="2"]').click();
    await g.aspetta(() => document.querySelector('#slotLista .row .c-pos')?.textContent === 'L2:01');
    assert.equal(
      await pagina.locator('#elencoListe .riga-lista[data-numero="2"]').evaluate((r) => [...r.children].map((c) => c.textContent).join('|')),
      // An unset instrument entry holds program 1, so it reads back as an entry on P001's sound.
      '|L2|Live|99',
    );
    const prog = await pagina.$$eval('#slotLista .row .c-prog', (cs) => cs.slice(0, 4).map((c) => c.textContent));
    assert.deepEqual(prog, [`P${tre(a.slot)}`, `P${tre(bb.slot)}`, `P${tre(c.slot)}`, 'P001']);
    // Read and not edited: nothing to write.
    await g.aspetta(() => document.getElementById('syncLab').textContent === 'Sync');
  });

  test('an edited list and a moved sound are written together, each entry pointing where its sound went', async () => {
    const { p, g, vorne } = b;
    const { pagina } = p;
    const [a, bb, c] = nominati(b.righe).slice(2, 5);
    const d = nominati(b.righe)[8];
    const e = nominati(b.righe)[7];
    // D dropped at L2:04.
    await g.clicca(d.slot);
    await g.inVista(d.slot);
    const da = await g.etichetta(d.slot).boundingBox();
    const a4 = await pagina.locator('#slotLista .row[data-indice="3"]').boundingBox();
    await pagina.mouse.move(da.x + da.width / 2, da.y + da.height / 2);
    await pagina.mouse.down();
    await pagina.mouse.move(a4.x + a4.width / 2, a4.y + a4.height / 2, { steps: 8 });
    await pagina.mouse.up();
    await p.tempo(20);
    assert.deepEqual((await p.risposta('lista_metti')).args, { numero: 2, indice: 3, slot: [d.slot] });
    await g.aspetta(() => document.getElementById('syncLab').textContent === 'Sync (1)');
    await p.quiete();

    // A's sound and E's change places on the instrument.
    await g.clicca(a.slot);
    await g.trascina(a.slot, e.slot, 0.5);
    assert.deepEqual((await p.risposta('sposta_molti')).args, { da: [a.slot], a: e.slot });
    await g.aspetta(() => document.getElementById('syncLab').textContent === 'Sync (3)');

    const esito = await scrivi(b);
    assert.equal(esito.titolo, 'Done');
    assert.ok(esito.testo.endsWith('\n\nSet Lists: 1 written and read back, 2 slots.'), esito.testo);
    assert.deepEqual((await p.risposta('liste_scrivi')).args, { impronta: (await p.risposta('liste_piano')).esito.valore.impronta });

    // The instrument's list 2: A's entry follows its sound to E's old slot, D is new, entry 0 untouched.
    const lista = letturaListe(await readFile(join(vorne, 'setlists.bin')), 2);
    assert.equal(lista.nome, 'Live');
    assert.deepEqual(lista.voci.slice(0, 6), [7, e.slot, bb.slot, c.slot, d.slot, 1]);
    await g.aspetta(() => document.getElementById('syncLab').textContent === 'Sync');
    const prog = await pagina.$$eval('#slotLista .row .c-prog', (cs) => cs.slice(0, 4).map((x) => x.textContent));
    assert.deepEqual(prog, [`P${tre(e.slot)}`, `P${tre(bb.slot)}`, `P${tre(c.slot)}`, `P${tre(d.slot)}`]);
  });

  test('lists changed on the instrument since they were read are not written over', async () => {
    const { p, g, vorne } = b;
    const { pagina } = p;
    const f = nominati(b.righe)[20];
    // Someone edits list 5 on the instrument's panel.
    const file = await readFile(join(vorne, 'setlists.bin'));
    file.writeUInt16LE(f.slot, posto(5, 1));
    await writeFile(join(vorne, 'setlists.bin'), file);
    // Here, list 2 gets a name.
    await pagina.locator('#elencoListe .riga-lista[data-numero="2"]').dblclick();
    await pagina.locator('#elencoListe input').waitFor();
    await pagina.keyboard.press('Control+a');
    await pagina.keyboard.type('Live 2');
    await pagina.keyboard.press('Enter');
    await p.risposta('lista_nome');
    await g.aspetta(() => document.getElementById('syncLab').textContent === 'Sync (1)');
    const scritte = p.di('liste_scrivi').length;

    // Only a list to write: no Program goes out, the report is the Set List tail alone. List 2 is written;
    // list 5, changed on the panel and not here, is left as the panel made it.
    const esito = await scrivi(b);
    assert.equal(
      esito.testo,
      'Set Lists: 1 written and read back, 0 slots and 1 name.\n\nLeft as they were: L5.\n' +
        'Set List 5 was changed on the instrument since it was last read here. Read the Set Lists again to take that change in.',
    );
    assert.equal(p.di('liste_scrivi').length, scritte + 1);
    assert.equal(letturaListe(await readFile(join(vorne, 'setlists.bin')), 2).nome, 'Live 2');
    assert.equal(letturaListe(await readFile(join(vorne, 'setlists.bin')), 5).voci[1], f.slot);
    assert.deepEqual(p.guasti, []);
  });
});

describe('the Set Lists view while the Programs change', () => {
  let b;
  before(async () => {
    b = await banco(async (vorne) => {
      await writeFile(join(vorne, 'setlists.bin'), fileListe());
    });
  });
  after(async () => b?.chiudi());

  // Orders of the menu, as the window's menu bar sends them.
  const menu = (id) => b.ponte.prova(`/prova/menu/${id}`, null);

  // Moves the selected row through the move sheet.
  async function sposta(da, a, modo) {
    const { pagina } = b.p;
    await b.g.clicca(da);
    await menu('sposta');
    await pagina.locator('#sheetSposta').waitFor();
    await pagina.fill('#spostaA', String(a));
    await pagina.check(`input[name="spostaModo"][value="${modo}"]`);
    await pagina.click('#spostaVai');
  }

  async function rispondi(etichetta) {
    await b.p.pagina.locator('#sheetEsito').getByRole('button', { name: etichetta, exact: true }).click();
  }

  test('every change of the Programs redraws where the entries point', async () => {
    const { p, g, ponte } = b;
    const { pagina } = p;
    const [x, y] = nominati(b.righe).slice(10, 12);
    // After the read every entry of every list is on program 1's sound, as the instrument holds them.
    await pagina.click('#vista [data-vista="liste"]');
    await pagina.locator('#elencoListe .riga-lista[data-numero="2"]').click();
    await g.aspetta(() => document.querySelector('#slotLista .row .c-pos')?.textContent === 'L2:01');
    assert.equal(await testoDi(pagina, '#slotLista .row[data-indice="1"] .c-prog'), 'P001');

    // Each change, then the command whose answer ends it; the read ends with the instrument's lists.
    const casi = [
      { cosa: 'a move', comando: 'sposta', fai: () => sposta(1, 6, 'inserisci'), prog: 'P006' },
      { cosa: 'undo', comando: 'annulla', fai: () => menu('undo'), prog: 'P001' },
      { cosa: 'redo', comando: 'rifai', fai: () => menu('rifai'), prog: 'P006' },
      { cosa: 'a swap', comando: 'sposta', fai: () => sposta(6, y.slot, 'scambia'), prog: `P${tre(y.slot)}` },
      { cosa: 'a rename', comando: 'rinomina', fai: () => rinomina(y.slot, 'Renamed') },
      {
        cosa: 'discarding a change',
        comando: 'scarta',
        fai: async () => {
          await g.clicca(y.slot);
          await menu('scarta');
        },
      },
      {
        cosa: 'a backup loaded',
        comando: 'carica_copia',
        fai: async () => {
          await menu('ripristina');
          await pagina.locator('#listaCopie .premibile').first().click();
          await rispondi('Load it');
        },
      },
      {
        cosa: 'a swap before a write',
        comando: 'sposta',
        fai: async () => sposta(await dove(), x.slot, 'scambia'),
        prog: `P${tre(x.slot)}`,
      },
      { cosa: 'a write', comando: 'sincronizza', fai: () => scrivi(b), prog: `P${tre(x.slot)}` },
      { cosa: 'a move before a read', comando: 'sposta', fai: () => sposta(x.slot, 1, 'inserisci'), prog: 'P001' },
      {
        cosa: 'a read',
        comando: 'liste_dallo_strumento',
        fai: async () => {
          await pagina.click('#btnLeggi');
          await rispondi('Read anyway');
        },
        prog: `P${tre(x.slot)}`,
      },
    ];
    // The slot the entries of list 2 point at now.
    const dove = async () => Number((await testoDi(pagina, '#slotLista .row[data-indice="1"] .c-prog')).slice(1));
    async function rinomina(slot, nome) {
      await g.clicca(slot);
      await pagina.keyboard.press('Enter');
      await g.riga(slot).locator('input').waitFor();
      await pagina.keyboard.press('Control+a');
      await pagina.keyboard.type(nome);
      await pagina.keyboard.press('Enter');
    }
    for (const caso of casi) {
      const risposte = p.di(caso.comando).length;
      await caso.fai();
      const fatto = await p.risposta(caso.comando, risposte + 1);
      assert.equal(fatto.esito.errore, undefined, `${caso.cosa}: ${fatto.esito.errore}`);
      await p.quiete();
      const liste = (await ponte.chiama('liste_leggi')).valore.liste;
      const attese = liste.find((l) => l.numero === 2).voci.map((v) => (v ? v.programma : 'P001'));
      const disegnate = await pagina.$$eval('#slotLista .row .c-prog', (cs) => cs.map((c) => c.textContent));
      assert.deepEqual(disegnate, attese, caso.cosa);
      if (caso.prog) assert.equal(attese[1], caso.prog, caso.cosa);
    }
    assert.deepEqual(p.guasti, []);
  });
});

describe('lists never read from the instrument', () => {
  let b;
  before(async () => {
    b = await banco(async (vorne) => {
      await writeFile(join(vorne, 'script.json'), JSON.stringify({ download_all_setlists: { exit_code: 1 } }));
    });
  });
  after(async () => b?.chiudi());

  test('a failed reading is noted, and a write that moves sounds says what that means for the lists', async () => {
    const { p, g } = b;
    const { pagina } = p;
    const lette = await p.risposta('liste_dallo_strumento');
    assert.ok(lette.esito.errore, 'the reading failed');
    // Read again by hand: the read ends by going back to the program the instrument plays, and the note
    // stays after that redraw and through the next poll.
    await pagina.click('#btnLeggi');
    const ancora = await p.risposta('liste_dallo_strumento', 2);
    await g.letturaFinita();
    await p.giro();
    assert.equal(await testoDi(pagina, '#piedeDx'), `Programs read; Set Lists not: ${ancora.esito.errore}`);
    const [a, e] = [nominati(b.righe)[3], nominati(b.righe)[6]];
    await g.clicca(a.slot);
    await g.trascina(a.slot, e.slot, 0.5);
    await p.risposta('sposta_molti');
    await g.aspetta(() => document.getElementById('syncLab').textContent === 'Sync (2)');

    const esito = await scrivi(b);
    assert.equal(esito.titolo, 'Programs written, Set Lists not');
    assert.ok(
      esito.testo.endsWith(
        '\n\nThe Set Lists were not touched: they have never been read from this Tessaril, so what they point to is unknown. The sound at 2 positions changed, so a Set List slot pointing there now plays the new one. If you use them, read them in Set Lists and check those slots: from now on the app keeps them pointing at the sound.',
      ),
      esito.testo,
    );
    // No plan was asked: the tool never ran for the lists again.
    assert.equal(p.di('liste_piano').length, 0);
    assert.deepEqual(p.guasti, []);
  });
});
