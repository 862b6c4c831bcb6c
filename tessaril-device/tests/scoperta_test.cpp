// Discovery: which listed ports are instruments, in which order, and the short serial of update mode.

#include "tessaril-device/device.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tessaril::device {
namespace {

using elenco::PortaUsb;

// Leaving out serie gives "S1", while passing std::nullopt builds a port with no serial at all;
// the cases use both. The id pair is the one the NORMALE cases expect to be kept.
PortaUsb normale(std::string percorso, std::optional<std::string> serie = "S1",
                 std::optional<std::string> prodotto = "Tessaril") {
    return {std::move(percorso), 0xCAFE, 0x4009, std::move(serie), std::move(prodotto), "Kelv"};
}

// The default serial is already in the short, 12-digit form, unlike the 24-digit one an instrument
// has outside update mode.
PortaUsb bootloader(std::string percorso, std::optional<std::string> serie = "000000001234") {
    return {std::move(percorso), 0x0483, 0x5740, std::move(serie), "Tessaril Bootloader", "Kelv"};
}

struct CasoFiltro {
    // Becomes the test's name suffix through the lambda that ends the instantiation, so it must be
    // unique and hold only letters and digits, as GoogleTest requires.
    std::string nome;
    std::vector<PortaUsb> porte;
    UsbIds ids;
    // Order counts: the vectors are compared element by element.
    std::vector<Found> attese;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a dump
// of the struct's bytes.
void PrintTo(const CasoFiltro& c, std::ostream* os) {
    *os << c.nome;
}

class Filtro : public testing::TestWithParam<CasoFiltro> {};

TEST_P(Filtro, KeepsTheModesInstrumentsSortedByPathEachOnce) {
    EXPECT_EQ(filtra(GetParam().porte, GetParam().ids), GetParam().attese);
}

// Paths sort as bytes, not as numbers: /dev/ttyACM10 comes before /dev/ttyACM2 because '1' is less
// than '2'. The product must contain "Tessaril" in that exact case, so "Kelv Tessaril 2" stays and
// "tessaril" goes. Of a tty./cu. pair for one device only the cu. path is kept.
INSTANTIATE_TEST_SUITE_P(
    Casi, Filtro,
    testing::Values(
        CasoFiltro{"NothingAttached", {}, NORMALE, {}},
        CasoFiltro{"OneInstrument", {normale("/dev/ttyACM0")}, NORMALE, {{"/dev/ttyACM0", "S1"}}},
        CasoFiltro{"ListedTwiceTheCallOutDeviceStays",
                   {normale("/dev/tty.usbmodem1"), normale("/dev/cu.usbmodem1")},
                   NORMALE,
                   {{"/dev/cu.usbmodem1", "S1"}}},
        CasoFiltro{"ProductWithoutTheWordOrWithoutProduct",
                   {normale("/dev/ttyACM0", "S1", "Synth"), normale("/dev/ttyACM1", "S1", std::nullopt),
                    normale("/dev/ttyACM2", "S1", "tessaril"),
                    normale("/dev/ttyACM3", "S1", "Kelv Tessaril 2")},
                   NORMALE,
                   {{"/dev/ttyACM3", "S1"}}},
        CasoFiltro{"OtherIdsAreNotListed",
                   {{"/dev/ttyACM0", 0xCAFE, 0x4008, "S", "Tessaril", "Kelv"},
                    {"/dev/ttyACM1", 0xCAFF, 0x4009, "S", "Tessaril", "Kelv"}},
                   NORMALE,
                   {}},
        CasoFiltro{"UpdateModeOnlyInTheBootloaderList", {bootloader("/dev/ttyACM0")}, NORMALE, {}},
        CasoFiltro{"UpdateModeListedByTheBootloaderIds",
                   {normale("/dev/ttyACM0"), bootloader("/dev/ttyACM1")},
                   BOOTLOADER,
                   {{"/dev/ttyACM1", "000000001234"}}},
        CasoFiltro{
            "TwoInstrumentsByPathByteByByte",
            {normale("/dev/ttyACM10", "B"), normale("/dev/ttyACM2", "C"), normale("/dev/ttyACM1", "A")},
            NORMALE,
            {{"/dev/ttyACM1", "A"}, {"/dev/ttyACM10", "B"}, {"/dev/ttyACM2", "C"}}},
        CasoFiltro{"ARepeatedPathKeepsItsFirstEntry",
                   {normale("/dev/ttyACM0", "first"), normale("/dev/ttyACM0", "second")},
                   NORMALE,
                   {{"/dev/ttyACM0", "first"}}},
        CasoFiltro{"NoSerialStaysAbsent",
                   {normale("/dev/ttyACM0", std::nullopt)},
                   NORMALE,
                   {{"/dev/ttyACM0", std::nullopt}}}),
    [](const auto& info) { return info.param.nome; });

TEST(SerieCorta, WorksOutTheUpdateModeSerial) {
    // The 24 digits are three little-endian 32-bit words. The result is the first plus the third
    // as 8 digits, then the upper half of the second as 4. For 3A004200 15513330 39383435:
    // 0042003A + 35343839 = 35763873, and 30335115 gives 3033. In the first row 00000001 +
    // FFFFFFFF wraps to 00000000. Lowercase input is accepted, output is uppercase; 25 characters
    // pass, 22 or 26 do not.
    const std::vector<std::pair<std::string, std::optional<std::string>>> casi{
        {"01000000"
         "0000"
         "3412"
         "FFFFFFFF",
         "000000001234"},
        {"3A0042001551333039383435", "357638733033"},
        {"3a0042001551333039383435", "357638733033"},
        // An odd last character is ignored.
        {"3A00420015513330393834355", "357638733033"},
        {"3A00420015513330393834", std::nullopt},
        {"3A004200155133303938343536", std::nullopt},
        {"3A004200155133303938343G", std::nullopt},
        {"3A00420015513330393834 5", std::nullopt},
        {"3A0042001551333039383435\xC3\xA9", std::nullopt},
        {"", std::nullopt},
    };
    // EXPECT lets the remaining rows run after a failure, and the streamed serial tells which row
    // failed.
    for (const auto& [serie, attesa] : casi)
        EXPECT_EQ(serie_corta(serie), attesa) << serie;
}

TEST(StessaMacchina, OnlyAnExactMatchOfTheShortSerial) {
    const std::string serie = "3A0042001551333039383435";
    EXPECT_TRUE(stessa_macchina(serie, {"/dev/ttyACM0", "357638733033"}));
    // A port without a serial matches nothing.
    EXPECT_FALSE(stessa_macchina(serie, {"/dev/ttyACM0", std::nullopt}));
    EXPECT_FALSE(stessa_macchina(serie, {"/dev/ttyACM0", "357638733034"}));
    // The lowercase serial shortens correctly, so the trailing x alone makes this fail: a common
    // prefix is not enough.
    EXPECT_FALSE(stessa_macchina("3a0042001551333039383435", {"/dev/ttyACM0", "357638733033x"}));
    // A serial that cannot be shortened matches no port, even one with a valid short serial.
    EXPECT_FALSE(stessa_macchina("not a serial", {"/dev/ttyACM0", "357638733033"}));

    // Same characters only when case is ignored.
    const std::string con_lettere = "ABCDEF00"
                                    "0000"
                                    "0000"
                                    "00000000";
    // Pins the uppercase result first, so that the mismatch below can come only from the case of
    // the letters.
    ASSERT_EQ(serie_corta(con_lettere), "00EFCDAB0000");
    EXPECT_FALSE(stessa_macchina(con_lettere, {"/dev/ttyACM0", "00efcdab0000"}));
}

// find_all and find_bootloader through the ports file the simulated instrument writes.
class ElencoFinto : public testing::Test {
  protected:
    void SetUp() override {
        // Copied into a string because setenv may invalidate the pointer getenv returned.
        if (const char* prima = std::getenv("TESSARIL_PORTE_FINTE")) prima_ = prima;
        ::setenv("TESSARIL_PORTE_FINTE", file().c_str(), 1);
    }
    void TearDown() override {
        // An unset variable is unset again, not left empty; the optional keeps the two apart.
        if (prima_)
            ::setenv("TESSARIL_PORTE_FINTE", prima_->c_str(), 1);
        else
            ::unsetenv("TESSARIL_PORTE_FINTE");
    }
    std::filesystem::path file() const { return dir_ / "porte.json"; }
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // closed before a test reads the file.
    void scrivi(const std::string& testo) { std::ofstream(file()) << testo; }

