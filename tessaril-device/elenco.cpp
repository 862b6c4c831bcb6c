/*
 * Lists the serial ports that carry USB ids, from a source elenca picks afresh on each call: a
 * walk over the sysfs tty folder or a JSON file. Both paths build the same PortaUsb records, in
 * the order the source gives them. They differ in strictness: a sysfs entry that does not lead to
 * readable ids is left out, while one bad JSON entry fails the whole listing.
 */
#include "tessaril-device/elenco.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tessaril::elenco {
namespace {

namespace fs = std::filesystem;

// How far above a tty's device the USB device that carries the ids may sit (interface, then device).
constexpr int LIVELLI_USB = 5;

// unique_ptr skips its deleter when it holds null, so a failed fopen never reaches fclose.
struct ChiudiFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file, or nothing with errno set.
std::optional<std::string> leggi_tutto(const fs::path& file) {
    std::unique_ptr<std::FILE, ChiudiFile> f(std::fopen(file.c_str(), "rbe"));
    if (!f) return std::nullopt;
    std::string testo;
    char blocco[4096];
    std::size_t n;
    while ((n = std::fread(blocco, 1, sizeof blocco, f.get())) > 0)
        testo.append(blocco, n);
    if (std::ferror(f.get())) return std::nullopt;
    return testo;
}

// A sysfs attribute without its line end.
std::optional<std::string> attributo(const fs::path& file) {
    auto testo = leggi_tutto(file);
    // Takes off one line end at most; an attribute that is present but empty stays an empty
    // string, distinct from an unreadable one.
    if (testo && !testo->empty() && testo->back() == '\n') testo->pop_back();
    return testo;
}

// Sysfs writes ids as bare hexadecimal: "0483" gives 0x0483, which is 1155. Four hexadecimal
// digits reach 0xFFFF at most, so the cast loses nothing, and a stray character as in "04g3" stops
// the parse early and rejects the text.
std::optional<std::uint16_t> id_usb(const fs::path& file) {
    auto testo = attributo(file);
    if (!testo || testo->empty() || testo->size() > 4) return std::nullopt;
    char* fine = nullptr;
    unsigned long v = std::strtoul(testo->c_str(), &fine, 16);
    if (*fine != '\0') return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

std::optional<PortaUsb> porta_usb(const fs::path& voce, const fs::path& dev) {
    std::error_code ec;
    // Resolving the links first makes parent_path climb the real device tree instead of the class
    // folder. A tty without a device behind it fails here and is skipped.
    fs::path cartella = fs::canonical(voce / "device", ec);
    if (ec) return std::nullopt;
    for (int livello = 0; livello < LIVELLI_USB && !cartella.empty(); ++livello) {
        if (fs::exists(cartella / "idVendor", ec)) {
            auto vid = id_usb(cartella / "idVendor");
            auto pid = id_usb(cartella / "idProduct");
            // Gives up instead of climbing on: the next ids above would be those of the hub, not
            // of this port.
            if (!vid || !pid) return std::nullopt;
            return PortaUsb{(dev / voce.filename()).string(),
                            *vid,
                            *pid,
                            attributo(cartella / "serial"),
                            attributo(cartella / "product"),
                            attributo(cartella / "manufacturer")};
        }
        // The root is its own parent, so the climb ends there.
        if (cartella == cartella.parent_path()) break;
        cartella = cartella.parent_path();
    }
    return std::nullopt;
}

// An absent key and a null both mean no value; any other non-string value throws, and elenca_file
// catches it.
std::optional<std::string> testo_facoltativo(const nlohmann::json& porta, const char* chiave) {
    auto it = porta.find(chiave);
    if (it == porta.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}

// A missing key throws from at. Fractions and strings are refused, and so is 65536, which the cast
// would turn into 0.
std::optional<std::uint16_t> id_da_json(const nlohmann::json& porta, const char* chiave) {
    const auto& v = porta.at(chiave);
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(v.get<std::int64_t>());
}

} // namespace

Result<std::vector<PortaUsb>, std::string> elenca_sysfs(const fs::path& classe_tty, const fs::path& dev) {
    std::error_code ec;
    fs::directory_iterator voci(classe_tty, ec);
    if (ec) return fail(classe_tty.string() + ": " + ec.message());
    std::vector<PortaUsb> porte;
    for (const auto& voce : voci) {
        if (auto porta = porta_usb(voce.path(), dev)) porte.push_back(std::move(*porta));
    }
    return porte;
}

Result<std::vector<PortaUsb>, std::string> elenca_file(const fs::path& file) {
    auto testo = leggi_tutto(file);
    if (!testo) {
        if (errno == ENOENT) return std::vector<PortaUsb>{};
        return fail(file.string() + ": " + std::strerror(errno));
    }
    // Bad syntax, missing keys and wrong types all throw from the JSON library; the catch turns
    // them into the returned error.
    try {
        auto voci = nlohmann::json::parse(*testo);
        if (!voci.is_array()) return fail(file.string() + ": not a list of ports");
        std::vector<PortaUsb> porte;
        for (const auto& porta : voci) {
            auto vid = id_da_json(porta, "vid");
            auto pid = id_da_json(porta, "pid");
            if (!vid || !pid)
                return fail(file.string() + ": vid and pid must be whole numbers from 0 to 65535");
            porte.push_back({porta.at("porta").get<std::string>(), *vid, *pid,
                             testo_facoltativo(porta, "serie"), testo_facoltativo(porta, "prodotto"),
                             testo_facoltativo(porta, "produttore")});
        }
        return porte;
    } catch (const nlohmann::json::exception& e) {
        return fail(file.string() + ": " + e.what());
    }
}

Result<std::vector<PortaUsb>, std::string> elenca() {
    const char* finte = std::getenv("TESSARIL_PORTE_FINTE");
    // A variable set to empty text counts as unset.
    if (finte && *finte) return elenca_file(finte);
    return elenca_sysfs("/sys/class/tty", "/dev");
}

} // namespace tessaril::elenco
