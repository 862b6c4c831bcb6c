// tessaril-sim: a simulated Tessaril on a pseudo-terminal, for tests and demo runs.
//
//   tessaril-sim --state DIR --ports FILE [--seed N] [--serial HEX24] [--wire] [--latency-us N]
//                [--stable-port] [--control-stdin]
//
// It keeps the instrument's memory in DIR (see memoria.h; a fresh DIR is filled from the seed), opens a
// pseudo-terminal that speaks the serial protocol, and lists it in the ports file FILE (see porte.h) with
// the normal-mode USB ids 0xCAFE:0x4009, product "Tessaril". Point TESSARIL_PORTE_FINTE at FILE and the
// program finds it. Once ready it prints one line on standard output:
//   pronto /dev/pts/N
// With --stable-port the port keeps one path across unplugs, as a USB port does: DIR/tty, a symbolic link
// re-pointed at each new pseudo-terminal, is listed (and printed, and answered by "port") in its place.
// It runs until SIGTERM, SIGINT or SIGHUP, or the "quit" command; then it takes its entry out of FILE.
// --wire paces both directions at 115200 8N1; --latency-us delays every reply.
//
// Control channel. Commands are lines of text; each gets exactly one line back, "ok" with an optional
// value or "errore <why>", once the command has taken effect, so a fault is armed before the
// acknowledgement arrives. Lines are read from DIR/controllo.sock (a Unix stream socket; any number of
// clients; the ports file names it in the instrument's entry) and, with --control-stdin, from standard input,
// answered on standard output; then end of input stops the simulator, so it cannot outlive the test that
// started it.
//
//   ping                       ok
//   port                       ok <path of the port as listed>, or "ok -" while unplugged
//   mode                       ok normal | update | unplugged
//   serial [HEX24]             ok <normal-mode USB serial>; with HEX24, the unit shows that serial (and
//                              its short form in update mode) from its next mode change: another unit
//   program [N]                ok <the current program>; with N, it becomes the current program
//   firmware [VERSION]         ok <the firmware version>; with VERSION, the version becomes that
//                              (both are for the simulated maker's tool: the serial protocol has neither)
//   slot N                     ok <the slot's 1276 bytes in hexadecimal>
//   set-slot N HEX             stores any 1276 bytes in slot N
//   panel-save N [NAME]        a save from the front panel: counter + 1 (new name if given); ok <counter>
//   panel-save-at-load N [NAME] the same save, landing just after the next load of slot N has filled the
//                              edit buffer (that load still reads the program as it was)
//   counts                     ok total=… load=… read=… write=… save=… calibration=… other=…
//                              (requests received; malformed and unknown ones count as other)
//   reset-counts               counts from zero again
//   lose [N]                   the next N replies (default 1) are not sent
//   lose-at N                  the N-th request from now takes effect, but its reply is not sent
//   late MS                    the next reply leaves MS ms late; later output queues behind it
//   garble [truncated|overflow] the next reply is spoiled: a COBS code past the end of the frame, or
//                              more than 128 bytes between zeros; a receiver drops it either way
//   trim [N]                   the next ProgramData reply carries N bytes (default 1) fewer
//   insert HEX                 this payload goes out just before the next reply
//   replace HEX                this payload goes out instead of the next reply
//   event HEX                  this payload goes out now (panel events: 08…, 09…)
//   raw HEX                    these bytes go out now as they are, unframed (noise, half a frame)
//   silence | speak            requests are dropped unanswered / answered again
//   unplug                     the port closes (the program's link hangs up) and leaves FILE
//   unplug-at N                as unplug, at the N-th request from now, which gets no reply
//   replug | normal            normal mode on a new pseudo-terminal; ok <path>
//   reboot MS                  leaves the bus now and comes back in normal mode MS ms later, as a unit
//                              restarting after a flash
//   reboots                    ok N: how many restarts began since the simulator started
//   update                     update mode: a new pseudo-terminal listed with the bootloader's ids
//                              0x0483:0x5740 and the 12-character short serial; it answers nothing
//   protect on|off             memory protection: saves are acknowledged and store nothing
//   counter-step K             a save adds K to the save counter (normally 1)
//   wire on|off                pacing at 115200 8N1
//   latency US                 every reply leaves US microseconds after its request
//   quit                       ok, then the simulator stops
// Faults apply to replies in the order the requests arrive; "next reply" means the next one the
// instrument would send.

