// The page's shared state: what more than one pane reads or changes. What only one pane uses stays
// private to that pane's module. Also the registries through which the panes take part in the common
// redraw and in the closing of the sheets, and call what a module above them does, without reaching
// into each other.

export const stato = {
  // The back end's constants, the tag list and the oldest firmware handled, asked once at start.
  LIMITI: { posizioni: 0, massimo: '???', secondi_lettura: 0, tetto_selezione: null },
  limitiArrivati: false,
  TAG: [],
  TAG_PER_ID: new Map(),
  FW_MINIMO: '0.0.0',

  // The rows of each pane, and the balance of the pending write.
  righeMag: [],
  righeLoc: [],
  bilancio: null,
  // Slots of the rows as drawn, in order.
  disegnateMag: [],
  disegnateLoc: [],

  // The selection of each pane, the row a Shift-click extends from, and the pane the keys act on.
  selezione: new Set(),
  ancora: null,
  selLoc: new Set(),
  ancoraLoc: null,
  fuoco: 'mag',

  // The instrument: whether it is away, whether its firmware version is still being asked, whether a
  // read runs, the program it plays, and the USB serial of the board last seen.
  scollegato: false,
  fwInCorso: false,
  leggendo: false,
  slotStrumento: null,
  unitaConosciuta: null,
  // The firmware update's sheet is up: the update alone talks to the instrument.
  aggiornando: false,
  // The back end's record of this board's unit.
  UNITA: null,

  // The Set Lists as last answered, the one shown, and the numbers of those changed and not yet written.
  LISTE: null,
  listaScelta: 1,
  listeDaScrivere: [],
};

// What the panes add to the redraw of both lists, which the table does. Each pane that owns a piece sets
// it once, when its module loads.
export const disegni = {
  // Run before anything is drawn.
  prima: [],
  // The instrument pane when it shows no rows: its empty state, and its counter's text.
  vuotoMag: () => {},
  contoMag: () => 'not read yet',
  // Run when both lists are drawn.
  dopo: [],
  // The rows above the folder's Programs, and the folder pane's empty state.
  sopraLoc: () => [],
  vuotoLoc: () => {},
  // The footer's small label, drawn with the balance of a pending write.
  libreria: () => {},
  // Run, and awaited, once the rows changed (an edit, undo or redo, a backup loaded, a read, a write)
  // and both lists are drawn.
  righeCambiate: [],
};

// What the table, the selection, the Set Lists and the unit call in modules that import them (the
// dispatcher, the Set List view, the instrument). Each owner sets its entries once, when its module
// loads, so that no import goes round in a circle.
export const servizi = {
  // The dispatcher: an order of the menu, the shortcuts or the context menu, by name.
  azione: async () => {},
  // The Set List view's keys, before the table's: answers whether it took the key.
  tastoListe: () => false,
  // The instrument: whether it is there and its Programs may be shown and written, whether its firmware
  // is one this app does not handle, what the pane shows after a unit merge, sending it to a program.
  gestito: () => false,
  fwNonGestito: () => false,
  dopoUnione: async () => {},
  vaiAlProgramma: () => undefined,
};

// Run whenever the sheets close, however they close.
export const chiusure = [];

export function etichettaTag(id) {
  const t = stato.TAG_PER_ID.get(id);
  return t ? t.etichetta : id;
}

export function gestoreFile() {
  return stato.LIMITI.gestore_file || 'file manager';
}
