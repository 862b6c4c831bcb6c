/*
 * Checks strict JSON reading in three layers, each fed small inputs and compared with an exact
 * result or error text. Raw text first goes through leggi(), which either gives a document or a
 * message with its position. Campi then reads typed fields out of such a document and holds on to
 * the first failure. The last part hands http::testo() whole answers and expects UTF-8 text or a
 * fixed refusal. The messages are compared word for word, so rewording one in the code breaks
 * these tests.
 */
#include "tessaril-app/rete/json_stretto.h"

#include "tessaril-app/rete/http.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessaril::json_stretto {
namespace {

TEST(JsonStretto, ReadsADocumentKeepingTheKeyOrder) {
    const auto json = leggi(R"( {"b": 1, "a": [true, null, {"z": "x", "y": 2.5}], "c": -3} )");
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(json->dump(), R"({"b":1,"a":[true,null,{"z":"x","y":2.5}],"c":-3})");
}

TEST(JsonStretto, RefusesWhatIsNotOneCleanDocument) {
    // A duplicate is reported at the closing quote of the second key: in the first case the second
    // "a" occupies columns 10 to 12, hence column 12. The 65 brackets are an array at top level
    // too, yet the depth error is the one expected, so depth is judged before the kind of
    // document.
    const std::vector<std::pair<std::string, std::string>> casi = {
        {R"({"a": 1, "a": 2})", "duplicate field `a` at line 1 column 12"},
        {R"({"x": [{"a": 1}, {"b": 1, "b": 2}]})", "duplicate field `b` at line 1 column 29"},
        {R"({"x": {"y": {"a": 1, "a": 1}}})", "duplicate field `a` at line 1 column 24"},
        // What is not JSON is told in fixed words: the parser's own would quote the text.
        {"{\"a\": 1}\n x", "it is not a list this program understands"},
        {"{\"a\":\n  tru}", "it is not a list this program understands"},
        {"", "it is not a list this program understands"},
        {"{\"a\": \"\xFF\"}", "it is not a list this program understands"},
        {std::string(65, '[') + std::string(65, ']'), "nested deeper than 64 levels at line 1 column 65"},
        // Every document read is a map: any other top level is no document of ours at all.
        {"[1, 2, 3]", "it is not a list this program understands"},
        {"[]", "it is not a list this program understands"},
        {R"("firmware")", "it is not a list this program understands"},
        {"3", "it is not a list this program understands"},
        {"null", "it is not a list this program understands"},
    };
    for (const auto& [testo, errore] : casi) {
        const auto json = leggi(testo);
        ASSERT_FALSE(json) << testo;
        EXPECT_EQ(json.error(), errore) << testo;
    }
    // The accepted side of the limit: the outer map is one level and the 63 arrays make 64, one
    // less than the refused case above.
    EXPECT_TRUE(leggi("{\"a\": " + std::string(63, '[') + std::string(63, ']') + "}"));
}

TEST(JsonStretto, FieldsAreReadByTheirRules) {
    struct Caso {
        std::string testo;
        std::string errore; // empty: read
    };
    // Null counts as a wrong type, not as absence, even for the optional "b". The number must be
    // an integer token, so 1.0 is refused although its value would fit, and 256 is one past the
    // limit of 255 passed below.
    const std::vector<Caso> casi = {
        {R"({"t": "x", "n": 5, "b": true})", ""},
        {R"({"t": "x", "n": 5})", ""},
        {R"({"n": 5})", "missing field `t` in struct Prova at qui"},
        {R"({"t": null, "n": 5})", "invalid type: null, expected a string at qui.t"},
        {R"({"t": "x", "n": 5, "o": 3})", "invalid type: integer `3`, expected a string at qui.o"},
        {R"({"t": "x", "n": -1})", "invalid value: integer `-1`, expected u8 at qui.n"},
        {R"({"t": "x", "n": 256})", "invalid value: integer `256`, expected u8 at qui.n"},
        {R"({"t": "x", "n": 1.0})", "invalid type: floating point `1.0`, expected u8 at qui.n"},
        {R"({"t": "x", "n": "1"})", "invalid type: string \"1\", expected u8 at qui.n"},
        {R"({"t": "x", "n": 1, "b": null})", "invalid type: null, expected a boolean at qui.b"},
    };
    for (const auto& c : casi) {
        const auto json = leggi(c.testo);
        ASSERT_TRUE(json) << c.testo;
        // A fresh Campi for each case, because an error once kept would hide the later ones.
        Campi campi(*json, "struct Prova", "qui");
        campi.testo("t");
        campi.numero("n", 255, "u8");
        // The second argument is the value for an absent field, which makes "o" and "b" optional
        // while "t" has none and must be there.
        campi.testo("o", "");
        campi.vero("b", false);
        EXPECT_EQ(campi.errore().value_or(""), c.errore) << c.testo;
    }
}

TEST(JsonStretto, ARecordThatIsNotAMapIsToldByItsPlace) {
    const Json sequenza = Json::array({"t"});
    // No field is read here: the constructor alone must record the error.
    const Campi campi(sequenza, "struct Prova", "qui");
    EXPECT_EQ(campi.errore(), "invalid type: sequence, expected struct Prova at qui");
}

TEST(JsonStretto, TheFirstErrorIsKept) {
    const auto json = leggi(R"({"b": 1})");
    // With no place given, the message ends after the struct name, without an "at".
    Campi c(*json, "struct Prova");
    EXPECT_EQ(c.testo("a"), "");
    // The value of "b" is a number, so reading it would raise a type error; the message checked
    // next shows that it did not replace the first.
    EXPECT_EQ(c.testo("b"), "") << "a later field is not read once one failed";
    EXPECT_EQ(c.errore(), "missing field `a` in struct Prova");
}

// ---- The body of an answer as text

const std::string COMPRESSO = "the answer came compressed, and this program reads only plain text";

TEST(TestoRisposta, DecodesTheDeclaredCharacterSet) {
    struct Caso {
        std::string tipo; // Content-Type, empty: none
        std::string corpo;
        std::string testo; // empty with `errore`
        std::string errore;
    };
    // With no charset declared the bytes must be UTF-8, so a lone \xE9 fails there but becomes
    // U+00E9 under latin1. Bodies holding zero bytes are built with an explicit length, since a
    // plain literal would end at the first zero. One literal is split after \xFD so that the
    // following 7 is not taken as part of the hex escape.
    const std::vector<Caso> casi = {
        {"", "caf\xC3\xA9", "caf\u00E9", ""},
        {"application/json", "caf\xC3\xA9", "caf\u00E9", ""},
        {"application/json; charset=ISO-8859-1", "caf\xE9", "caf\u00E9", ""},
        {"text/plain;Charset=\"latin1\" ; x=y", "caf\xE9", "caf\u00E9", ""},
        {"", "caf\xE9", "", "the answer is not valid text in the character set it declares"},
        {"text/plain; charset=klingon", "x", "",
         "the answer's character set is not one this program can read"},
        // Compressed, whatever the type says: told as such, not as a fault of the character set.
        {"application/json", std::string("\x1F\x8B\x08\0\0\0\0\0", 8), "", COMPRESSO},
        {"", "BZh91AY&SY", "", COMPRESSO},
        {"",
         std::string("\xFD"
                     "7zXZ\0",
                     6),
         "", COMPRESSO},
        {"", "\x28\xB5\x2F\xFD", "", COMPRESSO},
    };
    for (const auto& c : casi) {
        http::Risposta r;
        r.stato = 200;
        // The odd capitals check that header names are matched without regard to case.
        if (!c.tipo.empty()) r.intestazioni = {{"content-TYPE", c.tipo}};
        r.corpo = c.corpo;
        const auto testo = http::testo(r);
        if (c.errore.empty()) {
            ASSERT_TRUE(testo) << c.tipo << ": " << testo.error();
            EXPECT_EQ(*testo, c.testo) << c.tipo;
        } else {
            ASSERT_FALSE(testo) << c.tipo;
            EXPECT_EQ(testo.error(), c.errore) << c.tipo;
        }
    }
    http::Risposta codificata;
    // The body is readable text, so only the header can cause the refusal; "identity" means no
    // encoding and must pass.
    codificata.intestazioni = {{"Content-Encoding", "br"}};
    codificata.corpo = "{}";
    EXPECT_EQ(http::testo(codificata).error(), COMPRESSO);
    codificata.intestazioni = {{"Content-Encoding", "identity"}};
    EXPECT_EQ(http::testo(codificata).value_or(""), "{}");
}

} // namespace
} // namespace tessaril::json_stretto
