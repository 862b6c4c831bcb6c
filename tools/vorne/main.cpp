// tessaril (simulated): a stand-in for the maker's command-line tool, for tests and demo runs.
//
//   tessaril change_program N | get_program | get_fw_version | download_all_setlists FILE
//            | upload_all_setlists FILE | upgrade_fw IMAGE           (port menu first)
//   tessaril describe_setlist FILE N | rename_setlist FILE N NAME | replace_setlist FILE N NUMBERS
//
// Port menu: "Select device:" and "<n> - <port> <product> (<serial>)" for each port in the file that
// TESSARIL_PORTE_FINTE names (the simulated instrument's ports file), all in one write; then one line is
// read from standard input. The chosen port is opened and locked (flock LOCK_EX|LOCK_NB, as the program's
// own link locks it): held elsewhere, the tool says "Error: <port> is busy" without "Opening". Then
// "Opening <port>...", the verb's work through the instrument's control socket (named in its entry), and
// "Done.". A verb other than upgrade_fw meets a port in update mode, or firmware older than 1.1.5, as
// silence: the tool waits to be killed. upgrade_fw refuses a port that is not in update mode; after a
// flash the instrument's firmware version moves on, and it leaves the bus for two seconds while it
// restarts, then comes back in normal mode.
//
// Exit codes: 0 done; 1 the verb failed; 2 usage; 3 invalid menu choice; 70 the simulation itself broke
// (unreadable script); a scripted exit_code as given.
//
// State folder: TESSARIL_VORNE_SIM, else "vorne-sim" beside this executable. It holds
//   calls.log     one JSON line per event of each call, by pid:
//                 {"pid", "event": "start", "argv", "cwd", "tty", "rows", "cols", "archive_key"} (rows/cols
//                 null off a tty; archive_key: whether TESSARIL_ARCHIVE_KEY was set, never its value)
//                 {"pid", "event": "asked"}               the menu is out and the terminal as it was: the
//                                                         answer goes from here on, echoed as the terminal
//                                                         echoes it (see scrivi_in_un_pezzo)
//                 {"pid", "event": "answer", "answer"}    the menu line read (null at end of input)
//                 {"pid", "event": "hang", "at"}          it now waits to be killed
//                 {"pid", "event": "exit", "code"}
//   script.json   faults on demand (see copione.h)
//   setlists.bin  the instrument's Set List file (see liste.h); made fresh when missing
//   uploaded.bin  the last Set List file uploaded
//   flash.bin     the last firmware image flashed
//   reported      the last progress value the program reported, written by a test (see step_wait)

#include "tools/sim/memoria.h"
#include "tools/sim/utili.h"
#include "tools/vorne/copione.h"
#include "tools/vorne/liste.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tessaril;
using namespace tessaril::vorne_finta;
using sim::numero;
using Json = nlohmann::json;

constexpr int ESCE_FALLITO = 1;
constexpr int ESCE_USO = 2;
constexpr int ESCE_SCELTA = 3;
constexpr int ESCE_ROTTO = 70;

// The bootloader's USB ids: the unit in update mode.
constexpr unsigned VID_AGGIORNAMENTO = 0x0483;
constexpr unsigned PID_AGGIORNAMENTO = 0x5740;

fs::path cartella_stato() {
    if (const char* dir = std::getenv("TESSARIL_VORNE_SIM"); dir && *dir) return dir;
    std::error_code ec;
    return fs::canonical("/proc/self/exe", ec).parent_path() / "vorne-sim";
}

