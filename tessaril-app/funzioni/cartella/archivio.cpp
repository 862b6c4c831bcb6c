#include "tessaril-app/funzioni/cartella/archivio.h"

#include "tessaril-app/avvio/configurazione.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/rete/http.h"
#include "tessaril-app/rete/json_stretto.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/testo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <utility>

namespace tessaril::invio {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A key is a line of text: a key file longer than this is not one.
constexpr std::size_t TETTO_FILE_CHIAVE = 4096;
constexpr std::size_t TETTO_CATALOGO = 8u << 20;

// The text of a key file: a regular file (links followed) of at most a few kilobytes, in UTF-8. A pipe or
// a device is never opened for reading, so it cannot hold the upload up.
std::optional<std::string> leggi_chiave(const fs::path& file) {
    auto fd = atomic::file_ops().open(file, O_RDONLY | O_NONBLOCK, 0);
    if (!fd) return std::nullopt;
    std::string testo;
    struct stat st;
    bool buono = ::fstat(*fd, &st) == 0 && S_ISREG(st.st_mode);
    std::array<std::uint8_t, 1024> blocco;
    while (buono) {
        auto letti = atomic::file_ops().read(*fd, blocco);
        if (!letti) {
            buono = false;
        } else if (*letti == 0) {
            break;
        } else {
            testo.append(reinterpret_cast<const char*>(blocco.data()), *letti);
            buono = testo.size() <= TETTO_FILE_CHIAVE;
        }
    }
    (void)atomic::file_ops().close(*fd);
    if (!buono || !testo::utf8_valido(testo)) return std::nullopt;
    return testo;
}

} // namespace

std::optional<Dove> valida(std::string_view url, std::string_view chiave,
                           std::optional<std::string_view> classe) {
    Dove d{std::string(testo::taglia(url)), std::string(testo::taglia(chiave)),
           std::string(testo::taglia(classe.value_or("")))};
    if (d.url.empty() || d.chiave.empty()) return std::nullopt;
    return d;
}

std::optional<Dove> da_file(const fs::path& file) {
    const auto bytes = atomic::leggi(file);
    if (!bytes) return std::nullopt;
    const std::string_view testo(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!testo::utf8_valido(testo)) return std::nullopt;

    std::optional<std::string> url, chiave, classe, file_chiave;
    testo::Righe righe(testo);
    while (const auto riga = righe.prossima()) {
        const std::string_view pulita = testo::taglia(*riga);
        if (pulita.empty() || pulita.front() == '#') continue;
        const auto uguale = pulita.find('=');
        if (uguale == std::string_view::npos) continue;
        const std::string_view nome = testo::taglia(pulita.substr(0, uguale));
        std::string valore(testo::taglia(pulita.substr(uguale + 1)));
        if (nome == "url")
            url = std::move(valore);
        else if (nome == "key" || nome == "chiave")
            chiave = std::move(valore);
        else if (nome == "class" || nome == "classe")
            classe = std::move(valore);
        else if (nome == "key_file" || nome == "chiave_file")
            file_chiave = std::move(valore);
    }
    if (file_chiave) {
        // The file named wins over any key written here; one that cannot be read leaves no key at all.
        const auto letta = leggi_chiave(fs::path(*file_chiave));
        chiave = letta ? std::optional<std::string>(std::string(testo::taglia(*letta))) : std::nullopt;
    }
    if (!url || !chiave) return std::nullopt;
    return valida(*url, *chiave, classe ? std::optional<std::string_view>(*classe) : std::nullopt);
}

std::string indirizzo_catalogo() {
    if (auto dato = luoghi::catalogo_archivio()) return std::move(*dato);
    return configurazione::sul_host_aggiornamenti("/updates/tessaril/archivio.json");
}

std::optional<Dove> dal_catalogo() {
    http::Richiesta r;
    r.url = indirizzo_catalogo();
    r.limite = 15s;
    r.tetto = TETTO_CATALOGO;
    r.file_ca = luoghi::file_ca();
    auto risposta = http::esegui(r);
    if (!risposta) return std::nullopt;
    const auto testo = http::testo(*risposta);
    if (!testo) return std::nullopt;
    const auto json = json_stretto::leggi(*testo);
    if (!json) return std::nullopt;
    json_stretto::Campi c(*json, "struct DalCatalogo");
    const std::string url = c.testo("url");
    const std::string chiave = c.testo("chiave", "");
    const std::string classe = c.testo("classe", "");
    if (c.errore()) return std::nullopt;
    return valida(url, chiave, classe);
}

Result<std::optional<Dove>, std::string> scegli(const std::optional<fs::path>& cartella_unita,
                                                const fs::path& radice) {
    std::optional<Dove> dove;
    // Only a whole environment counts: an address without a key (or a key without an address) is passed over.
    if (const auto ambiente = luoghi::archivio(); ambiente.url && ambiente.chiave)
        dove = valida(*ambiente.url, *ambiente.chiave,
                      ambiente.classe ? std::optional<std::string_view>(*ambiente.classe) : std::nullopt);
    if (!dove) dove = da_file((cartella_unita ? *cartella_unita : radice) / FILE_ARCHIVIO);
    if (!dove) dove = dal_catalogo();
    if (dove && dove->url.rfind("https://", 0) != 0)
        return fail(std::string("the archive address must be https"));
    // Each travels in the request's first lines, where a line break would end it early.
    if (dove)
        for (const auto& [nome, valore] : {std::pair{"address", &dove->url}, std::pair{"key", &dove->chiave},
                                           std::pair{"sender class", &dove->classe}})
            if (!testo::senza_controlli(*valore))
                return fail("the archive " + std::string(nome) +
                            " holds a line break or another control character, so nothing was sent");
    return dove;
}

} // namespace tessaril::invio
