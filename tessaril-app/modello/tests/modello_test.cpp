/*
 * Checks how table rows are made from what the instrument holds and what is wanted, and how they
 * are written as JSON. A table of cases pairs two programs with the row expected from them, and
 * later tests pass whole maps through the row list. The last two tests compare the directly
 * written text with the library's dump of the same rows, because nothing from an earlier call may
 * show through in a later one. The programs come from a shared generator and are varied by small
 * helpers that return changed copies.
 */
#include "tessaril-app/modello/modello.h"
#include "tessaril-library/oggetti.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::modello {
namespace {

using file_programma::Rinominato;

using program::Program;
using test::programma;

// `p` with one byte of its record changed.
Program con_byte(const Program& p, std::size_t dove, std::uint8_t valore) {
    // The edit needs bytes of its own, since the program passed in is const. The parse result is
    // dereferenced unchecked, so this helper is only for changes the parser accepts; the cases
    // below count on it accepting field values such as voicing 4.
    program::Bytes byte(p.bytes().begin(), p.bytes().end());
    byte[dove] = valore;
    return *program::parse(byte);
}

// Takes the program by value, as the two helpers after it do, so the shared constants stay as they
// are and calls can be nested.
Program con_contatore(Program p, std::uint32_t contatore) {
    p.set_save_counter(contatore);
    return p;
}

// A name the setter refuses fails the calling test, but the program is still returned and the test
// runs on.
Program rinominato(Program p, const std::string& nome) {
    EXPECT_TRUE(p.set_name(nome).ok());
    return p;
}

// Replaces the whole tag mask and does not add to it: BASE with 1u << 3 ends up with bit 3 alone,
// having lost 0 and 16.
Program con_tag(Program p, std::uint64_t tag) {
    p.set_tags(tag);
    return p;
}

const std::uint64_t PAD_E_ARP = (1u << 0) | (1u << 16); // type.pad, attr.arp

// One case for riga: its arguments and every field expected back except the fingerprint, which the
// test works out from the instrument's program. An empty voluto is passed on as a null pointer.
struct CasoRiga {
    std::string caso;
    std::uint16_t slot;
    Program strumento;
    std::optional<Program> voluto;
    // What the row must say.
    std::string etichetta;
    std::string nome;
    // Read from the instrument's program even when the wanted one differs: with voicing 1 held and
    // 3 wanted, the row says "Morph". A byte without a name, such as 4, gives none.
    std::optional<std::string> voicing;
    // One unusable byte voids the whole pair: a first arpeggiator byte of 2 gives none although
    // the second is still 1.
    std::optional<std::pair<bool, bool>> arp;
    // Ids of the instrument's tags, in bit order. A bit without an id, such as 40, is left out
    // here and appears only in bit.
    std::vector<std::string> tags;
    // These follow the wanted program when there is one and the instrument's otherwise, so they
    // can disagree with tags: in "only the tags differ" tags still has both old ids while bit is
    // {3}.
    std::vector<std::uint8_t> bit;
    bool vuoto;
    // The instrument's save counter as eight upper-case hex digits padded with zeros, so 0x1A
    // reads "0000001A" and the largest value still fits.
    std::string contatore;
    // One word for the weightiest difference: the sound comes before the name and the name before
    // the tags. A new sound over an unnamed program reads "nuovo" and not "suono".
    std::string stato;
    // Set when the name differs, and also when the sound does, even if the name stays: the wanted
    // program with seed 7 is still called "Warm Pad" and the row repeats it.
    std::optional<std::string> nome_dopo;
    // None means there is no tag change to show. An empty list means a change whose result has no
    // ids, either because all tags go or because only a bit such as 40 is wanted.
    std::optional<std::vector<std::string>> tags_dopo;
};

// Seed 6: voicing 6 % 4 = 2 "Dual", arpeggiators (0, 1).
const Program BASE = programma("Warm Pad", 6, 0x1A, PAD_E_ARP);
// Shares seed 6 with BASE, so a row for it also shows "Dual" and (false, true); the name, counter
// and tags are what set it apart.
const Program SENZA_NOME = programma("", 6, 3, 0);
const std::vector<std::string> ID_BASE = {"type.pad", "attr.arp"};

// Most cases alter one thing, so a failure points at one rule. Differences in the save counter or
// the uncounted field alone must read "identico", because neither asks for a change of content.
// The mixed cases fix which state wins, and the last one shows that a label simply grows past
// three digits: 1003 becomes "P1003".
std::vector<CasoRiga> casi_riga() {
    const auto arp = std::make_pair(false, true);
    return {
        {"slot 0, nothing wanted",
         0,
         BASE,
         std::nullopt,
         "P000",
         "Warm Pad",
         "Dual",
         arp,
         ID_BASE,
         {0, 16},
         false,
         "0000001A",
         "identico",
         std::nullopt,
         std::nullopt},
        {"slot 499, the same program wanted",
         499,
         BASE,
         BASE,
         "P499",
         "Warm Pad",
         "Dual",
         arp,
         ID_BASE,
         {0, 16},
         false,
         "0000001A",
         "identico",
         std::nullopt,
         std::nullopt},
        {"only the save counter differs",
         12,
         BASE,
         con_contatore(BASE, 999),
         "P012",
         "Warm Pad",
         "Dual",
         arp,
         ID_BASE,
         {0, 16},
         false,
         "0000001A",
         "identico",
         std::nullopt,
         std::nullopt},
        {"only the uncounted field differs",
         12,
         BASE,
         con_byte(BASE, program::UNCOUNTED_AT, 0x77),
         "P012",
         "Warm Pad",
         "Dual",
         arp,
         ID_BASE,
         {0, 16},
         false,
         "0000001A",
         "identico",
         std::nullopt,
         std::nullopt},
        {"only the tags differ",
         12,
         BASE,
         con_tag(BASE, 1u << 3),
         "P012",
         "Warm Pad",
         "Dual",
         arp,
         ID_BASE,
         {3},
         false,
         "0000001A",
         "tag",
         std::nullopt,
         std::vector<std::string>{"type.lead"}},
        {"only the name differs",
         12,
         BASE,
         rinominato(BASE, "Cold Pad"),
         "P012",
         "Warm Pad",
         "Dual",
         arp,
         ID_BASE,
         {0, 16},
         false,
         "0000001A",
         "nome",
         "Cold Pad",
         std::nullopt},
        {"name and tags differ",
         12,
         BASE,
         con_tag(rinominato(BASE, "Cold Pad"), 0),
         "P012",
         "Warm Pad",
         "Dual",
         arp,
         ID_BASE,
         {},
         false,
         "0000001A",
         "nome",
         "Cold Pad",
         std::vector<std::string>{}},
        {"a new sound over a named program",
         12,
         BASE,
         programma("Warm Pad", 7, 0x1A, PAD_E_ARP),
         "P012",
         "Warm Pad",
         "Dual",
         arp,
         ID_BASE,
         {0, 16},
         false,
         "0000001A",
         "suono",
         "Warm Pad",
         ID_BASE},
        {"a new sound and a new name still read as the sound",
         12,
         BASE,
         programma("Other", 7, 1, 1u << 28),
         "P012",
         "Warm Pad",
         "Dual",
         arp,
         ID_BASE,
         {28},
         false,
         "0000001A",
         "suono",
         "Other",
         std::vector<std::string>{"type.sequence"}},
        {"a new sound over an unnamed program",
         12,
         SENZA_NOME,
         programma("Fresh", 9, 1, 0),
         "P012",
         "",
         "Dual",
         arp,
         {},
         {},
         true,
         "00000003",
         "nuovo",
         "Fresh",
         std::vector<std::string>{}},
        {"bit 40 is listed only among the bits",
         40,
         con_tag(BASE, std::uint64_t{1} << 40),
         std::nullopt,
         "P040",
         "Warm Pad",
         "Dual",
         arp,
         {},
         {40},
         false,
         "0000001A",
         "identico",
         std::nullopt,
         std::nullopt},
        {"bit 40 wanted: a tag change with no id to show",
         40,
         BASE,
         con_tag(BASE, std::uint64_t{1} << 40),
         "P040",
         "Warm Pad",
         "Dual",
         arp,
         ID_BASE,
         {40},
         false,
         "0000001A",
         "tag",
         std::nullopt,
         std::vector<std::string>{}},
        {"voicing byte 4 and arpeggiator byte 2",
         5,
         con_byte(con_byte(BASE, program::VOICING_AT, 4), program::ARP1_AT, 2),
         std::nullopt,
         "P005",
         "Warm Pad",
         std::nullopt,
         std::nullopt,
         ID_BASE,
         {0, 16},
         false,
         "0000001A",
         "identico",
         std::nullopt,
         std::nullopt},
        {"voicing 0 and both arpeggiators on",
         5,
         con_byte(con_byte(con_byte(BASE, program::VOICING_AT, 0), program::ARP1_AT, 1), program::ARP2_AT, 1),
         std::nullopt,
         "P005",
         "Warm Pad",
         "Single",
         std::make_pair(true, true),
         ID_BASE,
         {0, 16},
         false,
         "0000001A",
         "identico",
         std::nullopt,
         std::nullopt},
        {"voicing 1 and 3",
         5,
         con_byte(BASE, program::VOICING_AT, 1),
         con_byte(BASE, program::VOICING_AT, 3),
         "P005",
         "Warm Pad",
         "Morph",
         arp,
         ID_BASE,
         {0, 16},
         false,
         "0000001A",
         "suono",
         "Warm Pad",
         ID_BASE},
        {"save counter 0",
         5,
         con_contatore(BASE, 0),
         std::nullopt,
         "P005",
         "Warm Pad",
         "Dual",
         arp,
         ID_BASE,
         {0, 16},
         false,
         "00000000",
         "identico",
         std::nullopt,
         std::nullopt},
        {"the largest save counter",
         5,
         con_contatore(BASE, 0xFFFFFFFF),
         std::nullopt,
         "P005",
         "Warm Pad",
         "Dual",
         arp,
         ID_BASE,
         {0, 16},
         false,
         "FFFFFFFF",
         "identico",
         std::nullopt,
         std::nullopt},
        {"a folder key beyond the memory",
         1003,
         BASE,
         std::nullopt,
         "P1003",
         "Warm Pad",
         "Dual",
         arp,
         ID_BASE,
         {0, 16},
         false,
         "0000001A",
         "identico",
         std::nullopt,
         std::nullopt},
    };
}

// The checks are EXPECT and not ASSERT, so one wrong field does not hide the others, and the trace
// names the case that failed.
TEST(Riga, IsBuiltFromTheInstrumentsProgramAndTheWantedOne) {
    for (const auto& c : casi_riga()) {
        SCOPED_TRACE(c.caso);
        // The pointer aims into the case itself, which outlives both the call and the checks.
        const Riga r = riga(c.slot, c.strumento, c.voluto ? &*c.voluto : nullptr);
        EXPECT_EQ(r.slot, c.slot);
        EXPECT_EQ(r.etichetta, c.etichetta);
        EXPECT_EQ(r.nome, c.nome);
        EXPECT_EQ(r.voicing, c.voicing);
        EXPECT_EQ(r.arp, c.arp);
        EXPECT_EQ(r.tags, c.tags);
        EXPECT_EQ(r.bit, c.bit);
        EXPECT_EQ(r.vuoto, c.vuoto);
        EXPECT_EQ(r.contatore, c.contatore);
        EXPECT_EQ(r.stato, c.stato);
        EXPECT_EQ(r.nome_dopo, c.nome_dopo);
        EXPECT_EQ(r.tags_dopo, c.tags_dopo);
        // The row keeps only the first 12 hex digits of the fingerprint of the instrument's
        // content bytes.
        EXPECT_EQ(r.impronta, oggetti::impronta(c.strumento.content_bytes()).hex().substr(0, 12));
    }
}

TEST(Riga, FingerprintIgnoresTheSaveCounterAndFollowsTheContent) {
    const std::string impronta = riga(1, BASE).impronta;
    EXPECT_EQ(impronta.size(), 12u);
    // Only lower-case digits are allowed here, unlike in the save counter, which is written in
    // upper case.
    EXPECT_EQ(impronta.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Storing the same content again with another counter must not make it look like a different
    // program, whereas a new name must.
    EXPECT_EQ(riga(1, con_contatore(BASE, 77)).impronta, impronta);
    EXPECT_NE(riga(1, rinominato(BASE, "Other")).impronta, impronta);
    // The row's fingerprint describes the instrument's program, never the wanted one.
    EXPECT_EQ(riga(1, BASE, &SENZA_NOME).impronta, impronta);
}

TEST(Riga, JsonHasTheThirteenKeysInOrderWithNulls) {
    // Arpeggiator byte 9 is neither off nor on, which makes arp null while the voicing beside it
    // stays "Dual".
    const Riga r = riga(7, con_byte(BASE, program::ARP2_AT, 9), nullptr);
    // Comparing the dumped text and not single values also fixes the order of the keys, which
    // ordered_json keeps as they were inserted.
    EXPECT_EQ(nlohmann::ordered_json(r).dump(),
              R"({"slot":7,"etichetta":"P007","nome":"Warm Pad","voicing":"Dual","arp":null,)"
              R"("tags":["type.pad","attr.arp"],"bit":[0,16],"vuoto":false,"contatore":"0000001A",)"
              R"("impronta":")" +
                  r.impronta + R"(","stato":"identico","nome_dopo":null,"tags_dopo":null})");

