'use strict';
// Tessaril Librarian — the page. It decides nothing about the instrument or the library: every fact it
// shows comes from a named command of the back end. Every name, path and text that comes from the back
// end (or from the user) reaches the document as text, never as markup: the only markup the script
// writes is its own fixed templates.

// ---- How the page reaches the shell ----------------------------------------------------------------

// The shell's global object, read once. Outside the shell every call fails and no event ever comes,
// so the page still opens and shows its empty states.
const GUSCIO = window.TESSARIL;
const invoke = GUSCIO
  ? GUSCIO.invoke
  : () => Promise.reject(new Error('not running inside the app'));
const listen = GUSCIO ? GUSCIO.listen : () => () => {};

// The shell's own services and events, beside the commands.
const SCEGLI_CARTELLA = 'guscio:scegli_cartella';
const FILE_RILASCIATI = 'guscio:file_rilasciati';

// ---- Page-wide state -------------------------------------------------------------------------------

let LIMITI = { posizioni: 0, massimo: '???', secondi_lettura: 0, tetto_selezione: null };
let TAG = [];
let TAG_PER_ID = new Map();
let FW_MINIMO = '0.0.0';

let righeMag = [];
let righeLoc = [];
let bilancio = null;

let selezione = new Set();
let ancora = null;
let selLoc = new Set();
let ancoraLoc = null;
let fuoco = 'mag';

let ultimaLettura = null;
let UNITA = null;
let LISTE = null;
let listeDaScrivere = [];

// ---- Small shared functions ------------------------------------------------------------------------

const $ = (id) => document.getElementById(id);

// A command's rejection as the text to show: the back end rejects with its text, the page itself with
// an Error whose message is the text.
function testoErrore(e) {
  return e instanceof Error ? e.message : String(e);
}

const memoria = {
  leggi(chiave) {
    try {
      return localStorage.getItem(chiave);
    } catch (e) {
      return null;
    }
  },
  scrivi(chiave, valore) {
    try {
      localStorage.setItem(chiave, valore);
    } catch (e) {
      // A storage that fails behaves as an empty one.
    }
  },
};

function gestoreFile() {
  return LIMITI.gestore_file || 'file manager';
}

// A unit's library folder is named after the board's identifier: show the path without it.
function accorcia(percorso) {
  return String(percorso).replace(/[\\/][0-9a-fA-F]{16,}[\\/]?$/, '');
}

// A slot number in its three digits.
const tre = (n) => String(n).padStart(3, '0');

// "[s]": the plural ending, dropped when the number is exactly 1.
const s_ = (n, parola, plurale = parola + 's') => (n === 1 ? parola : plurale);

// A new element with a class and a text.
function el(tag, classe, testo) {
  const nodo = document.createElement(tag);
  if (classe) nodo.className = classe;
  if (testo !== undefined && testo !== null) nodo.textContent = String(testo);
  return nodo;
}
const grassetto = (testo) => el('b', null, testo);
const corsivo = (testo) => el('i', null, testo);

// Fills `nodo` with texts and elements: strings become text nodes, so emphasis is built from elements and
// never from markup.
function componi(nodo, ...parti) {
  nodo.replaceChildren(...parti.filter((p) => p !== null && p !== undefined && p !== ''));
  return nodo;
}

// A fixed piece of the page's own markup, parsed once.
function modello(markup) {
  const t = document.createElement('template');
  t.innerHTML = markup;
  return t.content.firstElementChild;
}

function etichettaTag(id) {
  const t = TAG_PER_ID.get(id);
  return t ? t.etichetta : id;
}

// Whether an element takes typed text itself.
function campoDiTesto(nodo) {
  if (!nodo || nodo.nodeType !== 1) return false;
  if (nodo.isContentEditable) return true;
  if (nodo.tagName === 'TEXTAREA' || nodo.tagName === 'SELECT') return true;
  if (nodo.tagName !== 'INPUT') return false;
  return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file'].includes(nodo.type);
}

// Column widths the grips store, restored at start; their defaults.
const COLONNE = ['--w-slot', '--w-arp', '--w-vo', '--w-nome', '--w-liste'];
const BASE = {
  '--w-slot': '28px',
  '--w-arp': '38px',
  '--w-vo': '52px',
  '--w-nome': '140px',
  '--w-mag': '58%',
  '--w-liste': '164px',
};

// ---- Slot table: rows, filters, search, counts, footer, columns --------------------------------------

// A pending row's tooltip.
const SPIEGA = {
  nome: 'only the name changes — the sound stays',
  tag: 'only the tags change — the sound stays',
  suono: 'the sound changes — this would replace what is on the instrument',
  nuovo: 'this slot is free on the instrument',
};

// Tag filters chosen in each pane, and whether the strips are collapsed (one value for both).
const FILTRI = { mag: new Set(), loc: new Set() };
let filtriChiusi = memoria.leggi('filtriChiusi') === '1';

const MODELLO_MAG = modello(
  '<div class="row"><span class="c-gutter"></span><span class="c-vai">' +
    '<svg viewBox="0 0 7 9" aria-hidden="true"><path d="M0 0.5L7 4.5L0 8.5z"/></svg></span>' +
    '<span class="c-slot"></span><span class="c-arp"></span><span class="c-vo"></span>' +
    '<span class="c-nome"></span><span class="c-tag"></span></div>',
);
const MODELLO_LOC = modello(
  '<div class="row"><span class="c-gutter"></span><span class="c-slot"></span><span class="c-arp"></span>' +
    '<span class="c-vo"></span><span class="c-nome"></span><span class="c-tag"></span></div>',
);
const MODELLO_ARP = modello('<span class="arp"><i>A</i><i>B</i></span>');

// Part A solid, Part B the same shape at 32 %.
const VOICING = {
  Single: modello(
    '<svg viewBox="0 0 26 12" width="26" height="12" aria-hidden="true"><rect width="12" height="12"/>' +
      '<rect x="14.5" y="0.5" width="11" height="11" fill="none" stroke="currentColor" stroke-opacity=".45"/></svg>',
  ),
  Dual: modello(
    '<svg viewBox="0 0 26 12" width="26" height="12" aria-hidden="true"><rect width="26" height="5" opacity=".32"/>' +
      '<rect y="7" width="26" height="5"/></svg>',
  ),
  Split: modello(
    '<svg viewBox="0 0 26 12" width="26" height="12" aria-hidden="true"><rect width="12" height="12"/>' +
      '<rect x="14" width="12" height="12" opacity=".32"/></svg>',
  ),
  Morph: modello(
    '<svg viewBox="0 0 26 12" width="26" height="12" aria-hidden="true"><path d="M0 0H23L0 10.6z"/>' +
      '<path d="M26 1.4V12H3z" opacity=".32"/></svg>',
  ),
};

const inSospeso = (r) => !!r.stato && r.stato !== 'identico';
const tagsMostrati = (r) => r.tags_dopo || r.tags || [];
const nomeMostrato = (r) => (r.nome_dopo !== null && r.nome_dopo !== undefined ? r.nome_dopo : r.nome);

// The go-to arrow's state and tooltip.
function cellaVai(slot) {
  const tetto = LIMITI.tetto_selezione;
  if (typeof tetto === 'number' && slot > tetto)
    return { classe: 'nope', titolo: `P${tre(slot)} cannot be selected yet: the Kelv tool only reaches P${tre(tetto)}` };
  if (slotStrumento === slot) return { classe: 'qui', titolo: 'The instrument is on this program' };
  return { classe: '', titolo: 'Send the instrument to this program' };
}

function cellaNome(cella, r) {
  if (r.nome_dopo !== null && r.nome_dopo !== undefined && r.nome_dopo !== r.nome) {
    cella.classList.add('con-freccia');
    componi(cella, el('s', 'vecchio', r.nome || '—'), el('span', 'freccia', '→'), el('span', 'nuovo', r.nome_dopo || '—'));
    return;
  }
  cella.textContent = r.vuoto || !r.nome ? '—' : r.nome;
  if (r.stato === 'tag') cella.append(el('span', 'asterisco', '*'));
}

function cellaTag(cella, r) {
  const tags = tagsMostrati(r);
  if (!tags.length) {
    cella.title = 'Tags';
    cella.append(el('span', 'segnaposto', '+ TAGS'));
    return;
  }
  const etichette = tags.map(etichettaTag);
  cella.title = etichette.join(' · ');
  if (tags.length >= 7) cella.classList.add('fitti');
  else if (tags.length >= 5) cella.classList.add('stretti');
  const fila = el('span', 'chips');
  for (const e of etichette) fila.append(el('span', 'chip', e));
  cella.append(fila);
}

// One row, built from the page's own template with every value set as text. `selezionata` draws it as
// selected; `strumento` adds the go-to cell.
function riga(r, { selezionata = false, strumento = false } = {}) {
  const nodo = (strumento ? MODELLO_MAG : MODELLO_LOC).cloneNode(true);
  const celle = nodo.children;
  const pendente = inSospeso(r);
  nodo.dataset.slot = r.slot;
  if (r.vuoto && !pendente) nodo.classList.add('vuoto');
  if (r.slot === 0 && strumento) nodo.classList.add('locked');
  if (pendente) {
    nodo.classList.add('pend');
    if (SPIEGA[r.stato]) nodo.title = SPIEGA[r.stato];
    celle[0].append(el('i', 'punto ' + r.stato));
  }
  if (selezionata) nodo.classList.add('sel');
  let i = 1;
  if (strumento) {
    const vai = cellaVai(r.slot);
    if (vai.classe) celle[1].classList.add(vai.classe);
    celle[1].title = vai.titolo;
    i = 2;
  }
  celle[i].textContent = r.etichetta;
  if (Array.isArray(r.arp) && r.arp.length === 2) {
    const arp = MODELLO_ARP.cloneNode(true);
    if (r.arp[0]) arp.children[0].className = 'on';
    if (r.arp[1]) arp.children[1].className = 'on';
    celle[i + 1].title = `Arpeggiator — Part A ${r.arp[0] ? 'on' : 'off'}, Part B ${r.arp[1] ? 'on' : 'off'}`;
    celle[i + 1].append(arp);
  }
  const vo = VOICING[r.voicing];
  if (vo) {
    celle[i + 2].append(vo.cloneNode(true));
    celle[i + 2].title = r.voicing;
    celle[i + 2].setAttribute('aria-label', r.voicing);
  }
  cellaNome(celle[i + 3], r);
  cellaTag(celle[i + 4], r);
  return nodo;
}

// Rows already built, per pane, kept while their content stays the same, so that a redraw after one
// edit rebuilds one row and not five hundred.
const righeFatte = { mag: new Map(), loc: new Map() };

function nodoRiga(pannello, r) {
  const strumento = pannello === 'mag';
  const vai = strumento ? cellaVai(r.slot).classe : '';
  const chiave = JSON.stringify(r) + vai;
  const fatte = righeFatte[pannello];
  const fatta = fatte.get(r.slot);
  if (fatta && fatta.chiave === chiave) return fatta.nodo;
  const nodo = riga(r, { strumento });
  fatte.set(r.slot, { chiave, nodo });
  return nodo;
}

function dimenticaRighe() {
  righeFatte.mag.clear();
  righeFatte.loc.clear();
}

// The folder rows the cache was last trimmed to. Once the folder pane has other rows (another folder,
// dropped files), the rows built for keys it no longer has are forgotten: browsing folder after folder
// would otherwise keep every row ever shown. The instrument pane always has the same 500 slots.
let righeLocInCache = null;

function potaRigheLoc() {
  if (righeLocInCache === righeLoc) return;
  righeLocInCache = righeLoc;
  const chiavi = new Set(righeLoc.map((r) => r.slot));
  for (const chiave of righeFatte.loc.keys()) if (!chiavi.has(chiave)) righeFatte.loc.delete(chiave);
}

// Puts exactly `nodi`, in order, into `lista`, touching only what changed.
function posa(lista, nodi) {
  const voluti = new Set(nodi);
  let qui = lista.firstChild;
  for (const nodo of nodi) {
    // A node that is not wanted any more goes first, so the ones after it stay where they are.
    while (qui && !voluti.has(qui)) {
      const dopo = qui.nextSibling;
      qui.remove();
      qui = dopo;
    }
    if (qui === nodo) {
      qui = qui.nextSibling;
      continue;
    }
    lista.insertBefore(nodo, qui);
  }
  while (qui) {
    const dopo = qui.nextSibling;
    qui.remove();
    qui = dopo;
  }
}

// ---- Filters and search

// What each strip shows, so that a redraw that changes nothing in it leaves it alone.
const strisceFatte = { mag: null, loc: null };

// Answers whether the strip changed.
function disegnaFiltri(pannello, righe) {
  const striscia = $(pannello === 'mag' ? 'filtriMag' : 'filtriLoc');
  const scelti = FILTRI[pannello];
  const conti = new Map();
  for (const r of righe) for (const t of new Set(tagsMostrati(r))) conti.set(t, (conti.get(t) || 0) + 1);
  for (const t of scelti) if (!conti.has(t)) conti.set(t, 0);
  const firma = JSON.stringify([[...conti], [...scelti], filtriChiusi, TAG.length]);
  if (strisceFatte[pannello] === firma) return false;
  strisceFatte[pannello] = firma;
  if (!conti.size) {
    striscia.classList.add('senza-tag');
    striscia.replaceChildren();
    return true;
  }
  striscia.classList.remove('senza-tag');
  striscia.classList.toggle('chiusi', filtriChiusi);
  const ordine = TAG.map((t) => t.id).filter((id) => conti.has(id));
  for (const id of conti.keys()) if (!TAG_PER_ID.has(id)) ordine.push(id);

  const etichetta = el('button', 'filtri-etichetta');
  etichetta.type = 'button';
  etichetta.dataset.filtro = 'etichetta';
  etichetta.title = filtriChiusi ? 'Show the tag filters' : 'Hide the tag filters';
  etichetta.append('Filter', el('span', 'chevron'));
  if (filtriChiusi && scelti.size) etichetta.append(el('span', 'filtri-quanti', scelti.size));
  const parti = [etichetta];
  for (const id of ordine) {
    const chip = el('button', 'filtro' + (scelti.has(id) ? ' on' : ''));
    chip.type = 'button';
    chip.dataset.tag = id;
    chip.append(etichettaTag(id), el('span', 'filtro-n', conti.get(id)));
    if (filtriChiusi && !scelti.has(id)) chip.hidden = true;
    parti.push(chip);
  }
  if (scelti.size) {
    const via = el('button', 'filtri-via', 'clear');
    via.type = 'button';
    via.dataset.filtro = 'via';
    parti.push(via);
  }
  striscia.replaceChildren(...parti);
  return true;
}

