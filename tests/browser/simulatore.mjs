// The simulated Tessaril (tools/tessaril-sim) for browser tests: a state folder and a ports file of its
// own, its control channel on standard input and output, and its memory read from the slot files of its
// state folder. It quits by itself when its standard input closes, so it never outlives the test process.
// Also the few fields of a program record that the tests read or change.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { BUILD } from './banco.mjs';

export const SLOT = 500;
export const RECORD = 1276;
const NOME_A = RECORD - 30;
const NOME_LUNGO = 16;
const TAG_A = RECORD - 14;
const NON_CONTATI_A = 1230;
const NON_CONTATI = 8;

// Failure guard only: the simulator acknowledges a control line in microseconds.
const ATTESA_RISPOSTA = 60_000;

export const tre = (n) => String(n).padStart(3, '0');

// Starts the simulator. `porte`: another simulator's ports file, to share it; `serie`: the USB serial
// of a fresh state folder (24 hexadecimal digits); `seed` fills a fresh state folder.
export async function avviaSimulatore({ seed = 1, serie = null, porte = null } = {}) {
  const cartella = await mkdtemp(join(tmpdir(), 'tessaril-sim-'));
  const stato = join(cartella, 'stato');
  const filePorte = porte ?? join(cartella, 'porte.json');
  const argomenti = ['--state', stato, '--ports', filePorte, '--seed', String(seed), '--control-stdin'];
  if (serie) argomenti.push('--serial', serie);
  const processo = spawn(join(BUILD, 'tools', 'tessaril-sim'), argomenti, { stdio: ['pipe', 'pipe', 'pipe'] });
  let errori = '';
  processo.stderr.on('data', (d) => (errori += d));
  let finito = null;
  const righe = [];
  const attese = [];
  createInterface({ input: processo.stdout }).on('line', (riga) => {
    const attesa = attese.shift();
    if (attesa) attesa.ok(riga);
    else righe.push(riga);
  });
  processo.once('exit', (codice) => {
    finito = new Error(`tessaril-sim ended (${codice}): ${errori}`);
    for (const attesa of attese.splice(0)) attesa.ko(finito);
  });
  processo.once('error', (e) => {
    finito = e;
    for (const attesa of attese.splice(0)) attesa.ko(e);
  });
  const prossima = () => {
    if (righe.length) return Promise.resolve(righe.shift());
    if (finito) return Promise.reject(finito);
    return new Promise((ok, ko) => {
      const guardia = setTimeout(() => ko(new Error('tessaril-sim: no answer on the control channel')), ATTESA_RISPOSTA);
      attese.push({
        ok: (r) => (clearTimeout(guardia), ok(r)),
        ko: (e) => (clearTimeout(guardia), ko(e)),
      });
    });
  };

  const pronto = await prossima();
  if (!pronto.startsWith('pronto ')) throw new Error(`tessaril-sim did not start: ${pronto} ${errori}`);

  // One control line at a time: each answer belongs to the line before it.
  let coda = Promise.resolve();
  const comando = (riga) => {
    const risposta = coda.then(async () => {
      processo.stdin.write(`${riga}\n`);
      const r = await prossima();
      if (r === 'ok') return '';
      if (r.startsWith('ok ')) return r.slice(3);
      throw new Error(`tessaril-sim: ${riga.slice(0, 40)}: ${r}`);
    });
    coda = risposta.catch(() => {});
    return risposta;
  };

  const simulatore = {
    porte: filePorte,
    stato,
    serie: await comando('serial'),
    comando,
    // A slot as the instrument keeps it, from its state folder.
    slot: (n) => readFile(join(stato, 'slot', `${tre(n)}.bin`)),
    memoria: () => Promise.all(Array.from({ length: SLOT }, (_, n) => simulatore.slot(n))),
    // Requests received since the start or the last "reset-counts", by kind.
    async conteggi() {
      const testo = await comando('counts');
      return Object.fromEntries(testo.split(' ').map((c) => [c.split('=')[0], Number(c.split('=')[1])]));
    },
    // Stores any record in a slot, as if the instrument had always held it.
    metti: (n, record) => comando(`set-slot ${n} ${record.toString('hex').toUpperCase()}`),
    async chiudi() {
      if (!finito) {
        const fine = once(processo, 'exit');
        processo.stdin.end();
        const guardia = setTimeout(() => processo.kill('SIGKILL'), 5_000);
        await fine;
        clearTimeout(guardia);
      }
      await rm(cartella, { recursive: true, force: true });
    },
  };
  return simulatore;
}

// ---- The fields of a record the tests look at

export function nomeDi(record) {
  const campo = record.subarray(NOME_A, NOME_A + NOME_LUNGO);
  const fine = campo.indexOf(0);
  return campo.subarray(0, fine < 0 ? NOME_LUNGO : fine).toString('latin1');
}

export function conNome(record, nome) {
  const copia = Buffer.from(record);
  copia.fill(0, NOME_A, NOME_A + NOME_LUNGO);
  copia.write(nome, NOME_A, 'latin1');
  return copia;
}

export function conTag(record, bit, acceso) {
  const copia = Buffer.from(record);
  const tag = copia.readBigUInt64LE(TAG_A);
  const maschera = 1n << BigInt(bit);
  copia.writeBigUInt64LE(acceso ? tag | maschera : tag & ~maschera, TAG_A);
  return copia;
}

// What the library counts as the program: the record without its two save counters and the bytes that
// no comparison counts.
export function contenuto(record) {
  const copia = Buffer.from(record);
  copia.fill(0, 0, 4);
  copia.fill(0, RECORD - 4, RECORD);
  copia.fill(0, NON_CONTATI_A, NON_CONTATI_A + NON_CONTATI);
  return copia;
}
