/*
 * Fills, loads and rewrites the folder that holds the simulated instrument's programs, calibration
 * table and serial, and keeps a copy of them in memory for reading. Memoria::apri takes one of two
 * paths, carica for a complete folder or genera for a fresh one; serie.txt decides which, so
 * genera must write it last. Generated content comes from Dado, where each draw moves the state
 * on: adding, removing or reordering draws changes what a given seed produces. Files are written
 * through scrivi_intero, and metti_contatore keeps the two copies of the save counter equal.
 */
#include "tools/sim/memoria.h"

#include "tools/sim/esadecimale.h"

#include "tessaril-core/le.h"
#include "tessaril-core/program.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace tessaril::sim {

namespace fs = std::filesystem;

namespace {

static_assert(RECORD == program::FORMAT_SIZE);

// splitmix64: the same seed gives the same memory on every machine.
class Dado {
  public:
    explicit Dado(std::uint64_t seed) : stato_(seed) {}
    std::uint64_t prossimo() {
        std::uint64_t z = (stato_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1, so n must not be zero: fino_a(4) gives 0, 1, 2 or 3.
    std::uint32_t fino_a(std::uint32_t n) { return static_cast<std::uint32_t>(prossimo() % n); }

  private:
    std::uint64_t stato_;
};

// Tag bits 0-15 are the kinds of sound, in this order; 16-27 are attributes.
constexpr const char* SOSTANTIVI[] = {"Pad",   "Synth",  "Keys",  "Lead",     "Brass", "Strings",
                                      "Pluck", "Guitar", "Reed",  "Kalimba",  "Organ", "FX",
                                      "Bass",  "Bells",  "Choir", "Accordion"};
constexpr const char* AGGETTIVI[] = {"Warm",   "Glass",  "Dark",   "Soft",  "Bright", "Deep",
                                     "Hollow", "Velvet", "Cold",   "Dusty", "Golden", "Slow",
                                     "Lunar",  "Rusty",  "Silver", "Wide",  "Tiny",   "Broken"};
constexpr std::uint32_t PRIMO_ATTRIBUTO = 16;
constexpr std::uint32_t ATTRIBUTI = 12;

// A valid record whose sound comes from `dado`; nameless and untagged.
Bytes suono(Dado& dado) {
    Bytes record(RECORD);
    // Random bytes go everywhere first; the fields with a limited range or a fixed value are then
    // written over them, so this loop has to stay ahead of the lines below.
    for (auto& b : record)
        b = static_cast<std::uint8_t>(dado.prossimo());
    le::write<std::uint32_t>(record, program::FORMAT_WORD_AT, program::FORMAT_WORD);
    record[program::VOICING_AT] = static_cast<std::uint8_t>(dado.fino_a(4));
    record[program::ARP1_AT] = static_cast<std::uint8_t>(dado.fino_a(2));
    record[program::ARP2_AT] = static_cast<std::uint8_t>(dado.fino_a(2));
    metti_nome(record, "");
    le::write<std::uint64_t>(record, program::TAGS_AT, 0);
    return record;
}

// Slot 0 holds the Default State; about one slot in ten is an unnamed copy of the blank program; the
// rest are named after their kind of sound, which is also their first tag.
std::vector<Bytes> programmi(std::uint64_t seed) {
    Dado dado(seed);
    // The blank program has its own generator, so making it uses up no draws of the one that fills
    // the slots.
    Dado vuoto(seed ^ 0x5EED5EED5EED5EEDull);
    const Bytes blank = suono(vuoto);
    std::vector<Bytes> slots;
    for (std::size_t n = 0; n < SLOTS; ++n) {
        Bytes record;
        // The test on n comes first, so slot 0 is never blank and makes no draw here.
        if (n != 0 && dado.fino_a(10) == 0) {
            record = blank;
        } else {
            record = suono(dado);
            std::uint64_t tags = 0;
            std::string nome = "Default State";
            if (n != 0) {
                // The kind is drawn before the adjective. With tipo = 2 the noun is "Keys" and the
                // tag is 1 << 2 = 4. The longest pairs, such as "Hollow Accordion", take exactly
                // the 16 bytes of the name field.
                const std::uint32_t tipo = dado.fino_a(std::size(SOSTANTIVI));
                nome = std::string(AGGETTIVI[dado.fino_a(std::size(AGGETTIVI))]) + " " + SOSTANTIVI[tipo];
                tags = 1ull << tipo;
                // Zero to two attributes, on bits 16 to 27. Drawing the same one twice just sets
                // its bit again, so a program can end up with fewer than k.
                for (std::uint32_t k = dado.fino_a(3); k > 0; --k)
                    tags |= 1ull << (PRIMO_ATTRIBUTO + dado.fino_a(ATTRIBUTI));
            }
            metti_nome(record, nome);
            le::write<std::uint64_t>(record, program::TAGS_AT, tags);
        }
        // Blank copies get a counter of 1 to 200 as well, so two unnamed slots may differ in their
        // counters alone.
        metti_contatore(record, 1 + dado.fino_a(200));
        slots.push_back(std::move(record));
    }
    return slots;
}

// Coefficients on a 1/1024 grid, so they are exact in binary and print the same everywhere.
std::vector<float> tabella(std::uint64_t seed) {
    Dado dado(seed ^ 0xCA11B8A7Eull);
    std::vector<float> valori(VOICES * PARTS * INDICES * COEFFICIENTS);
    // A draw of 0 gives -2.0, 3072 gives 1.0 and 4095, the highest, gives 2047/1024, just under 2.
    for (auto& v : valori)
        v = (static_cast<float>(dado.fino_a(4096)) - 2048.0f) / 1024.0f;
    return valori;
}

Result<Bytes, std::string> leggi_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(path.string() + ": " + std::strerror(errno));
    // The extra parentheses keep this from being parsed as a function declaration. An empty file
    // gives empty Bytes rather than an error; carica then refuses it by its size or its digits.
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(path.string() + ": read error");
    return bytes;
}

fs::path file_slot(const fs::path& dir, std::size_t n) {
    char nome[16];
    // Padded to three digits, as the folder layout expects: slot 7 is 007.bin.
    std::snprintf(nome, sizeof nome, "%03zu.bin", n);
    return dir / "slot" / nome;
}

Bytes calibrazione_in_byte(const std::vector<float>& valori) {
    Bytes bytes(valori.size() * 4);
    for (std::size_t i = 0; i < valori.size(); ++i) {
        // The float's bit pattern is copied into an integer so that le::write can fix the byte
        // order: 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
        std::uint32_t bits;
        std::memcpy(&bits, &valori[i], 4);
        le::write<std::uint32_t>(bytes, i * 4, bits);
    }
    return bytes;
}

} // namespace

void metti_nome(Bytes& record, std::string_view nome) {
    // The whole field is cleared first, or a short name would keep the tail of a longer one before
    // it. A name of 16 bytes fills the field and leaves no terminating zero.
    std::fill_n(record.begin() + program::NAME_AT, program::NAME_SIZE, 0);
    std::copy_n(nome.begin(), std::min(nome.size(), program::NAME_SIZE), record.begin() + program::NAME_AT);
}

std::uint32_t contatore(const Bytes& record) {
    return le::read<std::uint32_t>(record, program::SAVE_COUNTER_AT);
}

void metti_contatore(Bytes& record, std::uint32_t contatore) {
    le::write<std::uint32_t>(record, program::SAVE_COUNTER_AT, contatore);
    le::write<std::uint32_t>(record, program::SAVE_COUNTER_AGAIN_AT, contatore);
}

Result<void, std::string> scrivi_intero(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // The temporary file sits in the same folder because a rename cannot cross file systems. The
    // process id keeps two processes from writing to the same one: process 42 writes 007.bin
    // through .007.bin.42.tmp.
    const fs::path temp =
        path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // One check covers opening, writing and flushing, since a stream that failed earlier is
        // still failed here. The inner block closes the file before it is renamed.
        if (!out.flush()) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return fail(temp.string() + ": cannot write");
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return fail(path.string() + ": " + ec.message());
    }
    return {};
}

