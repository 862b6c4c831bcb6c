// Reading the instrument into the state, and restoring its last known contents without it.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/strumento/fotografia.h"
#include "tessaril-app/funzioni/strumento/informazioni.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tessaril-app/tests/mappe.h"
#include "tessaril-core/proto.h"
#include "tessaril-library/giornale.h"
#include "tessaril-library/orologio.h"
#include "tests/support/figli.h"
#include "tests/support/file_di_testo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <vector>

namespace tessaril::strumento {
namespace {

using comandi::rinomina;
using eventi::Avanzamento;
using stato::Stato;

namespace fs = std::filesystem;
using test::fatte;

class Leggi : public test::ConStrumento {
  protected:
    // Something in the state that a successful read replaces and a failed one keeps.
    void qualcosa_in_mano() {
        test::carica(stato, test::strumento_pieno(7));
        ASSERT_TRUE(rinomina(stato, 3, "Pending"));
        cache = *stato.cache();
        target = *stato.target();
        annulla = stato.modifiche()->prossimo_annulla();
    }

    void in_mano_come_prima() {
        EXPECT_EQ(*stato.cache(), cache);
        EXPECT_EQ(*stato.target(), target);
        EXPECT_EQ(stato.modifiche()->prossimo_annulla(), annulla);
    }

    std::size_t manifesti() {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& f : fs::directory_iterator(libreria().snapshots_dir()))
            ++n;
        return n;
    }

    SlotMap cache;
    SlotMap target;
    std::optional<std::string> annulla;
};

TEST_F(Leggi, FillsBothMapsRecordsASnapshotAndReportsEveryEightSlots) {
    qualcosa_in_mano();
    const orologio::Istante prima = orologio::adesso();

    auto lettura = leggi(eventi, stato);

    ASSERT_TRUE(lettura) << lettura.error();
    const SlotMap strumento = memoria();
    EXPECT_EQ(*stato.cache(), strumento);
    EXPECT_EQ(*stato.target(), strumento);
    EXPECT_FALSE(stato.modifiche()->prossimo_annulla());
    EXPECT_EQ(*stato.serie(), sim.serial());
    EXPECT_EQ(lettura->righe, modello::righe(strumento, strumento));
    EXPECT_GE(lettura->letto, prima);
    EXPECT_LE(lettura->letto, orologio::adesso());
    const auto copie = libreria().snapshots();
    ASSERT_EQ(copie.size(), 1u);
    EXPECT_EQ(lettura->fotografia, copie.front().id);
    EXPECT_EQ(*programmi_di(libreria(), copie.front()), strumento);
    std::vector<unsigned> attese;
    for (unsigned i = 0; i < 500; i += 8)
        attese.push_back(i + 1);
    attese.push_back(500);
    EXPECT_EQ(fatte(eventi.della_fase("read")), attese);
    for (const auto& a : eventi.della_fase("read"))
        EXPECT_EQ(a.totali, 500u);

    // Reading an unchanged instrument again records nothing new.
    auto ancora = leggi(eventi, stato);
    ASSERT_TRUE(ancora) << ancora.error();
    EXPECT_EQ(ancora->fotografia, lettura->fotografia);
    EXPECT_EQ(manifesti(), 1u);

    // A save on the instrument's panel is something new.
    sim.panel_save(5, "Panel");
    auto dopo = leggi(eventi, stato);
    ASSERT_TRUE(dopo) << dopo.error();
    EXPECT_NE(dopo->fotografia, lettura->fotografia);
    EXPECT_EQ(libreria().snapshots().front().id, dopo->fotografia);
    EXPECT_EQ(stato.cache()->at(5).name(), "Panel");
}

TEST_F(Leggi, WithoutTheInstrumentNothingChanges) {
    qualcosa_in_mano();
    sim.unplug();

    auto lettura = leggi(eventi, stato);

    ASSERT_FALSE(lettura);
    EXPECT_EQ(lettura.error(), "no Tessaril connected");
    in_mano_come_prima();
}

TEST_F(Leggi, AReadThatFailsPartWayChangesNothing) {
    qualcosa_in_mano();
    // After slot 248: slot 249 is read (81 exchanges), then the instrument leaves the bus.
    eventi.al_passo = [&](const Avanzamento& a) {
        if (a.fatte == 249) sim.unplug_at_exchange(81 + 1);
    };

    auto lettura = leggi(eventi, stato);

    ASSERT_FALSE(lettura);
    EXPECT_TRUE(lettura.error().starts_with("serial port: ")) << lettura.error();
    EXPECT_EQ(eventi.della_fase("read").back().fatte, 249u);
    in_mano_come_prima();
    EXPECT_FALSE(fs::exists(libreria().snapshots_dir()));
}

TEST_F(Leggi, AnInstrumentWithoutAUsbSerialIsReadButNotRecorded) {
    auto porte = nlohmann::json::parse(test::leggi_file(sim.ports_file()));
    for (auto& porta : porte)
        porta.erase("serie");
    std::ofstream(sim.ports_file()) << porte.dump();
    *stato.serie() = sim.serial();

    auto lettura = leggi(eventi, stato);

    ASSERT_TRUE(lettura) << lettura.error();
    EXPECT_EQ(lettura->fotografia, std::nullopt);
    EXPECT_EQ(*stato.cache(), memoria());
    EXPECT_EQ(*stato.serie(), "");
    EXPECT_FALSE(fs::exists(radice()));
}

TEST_F(Leggi, TheFirstInstrumentListedIsReadEvenWithALinkOpenToAnother) {
    test::Simulatore altro({.seed = 2, .ports_file = sim.ports_file()});
    auto trovati = device::find_all();
    ASSERT_TRUE(trovati);
    ASSERT_EQ(trovati->size(), 2u);
    auto aperto = device::Device::open(trovati->back());
    ASSERT_TRUE(aperto);
    *stato.device() = std::move(*aperto);
    const device::Found primo = trovati->front();
    test::Simulatore& atteso = primo.serie == sim.serial() ? sim : altro;

    auto lettura = leggi(eventi, stato);

    ASSERT_TRUE(lettura) << lettura.error();
    EXPECT_EQ((*stato.device())->found(), primo);
    EXPECT_EQ(*stato.serie(), atteso.serial());
    EXPECT_EQ(*stato.cache(), memoria_di(atteso));
    EXPECT_EQ(libreria().unit(), atteso.serial());
}

// A write holds the port from its safety copy to its end but for a moment between the two; a read that
// waited for the port then must not read nor record anything.
TEST_F(Leggi, AReadThatWaitedForThePortWhileAWriteBeganIsRefusedAndLeavesNoTrace) {
    come_letto();
    // The instrument now holds something no snapshot records: a read would record it.
    sim.panel_save(7, "Panel");
    const std::size_t prima = manifesti();
    const SlotMap letti = *stato.cache();
    stato.serie()->clear();
    sim.reset_counts();
    std::future<Result<Lettura, std::string>> letta;
    {
        auto porta = stato.device();
        letta = std::async(std::launch::async, [&] { return leggi(eventi, stato); });
        // Past its first look at the busy flag once it names the unit; then it waits for the port.
        ASSERT_TRUE(test::finche([&] { return *stato.serie() == sim.serial(); }));
        auto target = stato.target();
        *stato.occupato() = true;
    }
    const auto esito = letta.get();
    *stato.occupato() = false;

    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.error(), stato::IN_SCRITTURA);
    EXPECT_EQ(manifesti(), prima);
    EXPECT_EQ(sim.counts().total, 0u);
    EXPECT_EQ(*stato.cache(), letti);
    EXPECT_EQ(*stato.target(), letti);
}

