/*
 * Lays out the menu bar as a fixed table of nested entries, splits accelerator strings into
 * modifiers and a key, and relabels the Undo and Redo items while the program runs. The table is
 * built once and stays as it is: a new label goes from `aggiorna_undo` to a `Voce`, which passes
 * it under its own lock to the registered `VoceMenu`. An item has to be registered with `tieni`
 * first, since a label set earlier is dropped and not kept for later.
 */
#include "tessaril-app/ponte/menu.h"

namespace tessaril::menu {

namespace {

Elemento voce(std::string id, std::string etichetta, std::string acceleratore = "") {
    return {Tipo::voce, std::move(id), std::move(etichetta), std::move(acceleratore), true, {}};
}

// Undo and Redo start disabled, as there is no step to name yet. `aggiorna_undo` changes only the
// shell's item, so `attiva` stays false in the table.
Elemento spenta(std::string id, std::string etichetta, std::string acceleratore) {
    Elemento e = voce(std::move(id), std::move(etichetta), std::move(acceleratore));
    e.attiva = false;
    return e;
}

Elemento separatore() {
    return {Tipo::separatore, "", "", "", true, {}};
}

Elemento sottomenu(std::string etichetta, std::vector<Elemento> figli) {
    return {Tipo::sottomenu, "", std::move(etichetta), "", true, std::move(figli)};
}

} // namespace

const std::vector<Menu>& barra() {
    // Built on the first call and kept until the program ends, so callers may hold on to
    // references into it.
    static const std::vector<Menu> menu = {
        {"Tessaril Librarian",
         {{Tipo::nascondi, "", "Hide", "", true, {}},
          separatore(),
          {Tipo::esci, "", "Quit", "CmdOrCtrl+Q", true, {}}}},
        {"File",
         {voce("apri_cartella", "Open Folder…", "CmdOrCtrl+O"), separatore(),
          voce("esporta", "Export All Programs…"),
          voce("esporta_scelti", "Export Selected Programs…", "CmdOrCtrl+E"), separatore(),
          voce("apri_export", "Show Exports Folder")}},
        {"Edit",
         {spenta(ID_UNDO, "Undo", "CmdOrCtrl+Z"), spenta(ID_RIFAI, "Redo", "CmdOrCtrl+Shift+Z"), separatore(),
          voce("rinomina", "Rename", "Enter"), voce("tag", "Tags…", "CmdOrCtrl+T"),
          voce("sposta", "Move to Slot…", "CmdOrCtrl+M"), separatore(), voce("scarta", "Discard My Changes"),
          separatore(), voce("seleziona_tutto", "Select All", "CmdOrCtrl+A"),
          voce("trova", "Find…", "CmdOrCtrl+F")}},
        {"Instrument",
         {voce("leggi", "Read from Tessaril", "CmdOrCtrl+R"),
          voce("sync", "Write to Tessaril…", "CmdOrCtrl+S"), separatore(),
          sottomenu("Backups", {voce("backup", "Back Up Now"), voce("ripristina", "Restore from a Backup…")}),
          separatore(), voce("firmware", "Firmware Update…")}},
        {"View",
         {voce("vista_libreria", "Library", "CmdOrCtrl+1"), voce("vista_liste", "Set Lists", "CmdOrCtrl+2"),
          separatore(), voce("colonne_default", "Reset Column Widths")}},
        {"Help",
         {voce("manuale", "Tessaril Manual"), voce("aggiornamenti", "Check for Updates…"), separatore(),
          voce("info", "About Tessaril Librarian")}},
    };
    return menu;
}

// Takes one part per '+': "CmdOrCtrl+Shift+Z" is cut at positions 9 and 15, setting `ctrl` and
// then `shift`, and the rest, "Z", is the key. "Enter" has no '+' and is the key at once; an empty
// string gives an empty key without modifiers.
Tasto tasto(const std::string& acceleratore) {
    Tasto t;
    std::size_t inizio = 0;
    while (true) {
        std::size_t fine = acceleratore.find('+', inizio);
        // A last part "+" would be the plus key itself; the table has none.
        std::string parte = acceleratore.substr(inizio, fine == std::string::npos ? fine : fine - inizio);
        if (fine == std::string::npos) {
            t.tasto = parte;
            return t;
        }
        // Only these two modifiers are known: another word before a '+' is passed over and leaves
        // no trace in the result.
        if (parte == "CmdOrCtrl")
            t.ctrl = true;
        else if (parte == "Shift")
            t.shift = true;
        inizio = fine + 1;
    }
}

// Keeps a bare pointer and takes no ownership: the item must live as long as labels may still be
// set through this object. A second call replaces the first item.
void Voce::tieni(VoceMenu& voce) {
    std::lock_guard presa(lock_);
    voce_ = &voce;
}

// The lock is held during the call into the shell's item, so an implementation must not call back
// into the same `Voce`: the mutex is not recursive.
void Voce::imposta(const std::string& etichetta, bool attiva) {
    std::lock_guard presa(lock_);
    if (voce_) voce_->imposta(etichetta, attiva);
}

namespace {

// With the description "Rename" the item reads "Undo — Rename" and is enabled; with none it reads
// plain "Undo" and is disabled. What counts is whether there is a description, so an empty string
// still enables the item.
void etichetta(Voce& voce, const char* parola, const std::optional<std::string>& descrizione) {
    voce.imposta(descrizione ? std::string(parola) + " \u2014 " + *descrizione : std::string(parola),
                 descrizione.has_value());
}

} // namespace

void aggiorna_undo(const std::optional<std::string>& descrizione, const std::optional<std::string>& rifai,
                   VoceUndo& voce, VoceRifai& voce_rifai) {
    // Each lock is let go before the other is taken: the two are never held together.
    etichetta(voce, "Undo", descrizione);
    etichetta(voce_rifai, "Redo", rifai);
}

} // namespace tessaril::menu
