// Benchmark, run by hand (the test runner does not pick this file up):
//   TESSARIL_BUILD_DIR=build/test node tests/browser/render.bench.mjs
// The real page, after a real reading of the simulated instrument, in headless Chromium. Measured in the
// browser, layout included: drawing the 500 instrument rows from scratch, and drawing them again after
// one edit (a rename's answer, every row given anew as the back end gives them). The aim for the redraw
// after one edit is under 16 ms, one frame.

import { apriPagina, avviaBrowser, avviaPonte } from './banco.mjs';
import { avviaSimulatore } from './simulatore.mjs';

const GIRI = 30;

const sim = await avviaSimulatore();
const ponte = await avviaPonte({ TESSARIL_PORTE_FINTE: sim.porte });
const browser = await avviaBrowser();
try {
  const p = await apriPagina(browser.contesto, ponte);
  await p.risposta('leggi');
  await p.pagina.waitForFunction(() => document.querySelectorAll('#listaMag .row').length === 500);
  await p.pagina.waitForFunction(() => !document.getElementById('lavoro') || document.getElementById('lavoro').hidden);

  const misure = await p.pagina.evaluate(async (giri) => {
    // The page's own modules, as the page loaded them: its state with the rows, the function that draws
    // both panes, and the one that forgets rows already built (so that "from scratch" builds every row).
    const { stato } = await import('/moduli/stato.js');
    const { dimenticaRighe, disegna } = await import('/moduli/tabella.js');
    const righe = stato.righeMag.map((r) => ({ ...r }));
    const dopo = await window.TESSARIL.invoke('rinomina', { slot: 7, nome: 'Bench Edit' });
    const lista = document.getElementById('listaMag');
    // Script time, then the style and layout it leaves to do.
    const tempo = (fai) => {
      const t0 = performance.now();
      fai();
      const t1 = performance.now();
      void lista.offsetHeight;
      return [t1 - t0, performance.now() - t1];
    };
    const tutto = [];
    const unaModifica = [];
    const selezione = [];
    for (let i = 0; i < giri; i++) {
      dimenticaRighe();
      stato.righeMag = righe.map((r) => ({ ...r }));
      tutto.push(tempo(() => disegna()));
      await new Promise((ok) => requestAnimationFrame(() => ok()));
      stato.righeMag = dopo.map((r) => ({ ...r }));
      unaModifica.push(tempo(() => disegna()));
      await new Promise((ok) => requestAnimationFrame(() => ok()));
      const riga = lista.children[i % lista.children.length];
      selezione.push(tempo(() => riga.classList.toggle('sel')));
      riga.classList.toggle('sel');
      await new Promise((ok) => requestAnimationFrame(() => ok()));
    }
    await window.TESSARIL.invoke('annulla', {});
    return { tutto, unaModifica, selezione };
  }, GIRI);

  const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];
  const riassunto = (coppie) => {
    const script = coppie.map((c) => c[0]);
    const layout = coppie.map((c) => c[1]);
    const totale = coppie.map((c) => c[0] + c[1]);
    return (
      `median ${mediana(totale).toFixed(1)} ms (script ${mediana(script).toFixed(1)} + style and layout ` +
      `${mediana(layout).toFixed(1)}) · p90 ${p90(totale).toFixed(1)} ms`
    );
  };
  console.log(`500 rows drawn from scratch (${GIRI} runs):  ${riassunto(misure.tutto)}`);
  console.log(`redraw after one edit (${GIRI} runs):      ${riassunto(misure.unaModifica)}`);
  console.log(`one row selected (${GIRI} runs):           ${riassunto(misure.selezione)}`);
  const dopoUna = mediana(misure.unaModifica.map((c) => c[0] + c[1]));
  console.log(
    dopoUna < 16
      ? 'redraw after one edit: within one frame (16 ms)'
      : `redraw after one edit: over one frame (16 ms) by ${(dopoUna - 16).toFixed(1)} ms`,
  );
} finally {
  await browser.chiudi();
  await ponte.chiudi();
  await sim.chiudi();
}
