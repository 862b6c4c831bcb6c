// Gives the page its global object TESSARIL before the page's own script runs:
//   TESSARIL.invoke(name, args)  -> a promise of the command's answer, rejected with its error text;
//   TESSARIL.listen(name, handler) -> handler({payload}) for every event of that name; answers a function
//                                     that stops listening.
// In the desktop window the messages go through the window's script message handler and come back
// through __TESSARIL_PONTE__.ricevi; elsewhere (the test bridge) through a WebSocket at /ponte on the
// page's own origin. Both carry the same messages.
(() => {
  'use strict';
  if (window.TESSARIL) return;

  const attese = new Map();
  const ascolti = new Map();
  // Call ids are "<this load>:<n>". The window reloads the page after its web process crashed, and
  // answers to the calls of the page before may still arrive: they name another load, find no call
  // waiting here and are dropped, instead of answering a new call that happens to have the same number.
  const carico = [...crypto.getRandomValues(new Uint32Array(2))].map((n) => n.toString(16)).join('');
  let ultimo = 0;

  function ricevi(testo) {
    const m = JSON.parse(testo);
    if (m.t === 'risposta') {
      const attesa = attese.get(m.id);
      if (!attesa) return;
      attese.delete(m.id);
      if (m.ok) attesa.ok(m.valore);
      else attesa.ko(m.errore);
    } else if (m.t === 'evento') {
      for (const gestore of [...(ascolti.get(m.nome) || [])]) {
        try {
          gestore({ event: m.nome, payload: m.payload });
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  function perTutte(errore) {
    for (const attesa of attese.values()) attesa.ko(errore);
    attese.clear();
  }

  let invia;
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessaril;
  if (webkit) {
    invia = (testo) => webkit.postMessage(testo);
    Object.defineProperty(window, '__TESSARIL_PONTE__', {
      value: Object.freeze({ ricevi }),
      writable: false,
      configurable: false,
    });
  } else {
    const indirizzo = new URL('/ponte', location.href);
    indirizzo.protocol = indirizzo.protocol === 'https:' ? 'wss:' : 'ws:';
    const presa = new WebSocket(indirizzo);
    const coda = [];
    presa.addEventListener('open', () => {
      for (const testo of coda.splice(0)) presa.send(testo);
    });
    presa.addEventListener('message', (e) => ricevi(e.data));
    presa.addEventListener('close', () => perTutte('the connection to the back end was lost'));
    invia = (testo) => {
      if (presa.readyState === WebSocket.OPEN) presa.send(testo);
      else if (presa.readyState === WebSocket.CONNECTING) coda.push(testo);
      else throw new Error('the connection to the back end was lost');
    };
  }

  function invoke(nome, args = {}) {
    return new Promise((ok, ko) => {
      const id = `${carico}:${++ultimo}`;
      attese.set(id, { ok, ko });
      try {
        invia(JSON.stringify({ t: 'chiamata', id, nome, args }));
      } catch (e) {
        attese.delete(id);
        ko(e instanceof Error ? e.message : String(e));
      }
    });
  }

  function listen(nome, gestore) {
    const lista = ascolti.get(nome) || [];
    lista.push(gestore);
    ascolti.set(nome, lista);
    return () => ascolti.set(nome, (ascolti.get(nome) || []).filter((g) => g !== gestore));
  }

  Object.defineProperty(window, 'TESSARIL', {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
  });
})();
