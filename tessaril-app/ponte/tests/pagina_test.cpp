/*
 * Compares what the program serves to its window with the sources it comes from. The files under
 * TESSARIL_UI are walked on disk and matched, both ways, with the table behind trova and tutte;
 * near misses of their paths must find nothing. The security policy is searched for the parts it
 * needs, and the configuration's parsed fields are checked against fixed values and against its
 * own JSON text.
 */
#include "tessaril-app/avvio/configurazione.h"
#include "tessaril-app/ponte/pagina.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace tessaril::pagina {
namespace {

// Reads in binary so that line endings stay as they are on disk. A file that cannot be opened
// gives an empty string, which the caller refuses before comparing.
std::string sorgente(const std::string& file) {
    std::ifstream in(std::string(TESSARIL_UI) + file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Pagina, OgniFileServitoEQuelloDellaCartellaUi) {
    const std::map<std::string, std::string> tipi = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},   {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // Every file under ui/ is served at its path relative to ui/, and nothing else is.
    std::vector<std::string> percorsi;
    for (const auto& f : std::filesystem::recursive_directory_iterator(TESSARIL_UI))
        if (f.is_regular_file())
            percorsi.push_back("/" + std::filesystem::relative(f.path(), TESSARIL_UI).generic_string());
    // Known files from the root and three subfolders: a walk that found nothing, or built paths in
    // another form, would otherwise pass unnoticed.
    for (const char* atteso :
         {"/index.html", "/moduli/avvio.js", "/stile/base.css", "/fonts/DSEG-LICENSE.txt"})
        EXPECT_NE(std::find(percorsi.begin(), percorsi.end(), atteso), percorsi.end()) << atteso;
    // Equal counts, together with a hit for each path below, leave no room for a served file that
    // the folder lacks.
    ASSERT_EQ(tutte().size(), percorsi.size());
    for (const auto& percorso : percorsi) {
        SCOPED_TRACE(percorso);
        const auto r = trova(percorso);
        ASSERT_TRUE(r);
        // at() throws for an extension missing from the map, so a new kind of file under ui/ fails
        // here until its type is added.
        EXPECT_EQ(r->tipo, tipi.at(std::filesystem::path(percorso).extension().string()));
        const std::string atteso = sorgente(percorso);
        ASSERT_FALSE(atteso.empty());
        EXPECT_TRUE(r->corpo == atteso);
    }
}

TEST(Pagina, NienteAltroESservito) {
    // Lookup is by exact path: a missing leading slash, another case, a folder or a dot segment
    // finds nothing, and "/" is not turned into the index.
    for (const char* percorso : {"/", "", "index.html", "/ponte.js", "ponte.js", "/fonts/", "/moduli/",
                                 "/../ui/index.html", "/INDEX.HTML", "moduli/avvio.js"})
        EXPECT_FALSE(trova(percorso)) << percorso;
    EXPECT_TRUE(script_ponte().find("TESSARIL") != std::string_view::npos);
}

TEST(Pagina, LaPoliticaDiSicurezza) {
    const std::string p = politica();
    for (const char* parte :
         {"default-src 'self'", "style-src 'self' 'unsafe-inline'", "font-src 'self'", "object-src 'none'",
          "base-uri 'none'", "form-action 'none'", "script-src 'self' 'sha256-"})
        EXPECT_NE(p.find(parte), std::string::npos) << parte;
    EXPECT_EQ(p.find("unsafe-eval"), std::string::npos);
    // The policy is expected as the first header, with exactly the text that politica() returns.
    EXPECT_EQ(intestazioni().front(), (std::pair<std::string, std::string>{"Content-Security-Policy", p}));
}

TEST(Configurazione, SiLeggeDalSuoTesto) {
    const auto& c = configurazione::configurazione();
    EXPECT_EQ(c.prodotto, "Tessaril Librarian");
    EXPECT_EQ(c.versione, "1.0.0");
    EXPECT_EQ(c.finestra.etichetta, "main");
    EXPECT_EQ(c.finestra.pagina, "index.html");
    EXPECT_EQ(c.finestra.titolo, "Tessaril Librarian");
    EXPECT_EQ(std::vector<int>({c.finestra.larghezza, c.finestra.altezza, c.finestra.larghezza_minima,
                                c.finestra.altezza_minima}),
              std::vector<int>({1180, 760, 940, 560}));
    EXPECT_TRUE(c.aggiornamenti.starts_with("https://"));
    EXPECT_TRUE(c.aggiornamenti.ends_with("/updates/tessaril/app/aggiornamenti.json"));
    // The About sheet reads the rights notice from the text itself; the one endpoint is on the maker's
    // update host.
    const auto json = nlohmann::json::parse(configurazione::testo());
    EXPECT_TRUE(json["bundle"]["copyright"].is_string());
    // Ties the address to the host kept in its own field, so the two cannot drift apart.
    EXPECT_EQ(c.aggiornamenti, "https://" + c.host_aggiornamenti + "/updates/tessaril/app/aggiornamenti.json");
    EXPECT_EQ(json["plugins"]["updater"]["windows"]["installMode"], "passive");
}

} // namespace
} // namespace tessaril::pagina