#include "tools/sim/banco.h"
#include "tools/sim/utili.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tessaril::sim;

volatile std::sig_atomic_t fermato = 0;
void ferma(int) {
    fermato = 1;
}

struct Opzioni {
    std::filesystem::path stato;
    std::filesystem::path porte;
    std::uint64_t seed = 1;
    std::string serial;
    bool wire = false;
    unsigned latenza_us = 0;
    bool porta_stabile = false;
    bool controllo_stdin = false;
};

std::optional<Opzioni> leggi_opzioni(int argc, char** argv) {
    Opzioni o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool con_valore = i + 1 < argc;
        if (a == "--state" && con_valore)
            o.stato = argv[++i];
        else if (a == "--ports" && con_valore)
            o.porte = argv[++i];
        else if (a == "--seed" && con_valore)
            o.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--serial" && con_valore)
            o.serial = argv[++i];
        else if (a == "--latency-us" && con_valore)
            o.latenza_us = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--wire")
            o.wire = true;
        else if (a == "--stable-port")
            o.porta_stabile = true;
        else if (a == "--control-stdin")
            o.controllo_stdin = true;
        else
            return std::nullopt;
    }
    if (o.stato.empty() || o.porte.empty()) return std::nullopt;
    return o;
}

// One source of control lines and where its answers go.
struct Canale {
    int in;
    int out;
    std::string parziale;
};

