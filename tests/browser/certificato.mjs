// A certificate for 127.0.0.1 that is its own authority, valid for a day, for the loopback HTTPS servers
// of the tests; the bridge trusts it through TESSARIL_CA_FILE.

import { execFile } from 'node:child_process';
import { once } from 'node:events';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:https';
import { join } from 'node:path';
import { promisify } from 'node:util';

export async function certificato(cartella) {
  const chiave = join(cartella, 'chiave.pem');
  const cert = join(cartella, 'cert.pem');
  await promisify(execFile)('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
    '-keyout', chiave, '-out', cert,
  ]);
  return { file: cert, key: await readFile(chiave), cert: await readFile(cert) };
}

// A loopback HTTPS server with a certificate of its own, made in `cartella`, that answers every request
// with `servi(richiesta, risposta)`. `ca` is the file the bridge is to trust, `url` the server's origin.
export async function ospiteHttps(cartella, servi) {
  const tls = await certificato(cartella);
  const server = createServer({ key: tls.key, cert: tls.cert }, servi);
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    ca: tls.file,
    url: `https://127.0.0.1:${server.address().port}`,
    async chiudi() {
      server.closeAllConnections();
      server.close();
      await once(server, 'close');
    },
  };
}
