// The real page against the real back end, through the test bridge, in headless Chromium.

import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { extname, join, relative, sep } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { BUILD, apriPagina, avviaBrowser, avviaPonte } from './banco.mjs';

describe('the page through the test bridge', () => {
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

  test('loads with its fonts, no console error and no policy violation', async () => {
    const { pagina, guasti } = await apriPagina(browser.contesto, ponte);
    assert.equal(await pagina.title(), 'Tessaril Librarian');
    // Whether the first frame still says it is looking depends on timing; with no instrument
    // the chip must settle on the absence.
    await pagina.waitForFunction(() => document.getElementById('unita').textContent === 'No Tessaril connected');
    // The page asked the back end for its constants at start.
    await pagina.waitForFunction(() => document.getElementById('libreria').textContent !== '');
    assert.equal(await pagina.textContent('#libreria'), 'v1.0.0');
    assert.deepEqual(
      await pagina.evaluate(async () => {
        await document.fonts.load('italic 700 15px "DSEG7 Modern"');
        await document.fonts.load('13px Archivo');
        return [document.fonts.check('italic 700 15px "DSEG7 Modern"'), document.fonts.check('13px Archivo')];
      }),
      [true, true],
    );
    assert.equal(
      await pagina.evaluate(() => getComputedStyle(document.body).backgroundColor),
      'rgb(234, 227, 215)',
    );
    await pagina.screenshot({ path: join(BUILD, 'schermata-browser.png') });
    assert.deepEqual(await pagina.evaluate(() => window.__violazioni), []);
    assert.deepEqual(guasti, []);
    await pagina.close();
  });

  test('every file under ui/ is served at its own path, with its type and the security policy', async () => {
    const tipi = {
      '.html': 'text/html; charset=utf-8',
      '.js': 'text/javascript; charset=utf-8',
      '.css': 'text/css; charset=utf-8',
      '.woff2': 'font/woff2',
      '.txt': 'text/plain; charset=utf-8',
    };
    const percorsi = (await readdir('ui', { recursive: true, withFileTypes: true }))
      .filter((f) => f.isFile())
      .map((f) => '/' + relative('ui', join(f.parentPath, f.name)).split(sep).join('/'));
    for (const atteso of ['/index.html', '/moduli/avvio.js', '/moduli/ponte.js', '/stile/base.css', '/fonts/DSEG7Modern-BoldItalic.woff2'])
      assert.ok(percorsi.includes(atteso), atteso);
    for (const percorso of percorsi) {
      const r = await fetch(ponte.url + percorso);
      assert.equal(r.status, 200, percorso);
      assert.equal(r.headers.get('content-type'), tipi[extname(percorso)], percorso);
      assert.match(r.headers.get('content-security-policy'), /script-src 'self' 'sha256-/, percorso);
      assert.deepEqual(Buffer.from(await r.arrayBuffer()), await readFile(join('ui', percorso)), percorso);
    }
    assert.equal((await fetch(`${ponte.url}/ponte.js`)).status, 404);
  });

  test('calls round-trip with their exact answers and error texts', async () => {
    const { pagina, guasti } = await apriPagina(browser.contesto, ponte);
    const casi = [
      ['liste_quante', {}, { valore: 9 }],
      ['liste_quante', { stato: 1, app: 'x' }, { valore: 9 }],
      ['elenco', {}, { valore: [] }],
      ['cerca', {}, { valore: null }],
      ['unita_stato', {}, { valore: null }],
      [
        'rinomina',
        { slot: 1 },
        { errore: 'invalid args `nome` for command `rinomina`: command rinomina missing required key nome' },
      ],
      [
        'rinomina',
        { slot: -1, nome: 'Pad' },
        { errore: 'invalid args `slot` for command `rinomina`: invalid value: integer `-1`, expected u16' },
      ],
      ['aggiorna_undo', { descrizione: 'rename 004 Bells_2', rifai: null }, { valore: null }],
      ['copia', {}, { errore: 'Command copia not found' }],
      ['Liste_quante', {}, { errore: 'Command Liste_quante not found' }],
      ['a\nb\n\nc', {}, { errore: 'Command a\nb\n\nc not found' }],
      [
        'aggiorna_undo',
        { descrizione: 3 },
        { errore: 'invalid args `descrizione` for command `aggiorna_undo`: invalid type: integer `3`, expected a string' },
      ],
      [
        'aggiorna_undo',
        { descrizione: 'x', rifai: ['y'] },
        { errore: 'invalid args `rifai` for command `aggiorna_undo`: invalid type: sequence, expected a string' },
      ],
    ];
    for (const [nome, argomenti, atteso] of casi) {
      const dallaPagina = await pagina.evaluate(
        async ([n, a]) => {
          try {
            return { valore: await window.TESSARIL.invoke(n, a) };
          } catch (e) {
            // The rejection is the text itself, so the page's String(e) shows it unchanged.
            return typeof e === 'string' ? { errore: String(e) } : { nonTesto: String(e) };
          }
        },
        [nome, argomenti],
      );
      assert.deepEqual(dallaPagina, atteso, nome);
      assert.deepEqual(await ponte.chiama(nome, argomenti), atteso, `${nome} over /prova/chiama`);
    }
    // The calls whose arguments could not be read changed nothing.
    // A command's own failure comes through the page as the back end words it.
    for (const [nome, argomenti] of [['annulla', {}], ['rinomina', { slot: 1, nome: 'Pad' }], ['bilancio', {}]]) {
      const dallaPagina = await pagina.evaluate(
        ([n, a]) => window.TESSARIL.invoke(n, a).then((valore) => ({ valore }), (errore) => ({ errore })),
        [nome, argomenti],
      );
      assert.deepEqual(dallaPagina, await ponte.chiama(nome, argomenti), nome);
    }
    assert.deepEqual(await ponte.prova('/prova/menu'), {
      undo: { etichetta: 'Undo — rename 004 Bells_2', attiva: true },
      rifai: { etichetta: 'Redo', attiva: false },
    });
    assert.deepEqual(guasti, []);
    await pagina.close();
  });

  test('menu clicks and dropped files reach the page as events, in order', async () => {
    const { pagina, guasti } = await apriPagina(browser.contesto, ponte);
    await pagina.evaluate(() => {
      window.__eventi = [];
      window.TESSARIL.listen('menu', (e) => window.__eventi.push(['menu', e.payload]));
      window.TESSARIL.listen('guscio:file_rilasciati', (e) => window.__eventi.push(['file', e.payload]));
    });
    const prima = (await ponte.prova('/prova/eventi')).length;
    await ponte.prova('/prova/menu/sync', null);
    await ponte.prova('/prova/drop', ['/tmp/001_Pad.tessaril', '/tmp/due.tessaril']);
    await ponte.prova('/prova/menu/vista_liste', null);
    await pagina.waitForFunction(() => window.__eventi.length === 3);
    assert.deepEqual(await pagina.evaluate(() => window.__eventi), [
      ['menu', 'sync'],
      ['file', ['/tmp/001_Pad.tessaril', '/tmp/due.tessaril']],
      ['menu', 'vista_liste'],
    ]);
    assert.deepEqual((await ponte.prova('/prova/eventi')).slice(prima), [
      { nome: 'menu', payload: 'sync' },
      { nome: 'guscio:file_rilasciati', payload: ['/tmp/001_Pad.tessaril', '/tmp/due.tessaril'] },
      { nome: 'menu', payload: 'vista_liste' },
    ]);
    assert.deepEqual(guasti, []);
    await pagina.close();
  });

  test('the directory chooser answers what the test queued', async () => {
    const { pagina, guasti } = await apriPagina(browser.contesto, ponte);
    await ponte.prova('/prova/scelta', '/home/chi/Programs');
    await ponte.prova('/prova/scelta', { errore: 'the chooser could not open' });
    const scegli = () =>
      pagina.evaluate(() =>
        window.TESSARIL.invoke('guscio:scegli_cartella', {
          options: { directory: true, multiple: false, title: 'Where do your Programs live?' },
        }).then(
          (v) => ({ v }),
          (e) => ({ e }),
        ),
      );
    assert.deepEqual(await scegli(), { v: '/home/chi/Programs' });
    assert.deepEqual(await scegli(), { e: 'the chooser could not open' });
    assert.deepEqual(await scegli(), { v: null });
    const chieste = await ponte.prova('/prova/scelta');
    assert.equal(chieste.at(-1).title, 'Where do your Programs live?');
    assert.deepEqual(guasti, []);
    await pagina.close();
  });

  test('the stored column widths are in place before the first paint', async () => {
    // The page's clock when the start module puts the stored width on the root, noted as it happens.
    const { pagina, guasti } = await apriPagina(browser.contesto, ponte, {
      prima: () => {
        localStorage.setItem('col--w-nome', '203px');
        window.__larghezza = null;
        new MutationObserver(() => {
          if (window.__larghezza === null && document.documentElement?.style.getPropertyValue('--w-nome'))
            window.__larghezza = performance.now();
        }).observe(document, { subtree: true, attributes: true, attributeFilter: ['style'] });
      },
    });
    await pagina.waitForFunction(() => performance.getEntriesByType('paint').length > 0);
    const { larghezza, dipinta } = await pagina.evaluate(() => ({
      larghezza: window.__larghezza,
      dipinta: performance.getEntriesByType('paint')[0].startTime,
    }));
    assert.notEqual(larghezza, null);
    assert.ok(larghezza <= dipinta, `width set at ${larghezza} ms, first paint at ${dipinta} ms`);
    assert.equal(await pagina.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--w-nome')), '203px');
    assert.deepEqual(guasti, []);
    await pagina.close();
  });

  test('the policy blocks an inline script', async () => {
    const { pagina } = await apriPagina(browser.contesto, ponte);
    await pagina.evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.__eseguito = true';
      document.body.appendChild(s);
    });
    await pagina.waitForFunction(() => window.__violazioni.length > 0);
    assert.equal(await pagina.evaluate(() => window.__eseguito), undefined);
    assert.match((await pagina.evaluate(() => window.__violazioni))[0], /^script-src/);
    await pagina.close();
  });

  test('outside the shell the page still opens, and every call fails', async () => {
    const { pagina, guasti } = await apriPagina(browser.contesto, ponte, { conPonte: false });
    assert.equal(await pagina.evaluate(() => window.TESSARIL), undefined);
    assert.equal(await pagina.textContent('#vuotaTitolo'), 'No Tessaril connected');
    assert.equal(await pagina.textContent('#libreria'), '');
    assert.deepEqual(guasti, []);
    await pagina.close();
  });
});

