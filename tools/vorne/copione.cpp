/*
 * Turns the JSON script of faults into a filled-in Copione for one verb. A table maps each fault
 * name to a small function that converts the JSON value and stores it in its member. leggi_copione
 * runs those functions over the "*" section, then over the verb's own, and checks the stop points
 * once both are in. Problems with the content come back as an error text that starts with the
 * file's path.
 */
#include "tools/vorne/copione.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

namespace tessaril::vorne_finta {

namespace {

using Json = nlohmann::json;
using Lettore = std::function<void(const Json&, Copione&)>;

template <class T> Lettore campo(T Copione::*membro) {
    return [membro](const Json& valore, Copione& c) { c.*membro = valore.get<T>(); };
}

// Converts to the inner T, not to the optional, so a JSON null is a type error: a verb's section
// can replace an exit_code set under "*" but cannot clear it.
template <class T> Lettore facoltativo(std::optional<T> Copione::*membro) {
    return [membro](const Json& valore, Copione& c) { c.*membro = valore.get<T>(); };
}

// A new member of Copione needs an entry here too, or its key is refused as unknown.
const std::map<std::string, Lettore>& lettori() {
    static const std::map<std::string, Lettore> tutti = {
        {"banner", campo(&Copione::banner)},
        {"invalid_utf8", campo(&Copione::invalid_utf8)},
        {"hang", campo(&Copione::hang)},
        {"exit_code", facoltativo(&Copione::exit_code)},
        {"fail_at", campo(&Copione::fail_at)},
        {"done_before_menu", campo(&Copione::done_before_menu)},
        {"split_menu_ms", campo(&Copione::split_menu_ms)},
        {"menu_extra", campo(&Copione::menu_extra)},
        {"menu_colour", campo(&Copione::menu_colour)},
        {"busy", campo(&Copione::busy)},
        {"old_firmware", campo(&Copione::old_firmware)},
        {"percent_steps", campo(&Copione::percent_steps)},
        {"step_ms", campo(&Copione::step_ms)},
        {"step_wait", campo(&Copione::step_wait)},
        {"stop_at_percent", facoltativo(&Copione::stop_at_percent)},
        {"fail_after_100", facoltativo(&Copione::fail_after_100)},
        {"next_fw_version", campo(&Copione::next_fw_version)},
        {"flash_unplugs", campo(&Copione::flash_unplugs)},
        {"absent_ms", campo(&Copione::absent_ms)},
        {"returns_as", campo(&Copione::returns_as)},
        {"download_bytes", facoltativo(&Copione::download_bytes)},
        {"describe_count", facoltativo(&Copione::describe_count)},
        {"describe_crlf", campo(&Copione::describe_crlf)},
        {"describe_on_stderr", campo(&Copione::describe_on_stderr)},
        {"describe_no_name", campo(&Copione::describe_no_name)},
        {"rename_ignore", campo(&Copione::rename_ignore)},
        {"rename_zero_fill", campo(&Copione::rename_zero_fill)},
        {"replace_ignore", campo(&Copione::replace_ignore)},
        {"upload_entry", facoltativo(&Copione::upload_entry)},
        {"upload_name", facoltativo(&Copione::upload_name)},
    };
    return tutti;
}

// These must match the strings main.cpp passes to Chiamata::punto, which compares them exactly;
// the two messages in leggi_copione repeat the list by hand.
const std::vector<std::string> PUNTI = {"before_menu", "after_opening", "after_done", "progress"};

bool punto_valido(const std::string& punto) {
    return std::find(PUNTI.begin(), PUNTI.end(), punto) != PUNTI.end();
}

} // namespace

Result<Copione, std::string> leggi_copione(const std::filesystem::path& file, const std::string& verbo) {
    Copione copione;
    std::ifstream in(file);
    if (!in) return copione;
    try {
        // An empty file is not treated like a missing one: parse throws on it and the handler
        // below returns the error.
        const Json tutto = Json::parse(in);
        if (!tutto.is_object()) return fail(file.string() + ": not an object");
        // The order gives the verb precedence: step_ms 5 under "*" and 50 under the verb ends as
        // 50. Lists are replaced whole, not joined.
        for (const std::string& chiave : {std::string("*"), verbo}) {
            if (!tutto.contains(chiave)) continue;
            for (const auto& [nome, valore] : tutto.at(chiave).items()) {
                const auto lettore = lettori().find(nome);
                if (lettore == lettori().end()) return fail(file.string() + ": unknown fault " + nome);
                lettore->second(valore, copione);
            }
        }
    } catch (const nlohmann::json::exception& e) {
        // Also reached when a value has the wrong type, since get throws from inside the reader.
        return fail(file.string() + ": " + e.what());
    }
    // Empty means no hang, so only hang may be empty; fail_at has a default and must always name a
    // point.
    if (!copione.hang.empty() && !punto_valido(copione.hang))
        return fail(file.string() + ": hang is one of before_menu, after_opening, after_done, progress");
    if (!punto_valido(copione.fail_at))
        return fail(file.string() + ": fail_at is one of before_menu, after_opening, after_done, progress");
    return copione;
}

} // namespace tessaril::vorne_finta
