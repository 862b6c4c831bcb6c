/*
 * Checks how the list of USB serial ports is obtained from its two sources, a JSON file and a
 * sysfs tree. The file tests write JSON into a temporary folder and compare the parsed entries or
 * the error; the sysfs tests build a small tree of folders and links and list it. In between,
 * elenca() is run with an environment variable pointing to such a file, which then replaces the
 * real ports. A missing JSON file counts as an empty list, whereas a missing sysfs folder is an
 * error.
 */
#include "tessaril-device/elenco.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tessaril::elenco {
namespace {

namespace fs = std::filesystem;

// Replaces what the file held before, so a test can reuse one path. The stream is a temporary that
// closes at the end of its statement, so the text is written out before the reader opens the file.
void scrivi(const fs::path& file, const std::string& testo) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << testo;
}

// ---- The ports file

TEST(ElencoFile, AMissingFileIsNoPorts) {
    test::TempDir dir;
    auto porte = elenca_file(dir / "porte.json");
    ASSERT_TRUE(porte);
    EXPECT_TRUE(porte->empty());
}

TEST(ElencoFile, ReadsEveryFieldAndTakesMissingOrNullTextsAsAbsent) {
    test::TempDir dir;
    scrivi(dir / "porte.json", R"([
        {"porta": "/dev/pts/5", "vid": 51966, "pid": 16393, "serie": "3A0042001551333039383435",
         "prodotto": "Tessaril", "produttore": "Kelv"},
        {"porta": "/dev/pts/6", "vid": 1155, "pid": 22336, "serie": null},
        {"porta": "/dev/pts/7", "vid": 0, "pid": 65535, "prodotto": null, "produttore": null}
    ])");
    auto porte = elenca_file(dir / "porte.json");
    ASSERT_TRUE(porte) << porte.error();
    // JSON has no hexadecimal numbers, so the file gives the ids in decimal: 51966 is 0xCAFE and
    // 22336 is 0x5740. The third entry uses 0 and 65535, the two ends of the accepted range.
    std::vector<PortaUsb> attese{
        {"/dev/pts/5", 0xCAFE, 0x4009, "3A0042001551333039383435", "Tessaril", "Kelv"},
        {"/dev/pts/6", 0x0483, 0x5740, std::nullopt, std::nullopt, std::nullopt},
        {"/dev/pts/7", 0, 0xFFFF, std::nullopt, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(*porte, attese);
}

TEST(ElencoFile, AMalformedFileIsAListingErrorNamingTheFile) {
    // Covers text that is not JSON, a top level that is not an array, missing required fields,
    // wrong types, and ids outside 16 bits such as 65536 and -1. An empty file is malformed,
    // although a missing one is not. Optional texts may be null but not a number or a list.
    const std::vector<std::string> malformati{
        "",
        "[{\"porta\": \"/dev/pts/5\", ",
        "{\"porta\": \"/dev/pts/5\", \"vid\": 1, \"pid\": 2}",
        "[{\"vid\": 1, \"pid\": 2}]",
        "[{\"porta\": 5, \"vid\": 1, \"pid\": 2}]",
        "[{\"porta\": \"/dev/pts/5\", \"pid\": 2}]",
        "[{\"porta\": \"/dev/pts/5\", \"vid\": \"cafe\", \"pid\": 2}]",
        "[{\"porta\": \"/dev/pts/5\", \"vid\": 65536, \"pid\": 2}]",
        "[{\"porta\": \"/dev/pts/5\", \"vid\": -1, \"pid\": 2}]",
        "[{\"porta\": \"/dev/pts/5\", \"vid\": 1.5, \"pid\": 2}]",
        "[{\"porta\": \"/dev/pts/5\", \"vid\": 1, \"pid\": 2, \"serie\": 7}]",
        "[{\"porta\": \"/dev/pts/5\", \"vid\": 1, \"pid\": 2, \"prodotto\": [\"Tessaril\"]}]",
        "[\"/dev/pts/5\"]",
    };
    test::TempDir dir;
    for (const auto& testo : malformati) {
        scrivi(dir / "porte.json", testo);
        auto porte = elenca_file(dir / "porte.json");
        ASSERT_FALSE(porte) << testo;
        // rfind() with position 0 can match just at the start, so this asks whether the message
        // begins with the file's path and a colon.
        EXPECT_EQ(porte.error().rfind((dir / "porte.json").string() + ": ", 0), 0u) << porte.error();
    }
}

TEST(ElencoFile, AFolderInPlaceOfTheFileIsAListingError) {
    test::TempDir dir;
    fs::create_directories(dir / "porte.json");
    EXPECT_FALSE(elenca_file(dir / "porte.json"));
}

// Points TESSARIL_PORTE_FINTE somewhere for one test.
class PorteFinte {
  public:
    explicit PorteFinte(const fs::path& file) {
        // The old value is copied into a string before setenv() runs, because the pointer from
        // getenv() may no longer be valid after the change.
        if (const char* prima = std::getenv(VARIABILE)) prima_ = prima;
        ::setenv(VARIABILE, file.c_str(), 1);
    }
    ~PorteFinte() {
        if (prima_)
            ::setenv(VARIABILE, prima_->c_str(), 1);
        else
            ::unsetenv(VARIABILE);
    }

  private:
    static constexpr const char* VARIABILE = "TESSARIL_PORTE_FINTE";
    // Empty when the variable was not set at all, which the destructor must tell apart from a
    // variable set to an empty text: the first is unset again, the second restored.
    std::optional<std::string> prima_;
};

TEST(Elenca, WithTheVariableSetReadsOnlyThatFileAfreshOnEveryListing) {
    test::TempDir dir;
    // Declared after the folder and therefore destroyed before it, so the variable is restored
    // while the file's folder still exists.
    PorteFinte finte(dir / "porte.json");
    auto prima = elenca();
    ASSERT_TRUE(prima);
    EXPECT_TRUE(prima->empty());

    scrivi(dir / "porte.json", R"([{"porta": "/dev/pts/9", "vid": 51966, "pid": 16393}])");
    auto dopo = elenca();
    ASSERT_TRUE(dopo);
    ASSERT_EQ(dopo->size(), 1u);
    EXPECT_EQ(dopo->front().percorso, "/dev/pts/9");

    // Removing the file brings back the empty list, which shows that the previous listing was not
    // kept.
    fs::remove(dir / "porte.json");
    EXPECT_TRUE(elenca()->empty());
}

// ---- sysfs

// A fake sysfs: class entries link to device folders, whose "device" link leads to a USB interface
// below its USB device, as the kernel lays out an ACM port.
class FintoSysfs {
  public:
    fs::path classe() const { return dir_ / "sys/class/tty"; }

    // A USB serial port: `proprieta` are the files of the USB device (idVendor, product, ...).
    void usb(const std::string& nome, const std::vector<std::pair<std::string, std::string>>& proprieta) {
        // For "ttyACM0" the USB device is .../usb1/1-ttyACM0 and its interface ttyACM0:1.0 lies
        // below it. The property files go into the device folder, so a reader that follows the
        // port's "device" link has to climb one level to find them.
        fs::path usb = dir_ / "sys/devices/pci0000:00/usb1" / ("1-" + nome);
        fs::path interfaccia = usb / (nome + ":1.0");
        for (const auto& [file, testo] : proprieta)
            scrivi(usb / file, testo + "\n");
        collega(nome, interfaccia);
    }
    // A port whose device has no USB ancestor (a built-in UART).
    void piattaforma(const std::string& nome) { collega(nome, dir_ / "sys/devices/platform/serial8250"); }
    // A virtual terminal: no "device" link at all.
    void virtuale(const std::string& nome) {
        // The class entry leads to a folder without a "device" link, which is what sets a virtual
        // terminal apart from a port with hardware behind it.
        fs::path tty = dir_ / "sys/devices/virtual/tty" / nome;
        fs::create_directories(tty);
        fs::create_directories(classe());
        fs::create_directory_symlink(tty, classe() / nome);
    }

  private:
    // Creates the port's folder below its device and links both ways. A relative link is resolved
    // from the folder that contains it, so "device" inside dispositivo/tty/nome becomes "../..",
    // and the class entry is computed from classe().
    void collega(const std::string& nome, const fs::path& dispositivo) {
        fs::path tty = dispositivo / "tty" / nome;
        fs::create_directories(tty);
        fs::create_directory_symlink(fs::relative(dispositivo, tty), tty / "device");
        fs::create_directories(classe());
        fs::create_directory_symlink(fs::relative(tty, classe()), classe() / nome);
    }
    test::TempDir dir_;
};

TEST(ElencoSysfs, ListsUsbPortsWithTheirPropertiesAndLeavesTheRestOut) {
    FintoSysfs sysfs;
    sysfs.usb("ttyACM0", {{"idVendor", "cafe"},
                          {"idProduct", "4009"},
                          {"serial", "3A0042001551333039383435"},
                          {"product", "Tessaril"},
                          {"manufacturer", "Kelv"}});
    sysfs.usb("ttyACM1", {{"idVendor", "0483"}, {"idProduct", "5740"}});
    // The listing must skip a port whose vendor id is not hexadecimal, and the next one with no
    // vendor id, without failing as a whole.
    sysfs.usb("ttyUSB0", {{"idVendor", "zz"}, {"idProduct", "5740"}, {"product", "unreadable ids"}});
    sysfs.usb("ttyUSB1", {{"idProduct", "5740"}, {"product", "no vendor id"}});
    sysfs.piattaforma("ttyS0");
    sysfs.virtuale("tty0");

    auto porte = elenca_sysfs(sysfs.classe(), "/dev");
    ASSERT_TRUE(porte) << porte.error();
    // Directory entries come in no fixed order, so the result is sorted by path before it is
    // compared.
    std::sort(porte->begin(), porte->end(),
              [](const PortaUsb& a, const PortaUsb& b) { return a.percorso < b.percorso; });
    std::vector<PortaUsb> attese{
        {"/dev/ttyACM0", 0xCAFE, 0x4009, "3A0042001551333039383435", "Tessaril", "Kelv"},
        {"/dev/ttyACM1", 0x0483, 0x5740, std::nullopt, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(*porte, attese);
}

TEST(ElencoSysfs, AMissingClassFolderIsAListingError) {
    test::TempDir dir;
    auto porte = elenca_sysfs(dir / "sys/class/tty", "/dev");
    ASSERT_FALSE(porte);
    EXPECT_NE(porte.error().find("sys/class/tty"), std::string::npos);
}

} // namespace
} // namespace tessaril::elenco
