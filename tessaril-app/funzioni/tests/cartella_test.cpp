/*
 * Checks when the folder named in the settings file is accepted as the user's choice. The tests
 * write a settings file under the root of a made-up home, ask scelta() and compare its answer with
 * the folder's path, or with none.
 */
#include "tessaril-app/funzioni/cartella.h"

#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/tests/casa_finta.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::cartella {
namespace {

namespace fs = std::filesystem;

class Scelta : public test::CasaFinta {
  protected:
    // Writes the text in binary, so that the carriage returns of a case reach the reader
    // unchanged. The root is created first because the stream does not make missing folders.
    void impostazioni(const std::string& testo) {
        fs::create_directories(radice());
        std::ofstream(radice() / luoghi::FILE_IMPOSTAZIONI, std::ios::binary) << testo;
    }
};

struct CasoScelta {
    std::string descrizione;
    std::optional<std::string> file; // none: no settings file; "{c}" stands for an existing folder
    bool scelta;
};

TEST_F(Scelta, ReadsTheFolderOnlyFromAWellFormedFileNamingAnExistingFolder) {
    // The blanks inside this name have to survive, while those around the value are trimmed.
    const fs::path c = casa() / "I miei programmi";
    fs::create_directories(c);
    const std::vector<CasoScelta> casi = {
        {"no file", std::nullopt, false},
        {"an empty file", "", false},
        {"well formed", "tessaril-impostazioni 1\ncartella {c}\n", true},
        {"no line feed at the end", "tessaril-impostazioni 1\ncartella {c}", true},
        {"blanks and carriage returns around the lines",
         "  tessaril-impostazioni 1 \r\n\t cartella   {c}  \r\n", true},
        {"another version", "tessaril-impostazioni 2\ncartella {c}\n", false},
        {"no header", "cartella {c}\n", false},
        {"no cartella line", "tessaril-impostazioni 1\n", false},
        {"cartella with nothing after it", "tessaril-impostazioni 1\ncartella\ncartella   \n", false},
        {"other lines before it", "tessaril-impostazioni 1\n\ntema scuro\ncartella {c}\n", true},
        {"only the first cartella line counts", "tessaril-impostazioni 1\ncartella {c}/via\ncartella {c}\n",
         false},
        {"a folder that has gone", "tessaril-impostazioni 1\ncartella {c}/via\n", false},
        {"a file, not a folder",
         "tessaril-impostazioni 1\ncartella {c}/../.local/share/Kelv/Tessaril "
         "Librarian/impostazioni.txt\n",
         false},
        {"not UTF-8", "tessaril-impostazioni 1\ncartella {c}\n# \xFF\n", false},
    };
    for (const CasoScelta& caso : casi) {
        SCOPED_TRACE(caso.descrizione);
        // Removes the previous case's settings; the "no file" case depends on it. The chosen
        // folder lies outside the root and stays.
        fs::remove_all(radice());
        if (caso.file) {
            std::string testo = *caso.file;
            // Replaces one mark per pass, searching from the start again. It ends because the path
            // put in holds no such mark itself.
            for (std::size_t at; (at = testo.find("{c}")) != std::string::npos;)
                testo.replace(at, 3, c.string());
            impostazioni(testo);
        }
        // A refused file gives none, with no error to tell the reasons apart.
        EXPECT_EQ(scelta(), caso.scelta ? std::optional<fs::path>(c) : std::nullopt);
    }
}

TEST_F(Scelta, FollowsALinkToAFolder) {
    fs::create_directories(casa() / "vera");
    fs::create_directory_symlink(casa() / "vera", casa() / "collegamento");
    // The settings name the link and not its target, so an answer with links resolved would end in
    // "vera" and fail the comparison.
    impostazioni("tessaril-impostazioni 1\ncartella " + (casa() / "collegamento").string() + "\n");
    EXPECT_EQ(scelta(), casa() / "collegamento") << "the path is answered as written";
}

} // namespace
} // namespace tessaril::cartella
