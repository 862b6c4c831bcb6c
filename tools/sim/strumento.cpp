/*
 * Turns each request payload into the frames to send back, keeping an edit buffer between requests
 * as the instrument does. Strumento::ricevi counts the request, applies the faults tied to an
 * exchange number, lets risposta carry the request out, and then applies the faults that wait for
 * the next reply, the last of them in spedisci. That order matters: a request can be counted
 * without being carried out, and carried out without being answered. Loads copy a slot into the
 * edit buffer, reads and writes touch only that buffer, and a save copies it back to Memoria.
 */
#include "tools/sim/strumento.h"

#include "tessaril-core/cobs.h"
#include "tessaril-core/le.h"
#include "tessaril-core/program.h"
#include "tessaril-core/proto.h"

#include <algorithm>
#include <cstdio>

namespace tessaril::sim {

namespace {

// Joins several lambdas into one visitor. A lambda naming the exact type wins over the `const
// auto&` one, which therefore catches only what is left.
template <class... F> struct Casi : F... { using F::operator()...; };

Bytes incornicia(const proto::Reply& reply) {
    // Every reply the instrument builds fits a frame.
    return std::move(*proto::frame(reply));
}

} // namespace

Bytes storpiata(const Bytes& frame, Storpiatura come) {
    Bytes guasto = frame;
    switch (come) {
    // For the frame 00 02 07 00 the code 2 becomes 4 and points two places past the last byte.
    case Storpiatura::Troncata:
        // The first code now reaches past the closing zero.
        guasto[1] = static_cast<std::uint8_t>(frame.size());
        break;
    case Storpiatura::Straripante:
        // The filler is nonzero, so no delimiter ends the frame before it has outgrown the largest
        // encoded size.
        guasto.insert(guasto.begin() + 1, cobs::MAX_ENCODED + 1, 0x55);
        break;
    }
    return guasto;
}

// The edit buffer starts as a copy of slot 0, so a read before the first load has something to
// return. The Memoria is held by reference and must outlive this object.
Strumento::Strumento(Memoria& memoria) : memoria_(memoria), edit_(memoria.slot(0)) {}

Esito Strumento::ricevi(std::span<const std::uint8_t> payload) {
    Esito esito;
    const auto request = proto::decode_request(payload);
    conta(request);
    // Zero means not armed. Armed with 2, the first request brings it to 1 and is served; the
    // second brings it to 0 and is neither carried out nor answered. Malformed requests count too.
    if (stacca_a_ > 0 && --stacca_a_ == 0) {
        esito.stacca = true;
        return esito;
    }
    // A request whose reply is to be lost still takes effect: a save is stored all the same.
    const bool perduta = perdi_a_ > 0 && --perdi_a_ == 0;
    if (!request || silenzio_) return esito;
    std::optional<proto::Reply> reply = risposta(*request);
    // Returning here leaves the inserted frames and the next-reply faults armed for a later
    // request that does get an answer.
    if (!reply || perduta) return esito;

    // Inserted frames skip spedisci, so they are never lost, garbled or delayed beyond the usual
    // latency.
    while (!inseriti_.empty()) {
        esito.invii.push_back({std::move(inseriti_.front()), latenza_});
        inseriti_.pop_front();
    }
    Bytes frame;
    if (!sostituti_.empty()) {
        frame = std::move(sostituti_.front());
        sostituti_.pop_front();
    } else {
        // Trimming waits for a ProgramData reply and lets others through unchanged. Asking for
        // more bytes than there are leaves an empty reply.
        if (auto* dati = std::get_if<proto::reply::ProgramData>(&*reply); dati && accorcia_ > 0) {
            dati->bytes.resize(dati->bytes.size() - std::min<std::size_t>(accorcia_, dati->bytes.size()));
            accorcia_ = 0;
        }
        frame = incornicia(*reply);
    }
    spedisci(esito, std::move(frame));
    return esito;
}

void Strumento::conta(const std::optional<proto::Request>& request) {
    ++conteggio_.total;
    if (!request) {
        ++conteggio_.other;
        return;
    }
    std::visit(Casi{
                   [&](const proto::request::LoadProgram&) { ++conteggio_.load; },
                   [&](const proto::request::ReadBuffer&) { ++conteggio_.read; },
                   [&](const proto::request::WriteBuffer&) { ++conteggio_.write; },
                   [&](const proto::request::SaveProgram&) { ++conteggio_.save; },
                   [&](const proto::request::ReadCalibration&) { ++conteggio_.calibration; },
                   [&](const auto&) { ++conteggio_.other; },
               },
               *request);
}

void Strumento::spedisci(Esito& esito, Bytes frame) {
    // A lost frame returns before the other two faults, which then fall on the next frame that is
    // sent.
    if (da_perdere_ > 0) {
        --da_perdere_;
        return;
    }
    if (storpiatura_) {
        frame = storpiata(frame, *storpiatura_);
        storpiatura_.reset();
    }
    esito.invii.push_back({std::move(frame), latenza_ + ritardo_.value_or(std::chrono::microseconds{0})});
    ritardo_.reset();
}

std::optional<proto::Reply> Strumento::risposta(const proto::Request& request) {
    return std::visit(
        Casi{
            [&](const proto::request::LoadProgram& r) -> std::optional<proto::Reply> {
                if (r.slot >= SLOTS) return std::nullopt;
                // The buffer is copied before the armed panel save runs, so the reads that follow
                // still see the old program.
                edit_ = memoria_.slot(r.slot);
                if (al_caricamento_ && al_caricamento_->first == r.slot) {
                    const auto [slot, nome] = std::move(*al_caricamento_);
                    al_caricamento_.reset();
                    if (auto salvato = salva_dal_pannello(slot, nome); !salvato)
                        std::fprintf(stderr, "tessaril-sim: %s\n", salvato.error().c_str());
                }
                return proto::reply::Ack{};
            },
            [&](const proto::request::ReadBuffer& r) -> std::optional<proto::Reply> {
                // Offset 1270 with length 16 gives the last 6 bytes of 1276; an offset past the
                // end gives an empty reply. WriteBuffer is limited in the same way and still gets
                // its Ack.
                const std::size_t da = std::min<std::size_t>(r.offset, RECORD);
                const std::size_t quanti = std::min<std::size_t>(r.length, RECORD - da);
                const auto inizio = edit_.begin() + static_cast<std::ptrdiff_t>(da);
                return proto::reply::ProgramData{Bytes(inizio, inizio + static_cast<std::ptrdiff_t>(quanti))};
            },
            [&](const proto::request::WriteBuffer& r) -> std::optional<proto::Reply> {
                const std::size_t da = std::min<std::size_t>(r.offset, RECORD);
                const std::size_t quanti = std::min(r.data.size(), RECORD - da);
                std::copy_n(r.data.begin(), quanti, edit_.begin() + static_cast<std::ptrdiff_t>(da));
                return proto::reply::Ack{};
            },
            [&](const proto::request::SaveProgram& r) -> std::optional<proto::Reply> {
                if (r.slot >= SLOTS) return std::nullopt;
                if (!protezione_) {
                    // The counter that goes up is the one in the edit buffer, not the one in the
                    // target slot, and the buffer keeps the new value. Under protection neither
                    // changes.
                    metti_contatore(edit_, contatore(edit_) + passo_);
                    if (auto salvato = memoria_.salva(r.slot, edit_); !salvato)
                        std::fprintf(stderr, "tessaril-sim: %s\n", salvato.error().c_str());
                }
                return proto::reply::Ack{};
            },
            [&](const proto::request::ReadCalibration& r) -> std::optional<proto::Reply> {
                if (r.voice >= VOICES || r.part >= PARTS || r.index >= INDICES) return std::nullopt;
                return proto::reply::ReadCalibration{r.voice, r.part, r.index,
                                                     memoria_.calibrazione(r.voice, r.part, r.index)};
            },
            [&](const auto&) -> std::optional<proto::Reply> { return std::nullopt; },
        },
        request);
}

Result<std::uint32_t, std::string> Strumento::salva_dal_pannello(std::size_t slot,
                                                                 const std::optional<std::string>& nome) {
    // Works on a copy of the stored record, so the edit buffer keeps what it had and a refused
    // name changes nothing.
    Bytes record = memoria_.slot(slot);
    if (nome) {
        if (nome->size() > program::NAME_SIZE) return fail(std::string("a name is at most 16 characters"));
        // Taken as unsigned char, or bytes from 0x80 up could be negative and the upper limit
        // would never apply to them.
        if (std::any_of(nome->begin(), nome->end(), [](unsigned char c) { return c < 0x20 || c > 0x7F; }))
            return fail(std::string("a name holds only characters 0x20-0x7F"));
        metti_nome(record, *nome);
    }
    const std::uint32_t nuovo = contatore(record) + 1;
    metti_contatore(record, nuovo);
    if (auto salvato = memoria_.salva(slot, std::move(record)); !salvato) return fail(salvato.error());
    return nuovo;
}

} // namespace tessaril::sim
