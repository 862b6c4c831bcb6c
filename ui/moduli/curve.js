// The calibration upload: a calibration reading, taken after a read of the instrument or before a
// firmware update, goes to the maker's archive.

import { testoErrore } from './dom.js';
import { avvisa } from './fogli.js';
import { INVIA_CURVE, invoke } from './ponte.js';

// Sends a calibration reading to the maker's archive; never fails.
export async function mandaCurve(impronta, durata) {
  if (!impronta) return;
  try {
    const r = await invoke(INVIA_CURVE, { improntaCurve: impronta, durata: durata || 0 });
    if (r && r.mandato && !r.leggero) avvisa('calibration sent to Kelv');
  } catch (e) {
    avvisa(`calibration not sent: ${testoErrore(e)}`);
  }
}
