/*
 * Checks how the instrument is found and its link opened, then the limits, the tag vocabulary and
 * the About sheet. The ports come either from a JSON file named by an environment variable, for
 * listings made by hand, or from a simulator that can be unplugged, replugged and put in update
 * mode. The link tests act on a fresh Stato and then look at the two things cerca and
 * apri_se_serve share through it: the current serial and the held link. Several JSON checks
 * compare the whole text, so key order and value types count too.
 */
#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/copie.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/funzioni/strumento/informazioni.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/funzioni/strumento/unita.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/stato/applicazione.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/app_finta.h"
#include "tessaril-app/tests/casa_finta.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tessaril-core/tags.h"
#include "tessaril-device/device.h"
#include "tests/support/simulatore.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaril::informazioni {
namespace {

using stato::Stato;
using strumento::apri_se_serve;
using strumento::cerca;
using strumento::leggi;
using strumento::Strumento;

namespace fs = std::filesystem;

// A ports file written by the test, for cases the simulator does not make (no serial, odd ports).
class PorteFinte {
  public:
    // Only names the file; until scrivi runs it does not exist, which is the "no ports file" case.
    PorteFinte() { ambiente_.imposta("TESSARIL_PORTE_FINTE", file().string()); }
    fs::path file() const { return dir_ / "porte.json"; }
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // listing reads it. A second call replaces the first text.
    void scrivi(const std::string& testo) const { std::ofstream(file(), std::ios::binary) << testo; }

