// Random edit sequences on a full instrument: each edit either fails leaving everything as it was or
// records the description its command gives; undoing them all gives back the instrument's contents byte
// for byte, and redoing them all gives back every edited state in turn.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/strumento/informazioni.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/mappe.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tessaril::comandi {
namespace {

using stato::Stato;

using program::Program;
using V = std::vector<std::uint16_t>;

std::string tre(unsigned s) {
    return slot::show(static_cast<slot::Slot>(s));
}

// Gives an empty string both for a slot the map lacks and for an unnamed program; an insertion
// treats the two alike, as free slots.
std::string nome_in(const SlotMap& mappa, unsigned s) {
    const auto trovato = mappa.find(static_cast<slot::Slot>(s));
    return trovato == mappa.end() ? "" : trovato->second.name();
}

bool con_nome(const SlotMap& mappa, unsigned s) {
    return !nome_in(mappa, s).empty();
}

// Sorts the programs by their bytes and leaves the slots out, so two maps compare equal when they
// hold the same programs, wherever these lie. Repeated programs stay repeated, so one lost or
// doubled shows as a difference.
std::vector<Program> ordinati(const SlotMap& mappa) {
    std::vector<Program> tutti;
    for (const auto& [s, p] : mappa)
        tutti.push_back(p);
    std::sort(tutti.begin(), tutti.end(), [](const Program& a, const Program& b) {
        return std::lexicographical_compare(a.bytes().begin(), a.bytes().end(), b.bytes().begin(),
                                            b.bytes().end());
    });
    return tutti;
}

// Keeps one state, its folder and its random generator together for a whole sequence. `esegui`
// asks `una_modifica` for edits, keeps a copy of the target after each recorded one, then walks
// the history down and up again against those copies.
class Sequenza {
  public:
    explicit Sequenza(std::uint32_t seme) : caso_(seme), strumento_(test::strumento_pieno(seme)) {
        test::carica(stato_, strumento_);
        for (std::uint16_t k : {std::uint16_t{3}, std::uint16_t{17}})
            cartella_.insert_or_assign(k, test::programma("Folder " + std::to_string(k), seme * 7 + k));
        // Keys divisible by four, here 1000 and 1004, hold unnamed programs, so the edits also
        // place programs that leave their slot free.
        for (std::uint16_t k = 1000; k < 1008; ++k)
            cartella_.insert_or_assign(
                k, test::programma(k % 4 == 0 ? "" : "Pack " + std::to_string(k), seme * 7 + k));
        test::apri_cartella(stato_, cartella_);
    }

    // `stati[i]` is the target after i recorded edits, with the instrument's contents at index 0.
    // At most 999 attempts are made, so a run of refusals cannot loop forever. `passi_voluti` must
    // not exceed what the history keeps, or the oldest steps would drop out and the undo walk
    // would stop short of the instrument.
    void esegui(int passi_voluti) {
        std::vector<SlotMap> stati = {strumento_};
        int tentativi = 0;
        while (static_cast<int>(stati.size()) <= passi_voluti && ++tentativi < 1000) {
            const SlotMap prima = *stato_.target();
            const modifiche::Modifiche storia_prima = *stato_.modifiche();
            const std::optional<std::string> atteso = una_modifica(prima);
            // A failed check inside `una_modifica` or `controlla_inserimento` does not end this
            // function, so it is looked for here before the answer is used.
            if (HasFailure()) return;
            if (!atteso) {
                // No description means a refusal, or a slot moved onto itself, which succeeds
                // without recording a step.
                ASSERT_EQ(*stato_.target(), prima);
                ASSERT_EQ(*stato_.modifiche(), storia_prima);
                continue;
            }
            ASSERT_EQ(stato_.modifiche()->prossimo_annulla(), *atteso);
            ASSERT_EQ(stato_.modifiche()->prossimo_rifai(), std::nullopt);
            stati.push_back(*stato_.target());
            // Undo and redo in between change nothing in the end.
            if (numero(0, 5) == 0) {
                ASSERT_TRUE(annulla(stato_));
                ASSERT_EQ(*stato_.target(), prima);
                ASSERT_TRUE(rifai(stato_));
                ASSERT_EQ(*stato_.target(), stati.back());
            }
        }
        ASSERT_EQ(static_cast<int>(stati.size()), passi_voluti + 1) << "too many edits were refused";

        // Each undo must land on the state before it: with 3 edits, i runs 3, 2, 1 and the target
        // is compared with entries 2, 1 and 0.
        for (auto i = stati.size() - 1; i > 0; --i) {
            ASSERT_TRUE(annulla(stato_));
            ASSERT_EQ(*stato_.target(), stati[i - 1]) << "after undoing step " << i;
        }
        EXPECT_EQ(*stato_.target(), strumento_);
        EXPECT_EQ(annulla(stato_).error(), "nothing to undo");
        for (std::size_t i = 1; i < stati.size(); ++i) {
            ASSERT_TRUE(rifai(stato_));
            ASSERT_EQ(*stato_.target(), stati[i]) << "after redoing step " << i;
        }
        EXPECT_EQ(rifai(stato_).error(), "nothing to redo");
        EXPECT_EQ(*stato_.cache(), strumento_);
    }

