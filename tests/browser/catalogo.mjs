// A published firmware list on loopback for browser tests: a small HTTP server on 127.0.0.1 that serves
// the list at /firmware.json and the images under /img/, and the firmware files the tests publish, built
// here as the instrument's updates are made: records of command 1, a little-endian address and length,
// then the data, inside the application window 0x08020000-0x08080000.

import { createHash } from 'node:crypto';
import { once } from 'node:events';
import { createServer } from 'node:http';

const COMANDO_SCRIVI = 1;
const TESTA = 9;
const BLOCCO = 32;

// A firmware file from [address, length] pairs, each record filled with a pattern of its own.
export function immagine(record) {
  const pezzi = record.map(([indirizzo, lunghezza], n) => {
    const r = Buffer.alloc(TESTA + lunghezza);
    r.writeUInt8(COMANDO_SCRIVI, 0);
    r.writeUInt32LE(indirizzo, 1);
    r.writeUInt32LE(lunghezza, 5);
    for (let i = 0; i < lunghezza; i++) r[TESTA + i] = (i * 7 + n * 13) & 0xff;
    return r;
  });
  return Buffer.concat(pezzi);
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The catalogue entry that describes `bytes` truthfully, published at `url`.
export function voceDi(versione, file, url, bytes, record, altro = {}) {
  return {
    versione,
    file,
    url,
    sha256: sha256(bytes),
    byte: bytes.length,
    record: record.length,
    blocchi: record.reduce((somma, [, lunghezza]) => somma + Math.ceil(lunghezza / BLOCCO), 0),
    secondi_stimati: 1.6,
    note: '',
    ...altro,
  };
}

export async function avviaCatalogo() {
  let elenco = { firmware: [] };
  const file = new Map();
  const server = createServer((richiesta, risposta) => {
    const via = new URL(richiesta.url, 'http://127.0.0.1');
    if (via.pathname === '/firmware.json') {
      risposta.writeHead(200, { 'content-type': 'application/json' });
      risposta.end(JSON.stringify(elenco));
      return;
    }
    const bytes = file.get(decodeURIComponent(via.pathname));
    if (!bytes) {
      risposta.writeHead(404);
      risposta.end();
      return;
    }
    risposta.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length });
    risposta.end(bytes);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    indirizzo: `${url}/firmware.json`,
    // Puts an image at /img/<nome> and answers its address.
    pubblica(nome, bytes) {
      file.set(`/img/${nome}`, bytes);
      return `${url}/img/${encodeURIComponent(nome)}`;
    },
    elenca(voci) {
      elenco = { firmware: voci };
    },
    async chiudi() {
      server.closeAllConnections();
      server.close();
      await once(server, 'close');
    },
  };
}
