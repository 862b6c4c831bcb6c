/*
 * Finds the instrument among the USB serial ports, opens it, and reads and writes programs and
 * calibration over it. The entry methods that exchange data first call prepara, which drains the
 * line if an earlier failure left it in doubt, then run a private worker and hand errors to
 * dopo_errore. Below them, requests go out as frames, arriving bytes become replies queued in
 * coda_, and attendi takes them out in order. Most replies do not say which request they belong
 * to, so only one exchange may be under way at a time.
 */
#include "tessaril-device/device.h"
#include "tessaril-core/overloaded.h"

#include "tessaril-core/le.h"

#include <algorithm>
#include <cstdio>

namespace tessaril::device {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The time every reply is given; the time-out text says "1.5s" to match.
constexpr auto ATTESA_RISPOSTA = 1s + 500'000'000ns;
constexpr std::size_t BYTE_PER_LETTURA = 512;
constexpr auto ATTESA_LETTURA = 20ms;
// No new read starts once this time is up, so a device that keeps sending cannot hold the drain
// forever. A silent line ends it after one read of ATTESA_LETTURA.
constexpr auto PERIODO_SVUOTAMENTO = 60ms;
// Each attempt may wait the full 1.5 s, so a calibration read that gets no answer takes about 6 s
// to fail.
constexpr std::size_t TENTATIVI_CALIBRAZIONE = 4;

// These labels appear in the time-out and wrong-answer messages built by to_string.
constexpr std::string_view LOAD_PROGRAM = "load_program";
constexpr std::string_view READ_PROGRAM = "read_program";
constexpr std::string_view WRITE_PROGRAM = "write_program";
constexpr std::string_view SAVE_PROGRAM = "save_program";
constexpr std::string_view READ_CALIBRATION = "read_calibration";

// Serves both as the name in the messages and as the text filtra looks for in a port's product
// name, so changing it also changes which ports are found.
constexpr std::string_view PAROLA = "Tessaril";

// Panel events can arrive between a request and its answer; attendi uses this test to skip them.
bool evento_pannello(const proto::Reply& r) {
    return std::holds_alternative<proto::reply::PanelButtonDown>(r) ||
           std::holds_alternative<proto::reply::PanelAnalogChange>(r);
}

// Serves both Found and InBootloader: the type must be buildable from a port path and a serial, in
// that order.
template <class Porta> Result<std::vector<Porta>, DeviceError> elenca(UsbIds ids) {
    auto porte = elenco::elenca();
    if (!porte) return fail(Serial{porte.error()});
    std::vector<Porta> trovate;
    for (auto& f : filtra(*porte, ids))
        trovate.push_back({std::move(f.porta), std::move(f.serie)});
    return trovate;
}

std::optional<std::uint8_t> cifra_esadecimale(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

} // namespace

std::string to_string(const DeviceError& e) {
    return std::visit(
        Overloaded{
            [](const Busy& v) {
                return "the " + std::string(PAROLA) + " on " + v.porta +
                       " is already open in another window. One program at a time on the cable: close the "
                       "other one and try again";
            },
            [](const Io& v) { return "serial port: " + v.messaggio; },
            [](const Serial& v) { return "serial port: " + v.messaggio; },
            [](const Proto& v) { return proto::to_string(v.error); },
            [](const BadProgram& v) { return program::to_string(v.error); },
            [](const Timeout& v) { return "the instrument did not answer " + v.label + " within 1.5s"; },
            [](const Unexpected& v) {
                return "to " + v.label + " the instrument answered " + proto::debug_text(v.reply);
            },
            [](const Length& v) {
                return "at offset " + std::to_string(v.offset) + " " + std::to_string(v.asked) +
                       " bytes were asked for and " + std::to_string(v.arrived) + " arrived";
            },
            [](const SlotRange& v) {
                // The range is written out here, so it has to follow slot::LAST if that changes.
                return "slot " + slot::show(v.slot) + " is outside the working range (000-499)";
            },
            [](const Verify& v) {
                return "slot " + slot::show(v.slot) +
                       " was written and read back: the instrument still holds something else (" +
                       program::to_string(v.diff) +
                       "). There is a memory protection switch on the back: set it to the left from the "
                       "player's perspective";
            },
            [](const Changed& v) {
                return "slot " + slot::show(v.slot) +
                       " was saved on the instrument since it was last read, so nothing was written to it";
            },
        },
        e);
}

// ---- Discovery

std::vector<Found> filtra(const std::vector<elenco::PortaUsb>& porte, UsbIds ids) {
    std::vector<Found> trovate;
    for (const auto& p : porte) {
        if (p.vid != ids.vid || p.pid != ids.pid) continue;
        // Matching ids are not enough: a port with no product name, or with one that lacks PAROLA,
        // is left out.
        if (!p.prodotto || p.prodotto->find(PAROLA) == std::string::npos) continue;
        // Where the system lists a device twice (dial-in "tty." and call-out "cu."), the call-out stays.
        if (p.percorso.find("/tty.") != std::string::npos) continue;
        trovate.push_back({p.percorso, p.serie});
    }
    // unique removes only neighbours, so the list must be sorted by port first. The sort is
    // stable, so when a port is listed twice the entry that came first keeps its place, and its
    // serial is the one kept.
    std::stable_sort(trovate.begin(), trovate.end(),
                     [](const Found& a, const Found& b) { return a.porta < b.porta; });
    trovate.erase(std::unique(trovate.begin(), trovate.end(),
                              [](const Found& a, const Found& b) { return a.porta == b.porta; }),
                  trovate.end());
    return trovate;
}

Result<std::vector<Found>, DeviceError> find_all() {
    return elenca<Found>(NORMALE);
}

Result<std::vector<InBootloader>, DeviceError> find_bootloader() {
    return elenca<InBootloader>(BOOTLOADER);
}

// Folds a serial of 24 hex digits into the 12-character form that stessa_macchina compares with a
// bootloader port. The 32-bit words at bytes 0 and 8 are added, and the 16-bit word at byte 6
// follows. With "010000000000020003000000" the words are 1, 3 and 2, giving "000000040002".
// Characters that are not hex digits, or a byte count other than 12, give no result.
std::optional<std::string> serie_corta(std::string_view serie) {
    if (std::any_of(serie.begin(), serie.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
        return std::nullopt;
    std::vector<std::uint8_t> byte;
    // Only whole pairs are read; a lone last character adds no byte.
    for (std::size_t i = 0; i + 1 < serie.size(); i += 2) {
        auto alta = cifra_esadecimale(serie[i]);
        auto bassa = cifra_esadecimale(serie[i + 1]);
        if (!alta || !bassa) return std::nullopt;
        byte.push_back(static_cast<std::uint8_t>(*alta << 4 | *bassa));
    }
    if (byte.size() != 12) return std::nullopt;
    auto a = le::read<std::uint32_t>(byte, 0);
    auto b = le::read<std::uint32_t>(byte, 8);
    auto c = le::read<std::uint16_t>(byte, 6);
    // Eight digits, four digits and the terminator. The sum wraps at 32 bits, so it never needs a
    // ninth digit.
    char testo[13];
    std::snprintf(testo, sizeof testo, "%08X%04X", static_cast<unsigned>(a + b), static_cast<unsigned>(c));
    return std::string(testo);
}

// Answers false when the serial cannot be folded or the port has none. The comparison is
// case-sensitive, and the folded form uses capital letters.
bool stessa_macchina(std::string_view serie, const InBootloader& porta) {
    auto corta = serie_corta(serie);
    return corta && porta.serie && *porta.serie == *corta;
}

// ---- The link

Result<Device, DeviceError> Device::open(const Found& found) {
    auto porta = porta::Porta::apri(found.porta);
    if (!porta) {
        // A port in use elsewhere gets its own error, because to_string can then tell the user to
        // close the other window.
        if (porta.error().occupata) return fail(Busy{found.porta});
        return fail(Serial{porta.error().messaggio});
    }
    return Device(found, std::move(*porta));
}

Result<void, DeviceError> Device::drain() {
    auto r = svuota();
    if (!r) dopo_errore(r.error());
    return r;
}

Result<program::Program, DeviceError> Device::read_program(std::uint16_t slot, std::size_t size) {
    if (auto r = prepara(); !r) return fail(r.error());
    auto r = leggi_programma(slot, size);
    if (!r) dopo_errore(r.error());
    return r;
}

// An empty optional means the slot already held this program and nothing was written; a number is
// the save counter read back after the write. letto is the program as the caller last read it: if
// the slot has been saved since, the result is Changed. With a null letto that check is skipped.
// The slot range is tested before anything is sent.
Result<std::optional<std::uint32_t>, DeviceError>
Device::write_and_verify(slot::Slot slot, const program::Program& program, const program::Program* letto) {
    if (slot > slot::LAST) return fail(SlotRange{slot});
    if (auto r = prepara(); !r) return fail(r.error());
    auto r = scrivi_e_verifica(slot, program, letto);
    if (!r) dopo_errore(r.error());
    return r;
}

Result<std::array<float, 6>, DeviceError> Device::read_calibration(std::uint8_t voice, std::uint8_t part,
                                                                   std::uint8_t index) {
    if (auto r = prepara(); !r) return fail(r.error());
    auto r = leggi_calibrazione(voice, part, index);
    if (!r) dopo_errore(r.error());
    return r;
}

Result<void, DeviceError> Device::prepara() {
    if (!da_svuotare_) return {};
    return drain();
}

void Device::dopo_errore(const DeviceError& e) {
    // A hung-up port never comes back: releasing it at once lets the replugged instrument be opened.
    if (std::holds_alternative<Io>(e)) porta_.chiudi();
    // After a failure an answer may still be on its way. Without this flag the next exchange could
    // take it for its own.
    da_svuotare_ = true;
}

Result<void, DeviceError> Device::svuota() {
    std::array<std::uint8_t, BYTE_PER_LETTURA> byte;
    const auto fine = Clock::now() + PERIODO_SVUOTAMENTO;
    while (Clock::now() < fine) {
        auto n = porta_.leggi(byte, ATTESA_LETTURA);
        if (!n) return fail(Io{n.error()});
        if (*n == 0) break;
        // Payloads completed here are thrown away, since they belong to exchanges that are already
        // over.
        lettore_.push(std::span(byte).first(*n), [](std::span<const std::uint8_t>) {});
    }
    // Half a frame may still sit in the reader and would be joined to the next bytes, so it is
    // replaced along with the queue. The flag is cleared only here, after every read has
    // succeeded; an I/O error leaves it set.
    lettore_ = cobs::FrameReader{};
    coda_.clear();
    da_svuotare_ = false;
    return {};
}

Result<void, DeviceError> Device::invia(const proto::Request& request) {
    const auto frame = proto::frame_in_place(request);
    // A request with fields out of range fails here, before any byte goes out.
    if (!frame) return fail(Proto{frame.error()});
    if (auto r = porta_.scrivi(frame->bytes(), Clock::now() + ATTESA_RISPOSTA); !r)
        return fail(Io{r.error()});
    return {};
}

Result<void, DeviceError> Device::ricevi(Clock::time_point entro) {
    std::array<std::uint8_t, BYTE_PER_LETTURA> byte;
    // Rounds up: with 0.4 ms left, cutting to 0 ms would make attendi spin without waiting until
    // the deadline.
    auto n = porta_.leggi(byte, std::chrono::ceil<std::chrono::milliseconds>(entro - Clock::now()));
    if (!n) return fail(Io{n.error()});
    // One read can bring several frames or only part of one. The reader keeps the partial frame
    // for the next call, and each finished reply goes to the end of coda_.
    lettore_.push(std::span(byte).first(*n), [this](std::span<const std::uint8_t> payload) {
        // A payload that does not decode is dropped; the exchange then runs into its time-out.
        if (auto reply = proto::decode(payload)) coda_.push_back(std::move(*reply));
    });
    return {};
}

// Returns the oldest queued reply that is not a panel event, reading more until entro. The queue
// is looked at before the clock, so a reply that has already arrived is returned even if the
// deadline has just passed. Panel events do not extend the wait.
Result<proto::Reply, DeviceError> Device::attendi(std::string_view label, Clock::time_point entro) {
    for (;;) {
        while (!coda_.empty()) {
            proto::Reply reply = std::move(coda_.front());
            coda_.pop_front();
            if (!evento_pannello(reply)) return reply;
        }
        if (Clock::now() >= entro) {
            // A request that never left the computer is a device that stopped taking data, not a silence.
            if (auto r = porta_.partiti(); !r) return fail(Io{r.error()});
            return fail(Timeout{std::string(label)});
        }
        if (auto r = ricevi(entro); !r) return fail(r.error());
    }
}

Result<void, DeviceError> Device::scambia_ack(const proto::Request& request, std::string_view label) {
    if (auto r = invia(request); !r) return r;
    // The wait is counted from the end of the sending, so a slow write does not shorten the time
    // for the answer.
    auto reply = attendi(label, Clock::now() + ATTESA_RISPOSTA);
    if (!reply) return fail(reply.error());
    if (!std::holds_alternative<proto::reply::Ack>(*reply))
        return fail(Unexpected{*reply, std::string(label)});
    return {};
}

// Reads n bytes from the instrument's buffer, one block per exchange. If BUFFER_BLOCK is 16 and n
// is 40, the requests are 16 bytes at 0, 16 at 16 and 8 at 32.
Result<program::Bytes, DeviceError> Device::leggi_buffer(std::size_t n) {
    program::Bytes byte;
    byte.reserve(n);
    while (byte.size() < n) {
        auto offset = static_cast<std::uint32_t>(byte.size());
        auto chiesti = std::min(proto::BUFFER_BLOCK, n - byte.size());
        if (auto r = invia(proto::request::ReadBuffer{offset, static_cast<std::uint32_t>(chiesti)}); !r)
            return fail(r.error());
        auto reply = attendi(READ_PROGRAM, Clock::now() + ATTESA_RISPOSTA);
        if (!reply) return fail(reply.error());
        const auto* dati = std::get_if<proto::reply::ProgramData>(&*reply);
        if (!dati) return fail(Unexpected{*reply, std::string(READ_PROGRAM)});
        // The reply does not carry its offset, so the length is all that can be compared with the
        // request. A shorter block would shift every byte after it.
        if (dati->bytes.size() != chiesti) return fail(Length{offset, chiesti, dati->bytes.size()});
        byte.insert(byte.end(), dati->bytes.begin(), dati->bytes.end());
    }
    return byte;
}

Result<program::Program, DeviceError> Device::leggi_programma(std::uint16_t slot, std::size_t size) {
    // The slot must be loaded into the buffer first; ReadBuffer names no slot and would otherwise
    // return whatever program the buffer held.
    if (auto r = scambia_ack(proto::request::LoadProgram{slot}, LOAD_PROGRAM); !r) return fail(r.error());
    auto byte = leggi_buffer(size);
    if (!byte) return fail(byte.error());
    auto program = program::parse(*byte);
    if (!program) return fail(BadProgram{program.error()});
    return std::move(*program);
}

Result<std::optional<std::uint32_t>, DeviceError>
Device::scrivi_e_verifica(slot::Slot slot, const program::Program& program, const program::Program* letto) {
    // Reads the slot as it is now, to find out whether a write is needed, whether someone saved
    // over it, and which counter it holds.
    auto attuale = leggi_programma(slot, program::FORMAT_SIZE);
    if (!attuale) return fail(attuale.error());
    if (!attuale->diff(program).any()) return std::optional<std::uint32_t>();
    if (letto && !attuale->same_save(*letto)) return fail(Changed{slot, std::move(*attuale)});

    program::Program copia = program;
    const std::uint32_t contatore = attuale->save_counter();
    // The copy carries the slot's present counter, because a save is expected to raise it by one:
    // with 5 written, 6 should be read back.
    copia.set_save_counter(contatore);
    auto byte = copia.bytes();
    for (std::size_t offset = 0; offset < byte.size(); offset += proto::BUFFER_BLOCK) {
        auto pezzo = byte.subspan(offset, std::min(proto::BUFFER_BLOCK, byte.size() - offset));
        proto::request::WriteBuffer scrivi{static_cast<std::uint32_t>(offset), {pezzo.begin(), pezzo.end()}};
        if (auto r = scambia_ack(scrivi, WRITE_PROGRAM); !r) return fail(r.error());
    }
    // The blocks above fill only the buffer; this request stores it in the slot, so it must follow
    // the last block.
    if (auto r = scambia_ack(proto::request::SaveProgram{slot}, SAVE_PROGRAM); !r) return fail(r.error());

    // Loads the slot again so that the comparison sees what was stored, not what the write left in
    // the buffer.
    auto riletto = leggi_programma(slot, program::FORMAT_SIZE);
    if (!riletto) return fail(riletto.error());
    // Relies on diff leaving out the save counter, since the counter read back is expected to
    // differ from the one in copia.
    if (auto diff = riletto->diff(copia); diff.any()) return fail(Verify{slot, diff});
    const std::uint32_t atteso = contatore + 1;
    // The contents already matched, so an unexpected counter is only noted on stderr and the write
    // still counts as done. The caller receives the counter actually found, not the expected one.
    if (riletto->save_counter() != atteso) {
        std::fprintf(stderr, "nota: slot %s, contatore atteso 0x%08X, trovato 0x%08X\n",
                     slot::show(slot).c_str(), static_cast<unsigned>(atteso),
                     static_cast<unsigned>(riletto->save_counter()));
    }
    return std::optional(riletto->save_counter());
}

// Sends the request again after a time-out, up to TENTATIVI_CALIBRAZIONE times; other errors end
// the call at once. These replies repeat voice, part and index, so an answer to some other request
// can be told apart and skipped.
Result<std::array<float, 6>, DeviceError> Device::leggi_calibrazione(std::uint8_t voice, std::uint8_t part,
                                                                     std::uint8_t index) {
    for (std::size_t tentativo = 0; tentativo < TENTATIVI_CALIBRAZIONE; ++tentativo) {
        if (auto r = invia(proto::request::ReadCalibration{voice, part, index}); !r) return fail(r.error());
        const auto entro = Clock::now() + ATTESA_RISPOSTA;
        for (;;) {
            auto reply = attendi(READ_CALIBRATION, entro);
            if (!reply) {
                if (!std::holds_alternative<Timeout>(reply.error())) return fail(reply.error());
                // The lost reply may still come: drain before the next call.
                da_svuotare_ = true;
                break;
            }
            const auto* c = std::get_if<proto::reply::ReadCalibration>(&*reply);
            if (c && c->voice == voice && c->part == part && c->index == index) return c->coeff;
            // attendi hands out queued replies even after the deadline, so the time is checked
            // here too, or a queue of replies that do not match could stretch the attempt.
            if (Clock::now() >= entro) break;
        }
    }
    return fail(Timeout{std::string(READ_CALIBRATION)});
}

} // namespace tessaril::device
