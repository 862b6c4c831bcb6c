// The check after a firmware update against the simulated instrument: every slot read once and compared
// with the safety copy, what changed reported slot by slot, progress as it goes, and the refusals.

#include "tessaril-app/funzioni/firmware/firmware_verifica.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tessaril-core/le.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::firmware {
namespace {

namespace fs = std::filesystem;
using test::fatte;

// Shared by the refusals in which the name does not lead to a usable copy, so they are all held to
// the same words.
const std::string NESSUNA_COPIA = "Cannot find the safety copy taken before the update";

// 1, 9, 17, …, 497 and 500.
std::vector<unsigned> avvisi_attesi() {
    // Progress is expected after the first slot, then after each eighth one, and at the end. 500
    // is added by hand because the steps pass over it: 497 is followed by 505. That makes 63 + 1 =
    // 64 reports.
    std::vector<unsigned> attesi;
    for (unsigned n = 1; n < 500; n += 8)
        attesi.push_back(n);
    attesi.push_back(500);
    return attesi;
}

class DopoAggiornamento : public test::ConStrumento {
  protected:
    // The safety copy taken before the update, and the link open again afterwards.
    std::string prima_dell_aggiornamento() {
        // The order matters: the instrument is read first so that the library holds a copy, and
        // then the link is opened for the check. Failure throws because gtest's ASSERT macros
        // cannot be used in a function that returns a value.
        come_letto();
        auto aperto = strumento::apri_se_serve(stato);
        if (!aperto) throw std::runtime_error(aperto.error());
        return libreria().snapshots().front().id;
    }

    Result<Verifica, std::string> verifica(const std::string& fotografia,
                                           const std::optional<std::string>& prima = std::nullopt,
                                           const std::optional<std::string>& dopo = std::nullopt) {
        // Leaving out the two fingerprints passes them on as absent, and the result then carries
        // no verdict on the curves instead of a false one.
        return firmware_verifica(eventi, stato, fotografia, prima, dopo);
    }

    // Changes a slot's bytes on the instrument.
    void cambia(slot::Slot s, const std::function<void(program::Bytes&)>& come) {
        // Works on a copy of the whole slot and puts it back, so the change happens on the
        // simulated side without passing over the link or through the app.
        program::Bytes bytes = sim.slot_bytes(s);
        come(bytes);
        sim.set_slot(s, bytes);
    }