// Both lists start at the same height: the strips take the taller one's height, or leave the layout
// when neither pane has a tag.
function pareggiaFiltri() {
  const a = $('filtriMag');
  const b = $('filtriLoc');
  const radice = document.documentElement;
  if (a.classList.contains('senza-tag') && b.classList.contains('senza-tag')) {
    document.body.classList.add('senza-filtri');
    return;
  }
  document.body.classList.remove('senza-filtri');
  // Measured on the strips themselves: changing the property on the root restyles every row.
  a.style.height = 'auto';
  b.style.height = 'auto';
  const altezza = Math.max(a.offsetHeight, b.offsetHeight, 27) + 'px';
  a.style.height = '';
  b.style.height = '';
  if (radice.style.getPropertyValue('--h-filtri') !== altezza) radice.style.setProperty('--h-filtri', altezza);
}

function filtraPerTag(righe, pannello) {
  const scelti = [...FILTRI[pannello]];
  if (!scelti.length) return righe;
  return righe.filter((r) => {
    const tags = tagsMostrati(r);
    return scelti.every((t) => tags.includes(t));
  });
}

function filtra(righe, testo) {
  const q = String(testo || '').trim().toLowerCase();
  if (!q) return righe;
  const dentro = (v) => typeof v === 'string' && v.toLowerCase().includes(q);
  return righe.filter(
    (r) =>
      dentro(r.nome) ||
      dentro(r.nome_dopo) ||
      dentro(r.etichetta) ||
      dentro(r.voicing) ||
      tagsMostrati(r).some((t) => dentro(etichettaTag(t))),
  );
}

function premiFiltro(pannello, e) {
  const bottone = e.target.closest('button');
  if (!bottone) return;
  if (bottone.dataset.filtro === 'etichetta') {
    filtriChiusi = !filtriChiusi;
    memoria.scrivi('filtriChiusi', filtriChiusi ? '1' : '0');
  } else if (bottone.dataset.filtro === 'via') {
    FILTRI[pannello].clear();
  } else if (bottone.dataset.tag) {
    const id = bottone.dataset.tag;
    if (FILTRI[pannello].has(id)) FILTRI[pannello].delete(id);
    else FILTRI[pannello].add(id);
  } else {
    return;
  }
  disegna();
}

// ---- Drawing both panes

// What the instrument pane may show: rows only of a connected instrument whose firmware is handled.
function mostraRigheMag() {
  return righeMag.length > 0 && !scollegato && !fwInCorso && !fwNonGestito();
}

// Slots of the instrument rows as drawn, in order.
let disegnateMag = [];
let disegnateLoc = [];

function disegna() {
  // The row being renamed is built afresh below, without its field: the renaming ends here, whether or
  // not the engine tells the field that it lost the focus.
  inRinomina = null;
  const mostra = mostraRigheMag();
  const base = mostra ? righeMag : [];
  const cambiati = disegnaFiltri('mag', base) | disegnaFiltri('loc', righeLoc);
  if (cambiati) pareggiaFiltri();

  potaRigheLoc();
  const visMag = filtra(filtraPerTag(base, 'mag'), $('cerca').value);
  const visLoc = filtra(filtraPerTag(righeLoc, 'loc'), $('cercaLoc').value);
  disegnateMag = visMag.map((r) => r.slot);
  disegnateLoc = visLoc.map((r) => r.slot);
  posa($('listaMag'), visMag.map((r) => nodoRiga('mag', r)));
  posa($('listaLoc'), [...righeCartelle(), ...visLoc.map((r) => nodoRiga('loc', r))]);
  segnaSelezione();

  $('listaMag').hidden = !mostra;
  $('vuotaMag').hidden = mostra;
  if (!mostra) statoVuoto();
  disegnatoScollegato = scollegato;
  disegnatoFwIgnoto = statoFirmware();

  const conCartella = righeLoc.length > 0 || LOC_CARTELLE.length > 0 || !!LOC_SU;
  $('listaLoc').hidden = !conCartella;
  $('vuotaLoc').hidden = conCartella;
  if (!conCartella) disegnaVuotoLoc();

  $('cntMag').textContent = contoMag(mostra, visMag);
  piede();
}

function contoMag(mostra, visibili) {
  if (mostra) {
    const tutte = righeMag.length;
    if ($('cerca').value.trim()) return `${visibili.length} of ${tutte} shown`;
    const piene = righeMag.filter((r) => !r.vuoto).length;
    const pendenti = righeMag.filter(inSospeso).length;
    return `${piene} / ${tutte}` + (pendenti ? ` · ${pendenti} pending` : '');
  }
  if (scollegato) return 'not connected';
  if (fwInCorso) return 'checking firmware';
  if (fwIgnoto) return 'firmware not known';
  if (fwFallito()) return 'firmware not recognised';
  if (fwTroppoVecchio()) return `firmware ${fwVersione} — ${FW_MINIMO} is the minimum`;
  return 'not read yet';
}

// The instrument pane's empty state: the first case that holds.
function statoVuoto() {
  const titolo = $('vuotaTitolo');
  const testo = $('testoLettura');
  for (const id of ['fwBarra', 'btnVuotoFw', 'btnVuotoLeggi', 'btnVuotoRiprova']) $(id).hidden = true;
  if (letturaFallita !== null) {
    // Kept through the refresh that ends the read, gone at the redraw after it.
    if (!letturaFallitaVista) {
      letturaFallitaVista = true;
      titolo.textContent = 'The reading stopped';
      componi(testo, letturaFallita, '\n', el('span', 'fioco', 'Nothing was written. Check the cable and try again.'));
      return;
    }
    letturaFallita = null;
  }
  if (fwInCorso && !scollegato) {
    titolo.textContent = 'Tessaril connected';
    testo.textContent = 'Checking which firmware it is running. On an older instrument this takes a few seconds.';
    $('fwBarra').hidden = false;
    return;
  }
  if (fwNonGestito() && !scollegato) {
    titolo.textContent = 'Tessaril connected';
    let perche;
    if (fwFallito()) perche = `I could not ask this Tessaril which firmware it is running:\n${fwErrore}`;
    else if (fwTroppoVecchio())
      perche = `This Tessaril is running firmware ${fwVersione}, and ${FW_MINIMO} is the oldest one this app works with.`;
    else perche = `It does not answer the firmware version request, so it is older than ${FW_MINIMO}.`;
    testo.textContent =
      perche +
      `\n\nThe Programs stay hidden until it is on ${FW_MINIMO} or later. ` +
      'The firmware update still works, and it takes a full backup first.';
    $('btnVuotoFw').hidden = fwFallito();
    $('btnVuotoRiprova').hidden = !fwFallito();
    return;
  }
  if (scollegato) {
    titolo.textContent = 'No Tessaril connected';
    let t = 'Connect it over USB-C. If nothing happens, try another cable: many USB-C cables only carry power.';
    if (ultimaLettura !== null) {
      const eta = daQuanto(ultimaLettura).replace(/^read /, '');
      t += ` The last reading, from ${eta}, is still in your library and will come back as soon as the instrument is here.`;
    }
    testo.textContent = t;
    return;
  }
  titolo.textContent = 'Nothing has been read yet';
  $('btnVuotoLeggi').hidden = leggendo;
  testo.textContent = limitiArrivati
    ? `Reading all ${LIMITI.posizioni} slots (000–${LIMITI.massimo}) takes about ${Math.round(LIMITI.secondi_lettura)} seconds.`
    : '';
}

// The footer: the balance of the pending write, and the Sync button.
function piede() {
  const n = (bilancio ? bilancio.da_scrivere : 0) + listeDaScrivere.length;
  const sync = $('btnSync');
  const nonGestito = fwNonGestito();
  sync.disabled = n === 0 || scollegato || nonGestito || fwInCorso;
  if (nonGestito)
    sync.title = `Writing needs firmware ${FW_MINIMO} or later. The firmware update works anyway, and it takes a full backup first.`;
  else if (scollegato) sync.title = 'The instrument is not connected. Writing needs to know what is on it right now.';
  else sync.title = '';
  $('syncLab').textContent = n > 0 ? `Sync (${n})` : 'Sync';

  const testo = $('piede');
  const nota = $('piedeDx');
  if (!righeMag.length || scollegato || nonGestito || fwInCorso) {
    testo.textContent = ' ';
    nota.textContent = '';
    return;
  }
  if (!bilancio || n === 0) {
    const piene = righeMag.filter((r) => !r.vuoto).length;
    testo.textContent = `${piene} Programs · ${righeMag.length - piene} free slots`;
    nota.textContent = selezione.size > 1 ? `${selezione.size} selected` : '';
    return;
  }
  const parti = [grassetto(bilancio.da_scrivere), ' would be written · '];
  if (bilancio.sostituzioni > 0) parti.push(grassetto(bilancio.sostituzioni), ' would replace a named Program · ');
  if (bilancio.solo_metadati > 0) parti.push(`${bilancio.solo_metadati} only name or tags · `);
  parti.push(grassetto(bilancio.identici), ' already identical, they would not be sent');
  componi(testo, ...parti);
  nota.textContent = `about ${Number(bilancio.secondi).toFixed(1)} s of writing`;
  mostraLibreria();
}

// The footer's small label: the version, or, while the write sheet is up, where its safety copy goes
// (without the board's identifier, which is not the instrument's serial number).
let cartellaDelFoglio = null;

function mostraLibreria() {
  const etichetta = $('libreria');
  if (cartellaDelFoglio !== null) {
    etichetta.textContent = accorcia(cartellaDelFoglio);
    etichetta.title = cartellaDelFoglio;
  } else if (LIMITI.versione) {
    etichetta.textContent = 'v' + LIMITI.versione;
    etichetta.title = '';
  }
}

// The refresh after an edit: the rows answered, the balance, the Undo and Redo items, a redraw.
async function aggiorna(righe) {
  if (righe) righeMag = righe;
  try {
    bilancio = await invoke('bilancio');
    await invoke('aggiorna_undo', { descrizione: bilancio.undo || null, rifai: bilancio.rifai || null });
  } catch (e) {
    bilancio = null;
  }
  disegna();
}

// ---- Column widths and the pane divider

const LIMITI_COLONNE = {
  '--w-slot': [22, 80],
  '--w-arp': [0, 70],
  '--w-vo': [0, 140],
  '--w-nome': [56, 420],
};

function impostaLarghezza(proprieta, valore) {
  document.documentElement.style.setProperty(proprieta, valore);
}

function ricordaLarghezza(proprieta, valore) {
  memoria.scrivi('col' + proprieta, valore);
}

function caricaColonne() {
  for (const colonna of [...COLONNE, '--w-mag']) {
    const larghezza = memoria.leggi('col' + colonna);
    if (larghezza) impostaLarghezza(colonna, larghezza);
  }
}

function colonneDefault() {
  for (const colonna of COLONNE) {
    impostaLarghezza(colonna, BASE[colonna]);
    ricordaLarghezza(colonna, BASE[colonna]);
  }
}

// A drag that sets `proprieta` from where the pointer went, within [minimo, massimo].
function trascinaLarghezza(e, proprieta, inizio, minimo, massimo) {
  e.preventDefault();
  const x0 = e.clientX;
  let valore = inizio;
  document.body.classList.add('ridimensiona');
  const muovi = (m) => {
    valore = Math.round(Math.min(Math.max(inizio + m.clientX - x0, minimo), massimo));
    impostaLarghezza(proprieta, valore + 'px');
    if (proprieta === '--w-mag') pareggiaFiltri();
  };
  const lascia = () => {
    window.removeEventListener('mousemove', muovi);
    window.removeEventListener('mouseup', lascia);
    document.body.classList.remove('ridimensiona');
    e.target.classList.remove('attivo');
    ricordaLarghezza(proprieta, valore + 'px');
  };
  e.target.classList.add('attivo');
  window.addEventListener('mousemove', muovi);
  window.addEventListener('mouseup', lascia);
}

function trascinaColonna(e) {
  const proprieta = e.target.dataset.col;
  const [minimo, massimo] = LIMITI_COLONNE[proprieta];
  const inizio = parseFloat(getComputedStyle(document.documentElement).getPropertyValue(proprieta)) || 0;
  trascinaLarghezza(e, proprieta, inizio, minimo, massimo);
}

function trascinaDivisorio(e) {
  const totale = $('panesLibreria').getBoundingClientRect().width;
  const inizio = $('paneMag').getBoundingClientRect().width;
  trascinaLarghezza(e, '--w-mag', inizio, 280, totale - 280);
}

function rimettiLarghezza(proprieta) {
  impostaLarghezza(proprieta, BASE[proprieta]);
  ricordaLarghezza(proprieta, BASE[proprieta]);
}

// ---- Selection, keyboard and orders ------------------------------------------------------------------

let ctxSlot = null;
let digitato = '';
let digitatoQuando = 0;

const SCORCIATOIE = {
  z: 'undo',
  Z: 'rifai',
  o: 'apri_cartella',
  e: 'esporta_scelti',
  t: 'tag',
  m: 'sposta',
  a: 'seleziona_tutto',
  f: 'trova',
  r: 'leggi',
  s: 'sync',
  1: 'vista_libreria',
  2: 'vista_liste',
};

const visibili = () => disegnateMag;

function primoSelezionato() {
  for (const slot of selezione) return slot;
  return null;
}

function rigaDi(slot) {
  return righeMag.find((r) => r.slot === slot) || null;
}

function nodoMag(slot) {
  return $('listaMag').querySelector(`.row[data-slot="${Number(slot)}"]`);
}

// Marks the selected rows of both panes; the lists themselves are not redrawn.
function segnaSelezione() {
  for (const nodo of $('listaMag').children) nodo.classList.toggle('sel', selezione.has(Number(nodo.dataset.slot)));
  for (const nodo of $('listaLoc').children)
    if (nodo.dataset.slot !== undefined) nodo.classList.toggle('sel', selLoc.has(Number(nodo.dataset.slot)));
}

function aggiornaSelezione() {
  segnaSelezione();
  piede();
}