void registra(const fs::path& stato, Json voce) {
    voce["pid"] = ::getpid();
    const std::string riga = voce.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    const int fd = ::open((stato / "calls.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per line, so the lines of overlapping calls do not mix.
    [[maybe_unused]] const ssize_t n = ::write(fd, riga.data(), riga.size());
    ::close(fd);
}

// The tool's output goes to whoever reads it; a reader that is gone changes nothing here.
void scrivi(int fd, const std::string& testo) {
    sim::scrivi_tutto(fd, testo);
}

void dice(const std::string& riga) {
    scrivi(STDOUT_FILENO, riga + "\n");
}

// Writes `testo` on standard output so that a terminal hands it to the other end in one piece: the
// terminal would pass each line end over on its own, so its output processing is off for this write and
// the line ends go out as it would have made them. An answer typed before the processing is back would be
// echoed without its carriage return: whoever needs the echo as a terminal makes it answers only once the
// log says "asked".
void scrivi_in_un_pezzo(const std::string& testo) {
    termios modo{};
    if (::tcgetattr(STDOUT_FILENO, &modo) != 0 || !(modo.c_oflag & OPOST))
        return scrivi(STDOUT_FILENO, testo);
    std::string fatto;
    for (const char c : testo) {
        if (c == '\n' && (modo.c_oflag & ONLCR)) fatto += '\r';
        fatto += c;
    }
    termios crudo = modo;
    crudo.c_oflag &= ~OPOST;
    ::tcsetattr(STDOUT_FILENO, TCSANOW, &crudo);
    scrivi(STDOUT_FILENO, fatto);
    ::tcsetattr(STDOUT_FILENO, TCSANOW, &modo);
}

std::optional<std::vector<std::uint8_t>> leggi_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One line to the instrument's control socket; its answer after "ok", or why there is none.
Result<std::string, std::string> chiedi(const std::string& presa, const std::string& comando) {
    sockaddr_un indirizzo{};
    indirizzo.sun_family = AF_UNIX;
    if (presa.empty() || presa.size() >= sizeof indirizzo.sun_path) return fail("no control socket");
    std::strcpy(indirizzo.sun_path, presa.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string(std::strerror(errno)));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&indirizzo), sizeof indirizzo) != 0) {
        const std::string perche = std::strerror(errno);
        ::close(fd);
        return fail(presa + ": " + perche);
    }
    scrivi(fd, comando + "\n");
    std::string risposta;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        risposta += c;
    ::close(fd);
    if (risposta == "ok") return std::string();
    if (risposta.starts_with("ok ")) return risposta.substr(3);
    return fail(risposta);
}

struct Porta {
    std::string percorso;
    std::string testo;
    std::string controllo;
    bool aggiornamento = false;
};

std::vector<Porta> porte() {
    std::vector<Porta> trovate;
    const char* file = std::getenv("TESSARIL_PORTE_FINTE");
    if (!file || !*file) return trovate;
    std::ifstream in(file);
    const Json voci = Json::parse(in, nullptr, false);
    if (!voci.is_array()) return trovate;
    for (const auto& v : voci) {
        if (!v.is_object() || !v.contains("porta") || !v["porta"].is_string()) continue;
        const auto testo = [&](const char* chiave) {
            return v.contains(chiave) && v[chiave].is_string() ? v[chiave].get<std::string>() : std::string();
        };
        const auto id = [&](const char* chiave) {
            return v.contains(chiave) && v[chiave].is_number_unsigned() ? v[chiave].get<unsigned>() : 0u;
        };
        Porta p{testo("porta"), testo("prodotto"), testo("controllo"), false};
        p.aggiornamento = id("vid") == VID_AGGIORNAMENTO && id("pid") == PID_AGGIORNAMENTO;
        if (p.testo.empty()) p.testo = "USB serial device";
        if (const auto serie = testo("serie"); !serie.empty()) p.testo += " (" + serie + ")";
        trovate.push_back(std::move(p));
    }
    return trovate;
}

// "1.10.2" against "1.2": number by number.
bool piu_vecchia(const std::string& versione, const std::vector<unsigned>& di) {
    std::vector<unsigned> numeri;
    std::size_t da = 0;
    while (da <= versione.size()) {
        const auto punto = std::min(versione.find('.', da), versione.size());
        numeri.push_back(numero<unsigned>(versione.substr(da, punto - da)).value_or(0));
        da = punto + 1;
    }
    return std::lexicographical_compare(numeri.begin(), numeri.end(), di.begin(), di.end());
}