    // A named program over an unnamed one fills both of the "dopo" fields. The new one has no
    // tags, so tags_dopo is [] here, where the unchanged row above has null.
    const Program nuovo = programma("New", 8, 1, 0);
    const nlohmann::ordered_json cambiato = riga(7, SENZA_NOME, &nuovo);
    EXPECT_EQ(cambiato["arp"].dump(), "[false,true]");
    EXPECT_EQ(cambiato["nome_dopo"], "New");
    EXPECT_EQ(cambiato["tags_dopo"].dump(), "[]");
}

// A renamed program that has no slot still writes the slot key, as null, so the object has the
// same five keys in both cases.
TEST(Rinominato, JsonKeepsItsOrderAndANullSlot) {
    EXPECT_EQ(nlohmann::ordered_json(Rinominato{std::nullopt, "a.tessaril", "Old", "a", true}).dump(),
              R"({"slot":null,"file":"a.tessaril","prima":"Old","dopo":"a","accorciato":true})");
    EXPECT_EQ(nlohmann::ordered_json(Rinominato{1002, "b.tessaril", "x", "b", false}).dump(),
              R"({"slot":1002,"file":"b.tessaril","prima":"x","dopo":"b","accorciato":false})");
}

// One case for righe. Each expected row is cut down to its slot and state, since the other fields
// are covered by the tests of riga.
struct CasoRighe {
    std::string caso;
    SlotMap cache;
    SlotMap target;
    // (slot, stato) of each row, in order.
    std::vector<std::pair<std::uint16_t, std::string>> attese;
};

