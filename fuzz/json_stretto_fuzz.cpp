// Any bytes given to the strict JSON reader: it answers a document or a fault that says where reading
// stopped, never crashes; a document it accepts nests no deeper than it allows, writes back into text that
// reads the same, and every value in it can be pointed at in a fault. The typed readers keep their
// promises on whatever the document holds.
#include "fuzz/require.h"
#include "tessaril-app/rete/json_stretto.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace tessaril::json_stretto;

namespace {

// A fault's place as the reader words it, within the text: "… at line L column C", or with the value's
// keys first, "… at firmware[0].byte, line L column C".
void require_place(std::string_view fault, std::string_view testo) {
    const auto column = fault.rfind(" column ");
    require(column != std::string_view::npos);
    const auto at = fault.rfind(" line ", column);
    require(at != std::string_view::npos && at >= 3);
    require(fault.substr(at - 3, 3) == " at" || fault[at - 1] == ',');
    const auto line = std::stoull(std::string(fault.substr(at + 6, column - at - 6)));
    const auto col = std::stoull(std::string(fault.substr(column + 8)));
    std::size_t lines = 1;
    for (const char c : testo)
        lines += c == '\n' ? 1 : 0;
    require(line >= 1 && line <= lines && col <= testo.size());
}

std::size_t depth(const Json& v) {
    std::size_t deepest = 0;
    if (v.is_structured())
        for (const auto& child : v)
            deepest = std::max(deepest, depth(child));
    return v.is_structured() ? deepest + 1 : 0;
}

// Every value with its pointer, the first `budget` of them, as a fault at it would name it.
void point_at_each(const Json& v, const std::string& dove, std::string_view testo, int& budget) {
    if (budget-- <= 0) return;
    const std::string fault = con_posizione(testo, Difetto{"x", dove});
    require(fault.starts_with("x at "));
    require_place(fault, testo);
    if (v.is_object()) {
        for (const auto& [chiave, valore] : v.items())
            point_at_each(valore, sotto(dove, chiave), testo, budget);
    } else if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i)
            point_at_each(v[i], sotto(dove, std::to_string(i)), testo, budget);
    }
}

void read_typed(const Json& doc) {
    for (const std::uint64_t massimo : {std::uint64_t{255}, UINT64_MAX}) {
        auto n = leggi_intero(doc, massimo, "u8");
        if (n)
            require(*n <= massimo);
        else
            require(n.error().starts_with("invalid "));
    }
    (void)descrivi(doc);

    auto record = Record::apri(doc, "", "struct Prova", {"t", "n", "f", "r"}, 2);
    if (record) {
        for (const std::size_t i : record->presenti()) {
            require(i < 4);
            (void)record->testo(i);
            (void)record->u64(i);
            (void)record->f64(i);
            (void)record->valore(i);
            require(record->dove(i).starts_with("/"));
        }
        (void)record->completo();
    } else {
        require(!record.error().testo.empty());
    }

    Campi campi(doc, "struct Prova", "qui");
    (void)campi.testo("t");
    (void)campi.testo("o", "none");
    (void)campi.numero("n", 255, "u8");
    (void)campi.vero("b", false);
    const Json* valore = campi.valore("r");
    require((valore == nullptr) == campi.errore().has_value());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view testo(reinterpret_cast<const char*>(data), size);
    auto doc = leggi(testo);
    if (!doc) {
        // A text that is not JSON is told in fixed words; any other fault says where reading stopped.
        if (doc.error() != NON_CAPITO) require_place(doc.error(), testo);
        return 0;
    }
    require(depth(*doc) <= PROFONDITA_MASSIMA);

    // What it accepts is valid UTF-8 without a key given twice: it writes back strictly and reads the same.
    std::string written;
    try {
        written = doc->dump();
    } catch (const Json::exception&) {
        require(false);
    }
    auto again = leggi(written);
    require(again && *again == *doc);

    int budget = 64;
    point_at_each(*doc, "", testo, budget);
    read_typed(*doc);
    return 0;
}
