// A certificate for 127.0.0.1 that is its own authority, valid for a day, for the loopback HTTPS servers
// of the tests; the bridge trusts it through TESSARIL_CA_FILE.

import { execFile } from 'node:child_process';
import { readFile } from 'node:fs/promises';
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