// The version after a flash: the last number one higher.
std::string seguente(const std::string& versione) {
    const auto punto = versione.rfind('.');
    const std::string testa = punto == std::string::npos ? std::string() : versione.substr(0, punto + 1);
    const auto ultimo = numero<unsigned>(versione.substr(testa.size())).value_or(0);
    return testa + std::to_string(ultimo + 1);
}

class Chiamata {
  public:
    Chiamata(fs::path stato, std::vector<std::string> argomenti)
        : stato_(std::move(stato)), argomenti_(std::move(argomenti)) {}

    int esegui();

  private:
    const std::string& verbo() const { return argomenti_[0]; }
    const std::string& arg(std::size_t i) const { return argomenti_[i]; }

    [[noreturn]] void aspetta(const std::string& dove) {
        registra(stato_, {{"event", "hang"}, {"at", dove}});
        for (;;)
            ::pause();
    }
    // The scripted hang and failure at one point of the run; answers an exit code when it fails there.
    std::optional<int> punto(const std::string& dove) {
        if (copione_.hang == dove) aspetta(dove);
        if (copione_.exit_code && copione_.fail_at == dove) {
            dice("Error: the operation failed");
            return *copione_.exit_code;
        }
        return std::nullopt;
    }

    int uso();
    int su_terminale();
    int su_file();
    std::optional<int> menu(Porta& scelta);
    int lavoro(const Porta& porta);
    int flash(const Porta& porta);
    void aspetta_che_si_veda(unsigned percento) const;
    int descrivi(const std::vector<std::uint8_t>& file, std::size_t lista);
    int rinomina(std::vector<std::uint8_t> file, std::size_t lista);
    int sostituisci(std::vector<std::uint8_t> file, std::size_t lista);
    std::optional<std::string> altera(std::vector<std::uint8_t>& liste) const;

    std::vector<std::uint8_t> liste_strumento() {
        auto file = leggi_file(stato_ / "setlists.bin");
        return file && file->size() >= DIMENSIONE ? *file : file_nuovo();
    }

    fs::path stato_;
    std::vector<std::string> argomenti_;
    Copione copione_;
    std::vector<std::uint8_t> immagine_;
};

int Chiamata::uso() {
    scrivi(STDERR_FILENO, "usage: tessaril change_program N | get_program | get_fw_version | "
                          "download_all_setlists FILE | upload_all_setlists FILE | upgrade_fw IMAGE | "
                          "describe_setlist FILE N | rename_setlist FILE N NAME | replace_setlist FILE N "
                          "NUMBERS\n");
    return ESCE_USO;
}

int Chiamata::esegui() {
    static const std::map<std::string, std::size_t> TERMINALE = {
        {"change_program", 1},        {"get_program", 0},         {"get_fw_version", 0},
        {"download_all_setlists", 1}, {"upload_all_setlists", 1}, {"upgrade_fw", 1}};
    static const std::map<std::string, std::size_t> FILE = {
        {"describe_setlist", 2}, {"rename_setlist", 3}, {"replace_setlist", 3}};
    if (argomenti_.empty()) return uso();
    // A tool that takes options would read these as options: this one refuses them.
    for (const auto& a : argomenti_)
        if (a.starts_with("-")) {
            scrivi(STDERR_FILENO, "tessaril: unknown option " + a + "\n");
            return uso();
        }
    auto copione = leggi_copione(stato_ / "script.json", verbo());
    if (!copione) {
        scrivi(STDERR_FILENO, "tessaril (simulated): " + copione.error() + "\n");
        return ESCE_ROTTO;
    }
    copione_ = std::move(*copione);
    if (!copione_.banner.empty() || copione_.invalid_utf8)
        scrivi(STDOUT_FILENO, copione_.banner + (copione_.invalid_utf8 ? "\xFF\xC3" : "") + "\n");

    if (const auto t = TERMINALE.find(verbo()); t != TERMINALE.end()) {
        if (argomenti_.size() != t->second + 1) return uso();
        if (verbo() == "change_program" && !numero<unsigned>(arg(1))) return uso();
        return su_terminale();
    }
    if (const auto f = FILE.find(verbo()); f != FILE.end()) {
        if (argomenti_.size() != f->second + 1) return uso();
        const auto lista = numero<std::size_t>(arg(2));
        if (!lista || *lista < 1 || *lista > LISTE) return uso();
        return su_file();
    }
    return uso();
}