// Puts in the port, as the instrument's, a reply to a request nobody is waiting for: the rest of a program
// the instrument was still sending when the one who asked for it went away.
void lascia_una_risposta(test::Simulatore& sim) {
    std::vector<std::uint8_t> resto(16, 0);
    resto[0] = 98;
    resto[1] = 180;
    const auto risposta = proto::payload(proto::Reply{proto::reply::ProgramData{resto}});
    ASSERT_TRUE(risposta);
    sim.panel_event(*risposta);
    // Answered once the simulator has sent what the command before it put on the line.
    sim.command("ping");
}

// A link already open has drained once, at its first exchange; a read drains it again before its first
// request.
TEST_F(Leggi, AReplyLeftInThePortOfALinkAlreadyOpenIsNotTakenForTheAnswer) {
    ASSERT_TRUE(apri_se_serve(stato));
    ASSERT_TRUE((*stato.device())->read_program(0, program::FORMAT_SIZE));
    lascia_una_risposta(sim);

    auto lettura = leggi(eventi, stato);

    ASSERT_TRUE(lettura) << lettura.error();
    EXPECT_EQ(*stato.cache(), memoria());
}

struct CasoApertura {
    const char* nome;
    std::function<Result<void, std::string>(eventi::Eventi&, Stato&, const snapshot::Libreria&)> apri;
};

void PrintTo(const CasoApertura& caso, std::ostream* os) {
    *os << caso.nome;
}

class AllApertura : public test::ConStrumento, public ::testing::WithParamInterface<CasoApertura> {};

