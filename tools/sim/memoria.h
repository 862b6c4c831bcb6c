#pragma once
// The simulated instrument's memory, kept in its state folder so a test can look at it and a restart
// finds it again:
//   slot/000.bin … slot/499.bin   the 500 program records, 1276 bytes each
//   calibrazione.bin              the calibration table, 8 voices × 6 parts × 40 indices × 6 f32 LE
//   serie.txt                     the normal-mode USB serial, 24 hexadecimal digits
// A fresh folder is filled from a seed: named, tagged programs with a few unnamed slots among them.

#include "tessaril-core/result.h"

#include "tessaril-core/program.h"
#include "tessaril-core/slot.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::sim {

using Bytes = program::Bytes;

inline constexpr std::size_t SLOTS = slot::COUNT;
inline constexpr std::size_t RECORD = program::FORMAT_SIZE;
inline constexpr std::size_t VOICES = 8;
inline constexpr std::size_t PARTS = 6;
inline constexpr std::size_t INDICES = 40;
inline constexpr std::size_t COEFFICIENTS = 6;

class Memoria {
  public:
    // Loads the folder, or fills it from the seed when it holds no memory yet. `serial` (24 hexadecimal
    // digits) names the unit of a fresh folder; empty: one derived from the seed.
    static Result<Memoria, std::string> apri(const std::filesystem::path& dir, std::uint64_t seed,
                                             const std::string& serial);

    const Bytes& slot(std::size_t n) const { return slots_[n]; }
    // Stores a record in a slot, on disk too.
    Result<void, std::string> salva(std::size_t n, Bytes record);
    std::array<float, COEFFICIENTS> calibrazione(std::size_t voice, std::size_t part,
                                                 std::size_t index) const;
    const std::string& serie() const { return serie_; }

  private:
    Memoria() = default;
    Result<void, std::string> genera(std::uint64_t seed, const std::string& serial);
    Result<void, std::string> carica();

    std::filesystem::path dir_;
    std::vector<Bytes> slots_;
    std::vector<float> calibrazione_;
    std::string serie_;
};

// The fields of a record the instrument itself writes: the name (cut at 16 bytes) and the save counter,
// which sits at both ends of the record.
void metti_nome(Bytes& record, std::string_view nome);
std::uint32_t contatore(const Bytes& record);
void metti_contatore(Bytes& record, std::uint32_t contatore);

// The 12-character serial by which the unit shows itself in update mode.
std::optional<std::string> serie_corta(const std::string& serie);

// Writes a file whole or not at all (a temporary file beside it, then a rename), so a reader never sees
// it half-written.
Result<void, std::string> scrivi_intero(const std::filesystem::path& path,
                                        std::span<const std::uint8_t> bytes);

} // namespace tessaril::sim