int Chiamata::su_terminale() {
    if (verbo() == "upgrade_fw") {
        auto immagine = leggi_file(arg(1));
        if (!immagine) {
            dice("Error: cannot read " + arg(1));
            return ESCE_FALLITO;
        }
        immagine_ = std::move(*immagine);
    }
    if (copione_.done_before_menu) dice("Done.");
    if (auto esce = punto("before_menu")) return *esce;
    Porta scelta;
    if (auto esce = menu(scelta)) return *esce;

    const int fd = ::open(scelta.percorso.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != EBUSY) {
        dice("Error: cannot open " + scelta.percorso + ": " + std::strerror(errno));
        return ESCE_FALLITO;
    }
    // Kept locked until the tool ends, as the real link holds the port while it works.
    if (copione_.busy || fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        dice("Error: " + scelta.percorso + " is busy");
        return ESCE_FALLITO;
    }
    dice("Opening " + scelta.percorso + "...");
    if (auto esce = punto("after_opening")) return *esce;
    const int esito = verbo() == "upgrade_fw" ? flash(scelta) : lavoro(scelta);
    if (esito != 0) return esito;
    dice("Done.");
    if (auto esce = punto("after_done")) return *esce;
    return 0;
}

std::optional<int> Chiamata::menu(Porta& scelta) {
    const auto elenco = porte();
    std::string righe;
    for (std::size_t i = 0; i < elenco.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        righe += (copione_.menu_colour ? "\x1b[1;32m" + n + "\x1b[0m" : n) + " - " + elenco[i].percorso +
                 " " + elenco[i].testo + "\n";
    }
    for (const auto& extra : copione_.menu_extra)
        righe += extra + "\n";
    if (copione_.split_menu_ms > 0) {
        scrivi_in_un_pezzo("Select device:\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(copione_.split_menu_ms));
        scrivi_in_un_pezzo(righe);
    } else {
        scrivi_in_un_pezzo("Select device:\n" + righe);
    }
    registra(stato_, {{"event", "asked"}});

    std::string risposta;
    char c;
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, &c, 1)) == 1 && c != '\n')
        risposta += c;
    if (!risposta.empty() && risposta.back() == '\r') risposta.pop_back();
    registra(stato_,
             {{"event", "answer"}, {"answer", n == 1 || !risposta.empty() ? Json(risposta) : Json()}});
    const auto scelto = numero<std::size_t>(risposta);
    if (!scelto || *scelto < 1 || *scelto > elenco.size()) {
        dice("Invalid choice");
        return ESCE_SCELTA;
    }
    scelta = elenco[*scelto - 1];
    return std::nullopt;
}

int Chiamata::lavoro(const Porta& porta) {
    // An instrument that cannot answer leaves the tool waiting, like the real one.
    const auto versione = chiedi(porta.controllo, "firmware");
    if (porta.aggiornamento || copione_.old_firmware || !versione || piu_vecchia(*versione, {1, 1, 5}))
        aspetta("silent");

    if (verbo() == "change_program") {
        if (*numero<unsigned>(arg(1)) >= sim::SLOTS) {
            dice("Error: program out of range");
            return ESCE_FALLITO;
        }
        if (!chiedi(porta.controllo, "program " + arg(1))) aspetta("silent");
    } else if (verbo() == "get_program") {
        const auto programma = chiedi(porta.controllo, "program");
        if (!programma) aspetta("silent");
        dice("Current program: " + *programma);
    } else if (verbo() == "get_fw_version") {
        dice("FW version: " + *versione);
    } else if (verbo() == "download_all_setlists") {
        auto liste = liste_strumento();
        if (copione_.download_bytes) liste.resize(*copione_.download_bytes, 0);
        if (auto scritto = sim::scrivi_intero(arg(1), liste); !scritto) {
            dice("Error: " + scritto.error());
            return ESCE_FALLITO;
        }
    } else if (verbo() == "upload_all_setlists") {
        auto liste = leggi_file(arg(1));
        if (!liste || liste->size() < DIMENSIONE || !std::equal(FIRMA.begin(), FIRMA.end(), liste->begin())) {
            dice("Error: bad Set List file");
            return ESCE_FALLITO;
        }
        if (auto scritto = sim::scrivi_intero(stato_ / "uploaded.bin", *liste); !scritto) {
            dice("Error: " + scritto.error());
            return ESCE_FALLITO;
        }
        // What the instrument then holds, when a test wants it to differ from what was sent.
        if (auto errore = altera(*liste)) {
            dice("Error: " + *errore);
            return ESCE_FALLITO;
        }
        if (auto scritto = sim::scrivi_intero(stato_ / "setlists.bin", *liste); !scritto) {
            dice("Error: " + scritto.error());
            return ESCE_FALLITO;
        }
    }
    return 0;
}