  private:
    unsigned numero(unsigned da, unsigned a) { return std::uniform_int_distribution<unsigned>(da, a)(caso_); }
    std::uint16_t slot_a_caso() {
        // One draw in 25 ranges over 0 to 520, taking in the Default State and slots past the
        // memory; the others stay within 1 to 499.
        return static_cast<std::uint16_t>(numero(0, 24) == 0 ? numero(0, 520) : numero(1, 499));
    }
    std::uint16_t chiave_a_caso() {
        static const V chiavi = {3, 17, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007};
        // One draw in 31 gives 4, a key the folder lacks.
        return numero(0, 30) == 0 ? 4 : chiavi[numero(0, chiavi.size() - 1)];
    }
    V chiavi_a_caso() {
        // One list in 21 is empty, which the commands refuse. In the others the same key may come
        // up more than once.
        V chiavi(numero(0, 20) == 0 ? 0 : numero(1, 4));
        for (auto& k : chiavi)
            k = chiave_a_caso();
        return chiavi;
    }
    std::string nome_a_caso() {
        switch (numero(0, 9)) {
        case 0:
            return "a name far too long";
        case 1:
            return "caf\xc3\xa9";
        case 2:
            return "  Spaced " + std::to_string(numero(0, 99)) + "\t";
        default:
            return "Edit " + std::to_string(numero(0, 999));
        }
    }

    // Runs one random edit. Answers the description it must have recorded, or none when the command was
    // refused (which must then have changed nothing).
    std::optional<std::string> una_modifica(const SlotMap& prima) {
        // The description is built even when the command is refused, and then dropped, so it may
        // make no sense for bad input. It is read from copies and not from the live target, so it
        // does not matter which of the two arguments is evaluated first.
        auto esito = [&](const Esito& r, std::string descrizione) -> std::optional<std::string> {
            if (!r) return std::nullopt;
            EXPECT_EQ(r->size(), 500u);
            return descrizione;
        };
        const SlotMap& cache = strumento_;
        switch (numero(0, 8)) {
        case 0: {
            const auto d = slot_a_caso();
            const auto k = chiave_a_caso();
            const auto voluto = Stato::voglio(cache, prima, d);
            const std::string descrizione = voluto && !voluto->name().empty()
                                                ? "replace " + tre(d) + " " + voluto->name()
                                                : "place " + nome_in(cartella_, k) + " in " + tre(d);
            return esito(metti(stato_, d, k), descrizione);
        }
        case 1: {
            const auto d = slot_a_caso();
            const V k = chiavi_a_caso();
            return esito(metti_molti(stato_, d, k),
                         k.size() == 1 ? "replace " + tre(d) + " " + nome_in(prima, d)
                                       : "replace " + std::to_string(k.size()) + " Programs from " + tre(d));
        }
        case 2:
        case 3: {
            const auto d = slot_a_caso();
            const V k = chiavi_a_caso();
            // The preview has to be asked before the insertion, because it counts on the target as
            // it stands.
            const auto quanti = quanto_scorre(stato_, d, static_cast<std::uint16_t>(k.size()));
            const bool uno = numero(0, 1) == 0 && k.size() == 1;
            const Esito r = uno ? inserisci(stato_, d, k.front()) : inserisci_molti(stato_, d, k);
            if (r) controlla_inserimento(prima, d, k, quanti);
            return esito(r, k.size() == 1 ? "insert " + nome_in(cartella_, k.front()) + " at " + tre(d)
                                          : "insert " + std::to_string(k.size()) + " Programs at " + tre(d));
        }
        case 4: {
            const auto da = slot_a_caso();
            const auto a = slot_a_caso();
            const bool ins = numero(0, 1) == 0;
            const Esito r = sposta(stato_, da, a, ins);
            if (r && da == a) {
                EXPECT_EQ(*stato_.target(), prima);
                return std::nullopt;
            }
            if (r) {
                EXPECT_EQ(ordinati(*stato_.target()), ordinati(prima));
            }
            return esito(r,
                         (ins ? "insert " : "move ") + nome_in(prima, da) + (ins ? " at " : " to ") + tre(a));
        }
        case 5: {
            V da(numero(1, 6));
            const unsigned base = numero(1, 480);
            for (auto& s : da)
                s = static_cast<std::uint16_t>(numero(0, 8) == 0 ? slot_a_caso() : base + numero(0, 15));
            // The destination usually lies within six slots of the base, so it often overlaps the
            // slots being moved. With a low base the sum wraps round: base 1 and a draw of 0 give
            // 65531, a slot beyond the memory.
            const auto a =
                static_cast<std::uint16_t>(numero(0, 10) == 0 ? slot_a_caso() : base + numero(0, 12) - 6);
            V distinti = da;
            std::sort(distinti.begin(), distinti.end());
            // `std::unique` drops only neighbouring repeats, hence the sort. The command too takes
            // the distinct slots in ascending order: {12, 12, 11} sent to 30 puts 011 in 030 and
            // 012 in 031.
            distinti.erase(std::unique(distinti.begin(), distinti.end()), distinti.end());
            const Esito r = sposta_molti(stato_, da, a);
            if (r) {
                EXPECT_EQ(ordinati(*stato_.target()), ordinati(prima));
                for (std::size_t i = 0; i < distinti.size(); ++i)
                    EXPECT_EQ(stato_.target()->at(static_cast<slot::Slot>(a + i)), prima.at(distinti[i]));
            }
            return esito(r, distinti.size() == 1
                                ? "move " + nome_in(prima, distinti.front()) + " to " + tre(a)
                                : "move " + std::to_string(distinti.size()) + " Programs to " + tre(a));
        }
        case 6:
        case 7: {
            const auto s = slot_a_caso();
            const auto voluto = Stato::voglio(cache, prima, s);
            const std::string nome = voluto ? voluto->name() : "";
            if (numero(0, 1) == 0)
                return esito(rinomina(stato_, s, nome_a_caso()), "rename " + tre(s) + " " + nome);
            // Bits 64 to 70 lie outside the field and must be refused.
            return esito(imposta_tag(stato_, s, static_cast<std::uint8_t>(numero(0, 70)), numero(0, 1) == 0),
                         "tag " + tre(s) + " " + nome);
        }
        default: {
            if (numero(0, 10) == 0) return esito(scarta(stato_, std::nullopt), "discard all my changes");
            const auto s = slot_a_caso();
            // The name is the instrument's, which the slot goes back to, not the wanted one.
            return esito(scarta(stato_, s), "discard changes to " + tre(s) + " " + nome_in(cache, s));
        }
        }
    }