// The cache map alone decides which rows exist; the target map only affects what they say. A slot
// the target lacks therefore still has a row, and it reads "identico" because nothing is asked of
// it.
TEST(Righe, OneRowPerSlotOfTheCacheMapInSlotOrder) {
    // Different seeds give different sounds, which is why exchanging a and b reads "suono" in both
    // slots and not "nome".
    const Program a = programma("A", 1), b = programma("B", 2), c = programma("C", 3);
    const std::vector<CasoRighe> casi = {
        {"nothing read", {}, {}, {}},
        {"nothing read, something wanted", {}, {{3, a}}, {}},
        {"the same maps", {{0, a}, {1, b}}, {{0, a}, {1, b}}, {{0, "identico"}, {1, "identico"}}},
        {"a slot the target lacks", {{0, a}, {1, b}}, {{0, a}}, {{0, "identico"}, {1, "identico"}}},
        {"a slot only the target holds", {{0, a}}, {{0, a}, {2, c}}, {{0, "identico"}}},
        {"exchanged programs", {{0, a}, {4, b}}, {{0, b}, {4, a}}, {{0, "suono"}, {4, "suono"}}},
        {"a rename",
         {{9, a}, {499, b}},
         {{9, rinominato(a, "AA")}, {499, b}},
         {{9, "nome"}, {499, "identico"}}},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.caso);
        const Righe tutte = righe(caso.cache, caso.target);
        std::vector<std::pair<std::uint16_t, std::string>> viste;
        for (const auto& r : tutte)
            viste.emplace_back(r.slot, r.stato);
        EXPECT_EQ(viste, caso.attese);
    }
    // A row of a slot the target lacks lists the instrument's program's bits.
    const Righe sola = righe({{1, con_tag(a, 1u << 5)}}, {});
    // With nothing wanted, the mask 1u << 5 of the instrument's program comes out as the single
    // bit 5.
    EXPECT_EQ(sola.front().bit, std::vector<std::uint8_t>{5});
}

} // namespace
} // namespace tessaril::modello