// The click grammar, the same in both panes over their drawn rows.
function scegli(sel, ancoraAttuale, disegnate, slot, e) {
  if (e.shiftKey && ancoraAttuale !== null) {
    const a = disegnate.indexOf(ancoraAttuale);
    const b = disegnate.indexOf(slot);
    if (a < 0 || b < 0) return ancoraAttuale;
    sel.clear();
    for (const s of disegnate.slice(Math.min(a, b), Math.max(a, b) + 1)) sel.add(s);
    return ancoraAttuale;
  }
  if (e.metaKey || e.ctrlKey) {
    if (sel.has(slot)) sel.delete(slot);
    else sel.add(slot);
    return slot;
  }
  sel.clear();
  sel.add(slot);
  return slot;
}

function seleziona(slot, e) {
  ancora = scegli(selezione, ancora, disegnateMag, slot, e);
  fuoco = 'mag';
  aggiornaSelezione();
}

function selezionaLoc(slot, e) {
  ancoraLoc = scegli(selLoc, ancoraLoc, disegnateLoc, slot, e);
  fuoco = 'loc';
  aggiornaSelezione();
}

function scorriFinoA(nodo, centro = false) {
  if (nodo) nodo.scrollIntoView({ block: centro ? 'center' : 'nearest' });
}

function muoviSelezione(passo, estendi) {
  const righe = visibili();
  if (!righe.length) return;
  const adesso = ancora === null ? -1 : righe.indexOf(ancora);
  const dove = Math.min(Math.max(adesso + passo, 0), righe.length - 1);
  const slot = righe[dove];
  if (!estendi) selezione.clear();
  selezione.add(slot);
  ancora = slot;
  fuoco = 'mag';
  aggiornaSelezione();
  scorriFinoA(nodoMag(slot));
}

function vaiAllaRiga(slot) {
  selezione = new Set([slot]);
  ancora = slot;
  fuoco = 'mag';
  aggiornaSelezione();
  scorriFinoA(nodoMag(slot));
}

function saltaScrivendo(carattere) {
  const adesso = Date.now();
  digitato = adesso - digitatoQuando > 1000 ? carattere : digitato + carattere;
  digitatoQuando = adesso;
  const cerca = digitato.toLowerCase();
  const inizia = (r) => String(nomeMostrato(r) || '').toLowerCase().startsWith(cerca);
  if (fuoco === 'loc') {
    const slot = disegnateLoc.find((s) => {
      const r = righeLoc.find((x) => x.slot === s);
      return r && inizia(r);
    });
    if (slot === undefined) return;
    selLoc = new Set([slot]);
    ancoraLoc = slot;
    aggiornaSelezione();
    scorriFinoA($('listaLoc').querySelector(`.row[data-slot="${slot}"]`));
    return;
  }
  const slot = disegnateMag.find((s) => {
    const r = rigaDi(s);
    return r && inizia(r);
  });
  if (slot !== undefined) vaiAllaRiga(slot);
}

// ---- Keyboard

const TASTI_NAVIGAZIONE = {
  ArrowDown: 1,
  ArrowUp: -1,
  PageDown: 20,
  PageUp: -20,
  Home: -Infinity,
  End: Infinity,
};

function foglioAperto() {
  return !$('dim').hidden || !$('lavoro').hidden;
}

function tasto(e) {
  const nelCampo = campoDiTesto(e.target);
  if (nelCampo) {
    if (e.key === 'Escape') {
      e.target.blur();
      chiudiContesto();
      chiudiFogli();
    }
    return;
  }
  if (e.key === 'Escape') {
    chiudiContesto();
    chiudiFogli();
    return;
  }
  const comando = e.metaKey || e.ctrlKey;
  if (comando && !e.altKey && LIMITI.menu_prende_i_tasti === false) {
    const chiave = e.shiftKey ? e.key.toUpperCase() : e.key.toLowerCase();
    const id = SCORCIATOIE[chiave];
    if (id) {
      e.preventDefault();
      if (id === 'undo' && !(bilancio && bilancio.undo)) return;
      if (id === 'rifai' && !(bilancio && bilancio.rifai)) return;
      azione(id);
      return;
    }
  }
  if (comando || e.altKey) return;
  // The sheets and the progress box are modal: the table's keys wait until they close.
  if (foglioAperto()) return;
  const bottone = e.target.closest && e.target.closest('button, [role="tab"]');
  if (bottone && (e.key === 'Enter' || e.key === ' ')) {
    if (bottone.matches('.filtro, .filtri-etichetta, .filtri-via, [role="tab"]')) {
      e.preventDefault();
      bottone.click();
    }
    // Any other focused button keeps its own Enter and Space.
    return;
  }
  if (e.key in TASTI_NAVIGAZIONE) {
    e.preventDefault();
    const passo = TASTI_NAVIGAZIONE[e.key];
    if (passo === -Infinity || passo === Infinity) {
      const righe = visibili();
      if (!righe.length) return;
      const slot = passo < 0 ? righe[0] : righe[righe.length - 1];
      if (!e.shiftKey) selezione.clear();
      selezione.add(slot);
      ancora = slot;
      fuoco = 'mag';
      aggiornaSelezione();
      scorriFinoA(nodoMag(slot));
      return;
    }
    muoviSelezione(passo, e.shiftKey);
    return;
  }
  if (e.key === 'Enter') {
    e.preventDefault();
    azione('rinomina');
    return;
  }
  if (e.key === ' ') {
    e.preventDefault();
    const slot = ancora !== null ? ancora : primoSelezionato();
    if (slot !== null) vaiAlProgramma(slot);
    return;
  }
  if (e.key.length === 1) saltaScrivendo(e.key);
}

// ---- Context menu

function chiudiContesto() {
  $('ctx').hidden = true;
}

// Opens the menu at the pointer, kept 8 px inside the window.
function mostraContesto(x, y, voci) {
  const menu = $('ctx');
  menu.replaceChildren(...voci);
  menu.hidden = false;
  menu.style.left = '0px';
  menu.style.top = '0px';
  const box = menu.getBoundingClientRect();
  menu.style.left = Math.max(8, Math.min(x, window.innerWidth - box.width - 8)) + 'px';
  menu.style.top = Math.max(8, Math.min(y, window.innerHeight - box.height - 8)) + 'px';
}

// One item: its text (a string or nodes), its key hint, and what it does; disabled without `fa`.
function voceContesto(parti, tasto, fa) {
  const voce = el('button', 'ctx-voce');
  voce.type = 'button';
  const testo = el('span', 'ctx-testo');
  componi(testo, ...(Array.isArray(parti) ? parti : [parti]));
  voce.append(testo);
  if (tasto) voce.append(el('span', 'ctx-tasto', tasto));
  if (fa) {
    voce.addEventListener('click', () => {
      chiudiContesto();
      fa();
    });
  } else {
    voce.disabled = true;
  }
  return voce;
}

const separatore = () => el('div', 'ctx-sep');

function apriContesto(x, y, slot) {
  if (!selezione.has(slot)) {
    selezione = new Set([slot]);
    ancora = slot;
    aggiornaSelezione();
  }
  fuoco = 'mag';
  ctxSlot = slot;
  let metti;
  if (selLoc.size > 1) metti = ['Replace with ', grassetto(selLoc.size), ' Programs from the folder'];
  else if (selLoc.size === 1) {
    const r = righeLoc.find((x) => selLoc.has(x.slot));
    metti = ['Replace with ', grassetto(r ? r.nome || r.etichetta : '')];
  } else metti = 'Replace from the folder';
  const r = rigaDi(slot);
  mostraContesto(x, y, [
    voceContesto('Rename', '⏎', () => azione('rinomina', ctxSlot)),
    voceContesto('Tags…', '⌘T', () => azione('tag', ctxSlot)),
    voceContesto('Move to Slot…', '⌘M', () => azione('sposta', ctxSlot)),
    separatore(),
    voceContesto(metti, '', selLoc.size ? () => azione('metti', ctxSlot) : null),
    separatore(),
    voceContesto('Discard My Changes', '', r && inSospeso(r) ? () => azione('scarta', ctxSlot) : null),
  ]);
}

function menuContesto(e) {
  if (campoDiTesto(e.target)) return;
  e.preventDefault();
  const nodo = e.target.closest('#listaMag .row');
  if (nodo) {
    apriContesto(e.clientX, e.clientY, Number(nodo.dataset.slot));
    return;
  }
  if (e.target.closest('#listaLoc, #vuotaLoc')) apriContestoLoc(e.clientX, e.clientY, e.target);
}

// ---- One order at a time

// The order under way that uses the instrument or changes the library (a read, a write, a backup, a run
// of the maker's tool, an edit waiting for its answer), or null. Every such order claims it before its
// first await, so that a second click, key or menu item finds it taken instead of doing the same work
// twice, and no edit lands in the middle of a read or a write.
let impegno = null;

// Says why an order cannot start now, when something holds the guard. An edit lasts a moment and holds
// it without a word ("").
function occupato() {
  if (impegno === null) return false;
  if (impegno) avvisa(`Wait for ${impegno} to finish`);
  return true;
}

// Runs `fa` holding the guard as `cosa`; when the guard is taken it does nothing and says why.
async function daSolo(cosa, fa) {
  if (occupato()) return undefined;
  impegno = cosa;
  try {
    return await fa();
  } finally {
    impegno = null;
  }
}

// ---- Orders

// An edit command whose answer is the rows: a failure goes to the footer note and changes nothing.
function modifica(comando, argomenti) {
  return daSolo('', async () => {
    try {
      await aggiorna(await invoke(comando, argomenti));
    } catch (e) {
      avvisa(testoErrore(e));
    }
  });
}

async function azione(id, slot) {
  let riga = slot !== undefined && slot !== null ? slot : ancora !== null ? ancora : primoSelezionato();
  if (riga !== null && riga !== undefined) riga = Number(riga);
  else riga = null;
  switch (id) {
    case 'rinomina':
      if (riga !== null) rinominaInizia(riga);
      break;
    case 'tag':
      if (riga !== null) apriTag(riga);
      break;
    case 'sposta':
      if (riga !== null) apriSposta(riga);
      break;
    case 'scarta':
      await modifica('scarta', { slot: riga });
      break;
    case 'metti':
      if (riga !== null && selLoc.size)
        await modifica('metti_molti', { destinazione: riga, sorgenti: [...selLoc].sort((a, b) => a - b) });
      break;
    case 'undo':
      await modifica('annulla', {});
      break;
    case 'rifai':
      await modifica('rifai', {});
      break;
    case 'seleziona_tutto':
      selezione = new Set(visibili());
      fuoco = 'mag';
      aggiornaSelezione();
      break;
    case 'trova': {
      const campo = $(fuoco === 'loc' ? 'cercaLoc' : 'cerca');
      campo.focus();
      campo.select();
      break;
    }
    case 'leggi':
      leggi();
      break;
    case 'apri_cartella':
      apriCartella();
      break;
    case 'colonne_default':
      colonneDefault();
      break;
    case 'sync':
      apriSync();
      break;
    case 'ripristina':
      apriCopie();
      break;
    case 'backup':
      copiaAdesso();
      break;
    case 'esporta':
      esporta([]);
      break;
    case 'esporta_scelti':
      if (!selezione.size) avvisa('select some Programs first');
      else esporta([...selezione].sort((a, b) => a - b));
      break;
    case 'apri_export':
      try {
        avvisa(await invoke('cartella_program'));
      } catch (e) {
        avvisa(testoErrore(e));
      }
      break;
    case 'vista_libreria':
      cambiaVista('libreria');
      break;
    case 'vista_liste':
      cambiaVista('liste');
      break;
    case 'manuale':
      try {
        await invoke('apri_manuale');
      } catch (e) {
        esito('The manual did not open', testoErrore(e));
      }
      break;
    case 'aggiornamenti':
      controllaAggiornamento(true);
      break;
    case 'info':
      mostraScheda();
      break;
    default:
      break;
  }
}

// ---- The instrument: presence, firmware, reading, following ------------------------------------------

let scollegato = false;
let errore = null;
let unitaConosciuta = null;
let fwInCorso = false;
let fwIgnoto = false;
let fwVersione = null;
let fwErrore = null;
let fwRinunciato = false;
let tentativiVersione = 0;
let ultimoTentativoVersione = 0;
let chiedendoVersione = false;
const FW_TENTATIVI_MAX = 4;
let fwNovita = null;
let catalogoElenco = null;
let catalogoChiesto = false;
let slotStrumento = null;
let programmaDi = null;
let chiedendoProgramma = false;
let cambiandoProgramma = false;
let dovEra = null;
let lettoDaSolo = false;
let disegnatoScollegato = null;
let disegnatoFwIgnoto = null;
let limitiArrivati = false;
// A read is running: the poll skips its turns, and the Read button says so.
let leggendo = false;
// The error of the last read, shown in the empty pane until the redraw after the one that ends the read.
let letturaFallita = null;
let letturaFallitaVista = false;

// ---- Firmware versions

function versioneNumeri(v) {
  return String(v)
    .split('.')
    .map((p) => (/^\d+$/.test(p.trim()) ? parseInt(p, 10) : 0));
}

function piuRecente(a, b) {
  const x = versioneNumeri(a);
  const y = versioneNumeri(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] || 0) - (y[i] || 0);
    if (d) return d > 0;
  }
  return false;
}

const daQuestaInSu = (v, soglia) => !!v && !piuRecente(soglia, v);
const fwTroppoVecchio = () => !!fwVersione && !daQuestaInSu(fwVersione, FW_MINIMO);
const fwFallito = () => fwRinunciato && fwErrore !== null;
const fwNonGestito = () => fwIgnoto || fwTroppoVecchio() || fwFallito();
const statoFirmware = () => `${fwNonGestito()}/${fwInCorso}`;
// The instrument is there and its Programs may be shown and written.
const gestito = () => !scollegato && !fwInCorso && !fwNonGestito();

// ---- One poll

async function cercaStrumento() {
  try {
    const s = await invoke('cerca');
    errore = null;
    if (s) {
      await trovato(s);
      return true;
    }
  } catch (e) {
    errore = testoErrore(e);
    console.warn('cerca:', errore);
  }
  perso();
  return false;
}