std::optional<std::string> serie_corta(const std::string& serie) {
    const auto uid = da_esadecimale(serie);
    if (!uid || uid->size() != 12) return std::nullopt;
    // Adds the words at bytes 0 and 8, wrapping at 32 bits, then appends the 16-bit word at byte
    // 6. For 0100000000003412FFFFFFFF that is 1 + 0xFFFFFFFF = 0 and 0x1234, giving
    // "000000001234". genera and carica also use the empty result to refuse a malformed serial.
    const std::uint32_t somma = le::read<std::uint32_t>(*uid, 0) + le::read<std::uint32_t>(*uid, 8);
    char testo[13];
    std::snprintf(testo, sizeof testo, "%08X%04X", somma, le::read<std::uint16_t>(*uid, 6));
    return testo;
}

Result<Memoria, std::string> Memoria::apri(const fs::path& dir, std::uint64_t seed,
                                           const std::string& serial) {
    Memoria m;
    m.dir_ = dir;
    std::error_code ec;
    // Once serie.txt exists, the seed and the serial passed in are ignored. A fill cut short has
    // no serie.txt, so the next call starts it again.
    if (fs::exists(dir / "serie.txt", ec)) {
        if (auto r = m.carica(); !r) return fail(r.error());
    } else if (auto r = m.genera(seed, serial); !r) {
        return fail(r.error());
    }
    return m;
}