// A run that died in the middle of an exchange leaves the instrument's reply in the port; whatever opens
// the link next throws it away before its first request.
TEST_P(AllApertura, AReplyLeftInThePortIsNotTakenForTheAnswer) {
    come_letto();
    ASSERT_FALSE(*stato.device());
    lascia_una_risposta(sim);

    auto fatto = GetParam().apri(eventi, stato, libreria());

    ASSERT_TRUE(fatto) << fatto.error();
    EXPECT_EQ(*stato.cache(), memoria());
}

INSTANTIATE_TEST_SUITE_P(
    Casi, AllApertura,
    ::testing::Values(CasoApertura{"Read",
                                   [](eventi::Eventi& e, Stato& s,
                                      const snapshot::Libreria&) -> Result<void, std::string> {
                                       auto l = leggi(e, s);
                                       if (!l) return fail(l.error());
                                       return {};
                                   }},
                      CasoApertura{"SafetyCopy",
                                   [](eventi::Eventi& e, Stato& s,
                                      const snapshot::Libreria& lib) -> Result<void, std::string> {
                                       auto c = fotografia_di(e, s, lib, std::nullopt, std::nullopt);
                                       if (!c) return fail(c.error());
                                       return {};
                                   }}),
    [](const auto& info) { return std::string(info.param.nome); });

class CaricaCache : public test::ConStrumento {};

// No write of this program names a slot past the last: a journal that does is not followed there.
TEST_F(CaricaCache, AJournalSlotPastTheLastIsPassedOver) {
    come_letto();
    const snapshot::Snapshot ultima = libreria().snapshots().front();
    const std::string id = ultima.voci.at(0).id.hex();
    test::pianta_file(giornale::cartella(libreria().base()) / "a.txt",
                      "tessaril-journal 1\nstarted " + std::to_string(ultima.taken) + "\nbackup " +
                          ultima.id + "\nplanned 1\nsent 500 " + id + "\nok 500 3\nfinished 1\n");
    Stato nuovo;
    *nuovo.serie() = sim.serial();

    auto restituita = carica_cache(nuovo);

    ASSERT_TRUE(restituita && *restituita);
    EXPECT_EQ((*restituita)->righe.size(), slot::COUNT);
    EXPECT_EQ(*nuovo.cache(), memoria());
}

TEST_F(CaricaCache, RestoresTheNewestSnapshotWithoutTheInstrument) {
    come_letto();
    const snapshot::Snapshot ultima = libreria().snapshots().front();
    const SlotMap strumento = memoria();
    sim.unplug();
    Stato nuovo;
    *nuovo.serie() = sim.serial();

    auto restituita = carica_cache(nuovo);

    ASSERT_TRUE(restituita && *restituita);
    const auto& lettura = *restituita;
    EXPECT_EQ(lettura->letto, ultima.taken);
    EXPECT_EQ(lettura->fotografia, ultima.id);
    EXPECT_EQ(*nuovo.cache(), strumento);
    EXPECT_EQ(*nuovo.target(), strumento);
    EXPECT_EQ(lettura->righe, modello::righe(strumento, strumento));
    const std::string json = nlohmann::ordered_json(*lettura).dump();
    EXPECT_TRUE(json.starts_with(R"({"righe":[{)")) << json.substr(0, 20);
    EXPECT_TRUE(json.ends_with(R"(}],"letto":)" + std::to_string(ultima.taken) + R"(,"fotografia":")" +
                               ultima.id + R"("})"));
}

TEST_F(CaricaCache, NothingToRestoreAnswersNoneAndChangesNothing) {
    come_letto();
    const auto ultima = libreria().snapshots().front();
    const std::string unita = *stato.serie();
    stato.serie()->clear();
    test::carica(stato, test::strumento_pieno(7));
    ASSERT_TRUE(rinomina(stato, 3, "Pending"));
    const SlotMap cache = *stato.cache();
    const SlotMap target = *stato.target();
    const auto nessuna_novita = [&](const char* perche) {
        const auto restituita = carica_cache(stato);
        ASSERT_TRUE(restituita) << perche;
        EXPECT_FALSE(*restituita) << perche;
        EXPECT_EQ(*stato.cache(), cache) << perche;
        EXPECT_EQ(*stato.target(), target) << perche;
        EXPECT_TRUE(stato.modifiche()->prossimo_annulla()) << perche;
    };

    nessuna_novita("no unit known");
    *stato.serie() = "UNITWITHNOTHING";
    nessuna_novita("no snapshot");
    *stato.serie() = unita;
    fs::remove(libreria().objects().percorso(ultima.voci.at(250).id));
    nessuna_novita("a program missing");
}

} // namespace
} // namespace tessaril::strumento