async function trovato(s) {
  const serie = s.serie || '';
  $('led').classList.add('on');
  $('unita').textContent = nomeUnita();
  $('unita').title = serie ? `USB serial ${serie}` : '';
  // A board met for the first time is the back end's unit only once ricorda_unita has told it so.
  const nuova = unitaConosciuta !== serie;
  if (!nuova) guardaUnita(serie);

  const chip = $('fwChip');
  chip.hidden = !s.versione_firmware;
  if (s.versione_firmware) {
    chip.textContent = `v${s.versione_firmware} · `;
    chip.title = `Firmware ${s.versione_firmware}, as reported by the instrument`;
  }
  $('eta').textContent = ultimaLettura !== null ? daQuanto(ultimaLettura) : 'never read';

  fwInCorso = !s.versione_chiesta && !fwRinunciato;
  fwIgnoto = !!s.versione_chiesta && !s.versione_firmware;
  fwVersione = s.versione_firmware || null;

  const adesso = Date.now();
  if (
    fwInCorso &&
    !chiedendoVersione &&
    tentativiVersione < FW_TENTATIVI_MAX &&
    (tentativiVersione === 0 || adesso - ultimoTentativoVersione >= 5000)
  )
    chiediVersione(adesso);

  const bottoneLeggi = $('btnLeggi');
  bottoneLeggi.disabled = fwInCorso || fwNonGestito() || leggendo;
  if (fwTroppoVecchio())
    bottoneLeggi.title = `This Tessaril is on firmware ${fwVersione}; ${FW_MINIMO} is the minimum. Update it from Instrument → Firmware Update…`;
  else if (fwNonGestito()) bottoneLeggi.title = 'Firmware version unknown. Update it from Instrument → Firmware Update…';
  else bottoneLeggi.title = s.porta || '';

  segnalaScollegato(false);
  if (!fwInCorso) guardaCatalogo();
  aggiornaBottoneFw();

  if (!fwInCorso && !fwNonGestito() && programmaDi !== serie && !chiedendoProgramma) {
    programmaDi = serie;
    chiediProgramma();
  }

  if (nuova) {
    unitaConosciuta = serie;
    memoria.scrivi('unita', serie);
    await invoke('ricorda_unita', { serie });
    guardaUnita(serie);
    if (!righeMag.length) await riprendiCache();
  }

  const pendenti = (bilancio ? bilancio.da_scrivere : 0) > 0 || listeDaScrivere.length > 0;
  // While another order runs, the next poll tries again.
  if (!lettoDaSolo && impegno === null && !fwInCorso && !fwNonGestito() && !pendenti) {
    lettoDaSolo = true;
    leggi();
  }
}

async function chiediVersione(quando) {
  ultimoTentativoVersione = quando;
  tentativiVersione++;
  chiedendoVersione = true;
  let rinuncia = false;
  try {
    await invoke('firmware_chiedi_versione', {});
    fwErrore = null;
    tentativiVersione = 0;
    fwRinunciato = false;
  } catch (e) {
    fwErrore = testoErrore(e);
    if (tentativiVersione >= FW_TENTATIVI_MAX) {
      fwRinunciato = true;
      rinuncia = true;
    }
  }
  chiedendoVersione = false;
  await cercaStrumento();
  // After the redraw of the poll, which empties the footer.
  if (rinuncia) avvisa(`I could not ask the firmware version: ${fwErrore}`);
}

async function chiediProgramma() {
  chiedendoProgramma = true;
  try {
    const slot = await invoke('programma_corrente', {});
    if (typeof slot === 'number') seguiStrumento(slot);
  } catch (e) {
    // Older firmware does not answer: the display stays dark.
  }
  chiedendoProgramma = false;
}

function perso() {
  $('led').classList.remove('on');
  $('unita').textContent = errore !== null ? 'Something went wrong' : 'No Tessaril connected';
  $('unita').title = errore !== null ? errore : '';
  $('fwChip').hidden = true;
  if (errore !== null) $('eta').textContent = errore;
  else if (ultimaLettura !== null) $('eta').textContent = `${daQuanto(ultimaLettura)} · not connected now`;
  else $('eta').textContent = 'plug it in over USB-C';
  $('btnLeggi').disabled = true;
  fwInCorso = false;
  fwIgnoto = false;
  fwVersione = null;
  fwRinunciato = false;
  programmaDi = null;
  slotStrumento = null;
  mostraSlot(null);
  lettoDaSolo = false;
  aggiornaBottoneFw();
  segnalaScollegato(true);
}

function segnalaScollegato(si) {
  if (si && !scollegato) {
    tentativiVersione = 0;
    ultimoTentativoVersione = 0;
    fwRinunciato = false;
  }
  scollegato = si;
  if (disegnatoScollegato !== scollegato || disegnatoFwIgnoto !== statoFirmware()) disegna();
}

// ---- The firmware catalogue and the firmware button

async function guardaCatalogo() {
  if (!catalogoElenco && !catalogoChiesto) {
    catalogoChiesto = true;
    try {
      catalogoElenco = await invoke('firmware_disponibili', {});
    } catch (e) {
      return;
    }
  }
  if (!Array.isArray(catalogoElenco) || !catalogoElenco.length) return;
  let migliore = catalogoElenco[0];
  for (const voce of catalogoElenco) if (piuRecente(voce.versione, migliore.versione)) migliore = voce;
  fwNovita = !fwVersione || piuRecente(migliore.versione, fwVersione) ? migliore : null;
  aggiornaBottoneFw();
}

function aggiornaBottoneFw() {
  const bottone = $('btnFw');
  bottone.hidden = false;
  bottone.disabled = scollegato;
  $('fwPallino').hidden = !fwNovita;
  if (fwNovita)
    bottone.title = `Firmware ${fwNovita.versione} is available` + (fwVersione ? ` — this one is running ${fwVersione}` : '');
  else if (fwVersione) bottone.title = `This Tessaril is running ${fwVersione} — you can install it again, or an older one`;
  else bottone.title = 'Install a firmware';
}

// ---- Age of a reading