Result<void, std::string> Memoria::genera(std::uint64_t seed, const std::string& serial) {
    std::error_code ec;
    fs::create_directories(dir_ / "slot", ec);
    if (ec) return fail((dir_ / "slot").string() + ": " + ec.message());
    slots_ = programmi(seed);
    for (std::size_t n = 0; n < SLOTS; ++n)
        if (auto r = scrivi_intero(file_slot(dir_, n), slots_[n]); !r) return r;
    calibrazione_ = tabella(seed);
    if (auto r = scrivi_intero(dir_ / "calibrazione.bin", calibrazione_in_byte(calibrazione_)); !r) return r;
    serie_ = serial;
    if (serie_.empty()) {
        Dado dado(seed ^ 0x5E81A1ull);
        Bytes uid(12);
        for (auto& b : uid)
            b = static_cast<std::uint8_t>(dado.prossimo());
        serie_ = esadecimale(uid);
    }
    // Checked before serie.txt is written, so a refused serial leaves a folder that still counts
    // as unfilled.
    if (!serie_corta(serie_)) return fail("the serial must be 24 hexadecimal digits: " + serie_);
    // Written last: its presence says the folder is complete.
    const std::string riga = serie_ + "\n";
    return scrivi_intero(dir_ / "serie.txt",
                         std::span(reinterpret_cast<const std::uint8_t*>(riga.data()), riga.size()));
}

Result<void, std::string> Memoria::carica() {
    auto serie = leggi_file(dir_ / "serie.txt");
    if (!serie) return fail(serie.error());
    serie_.assign(serie->begin(), serie->end());
    // genera ends the line with a newline; a file edited by hand may end in CR LF or several line
    // ends.
    while (!serie_.empty() && (serie_.back() == '\n' || serie_.back() == '\r'))
        serie_.pop_back();
    if (!serie_corta(serie_)) return fail((dir_ / "serie.txt").string() + ": not 24 hexadecimal digits");
    for (std::size_t n = 0; n < SLOTS; ++n) {
        auto record = leggi_file(file_slot(dir_, n));
        if (!record) return fail(record.error());
        if (record->size() != RECORD)
            return fail(file_slot(dir_, n).string() + ": " + std::to_string(record->size()) + " bytes, not " +
                        std::to_string(RECORD));
        slots_.push_back(std::move(*record));
    }
    auto tab = leggi_file(dir_ / "calibrazione.bin");
    if (!tab) return fail(tab.error());
    if (tab->size() != VOICES * PARTS * INDICES * COEFFICIENTS * 4)
        return fail((dir_ / "calibrazione.bin").string() + ": wrong size");
    calibrazione_.resize(tab->size() / 4);
    for (std::size_t i = 0; i < calibrazione_.size(); ++i) {
        const std::uint32_t bits = le::read<std::uint32_t>(*tab, i * 4);
        std::memcpy(&calibrazione_[i], &bits, 4);
    }
    return {};
}

Result<void, std::string> Memoria::salva(std::size_t n, Bytes record) {
    // Disk first, then memory: when the write fails, both still hold the old record. The slot
    // number is not checked here, so n must be below SLOTS.
    if (auto r = scrivi_intero(file_slot(dir_, n), record); !r) return r;
    slots_[n] = std::move(record);
    return {};
}

std::array<float, COEFFICIENTS> Memoria::calibrazione(std::size_t voice, std::size_t part,
                                                      std::size_t index) const {
    std::array<float, COEFFICIENTS> c;
    // Index varies fastest, then part, then voice. Voice 1, part 2, index 3 starts at ((1 * 6 + 2)
    // * 40 + 3) * 6 = 1938. The arguments are not checked; the caller keeps them in range.
    const std::size_t at = ((voice * PARTS + part) * INDICES + index) * COEFFICIENTS;
    std::copy_n(calibrazione_.begin() + static_cast<std::ptrdiff_t>(at), COEFFICIENTS, c.begin());
    return c;
}

} // namespace tessaril::sim
