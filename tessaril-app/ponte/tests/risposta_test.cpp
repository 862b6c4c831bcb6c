// Answers written straight to text (the table's rows) must read exactly as the same value built as JSON
// and written out whole: the page receives these bytes either way.

#include "tessaril-app/modello/testo_json.h"
#include "tessaril-app/ponte/ponte.h"
#include "tessaril-app/ponte/tabella.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessaril::ponte {
namespace {

using tabella::Esito;
using tabella::testo;
using tabella::Valore;

// Texts for every way a JSON string is written: as they are, escaped, and repaired where not UTF-8.
const std::vector<std::string> STRINGHE = {
    "",
    "Warm Pad 2",
    "~ !#$%&'()*+,-./:;<=>?@[]^_`{|}",
    "Say \"Hi\"",
    "back\\slash",
    "/",
    std::string("nul\0inside", 10),
    "\x01\x02\x1F",
    "\b\f\n\r\t",
    "\x7F",
    "caff\xC3\xA8",
    "\xE6\x97\xA5\xE6\x9C\xAC",
    "\xF0\x9F\x8E\xB9 keys",
    "\xFF",
    "end \xC3",
    "\xE2\x82 cut",
    "\xC0\xAF overlong",
    "\xED\xA0\x80 surrogate",
    "\xF4\x90\x80\x80 past U+10FFFF",
    "\x80\x80\x80",
    "mixed \"\xC3\xA8\" \\ \x01 \xFE",
};

TEST(TestoJson, StringsReadAsTheMessagesWriteThem) {
    for (const auto& s : STRINGHE) {
        SCOPED_TRACE(testo(s));
        std::string scritto = "x";
        testo_json::stringa(scritto, s);
        EXPECT_EQ(scritto, "x" + testo(s));
    }
}

TEST(TestoJson, NumbersAndBooleansReadAsTheMessagesWriteThem) {
    for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{499},
                                  std::uint64_t{65535}, std::uint64_t{0xFFFFFFFF}, ~std::uint64_t{0}}) {
        std::string scritto;
        testo_json::intero(scritto, n);
        EXPECT_EQ(scritto, testo(n));
    }
    for (const bool b : {true, false}) {
        std::string scritto;
        testo_json::booleano(scritto, b);
        EXPECT_EQ(scritto, testo(b));
    }
}

// Rows with every optional field both ways and every string of the table in each string field.
modello::Righe righe_strane() {
    modello::Righe righe;
    modello::Riga vuota;
    righe.push_back(vuota);
    std::uint16_t slot = 1;
    for (const auto& s : STRINGHE) {
        modello::Riga r;
        r.slot = slot++;
        r.etichetta = s;
        r.nome = s;
        r.voicing = s;
        r.arp = std::pair{slot % 2 == 0, slot % 3 == 0};
        r.tags = {s, "type.pad", s};
        r.bit = {0, 5, 63};
        r.vuoto = slot % 2 == 1;
        r.contatore = s;
        r.impronta = s;
        r.stato = s;
        r.nome_dopo = s;
        r.tags_dopo = slot % 2 ? std::vector<std::string>{} : std::vector<std::string>{s};
        righe.push_back(r);
    }
    righe.back().slot = 65535;
    return righe;
}

TEST(TestoJson, RowsReadAsTheRowsBuiltAsJson) {
    const auto righe = righe_strane();
    EXPECT_EQ(modello::testo_json(righe), testo(Json(righe)));
    EXPECT_EQ(modello::testo_json({}), "[]");
    EXPECT_EQ(tabella::in_esito(righe)->testo(), testo(Json(righe)));
}

TEST(Valore, WrittenTextReadsBackAsItsJson) {
    const auto righe = righe_strane();
    const Valore scritto = Valore::scritto(modello::testo_json(righe));
    // Bytes that were not UTF-8 were repaired on the way: the text reads back as the repaired JSON.
    EXPECT_EQ(scritto.json(), Json::parse(testo(Json(righe))));
    EXPECT_EQ(Json({{"valore", scritto}}), Json({{"valore", scritto.json()}}));
    EXPECT_EQ(Valore(Json{{"a", 1}}).testo(), R"({"a":1})");
    EXPECT_TRUE(Valore().json().is_null());
}

// The message as it was always written: the whole of it built as JSON, then written out at once.
std::string come_sempre(const Json& id, const Esito& esito) {
    Json m = {{"t", "risposta"}, {"id", id}, {"ok", esito.ok()}};
    if (esito)
        m["valore"] = esito->json();
    else
        m["errore"] = esito.error();
    return testo(m);
}

TEST(MessaggioRisposta, ReadsAsTheWholeMessageWrittenAtOnce) {
    const std::vector<Json> id = {1, 0, -3, 2.5, "abc", "bad \xFF id", nullptr, Json{{"k", {1, "\""}}}};
    const auto righe = righe_strane();
    const std::vector<std::pair<std::string, Esito>> esiti = {
        {"rows", tabella::in_esito(righe)},
        {"json", Json{{"nome", "caff\xC3\xA8 \xFF"}, {"n", 3}, {"lista", {1, 2}}}},
        {"null", Json()},
        {"written scalar", Valore::scritto("true")},
        {"error", fail(std::string("not \"found\" \\ \x01 \xC3"))},
    };
    for (const auto& i : id)
        for (const auto& [nome, esito] : esiti) {
            SCOPED_TRACE(testo(i) + " " + nome);
            EXPECT_EQ(messaggio_risposta(i, esito), come_sempre(i, esito));
        }
}

} // namespace
} // namespace tessaril::ponte