  private:
    // Declared first because the constructor needs its path, and destroyed last, after the
    // environment that refers to it.
    test::TempDir dir_;
    test::Ambiente ambiente_;
};

// Its last six characters make the expected name "Unit 234567".
const std::string SERIE = "0123456789ABCDEF00234567";

// `serie` goes in as raw JSON, so callers bring their own quotes and can pass null. The default
// vid and pid are the pair these tests expect to be listed as a Tessaril.
std::string porta(const std::string& percorso, const std::string& serie = "\"" + SERIE + "\"",
                  int vid = 51966, int pid = 16393) {
    return R"({"porta": ")" + percorso + R"(", "vid": )" + std::to_string(vid) + R"(, "pid": )" +
           std::to_string(pid) + R"(, "serie": )" + serie + R"(, "prodotto": "Tessaril"})";
}

// ---- cerca

struct CasoCerca {
    std::string descrizione;
    std::optional<std::string> porte; // none: no ports file at all
    // None when the listing succeeds but holds no instrument.
    std::optional<Strumento> atteso;
};

// Names count characters, not bytes: "xé123à4" has seven, and its last six give "Unit é123à4",
// where the last six bytes would give "123à4". Paths compare as text, so /dev/pts/10 comes before
// /dev/pts/9 although the file lists it second.
TEST(Cerca, AnswersTheFirstInstrumentListedAndItsName) {
    const std::vector<CasoCerca> casi = {
        {"no ports file", std::nullopt, std::nullopt},
        {"no ports", "[]", std::nullopt},
        {"one instrument", "[" + porta("/dev/pts/5") + "]",
         Strumento{"/dev/pts/5", SERIE, "Unit 234567", std::nullopt, false}},
        {"no serial", "[" + porta("/dev/pts/5", "null") + "]",
         Strumento{"/dev/pts/5", "", "Tessaril", std::nullopt, false}},
        {"serial missing", R"([{"porta": "/dev/pts/5", "vid": 51966, "pid": 16393, "prodotto": "Tessaril"}])",
         Strumento{"/dev/pts/5", "", "Tessaril", std::nullopt, false}},
        {"five-character serial", "[" + porta("/dev/pts/5", "\"12345\"") + "]",
         Strumento{"/dev/pts/5", "12345", "Tessaril", std::nullopt, false}},
        {"six characters, some not ASCII", "[" + porta("/dev/pts/5", "\"x\u00e9123\u00e04\"") + "]",
         Strumento{"/dev/pts/5", "x\u00e9123\u00e04", "Unit \u00e9123\u00e04", std::nullopt, false}},
        {"two instruments: the lowest path",
         "[" + porta("/dev/pts/9", "\"AAAAAA999999\"") + ", " + porta("/dev/pts/10", "\"BBBBBB101010\"") +
             "]",
         Strumento{"/dev/pts/10", "BBBBBB101010", "Unit 101010", std::nullopt, false}},
        {"another device", "[" + porta("/dev/ttyACM0", "\"X\"", 0x1234, 0x5678) + "]", std::nullopt},
        {"only in update mode", "[" + porta("/dev/ttyACM0", "\"ABCDEF012345\"", 0x0483, 0x5740) + "]",
         std::nullopt},
    };
    for (const CasoCerca& caso : casi) {
        SCOPED_TRACE(caso.descrizione);
        PorteFinte porte;
        if (caso.porte) porte.scrivi(*caso.porte);
        // A new Stato for each case: cerca sets the serial only while it is empty, so a shared one
        // would keep the first serial found.
        Stato stato;
        auto trovato = cerca(stato);
        // The outer result says whether the ports could be listed, the optional inside it whether
        // an instrument was there.
        ASSERT_TRUE(trovato) << trovato.error();
        EXPECT_EQ(*trovato, caso.atteso);
        EXPECT_EQ(*stato.serie(), caso.atteso ? caso.atteso->serie : "") << "the first serial seen is kept";
        EXPECT_FALSE(*stato.device()) << "cerca opens nothing";
    }
}

TEST(Cerca, AnUnreadablePortListIsItsErrorTextAndChangesNothing) {
    PorteFinte porte;
    // JSON cut off in the middle, so the listing itself fails instead of coming out empty.
    porte.scrivi("[{\"porta\": ");
    Stato stato;
    auto trovato = cerca(stato);
    ASSERT_FALSE(trovato);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // parser's own wording free.
    EXPECT_EQ(trovato.error().rfind("serial port: ", 0), 0u) << trovato.error();
    EXPECT_EQ(*stato.serie(), "");
}

TEST(Cerca, NeverReplacesAKnownSerial) {
    PorteFinte porte;
    porte.scrivi("[" + porta("/dev/pts/5") + "]");
    Stato stato;
    unita::ricorda_unita(stato, "FFFFFFFFFFFFFFFFFFFFFFFF");
    auto trovato = cerca(stato);
    ASSERT_TRUE(trovato && *trovato);
    // The answer describes the instrument plugged in, while the current serial stays the one
    // remembered before.
    EXPECT_EQ((*trovato)->serie, SERIE);
    EXPECT_EQ(*stato.serie(), "FFFFFFFFFFFFFFFFFFFFFFFF");
}

struct CasoVersione {
    std::string descrizione;
    std::string serie_chiesta;
    // Two levels: the outer none means the version was never asked, the inner none that the
    // instrument was asked and gave none.
    std::optional<std::optional<std::string>> versione;
    bool chiesta;
    std::optional<std::string> atteso;
};

// Two conditions must hold for a version to count: the serial it was asked of matches the one
// found, and the outer optional is filled. The second case has the right serial but nothing asked,
// the last one a version but the wrong serial.
TEST(Cerca, ReportsTheCachedFirmwareVersionOnlyForTheUnitItWasAskedOf) {
    const std::vector<CasoVersione> casi = {
        {"never asked", "", std::nullopt, false, std::nullopt},
        {"never asked, this serial", SERIE, std::nullopt, false, std::nullopt},
        {"asked of this unit", SERIE, std::optional<std::string>("1.2.3"), true, "1.2.3"},
        {"asked, the instrument gave none", SERIE, std::optional<std::string>(), true, std::nullopt},
        {"asked, an empty version", SERIE, std::optional<std::string>(""), true, ""},
        {"asked of another unit", "AAAAAAAAAAAAAAAAAAAAAAAA", std::optional<std::string>("1.2.3"), false,
         std::nullopt},
    };
    PorteFinte porte;
    porte.scrivi("[" + porta("/dev/pts/5") + "]");
    for (const CasoVersione& caso : casi) {
        SCOPED_TRACE(caso.descrizione);
        // The listing is the same for the whole table; only the cached version and its serial
        // change.
        Stato stato;
        *stato.serie_versione_fw() = caso.serie_chiesta;
        *stato.versione_fw() = caso.versione;
        auto trovato = cerca(stato);
        ASSERT_TRUE(trovato && *trovato);
        EXPECT_EQ((*trovato)->versione_chiesta, caso.chiesta);
        EXPECT_EQ((*trovato)->versione_firmware, caso.atteso);
    }
}

TEST(Cerca, StrumentoKeepsItsKeysInOrder) {
    const nlohmann::ordered_json json = Strumento{"/dev/ttyACM0", "ABC", "Tessaril", "1.2.0", true};
    EXPECT_EQ(json.dump(), R"({"porta":"/dev/ttyACM0","serie":"ABC","nome":"Tessaril",)"
                           R"("versione_firmware":"1.2.0","versione_chiesta":true})");
    // An unknown version is written as null, so the key is present in both forms.
    const nlohmann::ordered_json senza = Strumento{"/dev/ttyACM0", "", "Tessaril", std::nullopt, false};
    EXPECT_EQ(senza.dump(), R"({"porta":"/dev/ttyACM0","serie":"","nome":"Tessaril",)"
                            R"("versione_firmware":null,"versione_chiesta":false})");
}

TEST(Cerca, FollowsTheSimulatedInstrumentThroughUpdateModeAndUnplugging) {
    test::Simulatore sim;
    Stato stato;
    // Built from the simulator's serial by the same rule as nome_di, since the serial is not fixed
    // here.
    const std::string nome = "Unit " + sim.serial().substr(sim.serial().size() - 6);

    auto trovato = cerca(stato);
    ASSERT_TRUE(trovato && *trovato) << (trovato ? "null" : trovato.error());
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(**trovato, (Strumento{sim.port(), sim.serial(), nome, std::nullopt, false}));
    EXPECT_EQ(*stato.serie(), sim.serial());

    sim.update_mode();
    trovato = cerca(stato);
    // Update mode is a successful listing with no instrument in it, not an error.
    ASSERT_TRUE(trovato);
    EXPECT_EQ(*trovato, std::nullopt) << "an instrument in update mode is not found by cerca";

    sim.normal_mode();
    sim.unplug();
    trovato = cerca(stato);
    ASSERT_TRUE(trovato);
    EXPECT_EQ(*trovato, std::nullopt);
    EXPECT_EQ(*stato.serie(), sim.serial()) << "unplugging forgets nothing";

    sim.replug();
    trovato = cerca(stato);
    ASSERT_TRUE(trovato && *trovato);
    // The path is asked of the simulator again instead of being remembered from before the
    // unplugging.
    EXPECT_EQ((*trovato)->porta, sim.port());
}

TEST(Cerca, LetsGoOfAnIdleLinkWhosePortHungUpAndNeverWaitsForABusyOne) {
    // The instrument returns under the same path, so only the state of the old link can show that
    // it hung up.
    test::Simulatore sim({.stable_port = true});
    Stato stato;
    ASSERT_TRUE(apri_se_serve(stato));
    sim.unplug();
    sim.replug();

    // An instrument operation holds the link: cerca answers without waiting for it and leaves it be.
    std::promise<void> presa;
    // Two signals fix the order: `presa` says the link is held, `lasciala` keeps it held until
    // cerca has answered.
    std::promise<void> lasciala;
    std::thread operazione([&] {
        // The lock lives until the lambda returns, which is after the wait below.
        auto link = stato.device();
        presa.set_value();
        lasciala.get_future().wait();
    });
    // Without this wait cerca could run before the thread holds the link, and would let it go.
    presa.get_future().wait();
    auto trovato = cerca(stato);
    // Released and joined before the assertions: a failed ASSERT returns at once, and destroying a
    // thread still joinable ends the process.
    lasciala.set_value();
    operazione.join();
    ASSERT_TRUE(trovato && *trovato);
    EXPECT_EQ((*trovato)->porta, sim.port());
    // Still stored although its port hung up, because cerca could not take the lock.
    EXPECT_TRUE(*stato.device());

    // Now the link is idle, so the same call finds it dead and resets it.
    ASSERT_TRUE(cerca(stato));
    EXPECT_FALSE(*stato.device()) << "the link of the instrument that went away is let go";
}

// ---- apri_se_serve

TEST(ApriSeServe, WithoutAnInstrumentSaysSoAndOpensNothing) {
    // No ports file is written yet, so the listing succeeds and is empty.
    PorteFinte porte;
    Stato stato;
    unita::ricorda_unita(stato, "AAAAAAAAAAAAAAAAAAAAAAAA");
    auto aperto = apri_se_serve(stato);
    ASSERT_FALSE(aperto);
    EXPECT_EQ(aperto.error(), "no Tessaril connected");
    EXPECT_FALSE(*stato.device());
    // The serial is replaced only once an instrument is found, so this failure leaves it alone.
    EXPECT_EQ(*stato.serie(), "AAAAAAAAAAAAAAAAAAAAAAAA");

    porte.scrivi("not json");
    aperto = apri_se_serve(stato);
    ASSERT_FALSE(aperto);
    EXPECT_EQ(aperto.error().rfind("serial port: ", 0), 0u) << aperto.error();
}

TEST(ApriSeServe, OpensTheInstrumentAndMakesItsSerialTheCurrentOne) {
    test::Simulatore sim;
    Stato stato;
    unita::ricorda_unita(stato, "AAAAAAAAAAAAAAAAAAAAAAAA");
    ASSERT_TRUE(apri_se_serve(stato));
    EXPECT_EQ(*stato.serie(), sim.serial());
    auto link = stato.device();
    ASSERT_TRUE(*link);
    EXPECT_EQ((*link)->found().porta, sim.port());
    // A real read shows that the stored link works, not merely that it is there.
    auto letto = (*link)->read_program(7, program::FORMAT_SIZE);
    ASSERT_TRUE(letto) << device::to_string(letto.error());
    EXPECT_EQ(letto->bytes().size(), program::FORMAT_SIZE);
}

TEST(ApriSeServe, WithoutRememberingLeavesTheCurrentSerialAlone) {
    test::Simulatore sim;
    Stato stato;
    unita::ricorda_unita(stato, "AAAAAAAAAAAAAAAAAAAAAAAA");
    // This is how collega opens too, so that a copy or a write stays with the unit its library
    // belongs to.
    ASSERT_TRUE(apri_se_serve(stato, false));
    EXPECT_TRUE(*stato.device());
    EXPECT_EQ(*stato.serie(), "AAAAAAAAAAAAAAAAAAAAAAAA");
}

TEST(ApriSeServe, AnOpenLinkIsKeptWithoutListingPorts) {
    test::Simulatore sim;
    Stato stato;
    ASSERT_TRUE(apri_se_serve(stato));
    // A listing now would fail: the open link is used without one.
    test::TempDir dir;
    // Truncated JSON makes a listing fail, so success below means that none was made.
    std::ofstream(dir / "rotto.json") << "[";
    test::Ambiente ambiente;
    ambiente.imposta("TESSARIL_PORTE_FINTE", (dir / "rotto.json").string());
    // A serial set after the opening would be overwritten if the second call went past its check
    // for a live link.
    unita::ricorda_unita(stato, "AAAAAAAAAAAAAAAAAAAAAAAA");
    ASSERT_TRUE(apri_se_serve(stato));
    EXPECT_EQ(*stato.serie(), "AAAAAAAAAAAAAAAAAAAAAAAA");
    auto link = stato.device();
    ASSERT_TRUE(*link);
    EXPECT_TRUE((*link)->read_program(0, program::FORMAT_SIZE));
}

TEST(ApriSeServe, ALinkThatHungUpIsOpenedAgainOnTheInstrumentFoundNow) {
    test::Simulatore sim;
    Stato stato;
    ASSERT_TRUE(apri_se_serve(stato));
    sim.unplug();
    {
        // The block gives the link back before apri_se_serve asks for the same lock.
        auto link = stato.device();
        ASSERT_FALSE((*link)->read_program(0, program::FORMAT_SIZE)) << "the instrument left the bus";
    }

    auto aperto = apri_se_serve(stato);
    ASSERT_FALSE(aperto);
    EXPECT_EQ(aperto.error(), "no Tessaril connected");
    // apri_nel resets a dead link before it lists the ports, so the link goes even when nothing is
    // found to replace it.
    EXPECT_FALSE(*stato.device()) << "the dead link is dropped";

    sim.replug();
    ASSERT_TRUE(apri_se_serve(stato));
    auto link = stato.device();
    ASSERT_TRUE(*link);
    EXPECT_EQ((*link)->found().porta, sim.port());
    EXPECT_TRUE((*link)->read_program(0, program::FORMAT_SIZE));
}

// A USB port keeps its path when the instrument comes back: the link still held is the old one, hung up.
class ApriSeServeStessaPorta : public test::CasaFinta {
  protected:
    test::Simulatore sim{{.stable_port = true}};
    Stato stato;
    // Receives the progress events that the read and the write send.
    test::EventiRegistrati eventi;
};

TEST_F(ApriSeServeStessaPorta, AReplugUnderTheSamePathIsOpenedAfresh) {
    ASSERT_TRUE(apri_se_serve(stato));
    sim.unplug();
    sim.replug();
    ASSERT_TRUE(apri_se_serve(stato));
    auto link = stato.device();
    ASSERT_TRUE(*link);
    // The path is the same as before the replug, so the successful read below is what tells the
    // new link from the old.
    EXPECT_EQ((*link)->found().porta, sim.port());
    auto letto = (*link)->read_program(0, program::FORMAT_SIZE);
    EXPECT_TRUE(letto) << device::to_string(letto.error());
}

TEST_F(ApriSeServeStessaPorta, AWriteAfterAReadAndAReplugWorksAtTheFirstTry) {
    // Fills both maps with the simulator's programs, so the slot edited below is the only
    // difference between them.
    auto letto = leggi(eventi, stato);
    ASSERT_TRUE(letto) << letto.error();
    const std::string porta = sim.port();
    sim.unplug();
    sim.replug();
    // A precondition of the scenario: with another path this would no longer test the stale link.
    ASSERT_EQ(sim.port(), porta);

    {
        // The edit goes into the target map alone and the cache keeps the program as read. The
        // block ends the hold on the map before the write needs it.
        auto target = stato.target();
        program::Program rinominato = target->at(5);
        ASSERT_TRUE(rinominato.set_name("Replugged"));
        target->insert_or_assign(5, std::move(rinominato));
    }
    auto scritto = scrittura::sincronizza(eventi, stato, false);
    ASSERT_TRUE(scritto) << scritto.error();
    EXPECT_EQ(scritto->scritte, 1u);
    // Read from the simulator's memory, not from the Stato, so it proves that the write reached
    // the instrument.
    EXPECT_EQ(program::parse(sim.slot_bytes(5))->name(), "Replugged");
}

TEST(ApriSeServe, APortHeldElsewhereIsTheBusyTextAndTheSerialFoundStays) {
    test::Simulatore sim;
    Stato prima;
    // `prima` keeps the port open for the rest of the test.
    ASSERT_TRUE(apri_se_serve(prima));
    Stato seconda;
    unita::ricorda_unita(seconda, "AAAAAAAAAAAAAAAAAAAAAAAA");
    auto aperto = apri_se_serve(seconda);
    ASSERT_FALSE(aperto);
    // The expected text comes from the same to_string, so a change of wording does not break the
    // test.
    EXPECT_EQ(aperto.error(), device::to_string(device::DeviceError{device::Busy{sim.port()}}));
    EXPECT_FALSE(*seconda.device());
    // apri_nel stores the serial before it tries to open the port, so a failed opening still names
    // the unit found.
    EXPECT_EQ(*seconda.serie(), sim.serial());
}

TEST(ApriSeServe, CallersRacingForTheLinkStoreOneAtMost) {
    test::Simulatore sim;
    const std::string occupata = device::to_string(device::DeviceError{device::Busy{sim.port()}});
    for (int giro = 0; giro < 5; ++giro) {
        Stato stato;
        // Sized before the threads start: each one writes its own element, so no lock is needed
        // and nothing is reallocated.
        std::vector<std::optional<std::string>> esiti(8);
        std::vector<std::thread> fili;
        // `i` is captured by value because the loop goes on changing it while the threads run.
        for (std::size_t i = 0; i < esiti.size(); ++i)
            fili.emplace_back([&, i] {
                auto aperto = apri_se_serve(stato);
                esiti[i] = aperto ? std::nullopt : std::optional<std::string>(aperto.error());
            });
        for (auto& filo : fili)
            filo.join();
        // Success counts as the busy text here, so a caller may succeed or find the port busy, but
        // no other error passes.
        for (const auto& esito : esiti)
            EXPECT_EQ(esito.value_or(occupata), occupata);
        EXPECT_TRUE(*stato.device());
        EXPECT_TRUE(apri_se_serve(stato)) << "the link stored is the one open";
    }
}

// ---- limiti, tassonomia, etichetta

TEST(Limiti, AreTheFixedValuesInTheirOrder) {
    // Comparing the text also pins the types: the maxima are the string "499", the selection
    // ceiling the number 499.
    EXPECT_EQ(nlohmann::ordered_json(limiti()).dump(),
              R"({"versione":"1.0.0","posizioni":500,"massimo":"499","massimo_fisico":"499",)"
              R"("secondi_lettura":20.5,"tetto_selezione":499,"firmware_minimo":"1.2.0",)"
              R"("gestore_file":"file manager","menu_prende_i_tasti":false})");
}

TEST(Tassonomia, ListsTheThirtyTagsInBitOrderWithTheirLabelsAndKinds) {
    const std::vector<VoceTag> voci = tassonomia();
    ASSERT_EQ(voci.size(), 30u);
    for (std::size_t bit = 0; bit < voci.size(); ++bit) {
        EXPECT_EQ(voci[bit].bit, bit);
        EXPECT_EQ(voci[bit].id, tags::KNOWN_IDS[bit]);
        // etichetta answers an unknown id with the id itself, so equality here would reveal a tag
        // with no entry in the label table.
        EXPECT_NE(voci[bit].etichetta, voci[bit].id) << "every known tag has a label of its own";
        // Bits 0 to 15 are kinds of sound, 16 to 27 characters, and 28 and 29 kinds again.
        EXPECT_EQ(voci[bit].tipo, bit < 16 || bit >= 28 ? "type" : "attr") << voci[bit].id;
    }
    EXPECT_EQ(voci[0], (VoceTag{0, "type.pad", "Pad", "type"}));
    EXPECT_EQ(voci[2], (VoceTag{2, "type.ep", "E.Piano", "type"}));
    EXPECT_EQ(voci[21], (VoceTag{21, "attr.soundscape", "Texture", "attr"}));
    EXPECT_EQ(voci[23], (VoceTag{23, "attr.aggressive", "Harsh", "attr"}));
    EXPECT_EQ(voci[26], (VoceTag{26, "attr.atmospheric", "Ambient", "attr"}));
    EXPECT_EQ(voci[28], (VoceTag{28, "type.sequence", "Sequence", "type"}));
    EXPECT_EQ(voci[29], (VoceTag{29, "type.modular", "Modular", "type"}));
    EXPECT_EQ(nlohmann::ordered_json(voci[11]).dump(),
              R"({"bit":11,"id":"type.fx","etichetta":"SoundFX","tipo":"type"})");
}

TEST(Etichetta, AnUnknownIdIsItsOwnLabel) {
    EXPECT_EQ(etichetta("type.woodw"), "Wind");
    EXPECT_EQ(etichetta("attr.new"), "attr.new");
    // A label is not an id: the search compares ids only, so "Pad" comes back through the
    // fallback.
    EXPECT_EQ(etichetta("Pad"), "Pad");
    EXPECT_EQ(etichetta(""), "");
}

// ---- scheda_build

using test::AppFinta;

class SchedaBuild : public test::CasaFinta {
  protected:
    // Declared before the app, which is built from its path.
    test::TempDir risorse_;
    AppFinta app_{risorse_.path()};
};

TEST_F(SchedaBuild, WithoutAChosenFolderOrTheToolGivesTheFallbacks) {
    const Scheda scheda = scheda_build(app_);
    EXPECT_EQ(scheda.cartella, "not chosen yet");
    EXPECT_EQ(scheda.vorne, std::nullopt);
    // The third raw string uses the delimiter j because its text contains a parenthesis followed
    // by a quote, which would end a plain one at "(max 499)".
    EXPECT_EQ(nlohmann::ordered_json(scheda).dump(),
              R"({"nome":"Tessaril Librarian","copyright":"© 2025 Kelv. All rights reserved.",)"
              R"("versione":"1.0.0","canale":"https://kelv.audio/updates/tessaril/app/aggiornamenti.json",)"
              R"j("firmware_minimo":"1.2.0","posizioni":"000-499 (max 499)","libreria":")j" +
                  radice().string() + R"(","cartella":"not chosen yet","vorne":null})");
    EXPECT_FALSE(fs::exists(radice())) << "the About sheet creates nothing";
}