    // How many buffer reads one slot takes.
    unsigned letture_per_slot() {
        // Measured instead of written as a number, so the tests hold if the transfer size changes.
        // It needs an open link and leaves its own reads in the counters, so a test that counts
        // afterwards must reset them.
        sim.reset_counts();
        EXPECT_TRUE((*stato.device())->read_program(0, program::FORMAT_SIZE));
        return sim.counts().read;
    }
};

void metti_nome(program::Bytes& bytes, const std::string& nome) {
    // The field is cleared first, or the tail of a longer old name would remain after the new one.
    // The name must fit in `NAME_SIZE`, as nothing here cuts it.
    std::fill_n(bytes.begin() + program::NAME_AT, program::NAME_SIZE, 0);
    std::copy(nome.begin(), nome.end(), bytes.begin() + program::NAME_AT);
}

TEST_F(DopoAggiornamento, AnUnchangedInstrumentReadsEachSlotOnceAndMatchesItsCopy) {
    const std::string id = prima_dell_aggiornamento();
    const unsigned letture = letture_per_slot();
    sim.reset_counts();

    // The fingerprints differ only in case, which is why the expected JSON has `curve_uguali`
    // true.
    auto esito = verifica(id, "ab12", "AB12");

    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(nlohmann::ordered_json(*esito).dump(),
              R"({"identici":500,"diversi":0,"cambiati":[],"voci_sistemate":0,"curve_uguali":true})");
    const auto conti = sim.counts();
    EXPECT_EQ(conti.load, 500u) << "every slot loaded once";
    EXPECT_EQ(conti.read, 500u * letture) << "and read once";
    EXPECT_EQ(conti.write + conti.save + conti.calibration + conti.other, 0u) << "nothing but reading";
    EXPECT_EQ(fatte(eventi.della_fase("verifica")), avvisi_attesi());
    // The total equals the number of reports in this phase, so no event of another phase was sent.
    EXPECT_EQ(eventi.quanti(), eventi.della_fase("verifica").size());
    for (const auto& a : eventi.della_fase("verifica"))
        EXPECT_EQ(a.totali, 500u);
    EXPECT_TRUE(stato.device()->has_value()) << "the link stays open";
    EXPECT_EQ(libreria().snapshots().size(), 1u) << "nothing recorded";
}

TEST_F(DopoAggiornamento, EachChangedSlotIsReportedWithWhatChanged) {
    const std::string id = prima_dell_aggiornamento();
    // The changes flip bits with a non-zero mask, so the byte is sure to differ whatever it held
    // before.
    const auto suono = [](program::Bytes& b) { b[program::VOICING_AT + 1] ^= 0x5A; };
    const auto nome = [](program::Bytes& b) { metti_nome(b, "Dopo"); };
    const auto tag = [](program::Bytes& b) { b[program::TAGS_AT + 3] ^= 0x10; };
    struct Caso {
        slot::Slot slot;
        std::function<void(program::Bytes&)> cambio;
        // Empty: the slot counts as unchanged.
        std::string cosa;
        bool sistemata = false;
    };
    // The first four change only save counters or the uncounted area and must count as identical;
    // slots 7 and 8 touch that area's first and last byte to test both its ends. The cases are in
    // slot order because the expected list is built from them and compared in order.
    const std::vector<Caso> casi = {
        {3, [](program::Bytes& b) { le::write<std::uint32_t>(b, program::SAVE_COUNTER_AT, 77); }, ""},
        {4, [](program::Bytes& b) { le::write<std::uint32_t>(b, program::SAVE_COUNTER_AGAIN_AT, 78); }, ""},
        {7, [](program::Bytes& b) { b[program::UNCOUNTED_AT] ^= 1; }, "", true},
        {8, [](program::Bytes& b) { b[program::UNCOUNTED_AT + program::UNCOUNTED_SIZE - 1] ^= 0x80; }, "",
         true},
        {42,
         [&](program::Bytes& b) {
             suono(b);
             nome(b);
         },
         "the sound and the name"},
        {100, tag, "the tags"},
        {101,
         [&](program::Bytes& b) {
             suono(b);
             tag(b);
         },
         "the sound and the tags"},
        {250,
         [&](program::Bytes& b) {
             // Applied in the reverse of the reported order, to show that the text follows a fixed
             // order: sound, name, tags.
             tag(b);
             nome(b);
             suono(b);
         },
         "the sound and the name and the tags"},
        {498, suono, "the sound"},
        {499, nome, "the name"},
    };
    for (const auto& caso : casi)
        cambia(caso.slot, caso.cambio);
    // A save from the panel that changes nothing but the counter.
    sim.panel_save(300);

    auto esito = verifica(id);

    ASSERT_TRUE(esito) << esito.error();
    // Six of the ten cases carry a text, so 6 slots are expected as changed and 500 - 6 = 494 as
    // identical. The two repaired ones are counted separately but remain among the identical.
    std::vector<Cambiato> attesi;
    std::size_t sistemate = 0;
    for (const auto& caso : casi) {
        if (!caso.cosa.empty())
            attesi.push_back({caso.slot, program::parse(sim.slot_bytes(caso.slot))->name(), caso.cosa});
        sistemate += caso.sistemata ? 1 : 0;
    }
    EXPECT_EQ(esito->cambiati, attesi);
    EXPECT_EQ(esito->identici, 500u - attesi.size());
    EXPECT_EQ(esito->voci_sistemate, sistemate);
    EXPECT_EQ(esito->curve_uguali, std::nullopt);
    const auto json = nlohmann::ordered_json(*esito);
    // The JSON gives the number of changed slots beside their list, and writes the slot as three
    // digits, so 42 becomes "042".
    EXPECT_EQ(json.at("diversi"), attesi.size());
    EXPECT_EQ(json.at("cambiati").at(0).dump(),
              R"({"slot":"042","nome":"Dopo","cosa":"the sound and the name"})");
    EXPECT_EQ(json.at("curve_uguali"), nullptr);
}

// The result has three states: equal, different, or no answer when either side is missing. Length
// and blanks count, so 64 against 65 characters, or a trailing space, is a difference.
TEST(CurveUguali, FingerprintsCompareWithoutCaseAndOnlyWhenBothAreGiven) {
    struct Caso {
        std::optional<std::string> prima, dopo;
        std::optional<bool> atteso;
    };
    const std::string a(64, 'a');
    const std::vector<Caso> casi = {
        {a, a, true},
        {a, std::string(64, 'A'), true},
        {"9f3E", "9F3e", true},
        {"", "", true},
        {a, std::string(63, 'a') + "b", false},
        {a, a + "a", false},
        {"ab", "ab ", false},
        // Only ASCII letters fold.
        {"\xc3\xa9", "\xc3\x89", false},
        {a, std::nullopt, std::nullopt},
        {std::nullopt, a, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& caso : casi)
        EXPECT_EQ(curve_uguali(caso.prima, caso.dopo), caso.atteso)
            << caso.prima.value_or("(none)") << " / " << caso.dopo.value_or("(none)");
}

// A copy that cannot be found is refused before the instrument is asked anything, open link or not.
TEST_F(DopoAggiornamento, OnlyACompleteCopyOfThisUnitIsFoundByItsName) {
    const std::string id = prima_dell_aggiornamento();
    // Makes a copy that was begun and given up after one slot. It leaves a file with a proper
    // name, so only its being incomplete can explain the refusal.
    auto lasciata = snapshot::SnapshotBuilder::da(libreria(), program::FORMAT_SIZE,
                                                  strumento::tutti_gli_slot(), std::nullopt);
    ASSERT_TRUE(lasciata.add(0, stato.cache()->at(0)));
    auto abbandonata = std::move(lasciata).abandon("the instrument left");
    ASSERT_TRUE(abbandonata);
    const std::string id_abbandonata = abbandonata->stem().string();
    ASSERT_NE(id_abbandonata, id);

    // Apart from the first three, these are the valid id with something added around it. The name
    // has to equal an id exactly; it is not trimmed or treated as a path.
    const std::vector<std::string> sconosciute = {
        "",
        "2001-01-01_00-00-00",
        id_abbandonata,
        id + ".txt",
        id + "/",
        "../snapshots/" + id,
        "../" + libreria().unit() + "/snapshots/" + id,
        id + std::string(1, '\0'),
        " " + id,
    };
    // The open link comes first because closing it lasts for the rest of the test. In the second
    // round the message is still about the copy, so the copy is looked up before the link is
    // checked.
    for (const bool collegato : {true, false}) {
        if (!collegato) stato.device()->reset();
        for (const auto& fotografia : sconosciute) {
            SCOPED_TRACE(fotografia);
            sim.reset_counts();
            eventi.svuota();
            auto esito = verifica(fotografia, "a", "a");
            ASSERT_FALSE(esito);
            EXPECT_EQ(esito.error(), NESSUNA_COPIA);
            EXPECT_EQ(sim.counts().total, 0u);
            EXPECT_EQ(eventi.quanti(), 0u);
        }
    }
}

TEST_F(DopoAggiornamento, WhatIsMissingBeforeTheFirstReadIsSaidAndNothingIsAsked) {
    const std::string id = prima_dell_aggiornamento();
    struct Caso {
        std::string come;
        std::function<void()> prepara;
        std::string errore;
    };
    // Stands for a serial other than the simulator's, so that the state and the open link disagree
    // about the unit.
    const std::string altra = "BBBBBBBBBBBBBBBBBBBBBBBB";
    const std::vector<Caso> casi = {
        {"no unit known", [&] { stato.serie()->clear(); },
         "read the instrument first, so we know which unit this is"},
        {"no link open", [&] { stato.device()->reset(); }, "no instrument open"},
        {"the link reaches another unit's instrument",
         [&] {
             // The other unit's library holds a copy under the same name.
             fs::copy(libreria().base(), radice() / altra, fs::copy_options::recursive);
             *stato.serie() = altra;
         },
         "this is a different Tessaril (" + sim.serial() + "), not the one these programs belong to (" +
             altra + "). Nothing was written: read it first, so we know which unit this is."},
    };
    for (const auto& caso : casi) {
        // Each case spoils the serial or the link, so both are put right before the next one;
        // otherwise a case could fail for the reason of the one before it.
        SCOPED_TRACE(caso.come);
        *stato.serie() = sim.serial();
        ASSERT_TRUE(strumento::apri_se_serve(stato));
        caso.prepara();
        sim.reset_counts();
        eventi.svuota();

        auto esito = verifica(id);

        ASSERT_FALSE(esito);
        EXPECT_EQ(esito.error(), caso.errore);
        EXPECT_EQ(sim.counts().total, 0u);
        EXPECT_EQ(eventi.quanti(), 0u);
    }
}

TEST_F(DopoAggiornamento, ALinkThatFailsMidWayAnswersItsTextAfterTheProgressAlreadySent) {
    const std::string id = prima_dell_aggiornamento();
    // One load plus the reads make up a slot's exchanges, so adding one more to this number lands
    // on the first exchange of the slot after it.
    const unsigned scambi_per_slot = 1 + letture_per_slot();
    // After the report for slot 248, slot 249 is read whole; then the instrument leaves the bus.
    eventi.al_passo = [&](const eventi::Avanzamento& a) {
        if (a.fatte == 249) sim.unplug_at_exchange(scambi_per_slot + 1);
    };

    auto esito = verifica(id);

    ASSERT_FALSE(esito);
    EXPECT_TRUE(esito.error().starts_with("serial port: ")) << esito.error();
    const auto avvisi = fatte(eventi.della_fase("verifica"));
    ASSERT_FALSE(avvisi.empty());
    // 249 is 1 + 8 x 31, one of the steps at which progress is sent, and the next would be 257.
    // The failure falls between them, so 249 stays the last report.
    EXPECT_EQ(avvisi.back(), 249u);
    EXPECT_TRUE(stato.device()->has_value());
}

TEST_F(DopoAggiornamento, ACopyThatCannotGiveASlotStopsAtThatSlotWithItsText) {
    const std::string id = prima_dell_aggiornamento();
    const snapshot::Snapshot copia = libreria().snapshots().front();
    // Programs are stored under their fingerprint, so slots with equal content share one object.
    // Losing the object of slot 120 may therefore stop the check at an earlier slot, which the
    // loop below looks for.
    const oggetti::ObjectId perso = copia.voci.at(120).id;
    // The first slot that needs the lost program.
    slot::Slot primo = 120;
    for (const auto& [s, voce] : copia.voci)
        if (voce.id == perso) {
            primo = s;
            break;
        }
    const std::string hex = perso.hex();
    // The object's path splits its hexadecimal id: the first two digits name the folder and the
    // rest the file.
    ASSERT_TRUE(fs::remove(libreria().base() / "objects" / hex.substr(0, 2) / hex.substr(2)));
    // Asked after the removal, so it gives the library's own error for that slot, whose text the
    // check must pass on unchanged.
    const auto atteso = libreria().program(copia, primo);
    ASSERT_FALSE(atteso);

    auto esito = verifica(id);

    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.error(), snapshot::to_string(atteso.error()));
    const auto avvisi = fatte(eventi.della_fase("verifica"));
    ASSERT_FALSE(avvisi.empty());
    // Slots count from 0, so when slot 120 fails 120 slots are done, and the last report can be
    // 113 = 1 + 8 x 14. The list being non-empty assumes that slot 0 does not share the lost
    // program.
    EXPECT_LE(avvisi.back(), primo);
}

} // namespace
} // namespace tessaril::firmware