    // The new programs land from `d` on, and the named programs from there move along, in order, into
    // the free slots after them: exactly as many as the preview said, nothing else changing.
    void controlla_inserimento(const SlotMap& prima, std::uint16_t d, const V& chiavi,
                               const Result<std::uint16_t, std::string>& quanti) {
        ASSERT_TRUE(quanti) << "inserted where the preview saw no room";
        const SlotMap& dopo = *stato_.target();
        const unsigned n = static_cast<unsigned>(chiavi.size());
        // Two programs inserted at 10 that push three others give 10 + 2 + 3 = 15: slots 10 to 14
        // may change, 15 may not.
        const unsigned fine = d + n + *quanti; // one past the stretch
        std::vector<Program> spinti;
        for (unsigned s = d; spinti.size() < *quanti; ++s)
            if (con_nome(prima, s)) spinti.push_back(prima.at(static_cast<slot::Slot>(s)));
        for (unsigned i = 0; i < n; ++i)
            EXPECT_EQ(dopo.at(static_cast<slot::Slot>(d + i)), cartella_.at(chiavi[i]));
        for (unsigned i = 0; i < *quanti; ++i)
            EXPECT_EQ(dopo.at(static_cast<slot::Slot>(d + n + i)), spinti[i]);
        for (const auto& [s, p] : prima)
            if (s < d || s >= fine) {
                EXPECT_EQ(dopo.at(s), p) << "slot " << s;
            }
        std::vector<Program> con_nome_prima, con_nome_dopo;
        for (const auto& [s, p] : prima)
            if (!p.name().empty()) con_nome_prima.push_back(p);
        for (const auto& [s, p] : dopo)
            if (!p.name().empty()) con_nome_dopo.push_back(p);
        // Each match is removed once found, so two equal programs before need two after. What
        // remains at the end are the inserted programs that have a name.
        for (const auto& p : con_nome_prima) {
            const auto trovato = std::find(con_nome_dopo.begin(), con_nome_dopo.end(), p);
            ASSERT_NE(trovato, con_nome_dopo.end()) << "a named program was pushed out";
            con_nome_dopo.erase(trovato);
        }
    }

    // Asks about the whole running test, so after a failure under one seed the later seeds stop at
    // their first edit.
    bool HasFailure() const { return ::testing::Test::HasFailure(); }

    std::mt19937 caso_;
    const SlotMap strumento_;
    SlotMap cartella_;
    Stato stato_;
};

TEST(ProprietaModifiche, UndoingAllGivesBackTheInstrumentAndRedoingAllTheEdits) {
    for (std::uint32_t seme = 1; seme <= 5; ++seme) {
        SCOPED_TRACE("seed " + std::to_string(seme));
        // Uses as many steps as the history holds, the longest sequence that can still be undone
        // completely. Each seed gets a state of its own.
        Sequenza(seme).esegui(static_cast<int>(modifiche::Modifiche::MASSIMO));
    }
}

} // namespace
} // namespace tessaril::comandi
