// One order at a time: the guard that every order using the instrument or changing the library holds.

import { avvisa } from './fogli.js';

// The order under way that uses the instrument or changes the library (a read, a write, a backup, a run
// of the maker's tool, an edit waiting for its answer), or null. Every such order claims it before its
// first await, so that a second click, key or menu item finds it taken instead of doing the same work
// twice, and no edit lands in the middle of a read or a write.
let impegno = null;

// Whether no order holds the guard.
export function libero() {
  return impegno === null;
}

// Says why an order cannot start now, when something holds the guard. An edit lasts a moment and holds
// it without a word ("").
export function occupato() {
  if (impegno === null) return false;
  if (impegno) avvisa(`Wait for ${impegno} to finish`);
  return true;
}

// Holds the guard as `cosa` for an order that outlasts one call (the firmware update, while its sheet is
// up): answers the function that lets it go, or null, saying why, when the guard is taken.
export function tieni(cosa) {
  if (occupato()) return null;
  impegno = cosa;
  let lasciato = false;
  return () => {
    if (lasciato) return;
    lasciato = true;
    impegno = null;
  };
}

// Runs `fa` holding the guard as `cosa`; when the guard is taken it does nothing and says why.
export async function daSolo(cosa, fa) {
  if (occupato()) return undefined;
  impegno = cosa;
  try {
    return await fa();
  } finally {
    impegno = null;
  }
}