function daQuanto(quando) {
  const s = Math.round((Date.now() - quando) / 1000);
  if (s < 90) return 'read just now';
  const m = Math.round(s / 60);
  if (m < 60) return `read ${m} ${s_(m, 'minute')} ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `read ${h} ${s_(h, 'hour')} ago`;
  const d = Math.round(h / 24);
  return `read ${d} ${s_(d, 'day')} ago`;
}

// ---- The last contents, and reading

async function riprendiCache() {
  try {
    const cache = await invoke('carica_cache', {});
    if (!cache) return false;
    righeMag = cache.righe;
    ultimaLettura = cache.letto * 1000;
    $('eta').textContent = daQuanto(ultimaLettura);
    await aggiorna();
    return true;
  } catch (e) {
    return false;
  }
}

function listeInL(numeri) {
  return numeri.map((n) => `L${n}`).join(', ');
}

// The Read buttons, the menu and the automatic read all come here.
function leggi() {
  return daSolo('the reading', leggiOra);
}

async function leggiOra() {
  const q = bilancio ? bilancio.da_scrivere : 0;
  if (q > 0 || listeDaScrivere.length) {
    const cosa = [];
    if (q > 0) cosa.push(`${q} pending Program ${s_(q, 'change')}`);
    if (listeDaScrivere.length)
      cosa.push(`your changes to Set ${s_(listeDaScrivere.length, 'List')} ${listeInL(listeDaScrivere)}`);
    const si = await conferma(
      'Read again?',
      `This will drop ${cosa.join(' and ')}, because they are differences from an instrument that may not be that one any more.`,
      'Read anyway',
    );
    if (!si) return;
  }
  await ricordaDovEra();
  leggendo = true;
  $('btnLeggi').disabled = true;
  $('leggiLab').textContent = 'Reading';
  $('barraI').style.width = '0%';
  $('barra').hidden = false;
  righeMag = [];
  bilancio = null;
  selezione.clear();
  ancora = null;
  letturaFallita = null;
  disegna();
  try {
    const lettura = await invoke('leggi', {});
    righeMag = lettura.righe;
    ultimaLettura = lettura.letto * 1000;
  } catch (e) {
    letturaFallita = testoErrore(e);
    letturaFallitaVista = false;
  }
  leggendo = false;
  $('btnLeggi').disabled = scollegato || fwInCorso || fwNonGestito();
  $('leggiLab').textContent = 'Read';
  $('barra').hidden = true;
  $('eta').textContent = ultimaLettura !== null ? daQuanto(ultimaLettura) : 'never read';
  await aggiorna();
  await leggiEMandaCurve();
  await leggiAncheLeListe();
  await rimettiDovEra({ spostare: false });
}

async function leggiEMandaCurve() {
  if (scollegato || fwInCorso || !righeMag.length) return;
  try {
    const inizio = Date.now();
    const impronta = await invoke('leggi_curve', {});
    await mandaCurve(impronta, (Date.now() - inizio) / 1000);
  } catch (e) {
    // The read of the Programs stays good.
  }
}

async function leggiAncheLeListe() {
  if (!gestito() || !righeMag.length) return;
  try {
    LISTE = await invoke('liste_dallo_strumento', {});
    disegnaListe();
  } catch (e) {
    avvisa(`Programs read; Set Lists not: ${testoErrore(e)}`);
  }
}

function chiediDiNuovo() {
  tentativiVersione = 0;
  ultimoTentativoVersione = 0;
  fwRinunciato = false;
  fwErrore = null;
  cercaStrumento();
}

// ---- Following the program the instrument plays

function mostraSlot(n) {
  $('dispVal').textContent = n === null || n === undefined ? '' : 'P' + tre(n);
}

function seguiStrumento(n) {
  slotStrumento = n;
  if (!righeMag.length) {
    mostraSlot(n);
    return;
  }
  selezione = new Set([n]);
  ancora = n;
  fuoco = 'mag';
  mostraSlot(n);
  disegna();
  scorriFinoA(nodoMag(n), true);
}

function vaiAlProgramma(slot) {
  if (!gestito() || cambiandoProgramma) return undefined;
  return daSolo('the program change', async () => {
    seguiStrumento(slot);
    cambiandoProgramma = true;
    try {
      await invoke('programma_cambia', { slot });
    } catch (e) {
      avvisa(testoErrore(e));
    }
    cambiandoProgramma = false;
  });
}

async function ricordaDovEra() {
  dovEra = null;
  if (!gestito() || chiedendoProgramma) return;
  try {
    const slot = await invoke('programma_corrente', {});
    if (typeof slot === 'number') dovEra = slot;
  } catch (e) {
    // Not known: nothing to go back to.
  }
}

async function rimettiDovEra({ spostare }) {
  if (dovEra === null) return;
  if (spostare && !scollegato) {
    try {
      await invoke('programma_cambia', { slot: dovEra });
    } catch (e) {
      // The display still follows the slot kept.
    }
  }
  seguiStrumento(dovEra);
}

// ---- Sheets, the result sheet, the question, the progress box, the footer note ----------------------

const FOGLI = [
  'sheetSposta',
  'sheetTag',
  'sheetEsito',
  'sheetSync',
  'sheetCopie',
  'sheetFirmware',
  'sheetUnita',
  'sheetCartella',
  'sheetPack',
];

function apriFoglio(id) {
  lasciaDomanda();
  for (const f of FOGLI) $(f).hidden = true;
  $('dim').hidden = false;
  $(id).hidden = false;
}

function bottone(testo, classe, fa) {
  const b = el('button', 'btn' + (classe ? ' ' + classe : ''), testo);
  b.type = 'button';
  if (fa) b.addEventListener('click', fa);
  return b;
}

// The result sheet's own footer: one primary "OK" that closes.
function rimettiPiedeEsito() {
  $('esitoPiede').replaceChildren(bottone('OK', 'primario chiude'));
}

function chiudiFogli() {
  lasciaDomanda();
  chiedendoUnita = false;
  cartellaDelFoglio = null;
  $('dim').hidden = true;
  for (const f of FOGLI) $(f).hidden = true;
  rimettiPiedeEsito();
}

function esito(titolo, testo) {
  rimettiPiedeEsito();
  $('esitoTitolo').textContent = titolo;
  $('esitoTesto').textContent = testo;
  apriFoglio('sheetEsito');
}

// The answer of the question on screen, or null.
let domanda = null;

// A question with two answers. Closing the sheet any other way, or another sheet taking its place,
// answers "no": the order is not carried out, and the order that asked ends and lets go of the guard.
function conferma(titolo, testo, etichetta) {
  return new Promise((risposta) => {
    esito(titolo, testo);
    const rispondi = (si) => {
      domanda = null;
      chiudiFogli();
      risposta(si);
    };
    $('esitoPiede').replaceChildren(
      bottone('Cancel', '', () => rispondi(false)),
      bottone(etichetta, 'primario', () => rispondi(true)),
    );
    domanda = risposta;
  });
}

function lasciaDomanda() {
  const risposta = domanda;
  domanda = null;
  if (risposta) risposta(false);
}

function lavoro(fase, nota) {
  $('lavoroFase').textContent = fase;
  $('lavoroNota').textContent = nota || '';
  $('lavoroBarra').firstElementChild.style.width = '0%';
  $('lavoroN').textContent = '';
  $('lavoro').hidden = false;
}

function fineLavoro() {
  $('lavoro').hidden = true;
}

// The footer note: texts and elements, values always as text.
function avvisa(...parti) {
  componi($('piedeDx'), ...parti);
}

// The header of the tag and move sheets: the slot in bold, then the shown name.
function chi(nodo, r) {
  const nome = nomeMostrato(r);
  componi(nodo, grassetto('P' + tre(r.slot)), ' ', nome ? nome : corsivo('empty slot'));
}

// ---- Renaming in place

let inRinomina = null;
const NOME_MASSIMO = 16;

function rinominaInizia(slot) {
  const r = rigaDi(slot);
  const nodo = nodoMag(slot);
  const cella = nodo && nodo.querySelector('.c-nome');
  if (!r || !cella || inRinomina === slot || occupato()) return;
  inRinomina = slot;
  // The row is rebuilt at the next redraw, whatever happens here, and that redraw ends the renaming.
  righeFatte.mag.delete(slot);
  const campo = el('input', 'rinomina');
  campo.type = 'text';
  campo.maxLength = 24;
  campo.spellcheck = false;
  campo.autocomplete = 'off';
  campo.value = nomeMostrato(r) || '';
  const conto = el('span', 'rinomina-n');
  const conta = () => {
    const n = campo.value.length;
    conto.textContent = `${n}/${NOME_MASSIMO}`;
    conto.classList.toggle('quasi', n >= 14 && n <= NOME_MASSIMO);
    conto.classList.toggle('troppo', n > NOME_MASSIMO);
    campo.classList.toggle('troppo', n > NOME_MASSIMO);
  };
  const fine = () => {
    inRinomina = null;
  };
  campo.addEventListener('input', conta);
  campo.addEventListener('keydown', async (e) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      fine();
      disegna();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (inRinomina !== slot || campo.value.length > NOME_MASSIMO) return;
      await daSolo('', async () => {
        fine();
        try {
          await aggiorna(await invoke('rinomina', { slot, nome: campo.value }));
        } catch (err) {
          disegna();
          avvisa(testoErrore(err));
        }
      });
    }
  });
  campo.addEventListener('blur', () => {
    if (inRinomina !== slot) return;
    fine();
    disegna();
  });
  cella.classList.add('in-rinomina');
  cella.replaceChildren(campo, conto);
  conta();
  campo.focus();
  campo.select();
}

// ---- The tag sheet

let tagSlot = null;

function disegnaToggleTag() {
  const r = rigaDi(tagSlot);
  const bit = new Set(r ? r.bit : []);
  const fai = (tipo) =>
    TAG.filter((t) => t.tipo === tipo).map((t) => {
      const b = el('button', 'toggle' + (bit.has(t.bit) ? ' on' : ''), t.etichetta);
      b.type = 'button';
      b.dataset.bit = t.bit;
      b.setAttribute('aria-pressed', bit.has(t.bit) ? 'true' : 'false');
      return b;
    });
  $('tagTipi').replaceChildren(...fai('type'));
  $('tagAttr').replaceChildren(...fai('attr'));
  if (r) chi($('tagChi'), r);
  restringiTag();
}

function restringiTag() {
  const q = $('tagFiltro').value.trim().toLowerCase();
  for (const b of document.querySelectorAll('#sheetTag .toggle'))
    b.hidden = !!q && !b.classList.contains('on') && !b.textContent.toLowerCase().includes(q);
}

function apriTag(slot) {
  if (!rigaDi(slot) || occupato()) return;
  tagSlot = slot;
  $('tagFiltro').value = '';
  disegnaToggleTag();
  apriFoglio('sheetTag');
}

async function premiTag(e) {
  const b = e.target.closest('.toggle');
  if (!b || tagSlot === null) return;
  const acceso = !b.classList.contains('on');
  await daSolo('', async () => {
    try {
      await aggiorna(await invoke('imposta_tag', { slot: tagSlot, bit: Number(b.dataset.bit), acceso }));
      disegnaToggleTag();
    } catch (err) {
      avvisa(testoErrore(err));
    }
  });
}

// ---- The move sheet

let spostaSlot = null;

function apriSposta(slot) {
  const r = rigaDi(slot);
  if (!r || occupato()) return;
  if (slot === 0) {
    avvisa('slot 000 is the Default State and does not move');
    return;
  }
  spostaSlot = slot;
  chi($('spostaChi'), r);
  $('spostaA').value = '';
  document.querySelector('input[name="spostaModo"][value="scambia"]').checked = true;
  controllaSposta();
  apriFoglio('sheetSposta');
  setTimeout(() => $('spostaA').focus(), 30);
}

function destinazioneSposta() {
  const testo = $('spostaA').value.trim();
  return /^\d+$/.test(testo) ? parseInt(testo, 10) : null;
}

const inserendo = () => document.querySelector('input[name="spostaModo"]:checked').value === 'inserisci';

function controllaSposta() {
  const testo = $('spostaA').value.trim();
  const a = destinazioneSposta();
  const valida = a !== null && a > 0 && a <= LIMITI.posizioni - 1 && a !== spostaSlot;
  $('spostaVai').disabled = !valida;
  $('spostaAiuto').textContent =
    testo !== '' && a === 0 ? '000 is the Default State: it stays where it is' : `001 to ${LIMITI.massimo}`;
  const avviso = $('spostaAvviso');
  avviso.hidden = !(valida && inserendo());
  if (!avviso.hidden)
    componi(
      avviso,
      grassetto(`${Math.abs(a - spostaSlot)} Programs change number.`),
      ' Set Lists on the instrument store Program numbers, so any list that pointed at them will point at the wrong sound. This firmware does not let us read the lists, so we cannot repair them or even check.',
    );
}

async function eseguiSposta() {
  const a = destinazioneSposta();
  if ($('spostaVai').disabled || a === null) return;
  await daSolo('', async () => {
    try {
      const righe = await invoke('sposta', { da: spostaSlot, a, inserisci: inserendo() });
      await aggiorna(righe);
      selezione = new Set([a]);
      ancora = a;
      chiudiFogli();
      disegna();
    } catch (e) {
      avvisa(testoErrore(e));
    }
  });
}

// ---- Unit identity ---------------------------------------------------------------------------------

let chiedendoUnita = false;
// One question to the back end at a time: overlapping polls would register the first unit twice.
let guardandoUnita = false;
// The USB serial of a new board whose question waits until no sheet is open, or null.
let unitaDaChiedere = null;

function nomeUnita() {
  return UNITA && UNITA.unita && UNITA.unita.nome ? UNITA.unita.nome : 'Tessaril';
}

async function guardaUnita(serie) {
  if (!serie || chiedendoUnita || guardandoUnita) return;
  if (UNITA && UNITA.uid === serie) {
    mostraSerie();
    chiediUnita(serie);
    return;
  }
  guardandoUnita = true;
  try {
    const stato = await invoke('unita_stato', {});
    // An answer about another board (the back end had not switched yet) is asked again next poll.
    if (!stato || stato.uid !== serie) return;
    UNITA = stato;
    mostraSerie();
    if (!stato.unita && !(stato.altre || []).length) {
      try {
        UNITA = await invoke('unita_registra', { nome: 'Tessaril', seriale: '', unisciA: null });
      } catch (e) {
        // Left unregistered while this board stays connected.
      }
      mostraSerie();
      if (!scollegato) $('unita').textContent = nomeUnita();
    } else if (!stato.unita) {
      unitaDaChiedere = serie;
      chiediUnita(serie);
    }
  } catch (e) {
    // The next poll asks again.
  } finally {
    guardandoUnita = false;
  }
}

// The question about a new board comes from the poll, not from the user: it never takes the place of a
// sheet or of the progress box, and the first poll after they close asks it.
function chiediUnita(serie) {
  if (unitaDaChiedere !== serie || foglioAperto()) return;
  unitaDaChiedere = null;
  apriUnita(true);
}

function mostraSerie() {
  const chip = $('mancaSerie');
  if (!UNITA) {
    chip.hidden = true;
    return;
  }
  chip.hidden = false;
  const u = UNITA.unita;
  if (!u || !u.seriale) {
    chip.textContent = 'MISSING SERIAL';
    chip.classList.add('manca');
    chip.title = 'Add the serial number printed on the instrument';
    $('eta').title = '';
  } else {
    chip.textContent = u.seriale;
    chip.classList.remove('manca');
    chip.title = 'Change or clear the serial number';
    $('eta').title = `Serial ${u.seriale}`;
  }
}

function premiSerie() {
  if (scollegato) {
    esito('No Tessaril connected', 'Connect the instrument to change the name or the serial number.');
    return;
  }
  apriUnita(false);
}

function apriUnita(nuova) {
  if (!UNITA) return;
  chiedendoUnita = true;
  $('unitaTitolo').textContent = nuova ? 'Which Tessaril is this?' : 'This Tessaril';
  $('unitaSotto').textContent = nuova
    ? 'This serial number has never turned up before. Is it a different instrument, or one you already use with a new main board? Choosing the existing one keeps its whole history.'
    : 'The name and the serial number can be changed at any time. The serial number is printed on the instrument — the Tessaril does not report it, so it only gets recorded if you write it here.';
  const scelte = [];
  if (nuova) {
    const scelta = (valore, nome, nota, scelta0) => {
      const riga = el('label', 'scelta');
      const radio = el('input');
      radio.type = 'radio';
      radio.name = 'qualeUnita';
      radio.value = valore;
      radio.checked = scelta0;
      const testo = el('span');
      testo.append(el('b', null, nome), el('span', 'scelta-nota', nota));
      riga.append(radio, testo);
      return riga;
    };
    scelte.push(scelta('', 'A different instrument', 'starts its own history', true));
    for (const u of UNITA.altre || []) {
      const nome = (u.nome || 'no name') + (u.seriale ? ` · ${u.seriale}` : '');
      scelte.push(scelta(u.cartella, nome, 'same instrument, new board — keeps its history', false));
    }
  }
  $('unitaScelte').replaceChildren(...scelte);
  $('unitaScelte').hidden = !scelte.length;
  riempiDaScelta();
  apriFoglio('sheetUnita');
  setTimeout(() => {
    $('unitaNome').focus();
    $('unitaNome').select();
  }, 60);
}

function sceltaUnita() {
  const scelta = document.querySelector('input[name="qualeUnita"]:checked');
  return scelta && scelta.value ? scelta.value : null;
}

function riempiDaScelta() {
  const valore = sceltaUnita();
  const candidata = valore ? (UNITA.altre || []).find((u) => u.cartella === valore) : UNITA.unita;
  $('unitaNome').value = candidata && candidata.nome ? candidata.nome : 'Tessaril';
  $('unitaSerie').value = candidata && candidata.seriale ? candidata.seriale : '';
  guardaNomeUnita();
}

function guardaNomeUnita() {
  const vuoto = !$('unitaNome').value.trim();
  $('unitaOk').disabled = vuoto;
  $('unitaOk').title = vuoto ? 'A name is needed' : '';
}

async function salvaUnita() {
  if ($('unitaOk').disabled) return;
  const unisciA = sceltaUnita();
  const salvata = await daSolo('', async () => {
    try {
      const campi = { nome: $('unitaNome').value, seriale: $('unitaSerie').value, unisciA };
      UNITA = await invoke('unita_registra', campi);
      return true;
    } catch (e) {
      chiedendoUnita = false;
      esito('Not saved', testoErrore(e));
      return false;
    }
  });
  if (!salvata) return;
  chiudiFogli();
  mostraSerie();
  $('unita').textContent = nomeUnita();
  // A name or a serial number changes nothing the page holds. A merge changes which library this unit
  // uses: what the page holds belonged to the other one, and the instrument, when it is here, says
  // what is on it now.
  if (!unisciA) return;
  righeMag = [];
  bilancio = null;
  LISTE = null;
  if (gestito()) {
    disegna();
    await leggi();
    return;
  }
  await riprendiCache();
  disegna();
}

// ---- Writing to the instrument, and the backups ------------------------------------------------------

// One balance row: its number, its text (strings and elements), and "", "hot" or "mute".
function balRiga(n, testo, classe) {
  const r = el('div', 'bal-r' + (classe ? ' ' + classe : ''));
  r.append(el('span', 'bal-n', n), componi(el('span', 'bal-t'), ...(Array.isArray(testo) ? testo : [testo])));
  return r;
}

// Items joined by ", ", each in bold.
function elencoGrassetto(voci) {
  const parti = [];
  voci.forEach((v, i) => {
    if (i) parti.push(', ');
    parti.push(grassetto(v));
  });
  return parti;
}

function avvisoListe(suoni) {
  const nota = $('syncListe');
  const via = $('syncLeggiListe');
  if (!(suoni > 0)) {
    nota.hidden = true;
    via.hidden = true;
    return;
  }
  componi(
    nota,
    'The Set Lists on this Tessaril have ',
    grassetto('never been read'),
    '. The sound at ',
    grassetto(suoni),
    ` ${s_(suoni, 'position')} is about to change, and a Set List slot pointing there will play the new one instead. Reading them first takes about ten seconds, and from then on this app keeps them pointing at the sound.`,
  );
  nota.hidden = false;
  via.hidden = false;
}

function segnaForza(forza) {
  $('syncVai').dataset.forza = forza ? '1' : '';
}

function apriSync() {
  return daSolo('', preparaSync);
}

async function preparaSync() {
  let p;
  try {
    p = await invoke('prepara_sync', {});
  } catch (e) {
    esito('The write could not be prepared', testoErrore(e));
    return;
  }
  segnaForza(false);
  cartellaDelFoglio = p.cartella;
  mostraLibreria();
  const bal = $('syncBal');

  if (p.interrotta) {
    const i = p.interrotta;
    $('syncTitolo').textContent = 'Last time, the write stopped halfway';
    componi(
      $('syncIntro'),
      'This is where it stopped. ',
      grassetto(`${i.confermate} of the ${LIMITI.posizioni} positions are already on the instrument.`),
    );
    const righe = [balRiga(i.confermate, ['slots written ', grassetto('and read back')], '')];
    if (i.in_dubbio.length)
      righe.push(balRiga(i.in_dubbio.length, ['sent, never read back — ', ...elencoGrassetto(i.in_dubbio.map(tre))], 'hot'));
    righe.push(balRiga(i.da_rifare, 'still to do', 'mute'));
    bal.replaceChildren(...righe);
    componi(
      $('syncCoperti'),
      'Everything that was on the instrument before is in ',
      grassetto(i.backup),
      '. Carrying on rewrites the ones in doubt first, so a half-written slot gets fixed either way.',
    );
    $('syncBackup').textContent = '';
    $('syncAvviso').hidden = true;
    avvisoListe(0);
    $('syncVai').textContent = 'Carry on';
    apriFoglio('sheetSync');
    return;
  }

  await contaListeDaScrivere();
  if (p.da_scrivere === 0 && !listeDaScrivere.length) {
    esito('Nothing to write', 'The instrument already looks like your library.');
    return;
  }
  $('syncTitolo').textContent = 'Write to Tessaril';
  componi($('syncIntro'), 'Here’s what will happen. ', grassetto('Nothing has been sent yet.'));
  const righe = [balRiga(p.da_scrivere, 'Programs written to the instrument', '')];
  if (p.sostituzioni) righe.push(balRiga(p.sostituzioni, 'of these cover a Program that has a name', 'hot'));
  if (p.solo_metadati) righe.push(balRiga(p.solo_metadati, 'change only name or tags — the sound stays', ''));
  righe.push(balRiga(p.identici, 'already identical — not sent', 'mute'));
  if (listeDaScrivere.length)
    righe.push(
      balRiga(
        listeDaScrivere.length,
        [`Set ${s_(listeDaScrivere.length, 'List')} written too — `, ...elencoGrassetto(listeDaScrivere.map((n) => `L${n}`))],
        '',
      ),
    );
  righe.push(balRiga(0, 'deleted — nothing is ever removed', 'mute'));
  bal.replaceChildren(...righe);
  if (p.coperti.length) componi($('syncCoperti'), 'Covered: ', ...elencoGrassetto(p.coperti));
  else $('syncCoperti').textContent = '';
  componi(
    $('syncBackup'),
    'Before writing anything I will save everything that is on the instrument now, into ',
    grassetto(p.cartella),
    `. The copy takes about ${Math.round(p.secondi_backup)} s, the writing about ${Number(p.secondi_scrittura).toFixed(1)} s.`,
  );
  $('syncAvviso').hidden = true;
  if (LISTE === null) {
    try {
      LISTE = await invoke('liste_leggi', {});
    } catch (e) {
      LISTE = null;
    }
  }
  const voci = LISTE ? LISTE.liste.reduce((somma, l) => somma + l.quante, 0) : 0;
  avvisoListe(LISTE && LISTE.mai_lette && voci === 0 ? p.da_scrivere - p.solo_metadati : 0);
  $('syncVai').textContent = 'Write to Tessaril';
  apriFoglio('sheetSync');
}

async function leggiListePrima() {
  const lette = await daSolo('the Set List reading', async () => {
    chiudiFogli();
    lavoro('Reading the Set Lists');
    try {
      LISTE = await invoke('liste_dallo_strumento', {});
      disegnaListe();
      return true;
    } catch (e) {
      esito('The Set Lists were not read', testoErrore(e));
      return false;
    } finally {
      fineLavoro();
    }
  });
  if (lette) await apriSync();
}

function premiSyncVai() {
  if (occupato()) return;
  const forza = $('syncVai').dataset.forza === '1';
  segnaForza(false);
  eseguiSync(forza);
}

function eseguiSync(forza) {
  return daSolo('the write', () => scriviOra(forza));
}

async function scriviOra(forza) {
  chiudiFogli();
  const suoni = bilancio ? bilancio.da_scrivere - bilancio.solo_metadati : null;
  await ricordaDovEra();
  if (bilancio && bilancio.da_scrivere === 0) {
    const coda = await scriviListeDelSync(suoni);
    fineLavoro();
    esito('Done', coda.trim() || 'Nothing changed.');
    await contaListeDaScrivere();
    return;
  }
  lavoro('Copying what is on the instrument', 'Nothing is written until the copy is complete.');
  let fatto;
  try {
    fatto = await invoke('sincronizza', { forza: !!forza });
  } catch (e) {
    const testo = testoErrore(e);
    fineLavoro();
    if (testo.includes('SCOSTAMENTO|')) {
      mostraScostamento(testo);
      return;
    }
    esito('The write stopped', testo);
    try {
      await aggiorna(await invoke('elenco', {}));
    } catch (e2) {
      // The rows stay as they were.
    }
    return;
  }
  await aggiorna(fatto.righe);
  const coda = await scriviListeDelSync(suoni);
  fineLavoro();
  await rimettiDovEra({ spostare: true });
  await contaListeDaScrivere();
  const titolo = coda.includes('were not') || coda.includes('left alone') ? 'Programs written, Set Lists not' : 'Done';
  let testo = `${fatto.scritte} ${s_(fatto.scritte, 'slot')} written and read back`;
  if (fatto.gia_identiche) testo += `, ${fatto.gia_identiche} turned out to be identical`;
  testo += `.\n\nEvery one was read back after writing. What was there before is in backup ${fatto.backup}.` + coda;
  esito(titolo, testo);
}

// The back end's report that slots were saved on the instrument since it was read.
function mostraScostamento(testo) {
  const pezzi = testo.slice(testo.indexOf('SCOSTAMENTO|') + 'SCOSTAMENTO|'.length).split('|');
  const [quanti, quali] = pezzi.length === 2 ? pezzi : ['?', '?'];
  $('syncTitolo').textContent = 'Someone saved on the instrument';
  componi($('syncIntro'), 'The safety copy is done. ', grassetto('No Program has been written yet.'));
  $('syncBal').replaceChildren(balRiga(quanti, 'slots changed on the instrument since you read it, and not by this app', 'hot'));
  componi($('syncCoperti'), 'They are ', grassetto(quali), '.');
  $('syncBackup').textContent =
    'The safety copy just taken already holds them. Writing now covers them with your version; you can get them back from that copy afterwards.';
  $('syncAvviso').textContent = 'If you did not expect this, close here and read the instrument again first.';
  $('syncAvviso').hidden = false;
  avvisoListe(0);
  $('syncVai').textContent = 'Write anyway';
  segnaForza(true);
  apriFoglio('sheetSync');
}

// Progress of a read, a safety copy and a write, from the back end's events.
function avanzamento(evento) {
  const a = evento.payload || {};
  const percento = a.totali ? (a.fatte / a.totali) * 100 : 0;
  if (!$('sheetFirmware').hidden && ['backup', 'verifica', 'read'].includes(a.fase)) return;
  if (a.fase === 'read') {
    $('barraI').style.width = percento + '%';
    $('cntMag').textContent = `${a.fatte} / ${a.totali}`;
    return;
  }
  $('lavoroBarra').firstElementChild.style.width = percento + '%';
  $('lavoroN').textContent = `${a.fatte} / ${a.totali}`;
  if (a.fase === 'write') {
    $('lavoroFase').textContent = 'Writing, and reading each one back';
    $('lavoroNota').textContent =
      'Stopping here leaves the instrument half old and half new. The backup is already taken.';
  }
}

// ---- Backups

function testoCopia(c) {
  const distanza = !c.strumento_noto
    ? 'instrument not connected'
    : c.diversi
      ? `${c.diversi} different from now`
      : 'identical to now';
  let allora;
  if (c.dalla_precedente === null || c.dalla_precedente === undefined) allora = 'oldest one kept';
  else if (c.dalla_precedente) allora = `${c.dalla_precedente} changed then`;
  else allora = 'nothing changed then';
  const quali = c.quali || [];
  const dove = quali.length
    ? ` (${quali.map(tre).join(', ')}${c.dalla_precedente > quali.length ? '…' : ''})`
    : '';
  const origine = c.ereditata_da ? ` · ${c.verificate} read then, the rest carried over` : '';
  return [grassetto(c.quando), ` — ${distanza}`, el('span', 'fioco', ` · ${allora}${dove}${origine}`)];
}

function apriCopie() {
  return daSolo('', elencaCopie);
}

async function elencaCopie() {
  let copie;
  try {
    copie = await invoke('copie', {});
  } catch (e) {
    esito('The backups could not be listed', testoErrore(e));
    return;
  }
  const lista = $('listaCopie');
  if (!copie.length) {
    lista.replaceChildren(balRiga(0, 'no backups yet', 'mute'));
  } else {
    lista.replaceChildren(
      ...copie.map((c) => {
        const r = balRiga(c.diversi, testoCopia(c), '');
        r.classList.add('premibile');
        r.tabIndex = 0;
        r.dataset.id = c.id;
        r.dataset.quando = c.quando;
        return r;
      }),
    );
  }
  apriFoglio('sheetCopie');
}

function caricaCopia(id, quando) {
  return daSolo('', () => chiediCopia(id, quando));
}

async function chiediCopia(id, quando) {
  let d;
  try {
    d = await invoke('copia_dettaglio', { id });
  } catch (e) {
    esito('That backup cannot be read', testoErrore(e));
    return;
  }
  const q = bilancio ? bilancio.da_scrivere : 0;
  const base = d.contro_strumento
    ? 'what is on the Tessaril now'
    : 'the changes you have in hand — the instrument is not connected, so there is nothing to compare with';
  const n = d.righe.length;
  let elenco;
  if (!n) elenco = 'Nothing would change.';
  else {
    const nome = (x) => x || '(empty)';
    const righe = d.righe.slice(0, 40).map((r) => `${tre(r.slot)}  ${nome(r.prima)} → ${nome(r.dopo)}  (${r.cosa})`);
    if (n > 40) righe.push(`… and ${n - 40} more`);
    elenco = righe.join('\n');
  }
  let testo = `${n} ${s_(n, 'Program')} would change, compared with ${base}:\n\n${elenco}\n\n`;
  if (q) testo += `This also replaces ${q} pending ${s_(q, 'change')} you have not written yet. `;
  testo += 'Nothing reaches the Tessaril until you Sync.';
  if (!(await conferma(`Load the backup from ${d.quando || quando}?`, testo, 'Load it'))) return;
  try {
    await aggiorna(await invoke('carica_copia', { id }));
  } catch (e) {
    esito('That backup was not loaded', testoErrore(e));
  }
}

function copiaAdesso() {
  return daSolo('the backup', async () => {
    lavoro('Copying what is on the instrument');
    try {
      const c = await invoke('copia_adesso', {});
      fineLavoro();
      esito('Backup taken', `${c.posizioni} slots, saved as ${c.id}.`);
    } catch (e) {
      fineLavoro();
      esito('The copy did not finish', testoErrore(e));
    }
  });
}

// ---- Drag and drop ---------------------------------------------------------------------------------

let trascino = null;
let scorrimento = null;
let fantasmaNodo = null;
// A started drag ends in a release, and the click that follows it is not a click on a row.
let appenaTrascinato = false;

function nomeRiga(r) {
  if (!r) return '';
  return r.nome_dopo || r.nome || r.etichetta;
}

function rigaDelPannello(pannello, slot) {
  return (pannello === 'mag' ? righeMag : righeLoc).find((r) => r.slot === slot) || null;
}

function iniziaTrascino(e) {
  if (e.button !== 0 || campoDiTesto(e.target)) return;
  const nodo = e.target.closest('.row');
  if (!nodo || e.target.closest('.grip, .togli')) return;
  const lista = nodo.parentElement;
  const pannello = lista && lista.id === 'listaMag' ? 'mag' : lista && lista.id === 'listaLoc' ? 'loc' : null;
  if (!pannello) return;
  const slot = Number(nodo.dataset.slot);
  const sel = pannello === 'mag' ? selezione : selLoc;
  const gruppo = sel.has(slot) && sel.size > 1 ? [...sel].sort((a, b) => a - b) : [slot];
  trascino = { pannello, slot, gruppo, x: e.clientX, y: e.clientY, partito: false, bersaglio: null, conti: new Map() };
}

function fantasma(x, y) {
  if (!fantasmaNodo) {
    const t = trascino;
    const primo = rigaDelPannello(t.pannello, t.gruppo[0]);
    fantasmaNodo = el('div', 'fantasma');
    if (t.gruppo.length === 1) {
      fantasmaNodo.append(el('span', 'fantasma-n', 'P' + tre(t.slot)), el('span', 'fantasma-nome', nomeRiga(rigaDelPannello(t.pannello, t.slot))));
    } else {
      fantasmaNodo.append(
        el('span', 'fantasma-n', t.gruppo.length),
        el('span', 'fantasma-nome', `${nomeRiga(primo)} and ${t.gruppo.length - 1} more`),
      );
    }
    document.body.append(fantasmaNodo);
  }
  fantasmaNodo.style.left = x + 14 + 'px';
  fantasmaNodo.style.top = y + 12 + 'px';
}

function avviaScorrimento(x, y) {
  const box = $('listaMag').getBoundingClientRect();
  let passo = 0;
  if (x >= box.left && x <= box.right) {
    if (y < box.top + 30) passo = -Math.ceil((box.top + 30 - y) / 3);
    else if (y > box.bottom - 30) passo = Math.ceil((y - (box.bottom - 30)) / 3);
  }
  if (!passo) {
    fermaScorrimento();
    return;
  }
  if (scorrimento) {
    scorrimento.passo = passo;
    return;
  }
  scorrimento = { passo, timer: setInterval(() => ($('listaMag').scrollTop += scorrimento.passo), 16) };
}

function fermaScorrimento() {
  if (!scorrimento) return;
  clearInterval(scorrimento.timer);
  scorrimento = null;
}

function pulisciBersagli() {
  for (const nodo of document.querySelectorAll('.bersaglio')) nodo.classList.remove('bersaglio');
  for (const nodo of document.querySelectorAll('.sostituisce, .linea-inserimento')) nodo.remove();
}

// What lies under the pointer: a Set List position, or a row to replace or to insert beside.
function bersaglio(x, y) {
  const sotto = document.elementFromPoint(x, y);
  if (!sotto) return null;
  const posizione = sotto.closest('#slotLista .row');
  if (posizione) return { modo: 'lista', indice: Number(posizione.dataset.indice) };
  const nodo = sotto.closest('#listaMag .row');
  if (!nodo) return null;
  const box = nodo.getBoundingClientRect();
  const frazione = (y - box.top) / box.height;
  const slot = Number(nodo.dataset.slot);
  if (frazione < 0.25) return { modo: 'inserisci', slot, bordo: 'sopra', riga: slot };
  if (frazione > 0.75) return { modo: 'inserisci', slot: slot + 1, bordo: 'sotto', riga: slot };
  return { modo: 'sostituisci', slot };
}

// Where one Program dragged within the instrument pane lands when inserted at `slot`.
function arrivo(t, slot) {
  return slot > t.slot ? slot - 1 : slot;
}

function testoInserimento(t, conto) {
  const testa = t.gruppo.length > 1 ? `${t.gruppo.length} Programs · ` : '';
  if (conto === null) return testa + 'insert · not enough free slots';
  if (conto === undefined) return testa + 'insert';
  return testa + (conto ? `insert · ${conto} change number` : 'insert · nothing shifts');
}

function segnaBersaglio(t, b) {
  if (b.modo === 'lista') {
    for (let i = b.indice; i < b.indice + t.gruppo.length; i++) {
      const nodo = document.querySelector(`#slotLista .row[data-indice="${i}"]`);
      if (nodo) nodo.classList.add('bersaglio');
    }
    return;
  }
  if (b.modo === 'sostituisci') {
    for (let k = 0; k < t.gruppo.length; k++) {
      const slot = b.slot + k;
      if (t.pannello === 'mag' && slot === t.slot) continue;
      const nodo = nodoMag(slot);
      if (!nodo) continue;
      nodo.classList.add('bersaglio');
      nodo.append(el('span', 'sostituisce', 'REPLACES'));
    }
    return;
  }
  const nodo = nodoMag(b.riga);
  if (!nodo) return;
  const linea = el('div', 'linea-inserimento');
  linea.style.top = nodo.offsetTop + (b.bordo === 'sotto' ? nodo.offsetHeight : 0) - 1 + 'px';
  const nota = el('span', 'linea-nota');
  linea.append(nota);
  $('listaMag').append(linea);
  if (t.pannello === 'mag') {
    nota.textContent = testoInserimento(t, Math.abs(arrivo(t, b.slot) - t.slot));
    return;
  }
  if (t.conti.has(b.slot)) {
    nota.textContent = testoInserimento(t, t.conti.get(b.slot));
    return;
  }
  nota.textContent = testoInserimento(t, undefined);
  t.conti.set(b.slot, undefined);
  invoke('quanto_scorre', { destinazione: b.slot, quanti: t.gruppo.length }).then(
    (n) => rispostaConto(t, b.slot, n),
    () => rispostaConto(t, b.slot, null),
  );
}