namespace tessaril::modello {
namespace {

// The reference text for testo_json. The library's default handler throws on bytes that are not
// UTF-8, so the replacing one is needed for names that hold such bytes; an indent of -1 gives the
// compact form.
std::string come_json(const Righe& righe) {
    return nlohmann::ordered_json(righe).dump(-1, ' ', false,
                                              nlohmann::ordered_json::error_handler_t::replace);
}

// Rows are kept between calls: whatever changes on either side, in any order and back again, a slot's
// row and its text are those made afresh from its programs.
TEST(Righe, KeptRowsFollowEveryChangeOfEitherSide) {
    // The tag on bit 3 and the counter 5 give the later steps something to change besides the
    // name.
    const Program a = programma("A", 1, 5, 1u << 3);
    // A name that is not UTF-8, as the instrument may hold.
    const Program b = con_byte(programma("Bass", 2, 7, 0), program::NAME_AT + 1, 0xFF);
    // Each step is an instrument map and a wanted map, and the order matters, because each is
    // meant to be met with the rows of the step before still kept. "Renamed" and "Renamee" have
    // seven letters each, so telling names apart by length alone would leave a stale row. The
    // later steps change the instrument's side and then return to the first contents.
    const std::vector<std::pair<std::string, std::pair<SlotMap, SlotMap>>> passi = {
        {"as read", {{{7, a}, {8, b}}, {{7, a}, {8, b}}}},
        {"renamed", {{{7, a}, {8, b}}, {{7, rinominato(a, "Renamed")}, {8, b}}}},
        {"renamed again, the same length", {{{7, a}, {8, b}}, {{7, rinominato(a, "Renamee")}, {8, b}}}},
        {"renamed and tagged", {{{7, a}, {8, b}}, {{7, con_tag(rinominato(a, "Renamee"), 1u << 4)}, {8, b}}}},
        {"only tagged", {{{7, a}, {8, b}}, {{7, con_tag(a, 1u << 4)}, {8, b}}}},
        {"the counter alone", {{{7, a}, {8, b}}, {{7, con_contatore(a, 99)}, {8, b}}}},
        {"exchanged", {{{7, a}, {8, b}}, {{7, b}, {8, a}}}},
        {"nothing wanted", {{{7, a}, {8, b}}, {}}},
        {"as read again", {{{7, a}, {8, b}}, {{7, a}, {8, b}}}},
        {"read anew", {{{7, con_byte(a, 3, 9)}, {8, con_contatore(b, 8)}}, {{7, a}, {8, b}}}},
        {"read anew and emptied", {{{7, SENZA_NOME}, {8, b}}, {{7, a}, {8, b}}}},
        {"as first read", {{{7, a}, {8, b}}, {{7, a}, {8, b}}}},
    };
    // The second round meets each step again after all the others have been seen, so a row kept
    // from the first round must still be right or be replaced.
    for (int giro = 0; giro < 2; ++giro)
        for (const auto& [nome, mappe] : passi) {
            SCOPED_TRACE(nome);
            const auto& [cache, target] = mappe;
            const Righe tenute = righe(cache, target);
            Righe fresche;
            // The reference rows are made one slot at a time through riga, in the order of the
            // cache map, with a null pointer where the target has no entry.
            for (const auto& [slot, strumento] : cache) {
                const auto voluto = target.find(slot);
                fresche.push_back(riga(slot, strumento, voluto == target.end() ? nullptr : &voluto->second));
            }
            EXPECT_EQ(tenute, fresche);
            // The text is checked apart from the rows, since an outdated text could be served for
            // a row that is itself correct.
            EXPECT_EQ(testo_json(tenute), come_json(fresche));
        }
}

// The kept text serves only the very row it was written from: a row that differs in any field is
// written as it is.
TEST(Righe, ARowChangedAfterItWasMadeIsWrittenAsItIs) {
    const Program a = programma("A", 1, 5, 1u << 3);
    const SlotMap mappa = {{7, a}};
    (void)testo_json(righe(mappa, mappa));
    // The changes touch a string, a list, optional fields and the state. Setting tags_dopo to an
    // empty list matters because it must turn null into [] in the text, a difference easily missed
    // if none and empty were treated alike.
    const std::vector<void (*)(Riga&)> cambi = {
        [](Riga& r) { r.nome = "Other"; },  [](Riga& r) { r.bit.push_back(9); },
        [](Riga& r) { r.arp.reset(); },     [](Riga& r) { r.tags_dopo = std::vector<std::string>{}; },
        [](Riga& r) { r.stato = "suono"; },
    };
    for (const auto& cambia : cambi) {
        // The rows are made anew for each change, so every one is tried alone on a row whose text
        // has already been written once.
        Righe cambiate = righe(mappa, mappa);
        cambia(cambiate.front());
        // Both sides are written from the altered row, so text kept for the unaltered one would
        // show as a mismatch.
        EXPECT_EQ(testo_json(cambiate), come_json(cambiate));
    }
}

} // namespace
} // namespace tessaril::modello
