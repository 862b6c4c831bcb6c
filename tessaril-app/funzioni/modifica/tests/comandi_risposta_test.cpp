// The exact text of an edit's answer on a full instrument: the page reads these bytes, so a faster way of
// building the rows must give the very same ones.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/mappe.h"
#include "tessaril-library/oggetti.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace tessaril::comandi {
namespace {

using program::Program;
using stato::Stato;

std::string testo(const modello::Righe& righe) {
    return nlohmann::ordered_json(righe).dump(-1, ' ', false,
                                              nlohmann::ordered_json::error_handler_t::replace);
}

std::string impronta_di(const std::string& testo) {
    return oggetti::impronta(std::span(reinterpret_cast<const std::uint8_t*>(testo.data()), testo.size()))
        .hex();
}

// A full instrument with every kind of row in it: each state a row can read, an unreadable voicing and
// arpeggiator, the largest save counter, an unknown tag bit and a name the JSON text must escape.
std::pair<SlotMap, SlotMap> ogni_riga() {
    SlotMap cache = test::strumento_pieno();
    program::Bytes strano(cache.at(40).bytes().begin(), cache.at(40).bytes().end());
    strano[program::VOICING_AT] = 4;
    strano[program::ARP1_AT] = 2;
    cache.insert_or_assign(40, *program::parse(strano));
    cache.insert_or_assign(
        41, test::programma("Say \"Hi\" \\ \x7F", 41, 0xFFFFFFFF, (std::uint64_t{1} << 40) | 1));
    SlotMap target = cache;
    const auto cambia = [&](slot::Slot s, auto come) {
        Program p = target.at(s);
        come(p);
        target.insert_or_assign(s, p);
    };
    cambia(11, [](Program& p) { ASSERT_TRUE(p.set_name("Renamed").ok()); });
    cambia(12, [](Program& p) {
        ASSERT_TRUE(p.set_name("Both").ok());
        p.set_tags(p.tags() | 1u << 3);
    });
    cambia(13, [](Program& p) { p.set_tags(std::uint64_t{1} << 40 | 1u << 5); });
    target.insert_or_assign(14, test::programma("New Sound", 9014, 3, 1u << 2));
    target.insert_or_assign(57, test::programma("Fresh", 9057, 3, 0));
    cambia(20, [](Program& p) { p.set_save_counter(12345); });
    target.erase(30);
    target.insert_or_assign(600, test::programma("Nowhere", 600));
    return {std::move(cache), std::move(target)};
}

// Recorded from the rows as they were first built, one SHA-256 over the whole 120324-byte answer.
const std::string RISPOSTA = "f327538f596d2804e1b630a242e01c3a1f09bdf7101fba3d788946306ca994dc";

TEST(Risposta, AnEditAnswersTheSameBytesAsEver) {
    Stato stato;
    auto [cache, target] = ogni_riga();
    *stato.cache() = cache;
    *stato.target() = target;

    const auto righe = elenco(stato);
    const std::string atteso = testo(righe);
    EXPECT_EQ(atteso.size(), 120324u);
    EXPECT_EQ(impronta_di(atteso), RISPOSTA);
    EXPECT_EQ(nlohmann::ordered_json(righe[41]).dump(),
              R"({"slot":41,"etichetta":"P041","nome":"Say \"Hi\" \\ )"
              "\x7F"
              R"(","voicing":"Morph","arp":[true,false],"tags":["type.pad"],"bit":[0,40],"vuoto":false,)"
              R"("contatore":"FFFFFFFF","impronta":"40cc735b1256","stato":"identico","nome_dopo":null,)"
              R"("tags_dopo":null})");
    EXPECT_EQ(nlohmann::ordered_json(righe[57]).dump(),
              R"({"slot":57,"etichetta":"P057","nome":"","voicing":"Morph","arp":[true,false],)"
              R"("tags":["attr.cine","attr.complex"],"bit":[],"vuoto":true,"contatore":"0000003A",)"
              R"("impronta":"acd48ac8345e","stato":"nuovo","nome_dopo":"Fresh","tags_dopo":[]})");

    // Renaming 011 to the name it already has there changes nothing in the answer, built again.
    const auto rinominato = rinomina(stato, 11, " Renamed ");
    ASSERT_TRUE(rinominato.ok()) << rinominato.error();
    EXPECT_EQ(testo(*rinominato), atteso);
}

TEST(Risposta, RowsWrittenStraightToTextAreTheSameBytes) {
    Stato stato;
    auto [cache, target] = ogni_riga();
    *stato.cache() = cache;
    *stato.target() = target;

    const std::string scritto = modello::testo_json(elenco(stato));
    EXPECT_EQ(scritto, testo(elenco(stato)));
    EXPECT_EQ(impronta_di(scritto), RISPOSTA);
}

TEST(Risposta, TheFingerprintFollowsANewReadOfTheSlot) {
    Stato stato;
    test::carica(stato, test::strumento_pieno());
    const std::string prima = elenco(stato)[8].impronta;

    // As after a new read: the instrument now holds another sound in 008, and then the old one again.
    const Program altro = test::programma("Other", 4242, 9);
    for (const Program& p : {altro, test::strumento_pieno().at(8)}) {
        stato.cache()->insert_or_assign(8, p);
        const auto r = elenco(stato)[8];
        EXPECT_EQ(r.impronta, oggetti::impronta(p.content_bytes()).hex().substr(0, 12));
        EXPECT_EQ(r.nome, p.name());
    }
    EXPECT_EQ(elenco(stato)[8].impronta, prima);
    EXPECT_NE(oggetti::impronta(altro.content_bytes()).hex().substr(0, 12), prima);
}

} // namespace
} // namespace tessaril::comandi