// An answer that comes back after the pointer moved on, or after the release, only fills the cache.
function rispostaConto(t, slot, conto) {
  t.conti.set(slot, conto);
  if (trascino !== t || !t.bersaglio || t.bersaglio.modo !== 'inserisci' || t.bersaglio.slot !== slot) return;
  const nota = document.querySelector('.linea-inserimento .linea-nota');
  if (nota) nota.textContent = testoInserimento(t, conto);
}

function muoviTrascino(e) {
  const t = trascino;
  if (!t) return;
  // The button that started the drag is up: it was let go outside the window, where no release reaches
  // the page. The drag ends there, without a drop.
  if (!(e.buttons & 1)) {
    fineTrascino();
    return;
  }
  if (!t.partito) {
    if (Math.abs(e.clientX - t.x) + Math.abs(e.clientY - t.y) < 5) return;
    t.partito = true;
    document.body.classList.add('trascinando');
    chiudiContesto();
  }
  fantasma(e.clientX, e.clientY);
  avviaScorrimento(e.clientX, e.clientY);
  pulisciBersagli();
  t.bersaglio = bersaglio(e.clientX, e.clientY);
  if (t.bersaglio) segnaBersaglio(t, t.bersaglio);
}

function selezionaDa(slot, quanti) {
  selezione = new Set();
  for (let k = 0; k < quanti; k++) selezione.add(slot + k);
  ancora = slot;
  fuoco = 'mag';
}

