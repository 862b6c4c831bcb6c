// The calibration reading against the simulated instrument: the table read whole and in order, kept once per
// distinct content under its fingerprint, nothing kept when the reading stops, and readings given back only
// by a well-formed fingerprint.

#include "tessaril-app/funzioni/firmware/calibrazione.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tessaril-core/le.h"
#include "tessaril-library/oggetti.h"
#include "tests/support/file_di_testo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessaril::firmware {
namespace {

namespace fs = std::filesystem;

using Byte = std::vector<std::uint8_t>;

// A folder that does not exist counts as empty, so tests can ask for "no files" before anything
// has created it. The order is whatever the directory iterator gives.
std::vector<fs::path> file_in(const fs::path& cartella) {
    std::vector<fs::path> file;
    if (fs::exists(cartella))
        for (const auto& voce : fs::directory_iterator(cartella))
            file.push_back(voce.path());
    return file;
}

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold.
std::string maiuscole(std::string testo) {
    std::transform(testo.begin(), testo.end(), testo.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return testo;
}

class Calibrazione : public test::ConStrumento {
  protected:
    // The link open to the simulated instrument, and its unit the current one.
    void collegato() {
        // An ASSERT here returns only from this helper, not from the test that called it; it also
        // forces the helper to return void.
        auto aperto = strumento::apri_se_serve(stato);
        ASSERT_TRUE(aperto) << aperto.error();
    }

    fs::path curve() { return cartella_curve(libreria()); }
};

TEST_F(Calibrazione, TheReadingIsTheInstrumentsTableKeptOncePerContent) {
    collegato();
    const Byte tabella = sim.calibration();
    // Pins the simulator's table to the size the reader expects, so a later mismatch cannot come
    // from a short table.
    ASSERT_EQ(tabella.size(), BYTE_LETTURA);
    // Cleared after the link is open, so the counts below cover only what leggi_curve asks for.
    sim.reset_counts();

    auto impronta = leggi_curve(stato);

    ASSERT_TRUE(impronta) << impronta.error();
    EXPECT_EQ(*impronta, oggetti::impronta(tabella).hex());
    EXPECT_EQ(sim.counts().calibration, 1920u) << "one request per record";
    // The total equals the calibration count, which shows that no other kind of request was mixed
    // in.
    EXPECT_EQ(sim.counts().total, 1920u);
    // Comparing the whole list checks the file's name and also that nothing else, such as a
    // temporary file, is left beside it.
    ASSERT_EQ(file_in(curve()), std::vector<fs::path>{curve() / (*impronta + ".calib")});
    EXPECT_EQ(test::leggi_file(curve() / (*impronta + ".calib")),
              std::string(tabella.begin(), tabella.end()));

    auto ancora = leggi_curve(stato);
    ASSERT_TRUE(ancora) << ancora.error();
    EXPECT_EQ(*ancora, *impronta) << "the same table, the same fingerprint";
    EXPECT_EQ(file_in(curve()).size(), 1u) << "and the same single file";

    // The optional is compared directly with the bytes; an empty one is unequal, so a missing
    // reading fails here too.
    EXPECT_EQ(curve_salvate(stato, *impronta), tabella);
    EXPECT_EQ(curve_salvate(stato, maiuscole(*impronta)), tabella)
        << "fingerprints are looked up in lower case";
    // The link stays with the state for what comes next.
    EXPECT_TRUE(stato.device()->has_value());
}

// Each coefficient says where it belongs, so the order of the records and of the coefficients in each is
// checked against the table itself; one is a NaN with a payload, which must arrive with its bits unchanged.
TEST_F(Calibrazione, RecordsFollowVoicePartIndexAndKeepTheirBits) {
    // Gives each coefficient a value of its own: voice 3, part 2, index 17, coefficient 4 is 3000
    // + 200 + 17 + 4/8 = 3217.5. Eighths are exact in a float, so nothing is rounded, and the bits
    // are returned to be compared as integers.
    const auto valore = [](unsigned v, unsigned p, unsigned i, unsigned k) {
        return std::bit_cast<std::uint32_t>(static_cast<float>(v * 1000 + p * 100 + i) +
                                            static_cast<float>(k) / 8);
    };
    // Kept as an integer: passing this pattern through a float could change its bits on some
    // platforms, since its quiet bit is clear.
    constexpr std::uint32_t NAN_CON_CARICO = 0x7FA12345;
    Byte tabella(BYTE_LETTURA);
    // Runs on by 4 bytes in the innermost loop, so the nesting of the loops is the layout: voice
    // outermost, coefficient fastest.
    std::size_t at = 0;
    for (unsigned v = 0; v < VOCI; ++v)
        for (unsigned p = 0; p < PARTI; ++p)
            for (unsigned i = 0; i < INDICI; ++i)
                for (unsigned k = 0; k < COEFFICIENTI; ++k, at += 4)
                    le::write(std::span(tabella), at, valore(v, p, i, k));
    // Coefficient 4 starts 16 bytes into its record; this replaces the 3217.5 written there by the
    // loop.
    le::write(std::span(tabella), posizione_record(3, 2, 17) + 4 * 4, NAN_CON_CARICO);
    test::pianta_file(sim.state_dir() / "calibrazione.bin", std::string(tabella.begin(), tabella.end()));
    // The table is planted before the restart and the link opened after it, so the reading meets
    // the new table.
    sim.restart();
    collegato();

    auto impronta = leggi_curve(stato);

    ASSERT_TRUE(impronta) << impronta.error();
    const auto letta = curve_salvate(stato, *impronta);
    ASSERT_TRUE(letta);
    ASSERT_EQ(letta->size(), BYTE_LETTURA);
    for (unsigned v = 0; v < VOCI; ++v)
        for (unsigned p = 0; p < PARTI; ++p)
            for (unsigned i = 0; i < INDICI; ++i)
                for (unsigned k = 0; k < COEFFICIENTI; ++k) {
                    // The position is computed afresh from the three numbers, not counted along,
                    // so posizione_record is checked against the running offset used to write the
                    // table.
                    const std::size_t dove =
                        posizione_record(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(p),
                                         static_cast<std::uint8_t>(i)) +
                        4 * k;
                    const std::uint32_t atteso =
                        v == 3 && p == 2 && i == 17 && k == 4 ? NAN_CON_CARICO : valore(v, p, i, k);
                    // Compared as integers because a NaN is unequal even to itself. ASSERT stops
                    // at the first wrong coefficient instead of reporting thousands.
                    ASSERT_EQ(le::read<std::uint32_t>(*letta, dove), atteso)
                        << "voice " << v << " part " << p << " index " << i << " coefficient " << k;
                }
    EXPECT_EQ(*impronta, oggetti::impronta(tabella).hex());
}

TEST_F(Calibrazione, AReadingThatStopsAnswersTheLinksTextAndKeepsNothing) {
    struct Caso {
        std::string come;
        std::function<void(test::Simulatore&)> guasto;
        // A predicate rather than a fixed text, because only the start of the serial port's
        // message is pinned.
        std::function<bool(const std::string&)> testo_giusto;
    };
    const auto lascia_il_bus = [](const std::string& t) { return t.starts_with("serial port: "); };
    // One exchange is one record, so 1, 960 and 1920 cut the reading at its start, middle and end;
    // in the last case 1919 records have already arrived and still nothing may be kept.
    const std::vector<Caso> casi = {
        {"leaves the bus at the first record", [](test::Simulatore& s) { s.unplug_at_exchange(1); },
         lascia_il_bus},
        {"leaves the bus half-way", [](test::Simulatore& s) { s.unplug_at_exchange(960); }, lascia_il_bus},
        {"leaves the bus at the very last record", [](test::Simulatore& s) { s.unplug_at_exchange(1920); },
         lascia_il_bus},
        {"stops answering", [](test::Simulatore& s) { s.silence(); },
         [](const std::string& t) {
             return t == "the instrument did not answer read_calibration within 1.5s";
         }},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.come);
        // The link survives a failed reading, as checked at the end of each round, so it is
        // dropped here before the simulator is restored and a new one opened.
        stato.device()->reset();
        sim.normal_mode();
        sim.speak();
        collegato();
        // Armed only once the link is open, so that the fault strikes the reading and not the
        // opening.
        caso.guasto(sim);

        auto impronta = leggi_curve(stato);

        ASSERT_FALSE(impronta);
        EXPECT_TRUE(caso.testo_giusto(impronta.error())) << impronta.error();
        EXPECT_TRUE(file_in(curve()).empty()) << "no file, not even a partial one";
        EXPECT_TRUE(stato.device()->has_value()) << "the link stays in the state";
    }
}

TEST_F(Calibrazione, WithoutAnOpenLinkNothingIsAsked) {
    *stato.serie() = sim.serial();
    // The unit is known here, which leaves the missing link as the only reason to fail.
    auto impronta = leggi_curve(stato);
    ASSERT_FALSE(impronta);
    EXPECT_EQ(impronta.error(), "no instrument open");
    EXPECT_EQ(sim.counts().total, 0u);
}

// The fingerprint is answered all the same; the reading is only not kept where it would not belong.
TEST_F(Calibrazione, AReadingIsKeptOnlyUnderItsOwnKnownUnit) {
    const Byte tabella = sim.calibration();
    const std::string attesa = oggetti::impronta(tabella).hex();
    // Opened with false, the link leaves the state's unit empty, as the next line confirms.
    ASSERT_TRUE(strumento::apri_se_serve(stato, false));
    ASSERT_TRUE(stato.serie()->empty());

    auto senza_unita = leggi_curve(stato);
    ASSERT_TRUE(senza_unita) << senza_unita.error();
    EXPECT_EQ(*senza_unita, attesa);
    // Even the root folder is absent: the reading must not create directories on its way to
    // finding there is no unit.
    EXPECT_FALSE(fs::exists(radice())) << "nothing written while the unit is unknown";
    EXPECT_FALSE(curve_salvate(stato, attesa));

    *stato.serie() = "AAAAAAAAAAAAAAAAAAAAAAAA";
    // The link still reaches the simulator while the state names another unit, so the fingerprint
    // is that of the simulator's table.
    auto altra_unita = leggi_curve(stato);
    ASSERT_TRUE(altra_unita) << altra_unita.error();
    EXPECT_EQ(*altra_unita, attesa);
    EXPECT_FALSE(fs::exists(radice() / "AAAAAAAAAAAAAAAAAAAAAAAA" / "curve"))
        << "another instrument's table is not filed under this unit";
    EXPECT_FALSE(curve_salvate(stato, attesa));
}

TEST_F(Calibrazione, OnlyAWellFormedFingerprintFindsAReading) {
    *stato.serie() = sim.serial();
    // 64 hex digits, so well formed, though no hash of the ten bytes planted under it: the lookup
    // goes by name and does not check the content.
    const std::string impronta(64, 'a');
    // Written by hand, of another length: given back as it is.
    test::pianta_file(curve() / (impronta + ".calib"), "0123456789");
    // Files a malformed text could reach if it were made into a path.
    test::pianta_file(curve() / "x.calib", "x");
    // One level above the readings, where "../segreto" would lead if the text were joined to the
    // folder.
    test::pianta_file(libreria().base() / "segreto.calib", "segreto");

    EXPECT_EQ(curve_salvate(stato, impronta), Byte({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
    EXPECT_EQ(curve_salvate(stato, std::string(64, 'A')), curve_salvate(stato, impronta));

    // Several of these are exactly 64 characters long, so that length alone cannot refuse them:
    // "../curve/" is 9 characters and 55 more make 64. The others are too short or too long, among
    // them the valid name with its extension.
    const std::vector<std::string> malformate = {
        "",
        "x",
        "../segreto",
        std::string(63, 'a'),
        std::string(65, 'a'),
        std::string(62, 'a') + "/a",
        "../curve/" + std::string(55, 'a'),
        std::string(63, 'a') + "g",
        std::string(63, 'a') + std::string(1, '\0'),
        std::string(64, 'a') + ".calib",
    };
    for (const auto& testo : malformate)
        EXPECT_FALSE(curve_salvate(stato, testo)) << testo;

    // With the unit unknown there is no library to look in.
    stato.serie()->clear();
    // The same fingerprint was found above, so only the cleared unit can make it fail now.
    EXPECT_FALSE(curve_salvate(stato, impronta));
}

} // namespace
} // namespace tessaril::firmware
