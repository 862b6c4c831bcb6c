// Small functions every pane uses: finding and building elements, texts, the local storage. Every value
// that comes from the back end or from the user reaches the document as text, never as markup: the only
// markup written is the page's own fixed templates, parsed by `modello`.

export const $ = (id) => document.getElementById(id);

// A command's rejection as the text to show: the back end rejects with its text, the page itself with
// an Error whose message is the text.
export function testoErrore(e) {
  return e instanceof Error ? e.message : String(e);
}

export const memoria = {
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

// A unit's library folder is named after the board's identifier: show the path without it.
export function accorcia(percorso) {
  return String(percorso).replace(/[\\/][0-9a-fA-F]{16,}[\\/]?$/, '');
}

// A slot number in its three digits.
export const tre = (n) => String(n).padStart(3, '0');

// "[s]": the plural ending, dropped when the number is exactly 1.
export const s_ = (n, parola, plurale = parola + 's') => (n === 1 ? parola : plurale);

// A new element with a class and a text.
export function el(tag, classe, testo) {
  const nodo = document.createElement(tag);
  if (classe) nodo.className = classe;
  if (testo !== undefined && testo !== null) nodo.textContent = String(testo);
  return nodo;
}
export const grassetto = (testo) => el('b', null, testo);
export const corsivo = (testo) => el('i', null, testo);

// A button of the page's own kind, doing `fa` when clicked.
export function bottone(testo, classe, fa) {
  const b = el('button', 'btn' + (classe ? ' ' + classe : ''), testo);
  b.type = 'button';
  if (fa) b.addEventListener('click', fa);
  return b;
}

// Fills `nodo` with texts and elements: strings become text nodes, so emphasis is built from elements and
// never from markup.
export function componi(nodo, ...parti) {
  nodo.replaceChildren(...parti.filter((p) => p !== null && p !== undefined && p !== ''));
  return nodo;
}

// A fixed piece of the page's own markup, parsed once.
export function modello(markup) {
  const t = document.createElement('template');
  t.innerHTML = markup;
  return t.content.firstElementChild;
}

// Whether an element takes typed text itself.
export function campoDiTesto(nodo) {
  if (!nodo || nodo.nodeType !== 1) return false;
  if (nodo.isContentEditable) return true;
  if (nodo.tagName === 'TEXTAREA' || nodo.tagName === 'SELECT') return true;
  if (nodo.tagName !== 'INPUT') return false;
  return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file'].includes(nodo.type);
}