    test::TempDir dir_;
    std::optional<std::string> prima_;
};

// The fixture only names the file; until scrivi runs it does not exist, and that counts as an
// empty list, not an error.
TEST_F(ElencoFinto, NoFileMeansNoInstrumentInEitherMode) {
    auto tutti = find_all();
    ASSERT_TRUE(tutti);
    EXPECT_TRUE(tutti->empty());
    auto boot = find_bootloader();
    ASSERT_TRUE(boot);
    EXPECT_TRUE(boot->empty());
}

TEST_F(ElencoFinto, EachModeListsItsOwnPorts) {
    // JSON has no hexadecimal, so the ids are decimal: 1155 and 22336 are 0x0483 and 0x5740, 51966
    // and 16393 are 0xCAFE and 0x4009. The first entry has no "produttore" and is still listed.
    scrivi(
        R"([{"porta": "/dev/pts/7", "vid": 1155, "pid": 22336, "serie": "357638733033", "prodotto": "Tessaril"},
               {"porta": "/dev/pts/3", "vid": 51966, "pid": 16393, "serie": "3A0042001551333039383435",
                "prodotto": "Tessaril", "produttore": "Kelv"}])");
    auto tutti = find_all();
    ASSERT_TRUE(tutti);
    EXPECT_EQ(*tutti, (std::vector<Found>{{"/dev/pts/3", "3A0042001551333039383435"}}));
    auto boot = find_bootloader();
    ASSERT_TRUE(boot);
    EXPECT_EQ(*boot, (std::vector<InBootloader>{{"/dev/pts/7", "357638733033"}}));
    // Ties the two lists together: the long serial from find_all shortens to the one
    // find_bootloader reports.
    EXPECT_TRUE(stessa_macchina(*tutti->front().serie, boot->front()));
}

TEST_F(ElencoFinto, AMalformedFileIsTheSerialErrorInBothModes) {
    scrivi("[{");
    auto tutti = find_all();
    ASSERT_FALSE(tutti);
    ASSERT_TRUE(std::holds_alternative<Serial>(tutti.error()));
    // rfind with position 0 tests for a prefix only, leaving the parser's own wording after the
    // path free to change.
    EXPECT_EQ(to_string(tutti.error()).rfind("serial port: " + file().string() + ": ", 0), 0u);
    EXPECT_FALSE(find_bootloader());
}

} // namespace
} // namespace tessaril::device
