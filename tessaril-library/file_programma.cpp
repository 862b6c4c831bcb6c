#include "tessaril-library/file_programma.h"

#include "tessaril-core/estensione.h"
#include "tessaril-core/utf8.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <span>
#include <sys/stat.h>
#include <utility>

namespace tessaril::file_programma {

namespace {

namespace fs = std::filesystem;

// The stem of a file's name (without its last extension) as text.
std::vector<char32_t> stem_di(const fs::path& file) {
    return utf8::decode_lossy(file.stem().string());
}

std::optional<std::uint16_t> numero_in(std::span<const char32_t> testo) {
    const auto prima = std::find(testo.begin(), testo.end(), U'_');
    std::span<const char32_t> parte(testo.begin(), prima);
    if (!parte.empty() && (parte.front() == U'P' || parte.front() == U'p')) parte = parte.subspan(1);
    if (parte.empty()) return std::nullopt;
    std::uint32_t valore = 0;
    for (const char32_t c : parte) {
        if (c < U'0' || c > U'9') return std::nullopt;
        valore = valore * 10 + (c - U'0');
        if (valore > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint16_t>(valore);
}

// What the Latin-1 letters U+00C0 to U+00FF become in a program name; empty: dropped.
constexpr std::array<std::string_view, 64> LATINE = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",  //
    "",  "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "",   "ss", //
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",  //
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y",  //
};

// What one character becomes in a program name: printable ASCII passes, a few others are replaced,
// everything else is dropped.
std::string in_ascii(char32_t c) {
    if (c >= 0x20 && c <= 0x7E) return std::string(1, static_cast<char>(c));
    if (c >= 0xC0 && c <= 0xFF) return std::string(LATINE[c - 0xC0]);
    switch (c) {
    case 0x00A0:
        return " ";
    case 0x0152:
        return "OE";
    case 0x0153:
        return "oe";
    case 0x2013:
    case 0x2014:
        return "-";
    case 0x2018:
    case 0x2019:
        return "'";
    case 0x201C:
    case 0x201D:
        return "\"";
    default:
        return {};
    }
}

// Closes a descriptor of the file layer at the end of its scope.
class Descrittore {
  public:
    explicit Descrittore(int fd) : fd_(fd) {}
    Descrittore(const Descrittore&) = delete;
    Descrittore& operator=(const Descrittore&) = delete;
    ~Descrittore() { (void)atomic::file_ops().close(fd_); }
    int get() const { return fd_; }

  private:
    int fd_;
};

// The first `massimo` bytes of a regular file; none for anything else (a folder, a pipe, a device, a
// broken or looping link) or when it cannot be read. A pipe or device is never opened, and the open
// cannot block should one take the file's place meanwhile.
std::optional<program::Bytes> leggi_regolare(const fs::path& file, std::size_t massimo) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto aperto = atomic::file_ops().open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (!aperto) return std::nullopt;
    const Descrittore fd(*aperto);
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    program::Bytes bytes(massimo);
    std::size_t letti = 0;
    while (letti < massimo) {
        const auto n = atomic::file_ops().read(fd.get(), std::span(bytes).subspan(letti));
        if (!n && n.error().code == EINTR) continue;
        if (!n) return std::nullopt;
        if (*n == 0) break;
        letti += *n;
    }
    bytes.resize(letti);
    return bytes;
}

struct Voce {
    std::u32string chiave;
    fs::path percorso;
};

} // namespace

std::optional<program::Program> leggi_programma(const fs::path& file) {
    // One byte more than a record, so a longer file shows up as one.
    const auto bytes = leggi_regolare(file, program::FORMAT_SIZE + 1);
    if (!bytes) return std::nullopt;
    auto programma = program::parse(*bytes);
    if (!programma) return std::nullopt;
    return std::move(*programma);
}

std::optional<std::uint16_t> numero_di_slot(const fs::path& file) {
    return numero_in(stem_di(file));
}

std::optional<std::string> nome_dal_file(const fs::path& file) {
    const std::vector<char32_t> stem = stem_di(file);
    std::span<const char32_t> resto(stem);
    if (const auto sotto = std::find(stem.begin(), stem.end(), U'_'); sotto != stem.end()) {
        // The part before the first "_" is read as a name of its own, so "1.5_Bass" counts as numbered.
        std::string prima;
        std::for_each(stem.begin(), sotto, [&](char32_t c) { utf8::append(prima, c); });
        if (numero_di_slot(fs::path(prima)))
            resto = resto.subspan(static_cast<std::size_t>(sotto - stem.begin()) + 1);
    }
    std::string nome;
    for (const char32_t& c : resto) {
        if (nome.size() == program::NAME_SIZE) break;
        nome.append(in_ascii(c).substr(0, program::NAME_SIZE - nome.size()));
    }
    const auto inizio = nome.find_first_not_of(' ');
    if (inizio == std::string::npos) return std::nullopt;
    return nome.substr(inizio, nome.find_last_not_of(' ') - inizio + 1);
}

Result<LetturaCartella, atomic::IoError> leggi_cartella(const fs::path& cartella) {
    std::error_code ec;
    fs::directory_iterator elenco(cartella, ec);
    if (ec) return fail(atomic::IoError::from_errno(ec.value()));
    std::vector<Voce> voci;
    // A listing that fails part way keeps what it had: the entries that could not be read are passed over.
    for (; !ec && elenco != fs::directory_iterator(); elenco.increment(ec))
        voci.push_back({testo::minuscole(elenco->path().filename().string()), elenco->path()});
    // Names equal once lower-cased (Linux keeps "A.tessaril" and "a.tessaril" apart) go in byte order,
    // so the file that wins a shared key does not depend on the order the system lists them in.
    std::sort(voci.begin(), voci.end(), [](const Voce& a, const Voce& b) {
        return a.chiave != b.chiave ? a.chiave < b.chiave : a.percorso.filename() < b.percorso.filename();
    });

    LetturaCartella letta;
    std::uint32_t progressivo = PRIMO_PROGRESSIVO;
    for (const Voce& voce : voci) {
        if (!ha_estensione(voce.percorso, "tessaril")) continue;
        std::uint16_t chiave = 0;
        if (const auto numero = numero_di_slot(voce.percorso); numero && *numero < slot::COUNT) {
            chiave = *numero;
        } else if (progressivo <= std::numeric_limits<std::uint16_t>::max()) {
            chiave = static_cast<std::uint16_t>(progressivo++);
            letta.progressivi.insert(chiave);
        } else {
            // Past the last 16-bit key a number would wrap onto the slots' own keys.
            ++letta.saltati;
            continue;
        }

        auto programma = leggi_programma(voce.percorso);
        if (!programma) {
            ++letta.saltati;
            letta.progressivi.erase(chiave);
            continue;
        }
        if (const auto nome = nome_dal_file(voce.percorso); nome && *nome != programma->name()) {
            Rinominato rinominato{chiave, utf8::lossy(voce.percorso.filename().string()), programma->name(),
                                  *nome, false};
            if (programma->set_name(*nome)) {
                rinominato.accorciato = !utf8::lossy(voce.percorso.stem().string()).ends_with(*nome);
                letta.rinominati.push_back(std::move(rinominato));
            }
        }
        letta.programmi.insert_or_assign(chiave, std::move(*programma));
    }
    return letta;
}

} // namespace tessaril::file_programma