std::optional<std::string> Chiamata::altera(std::vector<std::uint8_t>& liste) const {
    if (const auto& v = copione_.upload_entry) {
        const auto [lista, voce, numero] = *v;
        if (lista < 1 || lista > LISTE || voce >= VOCI || numero > UINT16_MAX) return "bad upload_entry";
        metti_voce(liste, lista, voce, static_cast<std::uint16_t>(numero));
    }
    if (const auto& n = copione_.upload_name) {
        const auto& [lista, testo] = *n;
        if (lista < 1 || lista > LISTE || testo.size() > NOME) return "bad upload_name";
        std::fill_n(liste.begin() + static_cast<std::ptrdiff_t>(NOME * lista), NOME, 0);
        std::copy(testo.begin(), testo.end(), liste.begin() + static_cast<std::ptrdiff_t>(NOME * lista));
    }
    return std::nullopt;
}

int Chiamata::flash(const Porta& porta) {
    if (!porta.aggiornamento) {
        dice("Error: the device is not in update mode");
        return ESCE_FALLITO;
    }
    dice("Erasing...");
    for (const unsigned p : copione_.percent_steps) {
        char testo[32];
        std::snprintf(testo, sizeof testo, "\rWriting [%3u%%]", p);
        scrivi(STDOUT_FILENO, testo);
        if (copione_.step_wait) aspetta_che_si_veda(p);
        if (copione_.stop_at_percent == p) {
            dice("");
            if (auto esce = punto("progress")) return *esce;
            aspetta("progress");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(copione_.step_ms));
    }
    dice("");
    if (copione_.fail_after_100) {
        dice("Error: verification failed");
        return *copione_.fail_after_100;
    }
    const auto prima = chiedi(porta.controllo, "firmware");
    const std::string dopo =
        !copione_.next_fw_version.empty() ? copione_.next_fw_version : seguente(prima.value_or("1.2.0"));
    if (auto scritto = sim::scrivi_intero(stato_ / "flash.bin", immagine_); !scritto) {
        dice("Error: " + scritto.error());
        return ESCE_FALLITO;
    }
    // The unit restarts into normal mode with its new firmware (or another unit comes back): off the bus
    // for a moment first, as a real one, so whoever waits for it to return sees it go.
    const std::string riavvio = copione_.flash_unplugs ? "unplug"
                                : copione_.absent_ms   ? "reboot " + std::to_string(copione_.absent_ms)
                                                       : "normal";
    if (!chiedi(porta.controllo, "firmware " + dopo) ||
        (!copione_.returns_as.empty() && !chiedi(porta.controllo, "serial " + copione_.returns_as)) ||
        !chiedi(porta.controllo, riavvio)) {
        dice("Error: the device did not restart");
        return ESCE_FALLITO;
    }
    return 0;
}