// Forgets the drag and clears everything it showed.
function fineTrascino() {
  trascino = null;
  fermaScorrimento();
  document.body.classList.remove('trascinando');
  if (fantasmaNodo) fantasmaNodo.remove();
  fantasmaNodo = null;
  pulisciBersagli();
}

async function lasciaTrascino(e) {
  const t = trascino;
  // Only the release of the button that started the drag drops it.
  if (!t || e.button !== 0) return;
  fineTrascino();
  if (!t.partito) return;
  appenaTrascinato = true;
  setTimeout(() => (appenaTrascinato = false), 0);
  const b = t.bersaglio;
  if (!b) return;

  if (b.modo === 'lista') {
    if (t.pannello === 'loc') {
      esito(
        'Not from here',
        'A Set List points at a program on the instrument. Drag from the Tessaril panel, not from a folder on the computer.',
      );
      return;
    }
    await daSolo('', () => conListe(invoke('lista_metti', { numero: listaScelta, indice: b.indice, slot: t.gruppo })));
    return;
  }
  if (t.pannello === 'mag' && t.gruppo.length === 1 && b.modo === 'sostituisci' && b.slot === t.slot) return;
  await daSolo('', async () => {
    try {
      if (t.pannello === 'loc') {
        const comando = b.modo === 'sostituisci' ? 'metti_molti' : 'inserisci_molti';
        await aggiorna(await invoke(comando, { destinazione: b.slot, sorgenti: t.gruppo }));
        selezionaDa(b.slot, t.gruppo.length);
      } else if (t.gruppo.length === 1 && b.modo === 'inserisci') {
        const a = arrivo(t, b.slot);
        await aggiorna(await invoke('sposta', { da: t.slot, a, inserisci: true }));
        selezionaDa(a, 1);
      } else {
        await aggiorna(await invoke('sposta_molti', { da: t.gruppo, a: b.slot }));
        selezionaDa(b.slot, t.gruppo.length);
      }
      aggiornaSelezione();
    } catch (err) {
      esito('It was not moved', testoErrore(err));
    }
  });
}

// ---- Set Lists: the view, and their road to and from the instrument ----------------------------------

let vista = 'libreria';
let listaScelta = 1;

function cambiaVista(nuova) {
  vista = nuova === 'liste' ? 'liste' : 'libreria';
  for (const b of document.querySelectorAll('#vista [data-vista]')) {
    const on = b.dataset.vista === vista;
    b.classList.toggle('on', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  $('paneLoc').hidden = vista === 'liste';
  $('paneListe').hidden = vista !== 'liste';
  if (vista === 'liste') caricaListe();
}

async function caricaListe() {
  await conListe(invoke('liste_leggi', {}));
}

// A Set List command: its answer becomes the lists; its failure goes to the Set List counter.
async function conListe(promessa) {
  try {
    LISTE = await promessa;
    disegnaListe();
  } catch (e) {
    if (vista === 'liste') disegnaListe(testoErrore(e));
  }
}

function disegnaListe(guasto) {
  const pane = $('paneListe');
  if (!pane.firstElementChild) {
    const testata = el('div', 'testata');
    testata.append(el('span', 'etichetta', 'Set Lists'), el('span', 'regola'), el('span', 'conta'));
    testata.lastElementChild.id = 'cntListe';
    pane.append(testata);
  }
  if (guasto) $('cntListe').textContent = guasto;
  else if (LISTE) {
    const usate = LISTE.liste.reduce((somma, l) => somma + l.quante, 0);
    const tutte = LISTE.liste.reduce((somma, l) => somma + l.capienza, 0);
    $('cntListe').textContent = `${usate} of ${tutte} in use`;
  }
  contaListeDaScrivere();
}

async function contaListeDaScrivere() {
  try {
    const numeri = await invoke('liste_da_scrivere', {});
    listeDaScrivere = Array.isArray(numeri) ? numeri : [];
  } catch (e) {
    listeDaScrivere = [];
  }
  piede();
}

// Sends a calibration reading to the maker's archive; never fails.
async function mandaCurve(impronta, durata) {
  if (!impronta) return;
  try {
    const r = await invoke('invia_curve', { improntaCurve: impronta, durata: durata || 0 });
    if (r && r.mandato && !r.leggero) avvisa('calibration sent to Kelv');
  } catch (e) {
    avvisa(`calibration not sent: ${testoErrore(e)}`);
  }
}

// The Set List tail of a write: the text to add to the write report, "" when there is nothing to say.
async function scriviListeDelSync(suoniCambiati) {
  if (LISTE === null) {
    try {
      LISTE = await invoke('liste_leggi', {});
    } catch (e) {
      LISTE = null;
    }
  }
  const nostre = LISTE ? LISTE.liste.reduce((somma, l) => somma + l.quante, 0) : null;
  const maiLette = LISTE ? !!LISTE.mai_lette : null;
  if (!listeDaScrivere.length && nostre === 0 && suoniCambiati === 0 && maiLette === false) return '';
  if (maiLette !== false && !nostre) {
    if (!suoniCambiati) return '';
    const dove = `The sound at ${suoniCambiati} ${s_(suoniCambiati, 'position')} changed, so a Set List slot pointing there now plays the new one.`;
    if (maiLette === null)
      return `\n\nThe Set Lists were not touched: this app's own Set List draft could not be read, so there is nothing to project onto them. ${dove} Open Set Lists and read them from the Tessaril.`;
    return `\n\nThe Set Lists were not touched: they have never been read from this Tessaril, so what they point to is unknown. ${dove} If you use them, read them in Set Lists and check those slots: from now on the app keeps them pointing at the sound.`;
  }
  let piano;
  try {
    piano = await invoke('liste_piano', {});
  } catch (e) {
    return `\n\nThe Programs are written. The Set Lists were not read: ${testoErrore(e)}`;
  }
  let ferme = '';
  if (piano.ferme.length) {
    const nomi = piano.ferme.map((f) => `L${f.numero}` + (f.nome ? ` “${f.nome}”` : '')).join(', ');
    ferme = `\n\nLeft as they were: ${nomi}.\n` + piano.ferme.flatMap((f) => f.perche).join('\n');
  }
  if (!piano.cambi.length) return ferme ? '\n\nThe Programs are written. The Set Lists were left alone.' + ferme : '';
  const inattese = piano.toccate_dal_pannello
    ? piano.cambi.map((c) => c.numero).filter((n) => !listeDaScrivere.includes(n))
    : [];
  if (inattese.length)
    return `\n\nThe Programs are written. The Set Lists were left alone: Set ${s_(inattese.length, 'List')} ${listeInL(inattese)} changed on the instrument since you read it. Read again, then write them.`;
  lavoro('Writing the Set Lists');
  try {
    const fatto = await invoke('liste_scrivi', { impronta: piano.impronta });
    LISTE = await invoke('liste_leggi', {});
    disegnaListe();
    let testo = `\n\nSet Lists: ${fatto.liste_scritte} written and read back, ${fatto.voci_scritte} ${s_(fatto.voci_scritte, 'slot')}`;
    if (fatto.nomi_scritti) testo += ` and ${fatto.nomi_scritti} ${s_(fatto.nomi_scritti, 'name')}`;
    return testo + '.' + ferme;
  } catch (e) {
    return `\n\nThe Programs are written. The Set Lists were not: ${testoErrore(e)}`;
  }
}

// ---- The folder pane: the working folder, browsing, dropped files, exporting -------------------------

let CARTELLA = null;
let LOC_CARTELLE = [];
let LOC_SU = null;
let LOC_BRICIOLE = [];
let LOC_GUASTO = null;

const qualeCartella = () => $('cntLoc').title || null;

// The shell's directory chooser: the chosen path, or null when the user cancels.
async function scegliCartella(titolo, partenza) {
  const opzioni = { directory: true, multiple: false, title: titolo };
  if (partenza) opzioni.defaultPath = partenza;
  const scelta = await invoke(SCEGLI_CARTELLA, { options: opzioni });
  if (scelta === null || scelta === undefined) return null;
  if (typeof scelta === 'string') return scelta;
  if (Array.isArray(scelta)) return scelta.length ? String(scelta[0]) : null;
  return scelta.path ? String(scelta.path) : null;
}

async function guardaCartella() {
  const stato = await invoke('cartella_stato', {});
  CARTELLA = stato.scelta || null;
  if (CARTELLA) {
    $('cntLoc').title = CARTELLA.radice;
    return;
  }
  $('cartellaVia').value = stato.proposta || '';
  apriFoglio('sheetCartella');
}

async function apriLaCartellaDiLavoro() {
  if (CARTELLA) await apriPercorso(CARTELLA.radice);
}

async function salvaCartella() {
  const percorso = $('cartellaVia').value.trim();
  if (!percorso) return;
  try {
    const stato = await invoke('cartella_scegli', { percorso });
    CARTELLA = stato.scelta || null;
  } catch (e) {
    avvisa(testoErrore(e));
    return;
  }
  chiudiFogli();
  if (CARTELLA) {
    $('cntLoc').title = CARTELLA.radice;
    await apriPercorso(CARTELLA.radice);
  }
}

async function sfogliaCartella() {
  try {
    const scelta = await scegliCartella('Where do your Programs live?');
    if (scelta) $('cartellaVia').value = scelta;
  } catch (e) {
    avvisa(testoErrore(e));
  }
}

async function apriPercorso(percorso) {
  try {
    const locale = await invoke('apri_cartella', { percorso });
    righeLoc = locale.righe || [];
    LOC_CARTELLE = locale.cartelle || [];
    LOC_SU = locale.su || null;
    LOC_BRICIOLE = locale.briciole || [];
    LOC_GUASTO = null;
    let conto = LOC_BRICIOLE.length ? LOC_BRICIOLE.join(' › ') + ' · ' : '';
    conto += `${righeLoc.length} Programs`;
    if (locale.saltati) conto += ` · ${locale.saltati} skipped`;
    $('cntLoc').textContent = conto;
    $('cntLoc').title = locale.cartella;
    selLoc.clear();
    ancoraLoc = null;
    disegna();
    diciIRinominati(locale.rinominati);
  } catch (e) {
    LOC_GUASTO = testoErrore(e);
    righeLoc = [];
    LOC_CARTELLE = [];
    LOC_SU = null;
    LOC_BRICIOLE = [];
    disegna();
    avvisa(LOC_GUASTO);
  }
}

async function apriCartella() {
  let scelta;
  try {
    scelta = await scegliCartella('Choose a folder of Programs', CARTELLA ? CARTELLA.radice : undefined);
  } catch (e) {
    avvisa(testoErrore(e));
    return;
  }
  if (scelta) await apriPercorso(scelta);
}

// The rows above the folder's Programs: the way up, then the sub-folders.
function righeCartelle() {
  const righe = [];
  const cartella = (nome, dx, percorso, classe) => {
    const r = el('div', 'riga-cartella' + (classe ? ' ' + classe : ''));
    r.dataset.percorso = percorso;
    r.append(el('span', 'cartella-nome', nome), el('span', 'cartella-n', dx));
    return r;
  };
  if (LOC_SU) {
    const nome = LOC_BRICIOLE.length >= 2 ? LOC_BRICIOLE[LOC_BRICIOLE.length - 2] : 'up';
    righe.push(cartella('⬑ ' + nome, '', LOC_SU, 'su'));
  }
  for (const c of LOC_CARTELLE) righe.push(cartella(c.nome, `${c.quanti} ${s_(c.quanti, 'Program')}`, c.percorso, ''));
  return righe;
}

function disegnaVuotoLoc() {
  const titolo = $('vuotaLocTitolo');
  const testo = $('vuotaLocTesto');
  const radice = CARTELLA ? CARTELLA.radice : '';
  if (LOC_GUASTO !== null) {
    titolo.textContent = 'That folder cannot be read';
    componi(
      testo,
      el('code', null, radice),
      '\n\n' + LOC_GUASTO + '\n\n',
      'On macOS, Documents and Desktop are protected: an app has to be allowed once. If this app was started from a terminal it inherits that terminal’s permissions, which is usually what is missing.',
    );
  } else if (CARTELLA) {
    titolo.textContent = 'Nothing here yet';
    componi(
      testo,
      el('code', null, radice),
      '\n\nExported Programs land in ',
      grassetto('Exports'),
      ', downloaded packs in ',
      grassetto('Packs'),
      `, and anything you drag in from the ${gestoreFile()} in `,
      grassetto('Imports'),
      '.',
    );
  } else {
    titolo.textContent = 'No folder open';
    componi(
      testo,
      'Open a folder of ',
      el('code', null, '.tessaril'),
      ' files and every slot that already matches the instrument will be marked, so you can see what would actually travel.',
    );
  }
}

function diciIRinominati(rinominati) {
  if (!rinominati || !rinominati.length) return;
  const n = rinominati.length;
  const a = rinominati.filter((r) => r.accorciato).length;
  const parti = [grassetto(`${n} file ${s_(n, 'name')} take over the name inside the sound`)];
  if (!a) parti.push('.');
  else if (a === 1)
    parti.push(', and 1 does not fit in 16 ASCII characters, so it was shortened. The full name stays in the file name.');
  else
    parti.push(`, and ${a} do not fit in 16 ASCII characters, so they were shortened. The full name stays in the file name.`);
  parti.push('\n');
  for (const r of rinominati.slice(0, 6)) {
    parti.push(`\n· ${r.file} — inside it is still `);
    parti.push(r.prima ? `"${r.prima}"` : corsivo('no name'));
    parti.push(`, it will be called "${r.dopo}"`);
    if (r.accorciato) parti.push(' ', grassetto('(shortened)'));
  }
  if (n > 6) parti.push(`\n· and ${n - 6} more`);
  parti.push('\n\nNothing has reached the Tessaril: that happens on ', grassetto('Sync'), '.');
  avvisa(...parti);
}

async function fileRilasciati(evento) {
  const dati = evento.payload;
  const percorsi = Array.isArray(dati) ? dati : dati && Array.isArray(dati.paths) ? dati.paths : [];
  if (!percorsi.length) return;
  try {
    const locale = await invoke('importa_file', { percorsi });
    righeLoc = locale.righe || [];
    $('cntLoc').textContent = `${righeLoc.length} files` + (locale.saltati ? ` · ${locale.saltati} skipped` : '');
    $('cntLoc').title = locale.cartella;
    selLoc.clear();
    ancoraLoc = null;
    disegna();
    if (locale.rinominati && locale.rinominati.length) diciIRinominati(locale.rinominati);
    else
      avvisa(
        `${percorsi.length - (locale.saltati || 0)} copied into `,
        grassetto('Imports'),
        ' and listed on the right — drag them onto the Tessaril where you want them',
      );
  } catch (e) {
    avvisa(testoErrore(e));
  }
}

async function esporta(slot) {
  if (!righeMag.length) {
    avvisa('nothing has been read yet');
    return;
  }
  let dove;
  try {
    dove = await scegliCartella('Where to put the exported Programs');
  } catch (e) {
    avvisa(testoErrore(e));
    return;
  }
  if (!dove) return;
  try {
    const fatto = await invoke('esporta', { slot, dove });
    await apriPercorso(fatto.cartella);
    let testo = `${fatto.scritti} ${s_(fatto.scritti, 'Program')} written to\n${fatto.cartella}`;
    if (fatto.saltati)
      testo += `\n\n${fatto.saltati} empty ${s_(fatto.saltati, 'slot')} were skipped: they hold no sound.`;
    esito('Exported', testo);
  } catch (e) {
    esito('Nothing was exported', testoErrore(e));
  }
}

// The folder pane's menu: a sub-folder can be renamed or shown; the folder shown can be shown.
function apriContestoLoc(x, y, dove) {
  const riga = dove.closest('.riga-cartella:not(.su)');
  const mostra = (percorso) => async () => {
    try {
      await invoke('mostra_nel_finder', { percorso });
    } catch (e) {
      esito(`I could not show that in the ${gestoreFile()}`, testoErrore(e));
    }
  };
  if (riga) {
    const percorso = riga.dataset.percorso;
    mostraContesto(x, y, [
      voceContesto('Rename…', '', () => rinominaCartella(percorso)),
      voceContesto(`Show in ${gestoreFile()}`, '', mostra(percorso)),
    ]);
  } else if (qualeCartella()) {
    mostraContesto(x, y, [voceContesto(`Show in ${gestoreFile()}`, '', mostra(qualeCartella()))]);
  }
}

function rinominaCartella(percorso) {
  const riga = [...$('listaLoc').querySelectorAll('.riga-cartella')].find((r) => r.dataset.percorso === percorso);
  const cella = riga && riga.querySelector('.cartella-nome');
  if (!cella || $('listaLoc').querySelector('input')) return;
  const prima = cella.textContent;
  const campo = el('input', 'rinomina');
  campo.type = 'text';
  campo.spellcheck = false;
  campo.value = prima;
  let finito = false;
  const fine = async (salva) => {
    if (finito) return;
    finito = true;
    const nome = campo.value.trim();
    if (salva && nome && nome !== prima) {
      try {
        await invoke('rinomina_cartella', { percorso, nome });
      } catch (e) {
        esito('That folder was not renamed', testoErrore(e));
      }
    }
    const qui = qualeCartella();
    if (qui) await apriPercorso(qui);
    else disegna();
  };
  campo.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') fine(true);
    else if (e.key === 'Escape') fine(false);
  });
  campo.addEventListener('blur', () => fine(true));
  cella.replaceChildren(campo);
  campo.focus();
  campo.select();
}