test('the fonts in ui/fonts are the pinned packages\' files', async () => {
  const coppie = [
    ['ui/fonts/DSEG7Modern-BoldItalic.woff2', 'node_modules/dseg/fonts/DSEG7-Modern/DSEG7Modern-BoldItalic.woff2'],
    ['ui/fonts/DSEG-LICENSE.txt', 'node_modules/dseg/DSEG-LICENSE.txt'],
    ['ui/fonts/Archivo-variabile.woff2', 'node_modules/@fontsource-variable/archivo/files/archivo-latin-wdth-normal.woff2'],
    ['ui/fonts/ARCHIVO-LICENSE.txt', 'node_modules/@fontsource-variable/archivo/LICENSE'],
  ];
  for (const [nostra, pacchetto] of coppie) assert.deepEqual(await readFile(nostra), await readFile(pacchetto), nostra);
});

// The modules that page module `nome` imports, by file name.
async function importi(nome) {
  const testo = await readFile(join('ui/moduli', nome), 'utf8');
  return [...testo.matchAll(/^import\s[^;]*?\sfrom\s+'\.\/([\w-]+\.js)';/gms)].map((m) => m[1]);
}

// The page asks for its modules in one go: a module the start imports and the page does not preload
// would be fetched only once its importer has been read, and one it preloads but never imports is a
// wasted fetch.
test('the page preloads exactly the modules its start imports', async () => {
  const importati = new Set();
  const visita = async (nome) => {
    for (const figlio of await importi(nome)) {
      if (importati.has(figlio)) continue;
      importati.add(figlio);
      await visita(figlio);
    }
  };
  await visita('avvio.js');
  const pagina = await readFile('ui/index.html', 'utf8');
  const precaricati = [...pagina.matchAll(/<link rel="modulepreload" href="moduli\/([\w-]+\.js)">/g)].map((m) => m[1]);
  assert.ok(importati.size > 0);
  assert.deepEqual(precaricati.toSorted(), [...importati].toSorted());
});

// Shared modules sit below the panes that use them, and the dispatcher above the panes: a pane that needs
// something of a module importing it goes through a registry in stato.js. In a circle, one of its modules
// runs its top level before another it uses has loaded.
test('the page modules import one another in no circle', async () => {
  const grafo = new Map();
  for (const nome of (await readdir('ui/moduli')).filter((n) => n.endsWith('.js'))) grafo.set(nome, await importi(nome));
  const via = [];
  const finiti = new Set();
  // The first circle reached from `nome`, as the modules along it, or null.
  const cerchio = (nome) => {
    if (via.includes(nome)) return [...via.slice(via.indexOf(nome)), nome];
    if (finiti.has(nome)) return null;
    via.push(nome);
    for (const figlio of grafo.get(nome) ?? []) {
      const trovato = cerchio(figlio);
      if (trovato) return trovato;
    }
    via.pop();
    finiti.add(nome);
    return null;
  };
  for (const nome of grafo.keys()) {
    const trovato = cerchio(nome);
    assert.equal(trovato, null, `import circle: ${trovato?.join(' → ')}`);
  }
});
