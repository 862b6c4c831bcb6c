/*
 * Holds the configuration as one JSON text inside the program and turns it into a struct on first
 * use. configurazione() parses it through leggi and keeps the result, testo() hands out the raw
 * text, and sul_host_aggiornamenti builds addresses from the kept host.
 */
#include "tessaril-app/avvio/configurazione.h"

#include <nlohmann/json.hpp>

namespace tessaril::configurazione {

namespace {

// leggi looks keys up with at(), so removing or renaming one it reads still compiles but throws at
// the first call of configurazione().
constexpr std::string_view TESTO = R"({
  "productName": "Tessaril Librarian",
  "version": "1.0.0",
  "identifier": "com.kelv.tessaril-librarian",
  "app": {
    "windows": [
      {
        "label": "main",
        "url": "index.html",
        "title": "Tessaril Librarian",
        "width": 1180,
        "height": 760,
        "minWidth": 940,
        "minHeight": 560
      }
    ],
    "security": {
      "csp": "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'"
    }
  },
  "bundle": {
    "category": "Music",
    "publisher": "Kelv",
    "copyright": "© 2025 Kelv. All rights reserved.",
    "shortDescription": "Librarian for the Tessaril",
    "longDescription": "Reads the Tessaril's 500 programs, keeps every one of them in a library on this computer, and writes your changes back with a safety copy and a read-back of every slot."
  },
  "maker": {
    "updateHost": "kelv.audio"
  },
  "plugins": {
    "updater": {
      "endpoint": "/updates/tessaril/app/aggiornamenti.json",
      "windows": {
        "installMode": "passive"
      }
    }
  }
}
)";

Configurazione leggi() {
    const auto json = nlohmann::json::parse(TESTO);
    const auto& finestra = json.at("app").at("windows").at(0);
    // Values are matched to the struct by position, so their order must follow the fields in the
    // header; two swapped strings would compile unnoticed. The update address is joined from
    // scheme, host and path, so the JSON host carries no scheme and the path starts with a slash.
    return {
        json.at("productName").get<std::string>(),
        json.at("version").get<std::string>(),
        json.at("identifier").get<std::string>(),
        {
            finestra.at("label").get<std::string>(),
            finestra.at("url").get<std::string>(),
            finestra.at("title").get<std::string>(),
            finestra.at("width").get<int>(),
            finestra.at("height").get<int>(),
            finestra.at("minWidth").get<int>(),
            finestra.at("minHeight").get<int>(),
        },
        json.at("app").at("security").at("csp").get<std::string>(),
        "https://" + json.at("maker").at("updateHost").get<std::string>() +
            json.at("plugins").at("updater").at("endpoint").get<std::string>(),
        json.at("maker").at("updateHost").get<std::string>(),
        TESSARIL_CHIAVE_AGGIORNAMENTI,
    };
}

} // namespace

std::string_view testo() {
    return TESTO;
}

const Configurazione& configurazione() {
    // A local static is initialised once, even with several threads calling; later calls return
    // the same object.
    static const Configurazione c = leggi();
    return c;
}

std::string sul_host_aggiornamenti(std::string_view percorso) {
    // No slash is added, so percorso must bring its own.
    return "https://" + configurazione().host_aggiornamenti + std::string(percorso);
}

} // namespace tessaril::configurazione