// ---- Application update and About ------------------------------------------------------------------

async function controllaAggiornamento(chiesto) {
  let u;
  try {
    u = await invoke('controlla_aggiornamento', {});
  } catch (e) {
    if (chiesto) esito('The update check did not go through', testoErrore(e));
    return;
  }
  if (!u) {
    if (chiesto) esito('You are up to date', `This is version ${LIMITI.versione || '?'}.`);
    return;
  }
  proponiAggiornamento(u, chiesto);
}

function proponiAggiornamento(u, chiesto) {
  if (!chiesto && !$('dim').hidden) {
    setTimeout(() => proponiAggiornamento(u, chiesto), 4000);
    return;
  }
  esito(
    `Version ${u.versione} is available`,
    `You have ${u.versione_attuale}.` +
      (u.note ? `\n\n${u.note}` : '') +
      '\n\nThe update is not installed on its own: while it is writing to the instrument, nothing replaces this application.',
  );
  const installa = bottone('Install and restart', 'primario', async () => {
    installa.disabled = true;
    installa.textContent = 'Downloading…';
    try {
      await invoke('installa_aggiornamento', {});
    } catch (e) {
      chiudiFogli();
      esito('The update was not installed', testoErrore(e));
    }
  });
  $('esitoPiede').replaceChildren(bottone('Later', 'chiude'), installa);
}

async function mostraScheda() {
  let s;
  try {
    s = await invoke('scheda_build', {});
  } catch (e) {
    esito('Tessaril Librarian', testoErrore(e));
    return;
  }
  esito(s.nome, `Version ${s.versione}\n${s.copyright}`);
  const righe = [
    `Update channel: ${s.canale}`,
    `Works with firmware ${s.firmware_minimo} or later`,
    `Slots ${s.posizioni}`,
    `Your Programs: ${s.cartella}`,
    `Backups: ${s.libreria}`,
    s.vorne ? `VORNE: ${s.vorne}` : 'VORNE: not found — no firmware version, no update, no Set Lists',
  ];
  if (UNITA) righe.push(`USB serial of this board: ${UNITA.uid}`);
  const testo = `${s.nome} ${s.versione}\n` + righe.join('\n');
  const copia = bottone('Copy details for support', '', async () => {
    try {
      await navigator.clipboard.writeText(testo);
      copia.textContent = 'Copied';
    } catch (e) {
      copia.textContent = 'Could not copy';
    }
  });
  $('esitoPiede').prepend(copia);
}

// ---- Wiring ----------------------------------------------------------------------------------------

function suClic(id, fa) {
  $(id).addEventListener('click', fa);
}

function cliccaListaMag(e) {
  if (appenaTrascinato || campoDiTesto(e.target)) return;
  const nodo = e.target.closest('.row');
  if (!nodo) return;
  const slot = Number(nodo.dataset.slot);
  seleziona(slot, e);
  if (e.target.closest('.c-tag')) apriTag(slot);
  else if (e.target.closest('.c-vai')) vaiAlProgramma(slot);
}

function cliccaListaLoc(e) {
  if (appenaTrascinato || campoDiTesto(e.target)) return;
  const cartella = e.target.closest('.riga-cartella');
  if (cartella) {
    apriPercorso(cartella.dataset.percorso);
    return;
  }
  const nodo = e.target.closest('.row');
  if (nodo) selezionaLoc(Number(nodo.dataset.slot), e);
}

function premiMouse(e) {
  if (!e.target.closest('#ctx')) chiudiContesto();
  if (e.button !== 0) return;
  // The page's own buttons do not keep the focus from a click, so that Enter and Space stay the table's.
  if (e.target.closest('.cima button, .vuota button, .filtri button, .testata button')) e.preventDefault();
  const grip = e.target.closest('.grip');
  if (grip) {
    trascinaColonna({ target: grip, clientX: e.clientX, preventDefault: () => e.preventDefault() });
    return;
  }
  if (e.target.closest('#divisorio')) {
    trascinaDivisorio(e);
    return;
  }
  iniziaTrascino(e);
}

function collega() {
  document.addEventListener('keydown', tasto);
  document.addEventListener('contextmenu', menuContesto);
  document.addEventListener('mousedown', premiMouse);
  document.addEventListener('dragstart', (e) => e.preventDefault());
  window.addEventListener('mousemove', muoviTrascino);
  window.addEventListener('mouseup', lasciaTrascino);
  // With the window in the background the pointer is elsewhere: the list stops scrolling by itself.
  window.addEventListener('blur', fermaScorrimento);
  window.addEventListener('resize', pareggiaFiltri);

  suClic('listaMag', cliccaListaMag);
  $('listaMag').addEventListener('dblclick', (e) => {
    const nodo = e.target.closest('.row');
    if (nodo && !campoDiTesto(e.target) && !foglioAperto()) rinominaInizia(Number(nodo.dataset.slot));
  });
  suClic('listaLoc', cliccaListaLoc);
  suClic('filtriMag', (e) => premiFiltro('mag', e));
  suClic('filtriLoc', (e) => premiFiltro('loc', e));
  $('cerca').addEventListener('input', disegna);
  $('cercaLoc').addEventListener('input', disegna);
  $('cerca').addEventListener('focus', () => (fuoco = 'mag'));
  $('cercaLoc').addEventListener('focus', () => (fuoco = 'loc'));

  suClic('btnLeggi', () => leggi());
  suClic('btnVuotoLeggi', () => leggi());
  suClic('btnSync', () => apriSync());
  suClic('btnFw', () => azione('firmware'));
  suClic('btnVuotoFw', () => azione('firmware'));
  suClic('btnVuotoRiprova', chiediDiNuovo);
  suClic('btnCartella', () => apriCartella());
  suClic('mancaSerie', premiSerie);
  suClic('vista', (e) => {
    const b = e.target.closest('[data-vista]');
    if (b) cambiaVista(b.dataset.vista);
  });
  for (const grip of document.querySelectorAll('.grip'))
    grip.addEventListener('dblclick', () => rimettiLarghezza(grip.dataset.col));
  $('divisorio').addEventListener('dblclick', () => rimettiLarghezza('--w-mag'));

  suClic('dim', chiudiFogli);
  document.addEventListener('click', (e) => {
    if (e.target.closest('.foglio .chiude')) chiudiFogli();
  });
  suClic('tagTipi', premiTag);
  suClic('tagAttr', premiTag);
  $('tagFiltro').addEventListener('input', restringiTag);
  $('spostaA').addEventListener('input', controllaSposta);
  $('spostaA').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') eseguiSposta();
  });
  for (const r of document.querySelectorAll('input[name="spostaModo"]')) r.addEventListener('change', controllaSposta);
  suClic('spostaVai', eseguiSposta);
  suClic('syncVai', premiSyncVai);
  suClic('syncLeggiListe', leggiListePrima);
  const premiCopia = (e) => {
    const r = e.target.closest('.premibile');
    if (r) caricaCopia(r.dataset.id, r.dataset.quando);
  };
  suClic('listaCopie', premiCopia);
  $('listaCopie').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      premiCopia(e);
    }
  });
  $('unitaScelte').addEventListener('change', riempiDaScelta);
  $('unitaNome').addEventListener('input', guardaNomeUnita);
  for (const id of ['unitaNome', 'unitaSerie'])
    $(id).addEventListener('keydown', (e) => {
      if (e.key === 'Enter') salvaUnita();
    });
  $('cartellaVia').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') salvaCartella();
  });
  suClic('unitaOk', salvaUnita);
  suClic('cartellaOk', salvaCartella);
  suClic('cartellaSfoglia', sfogliaCartella);

  listen('menu', (e) => azione(e.payload));
  listen('avanzamento', avanzamento);
  listen(FILE_RILASCIATI, fileRilasciati);
}

// ---- Start -------------------------------------------------------------------------------------------

async function chiediLimiti() {
  try {
    LIMITI = await invoke('limiti', {});
    limitiArrivati = true;
    $('libreria').textContent = 'v' + LIMITI.versione;
    if (LIMITI.firmware_minimo) FW_MINIMO = LIMITI.firmware_minimo;
    TAG = await invoke('tassonomia', {});
    TAG_PER_ID = new Map(TAG.map((t) => [t.id, t]));
    // Rows built before carry the tag ids, not their labels.
    dimenticaRighe();
  } catch (e) {
    // Outside the shell: the starting values stay.
  }
}

// Each step is a service, not a condition for the next. The stored widths need no answer, so they are
// in place before the first paint.
async function avvio() {
  rimettiPiedeEsito();
  collega();
  caricaColonne();
  await chiediLimiti();
  try {
    await guardaCartella();
    await apriLaCartellaDiLavoro();
  } catch (e) {
    console.warn('working folder:', testoErrore(e));
  }
  setTimeout(() => controllaAggiornamento(false), 3000);
  mostraSlot(null);
  const unita = memoria.leggi('unita');
  if (unita) {
    unitaConosciuta = unita;
    try {
      await invoke('ricorda_unita', { serie: unita });
    } catch (e) {
      // The poll tells the back end again when the instrument is here.
    }
    await riprendiCache();
  }
  cercaStrumento();
  setInterval(() => {
    if (!leggendo) cercaStrumento();
  }, 3000);
}

avvio();