// Reads what the channel has and answers every whole line; false once the channel is closed.
bool servi(Canale& c, Banco& banco) {
    char buffer[4096];
    const ssize_t n = ::read(c.in, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    c.parziale.append(buffer, static_cast<std::size_t>(n));
    std::size_t fine;
    while ((fine = c.parziale.find('\n')) != std::string::npos) {
        std::string riga = c.parziale.substr(0, fine);
        c.parziale.erase(0, fine + 1);
        if (!riga.empty() && riga.back() == '\r') riga.pop_back();
        if (!scrivi_tutto(c.out, banco.comanda(riga) + "\n")) return false;
        if (banco.finito()) return true;
    }
    return true;
}

int presa_di_controllo(const std::filesystem::path& percorso) {
    sockaddr_un indirizzo{};
    indirizzo.sun_family = AF_UNIX;
    if (percorso.string().size() >= sizeof indirizzo.sun_path) {
        std::fprintf(stderr,
                     "tessaril-sim: %s is too long for a socket; control it through --control-stdin\n",
                     percorso.c_str());
        return -1;
    }
    std::strcpy(indirizzo.sun_path, percorso.c_str());
    ::unlink(percorso.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&indirizzo), sizeof indirizzo) != 0 ||
        ::listen(fd, 8) != 0) {
        std::fprintf(stderr, "tessaril-sim: %s: %s\n", percorso.c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// How long poll may sleep: until the next byte is due or a restarting unit comes back, or for good.
// Nanoseconds, not milliseconds: at 11,520 bytes/s a byte is due every 87 us, and rounding each wait up
// to a millisecond would slow the paced wire by a third.
std::optional<timespec> attesa(Banco& banco) {
    Linea& linea = banco.linea();
    std::optional<Orologio::time_point> scadenza;
    if (!linea.attende_spazio()) scadenza = linea.prossima_scadenza();
    if (const auto ritorno = banco.ritorno()) scadenza = scadenza ? std::min(*scadenza, *ritorno) : *ritorno;
    if (!scadenza) return std::nullopt;
    const auto resta = std::max(Orologio::duration::zero(), *scadenza - Orologio::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(resta).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

int esegui(const Opzioni& o) {
    auto memoria = Memoria::apri(o.stato, o.seed, o.serial);
    if (!memoria) {
        std::fprintf(stderr, "tessaril-sim: %s\n", memoria.error().c_str());
        return 1;
    }
    const std::filesystem::path presa = o.stato / "controllo.sock";
    Banco banco(std::move(*memoria),
                Porte(o.porte, o.porta_stabile ? o.stato / "tty" : std::filesystem::path(),
                      std::filesystem::absolute(presa)));
    // The pacing options are the control commands of the same name, given at the start.
    banco.comanda(o.wire ? "wire on" : "wire off");
    banco.comanda("latency " + std::to_string(o.latenza_us));
    auto porta = banco.entra(Modo::Normale);
    if (!porta) {
        std::fprintf(stderr, "tessaril-sim: %s\n", porta.error().c_str());
        return 1;
    }
    const int ascolto = presa_di_controllo(presa);

    std::vector<Canale> canali;
    if (o.controllo_stdin) canali.push_back({STDIN_FILENO, STDOUT_FILENO, {}});
    scrivi_tutto(STDOUT_FILENO, "pronto " + *porta + "\n");

    // The default 50 us timer slack would add up to a visible drift over a paced full read.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sigset_t durante_attesa;
    sigemptyset(&durante_attesa);
    while (!fermato && !banco.finito()) {
        std::vector<pollfd> fds;
        const int linea_fd = banco.linea().fd();
        if (linea_fd >= 0)
            fds.push_back(
                {linea_fd, static_cast<short>(POLLIN | (banco.linea().attende_spazio() ? POLLOUT : 0)), 0});
        if (ascolto >= 0) fds.push_back({ascolto, POLLIN, 0});
        for (const auto& c : canali)
            fds.push_back({c.in, POLLIN, 0});

        const auto limite = attesa(banco);
        if (::ppoll(fds.data(), fds.size(), limite ? &*limite : nullptr, &durante_attesa) < 0 &&
            errno != EINTR) {
            std::fprintf(stderr, "tessaril-sim: poll: %s\n", std::strerror(errno));
            break;
        }
        if (fermato) break;
        banco.scadenze();

        std::size_t i = 0;
        if (linea_fd >= 0 && fds[i++].revents & POLLIN) banco.ricevi();
        if (ascolto >= 0 && fds[i++].revents & POLLIN) {
            const int cliente = ::accept4(ascolto, nullptr, nullptr, SOCK_CLOEXEC);
            if (cliente >= 0) canali.push_back({cliente, cliente, {}});
        }
        bool stdin_chiuso = false;
        for (std::size_t k = 0; k < canali.size() && i + k < fds.size(); ++k) {
            if (!(fds[i + k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (servi(canali[k], banco)) continue;
            if (canali[k].in == STDIN_FILENO)
                stdin_chiuso = true;
            else
                ::close(canali[k].in);
            canali[k].in = -1;
        }
        std::erase_if(canali, [](const Canale& c) { return c.in < 0; });
        if (stdin_chiuso) break;
        banco.linea().scrivi();
    }

    for (const auto& c : canali)
        if (c.in != STDIN_FILENO) ::close(c.in);
    if (ascolto >= 0) {
        ::close(ascolto);
        ::unlink(presa.c_str());
    }
    if (auto tolta = banco.entra(Modo::Staccato); !tolta)
        std::fprintf(stderr, "tessaril-sim: %s\n", tolta.error().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto opzioni = leggi_opzioni(argc, argv);
    if (!opzioni) {
        std::fprintf(stderr,
                     "usage: tessaril-sim --state DIR --ports FILE [--seed N] [--serial HEX24] [--wire] "
                     "[--latency-us N] [--stable-port] [--control-stdin]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // The stop signals are let through only while poll waits, so none is lost between a check and a wait.
    struct sigaction azione {};
    azione.sa_handler = ferma;
    sigset_t fermi;
    sigemptyset(&fermi);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(s, &azione, nullptr);
        sigaddset(&fermi, s);
    }
    sigprocmask(SIG_BLOCK, &fermi, nullptr);
    return esegui(*opzioni);
}