void Chiamata::aspetta_che_si_veda(unsigned percento) const {
    for (;;) {
        // Nothing readable there counts as 0.
        unsigned visto = 0;
        std::ifstream(stato_ / "reported") >> visto;
        if (visto >= percento) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int Chiamata::su_file() {
    if (auto esce = punto("before_menu")) return *esce;
    auto file = leggi_file(arg(1));
    if (!file || file->size() < DIMENSIONE) {
        dice("Error: cannot read a Set List file from " + arg(1));
        return ESCE_FALLITO;
    }
    const std::size_t lista = *numero<std::size_t>(arg(2));
    if (verbo() == "describe_setlist") return descrivi(*file, lista);
    if (verbo() == "rename_setlist") return rinomina(std::move(*file), lista);
    return sostituisci(std::move(*file), lista);
}

int Chiamata::descrivi(const std::vector<std::uint8_t>& file, std::size_t lista) {
    const std::string fine = copione_.describe_crlf ? "\r\n" : "\n";
    std::string testo = "Setlist " + arg(2) + fine;
    if (!copione_.describe_no_name) testo += "Setlist name: '" + nome(file, lista) + "'" + fine;
    testo += "Content:" + fine;
    const std::size_t quante = copione_.describe_count.value_or(VOCI);
    for (std::size_t n = 0; n < quante; ++n)
        testo += std::to_string(n < VOCI ? voce(file, lista, n) : 1) + fine;
    scrivi(copione_.describe_on_stderr ? STDERR_FILENO : STDOUT_FILENO, testo);
    return punto("after_done").value_or(0);
}

int Chiamata::rinomina(std::vector<std::uint8_t> file, std::size_t lista) {
    const std::string& nuovo = arg(3);
    if (nuovo.size() > NOME) {
        dice("Error: a Set List name holds 16 characters");
        return ESCE_FALLITO;
    }
    if (!copione_.rename_ignore) {
        std::copy(nuovo.begin(), nuovo.end(), file.begin() + static_cast<std::ptrdiff_t>(NOME * lista));
        if (copione_.rename_zero_fill)
            std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(NOME * lista + nuovo.size()),
                        NOME - nuovo.size(), 0);
        if (auto scritto = sim::scrivi_intero(arg(1), file); !scritto) {
            dice("Error: " + scritto.error());
            return ESCE_FALLITO;
        }
    }
    dice("Renamed");
    return punto("after_done").value_or(0);
}

int Chiamata::sostituisci(std::vector<std::uint8_t> file, std::size_t lista) {
    std::ifstream in(arg(3));
    std::vector<std::uint16_t> numeri;
    for (std::string riga; std::getline(in, riga);) {
        const auto n = numero<std::uint16_t>(riga);
        if (!n || *n >= sim::SLOTS) {
            dice("Error: not a program number: " + riga);
            return ESCE_FALLITO;
        }
        numeri.push_back(*n);
    }
    if (numeri.size() != VOCI) {
        dice("Error: a Set List takes 100 numbers, not " + std::to_string(numeri.size()));
        return ESCE_FALLITO;
    }
    if (!copione_.replace_ignore)
        for (std::size_t n = 0; n < VOCI; ++n)
            metti_voce(file, lista, n, numeri[n]);
    if (auto scritto = sim::scrivi_intero(arg(1), file); !scritto) {
        dice("Error: " + scritto.error());
        return ESCE_FALLITO;
    }
    dice("Replaced");
    return punto("after_done").value_or(0);
}

} // namespace

int main(int argc, char** argv) {
    const fs::path stato = cartella_stato();
    std::error_code ec;
    fs::create_directories(stato, ec);
    std::vector<std::string> argomenti(argv + 1, argv + argc);

    Json inizio = {{"event", "start"},
                   {"argv", argomenti},
                   {"cwd", fs::current_path(ec).string()},
                   {"tty", ::isatty(STDIN_FILENO) == 1},
                   {"rows", nullptr},
                   {"cols", nullptr},
                   {"archive_key", std::getenv("TESSARIL_ARCHIVE_KEY") != nullptr}};
    if (winsize w{}; ::ioctl(STDIN_FILENO, TIOCGWINSZ, &w) == 0) {
        inizio["rows"] = w.ws_row;
        inizio["cols"] = w.ws_col;
    }
    registra(stato, inizio);
    const int codice = Chiamata(stato, std::move(argomenti)).esegui();
    registra(stato, {{"event", "exit"}, {"code", codice}});
    return codice;
}
