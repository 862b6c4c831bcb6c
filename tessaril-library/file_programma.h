#pragma once
// The programs of a folder of program files, keyed by the slot number at the start of each file's name
// when it is below 500, otherwise by a running number from 1000 up. Every read goes through the file
// layer of `atomic`, so a test can make it fail.

#include "tessaril-core/program.h"
#include "tessaril-core/result.h"
#include "tessaril-core/slot.h"
#include "tessaril-library/atomic.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaril::file_programma {

// A program whose stored name was replaced by one taken from its file's name.
struct Rinominato {
    std::optional<std::uint16_t> slot;
    std::string file;
    std::string prima;
    std::string dopo;
    bool accorciato = false;

    bool operator==(const Rinominato&) const = default;
};

// The programs of a folder, keyed by the slot number at the start of each file's name when it is below
// 500, otherwise by a running number from 1000 up.
struct LetturaCartella {
    // Programs whose stored name was replaced by the one in their file's name, in the order read.
    std::vector<Rinominato> rinominati;
    SlotMap programmi;
    // Program files that could not be read or hold no valid record.
    std::size_t saltati = 0;
    // The running-number keys still in the map.
    std::set<std::uint16_t> progressivi;

    bool operator==(const LetturaCartella&) const = default;
};

inline constexpr std::uint16_t PRIMO_PROGRESSIVO = 1000;

// The number at the start of a file's name: the part of its stem before the first "_", less one
// leading "P" or "p", when that is all ASCII digits and fits 16 bits. "007_Bass" and "P007_Bass" give
// 7; "007 Bass" and "Bass_007" give none. The limit of 500 is the caller's.
std::optional<std::uint16_t> numero_di_slot(const std::filesystem::path& file);

// A program name made from a file's name: its stem without a leading number and "_", made printable
// ASCII (accented Latin letters lose their accents, typographic dashes and quotes become plain ones,
// anything else outside ASCII is dropped), at most 16 characters, without blanks at either end. None
// when nothing is left.
std::optional<std::string> nome_dal_file(const std::filesystem::path& file);

// The program record a file holds, read once and never past one byte more than a record: none when it is
// not a regular file (links followed), cannot be read, or holds anything but one valid record. A pipe or
// device is never opened, so the call cannot block on one.
std::optional<program::Program> leggi_programma(const std::filesystem::path& file);

// Reads every program file ("*.tessaril", in any case) of a folder, in the order of the lower-cased
// names. A file that later in that order shares a key takes it over. Only regular files are opened, so
// pipes, devices and folders named like program files are counted as skipped and never waited on. Fails
// only when the folder cannot be listed.
Result<LetturaCartella, atomic::IoError> leggi_cartella(const std::filesystem::path& cartella);

} // namespace tessaril::file_programma
