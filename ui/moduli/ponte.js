// How the page reaches the shell: the two calls of its global object, and every name the page calls or
// listens to, each written here once.

// The shell's global object, read once. Outside the shell every call fails and no event ever comes,
// so the page still opens and shows its empty states.
const GUSCIO = window.TESSARIL;
export const invoke = GUSCIO
  ? GUSCIO.invoke
  : () => Promise.reject(new Error('not running inside the app'));
export const listen = GUSCIO ? GUSCIO.listen : () => () => {};

// The back end's commands.
export const AGGIORNA_UNDO = 'aggiorna_undo';
export const ANNULLA = 'annulla';
export const APRI_CARTELLA = 'apri_cartella';
export const APRI_MANUALE = 'apri_manuale';
export const BILANCIO = 'bilancio';
export const CARICA_CACHE = 'carica_cache';
export const CARICA_COPIA = 'carica_copia';
export const CARTELLA_FIRMWARE = 'cartella_firmware';
export const CARTELLA_PROGRAM = 'cartella_program';
export const CARTELLA_SCEGLI = 'cartella_scegli';
export const CARTELLA_STATO = 'cartella_stato';
export const CERCA = 'cerca';
export const CONTROLLA_AGGIORNAMENTO = 'controlla_aggiornamento';
export const COPIA_ADESSO = 'copia_adesso';
export const COPIA_DETTAGLIO = 'copia_dettaglio';
export const COPIE = 'copie';
export const ELENCO = 'elenco';
export const ESCI = 'esci';
export const ESPORTA = 'esporta';
export const FIRMWARE_ANNOTA = 'firmware_annota';
export const FIRMWARE_CHIEDI_VERSIONE = 'firmware_chiedi_versione';
export const FIRMWARE_DISPONIBILI = 'firmware_disponibili';
export const FIRMWARE_LISTE = 'firmware_liste';
export const FIRMWARE_RICONNETTI = 'firmware_riconnetti';
export const FIRMWARE_SCARICA = 'firmware_scarica';
export const FIRMWARE_SITUAZIONE = 'firmware_situazione';
export const FIRMWARE_SPEDISCI = 'firmware_spedisci';
export const FIRMWARE_VERIFICA = 'firmware_verifica';
export const IMPORTA_FILE = 'importa_file';
export const IMPOSTA_TAG = 'imposta_tag';
export const INSERISCI_MOLTI = 'inserisci_molti';
export const INSTALLA_AGGIORNAMENTO = 'installa_aggiornamento';
export const INVIA_CURVE = 'invia_curve';
export const LEGGI = 'leggi';
export const LEGGI_CURVE = 'leggi_curve';
export const LIMITI = 'limiti';
export const LISTA_AGGIUNGI = 'lista_aggiungi';
export const LISTA_DA_TAG = 'lista_da_tag';
export const LISTA_METTI = 'lista_metti';
export const LISTA_MUOVI = 'lista_muovi';
export const LISTA_NOME = 'lista_nome';
export const LISTA_TOGLI = 'lista_togli';
export const LISTE_DA_SCRIVERE = 'liste_da_scrivere';
export const LISTE_DALLO_STRUMENTO = 'liste_dallo_strumento';
export const LISTE_LEGGI = 'liste_leggi';
export const LISTE_PIANO = 'liste_piano';
export const LISTE_SCRIVI = 'liste_scrivi';
export const METTI_MOLTI = 'metti_molti';
export const MOSTRA_NEL_FINDER = 'mostra_nel_finder';
export const PACCHI_DISPONIBILI = 'pacchi_disponibili';
export const PACCO_SCARICA = 'pacco_scarica';
export const PREPARA_SYNC = 'prepara_sync';
export const PROGRAMMA_CAMBIA = 'programma_cambia';
export const PROGRAMMA_CORRENTE = 'programma_corrente';
export const QUANTO_SCORRE = 'quanto_scorre';
export const RICORDA_UNITA = 'ricorda_unita';
export const RIFAI = 'rifai';
export const RINOMINA = 'rinomina';
export const RINOMINA_CARTELLA = 'rinomina_cartella';
export const SCARTA = 'scarta';
export const SCHEDA_BUILD = 'scheda_build';
export const SINCRONIZZA = 'sincronizza';
export const SPOSTA = 'sposta';
export const SPOSTA_MOLTI = 'sposta_molti';
export const TASSONOMIA = 'tassonomia';
export const UNITA_REGISTRA = 'unita_registra';
export const UNITA_STATO = 'unita_stato';

// The shell's own services and events, beside the commands.
export const SCEGLI_CARTELLA = 'guscio:scegli_cartella';
export const FILE_RILASCIATI = 'guscio:file_rilasciati';
// The back end's events.
export const MENU = 'menu';
export const AVANZAMENTO = 'avanzamento';
export const FIRMWARE_AVANZAMENTO = 'firmware_avanzamento';
