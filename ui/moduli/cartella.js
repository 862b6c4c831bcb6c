// The folder pane: the working folder, browsing, dropped files, exporting.

import { $, componi, corsivo, el, grassetto, s_, testoErrore } from './dom.js';
import { apriFoglio, avvisa, chiudiFogli, esito } from './fogli.js';
import {
  APRI_CARTELLA,
  CARTELLA_SCEGLI,
  CARTELLA_STATO,
  ESPORTA,
  IMPORTA_FILE,
  invoke,
  MOSTRA_NEL_FINDER,
  RINOMINA_CARTELLA,
  SCEGLI_CARTELLA,
} from './ponte.js';
import { mostraContesto, voceContesto } from './selezione.js';
import { disegni, gestoreFile, stato } from './stato.js';
import { disegna } from './tabella.js';

let CARTELLA = null;
let LOC_CARTELLE = [];
let LOC_SU = null;
let LOC_BRICIOLE = [];
let LOC_GUASTO = null;

// After files were dropped the pane lists them, not a folder, and its tooltip names them, not a path.
let LOC_DROP = false;

const qualeCartella = () => (LOC_DROP ? null : $('cntLoc').title || null);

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

export async function guardaCartella() {
  const risposta = await invoke(CARTELLA_STATO, {});
  CARTELLA = risposta.scelta || null;
  if (CARTELLA) {
    $('cntLoc').title = CARTELLA.radice;
    return;
  }
  $('cartellaVia').value = risposta.proposta || '';
  apriFoglio('sheetCartella');
}

export async function apriLaCartellaDiLavoro() {
  if (CARTELLA) await apriPercorso(CARTELLA.radice);
}

export async function salvaCartella() {
  const percorso = $('cartellaVia').value.trim();
  if (!percorso) return;
  try {
    const risposta = await invoke(CARTELLA_SCEGLI, { percorso });
    CARTELLA = risposta.scelta || null;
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

export async function sfogliaCartella() {
  try {
    // The chooser opens where the proposal would go (its nearest folder that exists), not on "Recent".
    const scelta = await scegliCartella('Where do your Programs live?', $('cartellaVia').value.trim() || undefined);
    if (scelta) $('cartellaVia').value = scelta;
  } catch (e) {
    avvisa(testoErrore(e));
  }
}

// The counter's breadcrumbs, before the count: the way down gives way first, then the folder's own
// name; the separator stays.
function briciole(nomi) {
  if (!nomi.length) return [];
  const sopra = nomi.length > 1 ? [el('span', 'briciole', nomi.slice(0, -1).join(' › ')), el('span', null, ' › ')] : [];
  return [componi(el('span', 'dove'), ...sopra, el('span', 'qui', nomi.at(-1)), el('span', null, ' · '))];
}

// Shows the folder `percorso` in the pane. With `quieto`, a folder that cannot be read leaves the pane and
// the footer as they were: after an export the message counts more than the folder.
export async function apriPercorso(percorso, quieto = false) {
  try {
    const locale = await invoke(APRI_CARTELLA, { percorso });
    stato.righeLoc = locale.righe || [];
    LOC_CARTELLE = locale.cartelle || [];
    LOC_SU = locale.su || null;
    LOC_BRICIOLE = locale.briciole || [];
    LOC_GUASTO = null;
    LOC_DROP = false;
    let conto = `${stato.righeLoc.length} Programs`;
    if (locale.saltati) conto += ` · ${locale.saltati} skipped`;
    componi($('cntLoc'), ...briciole(LOC_BRICIOLE), el('span', null, conto));
    $('cntLoc').title = locale.cartella;
    stato.selLoc.clear();
    stato.ancoraLoc = null;
    disegna();
    diciIRinominati(locale.rinominati);
  } catch (e) {
    if (quieto) return;
    LOC_GUASTO = testoErrore(e);
    stato.righeLoc = [];
    LOC_CARTELLE = [];
    LOC_SU = null;
    LOC_BRICIOLE = [];
    disegna();
    avvisa(LOC_GUASTO);
  }
}

export async function apriCartella() {
  let scelta;
  try {
    scelta = await scegliCartella('Choose a folder of Programs', CARTELLA ? CARTELLA.radice : undefined);
  } catch (e) {
    avvisa(testoErrore(e));
    return;
  }
  if (scelta) await apriPercorso(scelta);
}

// The folder pane's part of every redraw.
disegni.sopraLoc = righeCartelle;
disegni.vuotoLoc = disegnaVuotoLoc;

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

// The sub-folder rows stay those of the folder shown before a drop; their counts are taken again, as the
// drop may have put files in one of them (Imports).
function contaDiNuovo(cartelle) {
  const quanti = new Map((cartelle || []).map((c) => [c.percorso, c.quanti]));
  LOC_CARTELLE = LOC_CARTELLE.map((c) => (quanti.has(c.percorso) ? { ...c, quanti: quanti.get(c.percorso) } : c));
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
      'Check that you may read this folder (its permissions): this app opens only what your user may open.',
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

export async function fileRilasciati(evento) {
  const dati = evento.payload;
  const percorsi = Array.isArray(dati) ? dati : dati && Array.isArray(dati.paths) ? dati.paths : [];
  if (!percorsi.length) return;
  try {
    const locale = await invoke(IMPORTA_FILE, { percorsi });
    stato.righeLoc = locale.righe || [];
    contaDiNuovo(locale.cartelle);
    $('cntLoc').textContent = `${stato.righeLoc.length} files` + (locale.saltati ? ` · ${locale.saltati} skipped` : '');
    $('cntLoc').title = locale.cartella;
    LOC_DROP = true;
    stato.selLoc.clear();
    stato.ancoraLoc = null;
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

export async function esporta(slot) {
  if (!stato.righeMag.length) {
    avvisa('nothing has been read yet');
    return;
  }
  let dove;
  try {
    dove = await scegliCartella('Where to put the exported Programs', CARTELLA ? CARTELLA.exports : undefined);
  } catch (e) {
    avvisa(testoErrore(e));
    return;
  }
  if (dove) await esportaIn(slot, dove);
}

async function esportaIn(slot, dove) {
  try {
    const fatto = await invoke(ESPORTA, { slot, dove });
    await apriPercorso(fatto.cartella, true);
    let testo = `${fatto.scritti} ${s_(fatto.scritti, 'Program')} written to\n${fatto.cartella}`;
    if (fatto.saltati)
      testo += `\n\n${fatto.saltati} empty ${s_(fatto.saltati, 'slot')} were skipped: they hold no sound.`;
    esito('Exported', testo);
  } catch (e) {
    esito('Nothing was exported', testoErrore(e));
  }
}

// The folder pane's menu: a sub-folder can be renamed or shown; the folder shown can be shown.
export function apriContestoLoc(x, y, dove) {
  const riga = dove.closest('.riga-cartella:not(.su)');
  const mostra = (percorso) => async () => {
    try {
      await invoke(MOSTRA_NEL_FINDER, { percorso });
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
        await invoke(RINOMINA_CARTELLA, { percorso, nome });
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