TEST_F(SchedaBuild, ShowsTheChosenFolderAndTheToolAsText) {
    const fs::path programmi = casa() / "programmi é";
    fs::create_directories(programmi);
    // The directory must exist first: an ofstream creates the file but not its parents.
    fs::create_directories(radice());
    std::ofstream(radice() / luoghi::FILE_IMPOSTAZIONI)
        << "tessaril-impostazioni 1\ncartella " << programmi.string() << "\n";
    fs::create_directories(risorse_ / "vorne");
    // A small file at this path under the resources is enough for the sheet to show the tool.
    std::ofstream(risorse_ / "vorne" / "tessaril") << "#!/bin/sh\n";

    const Scheda scheda = scheda_build(app_);
    EXPECT_EQ(scheda.cartella, programmi.string());
    // The expected path is made canonical, so a temporary directory reached through a symbolic
    // link still matches.
    EXPECT_EQ(scheda.vorne, fs::canonical(risorse_ / "vorne" / "tessaril").string());
}

TEST_F(SchedaBuild, PathsThatAreNotUtf8AreShownWithReplacements) {
    // The byte 0xFF never occurs in UTF-8, so this name cannot be shown as it is.
    const fs::path risorse = risorse_ / "r\xFF";
    fs::create_directories(risorse / "vorne");
    std::ofstream(risorse / "vorne" / "tessaril") << "#!/bin/sh\n";
    // The app is a temporary and ends with this statement; the sheet owns its strings and outlives
    // it.
    const Scheda scheda = scheda_build(AppFinta(risorse));
    // Only the parent is made canonical; the directory's own name is spelled with U+FFFD in place
    // of the bad byte.
    EXPECT_EQ(scheda.vorne, fs::canonical(risorse_.path()).string() + "/r\uFFFD/vorne/tessaril");
    // dump throws on invalid UTF-8 by default, so this would fail if a raw path reached the sheet.
    EXPECT_NO_THROW((void)nlohmann::ordered_json(scheda).dump());
}

} // namespace
} // namespace tessaril::informazioni
