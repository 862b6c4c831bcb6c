// Any bytes read as an update package (tar or tar.gz), and as the name of entries of every kind in a tar
// built in memory: libarchive and the check of each entry never crash, and the check lets through exactly
// the regular files and folders whose names stay inside the folder they are unpacked into.
#include "fuzz/require.h"
#include "tessaril-app/aggiornatore/installazione.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace tessaril::aggiornatore;

namespace {

using Lettore = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Scrittore = std::unique_ptr<archive, decltype(&archive_write_free)>;

// What may be unpacked, judged by the path library rather than by the check's own walk over the name.
bool sta_dentro(const char* nome) {
    if (nome == nullptr) return false;
    const std::filesystem::path p(nome);
    return !p.empty() && !p.has_root_directory() &&
           std::none_of(p.begin(), p.end(), [](const auto& parte) { return parte == ".."; });
}

bool file_o_cartella(archive_entry* voce) {
    const auto tipo = archive_entry_filetype(voce);
    return !archive_entry_hardlink(voce) && !archive_entry_symlink(voce) &&
           (tipo == AE_IFREG || tipo == AE_IFDIR);
}

// Every entry libarchive reads from `bytes`, each checked as the unpacking checks it.
void controlla_ogni_voce(const void* bytes, std::size_t size) {
    Lettore lettore(archive_read_new(), &archive_read_free);
    require(lettore != nullptr);
    archive_read_support_filter_gzip(lettore.get());
    archive_read_support_format_tar(lettore.get());
    if (archive_read_open_memory(lettore.get(), bytes, size) != ARCHIVE_OK) return;
    for (int n = 0; n < 256; ++n) {
        archive_entry* voce = nullptr;
        const int letto = archive_read_next_header(lettore.get(), &voce);
        if (letto == ARCHIVE_EOF || letto < ARCHIVE_WARN) return;
        const auto esito = ammessa(voce);
        require(esito.ok() == (file_o_cartella(voce) && sta_dentro(archive_entry_pathname(voce))));
        if (!esito) require(esito.error().starts_with("the update package holds "));
        if (archive_read_data_skip(lettore.get()) < ARCHIVE_WARN) return;
    }
}

// A tar of one entry of each kind, all named `nome`.
std::vector<std::uint8_t> tar_di(const std::string& nome) {
    std::vector<std::uint8_t> tar(64 * 1024 + 8 * nome.size());
    std::size_t usati = 0;
    Scrittore scrittore(archive_write_new(), &archive_write_free);
    require(scrittore != nullptr);
    require(archive_write_set_format_pax_restricted(scrittore.get()) == ARCHIVE_OK);
    require(archive_write_open_memory(scrittore.get(), tar.data(), tar.size(), &usati) == ARCHIVE_OK);
    for (const auto tipo : {AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFIFO, AE_IFCHR, AE_IFBLK, AE_IFSOCK}) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> voce(archive_entry_new(),
                                                                           &archive_entry_free);
        archive_entry_copy_pathname(voce.get(), nome.c_str());
        archive_entry_set_filetype(voce.get(), tipo);
        archive_entry_set_perm(voce.get(), 0644);
        if (tipo == AE_IFLNK) archive_entry_copy_symlink(voce.get(), "bin");
        (void)archive_write_header(scrittore.get(), voce.get());
    }
    // A hard link to a file of the same name.
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> legame(archive_entry_new(),
                                                                         &archive_entry_free);
    archive_entry_copy_pathname(legame.get(), "legame");
    archive_entry_set_filetype(legame.get(), AE_IFREG);
    archive_entry_copy_hardlink(legame.get(), nome.c_str());
    (void)archive_write_header(scrittore.get(), legame.get());
    (void)archive_write_close(scrittore.get());
    tar.resize(usati);
    return tar;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    controlla_ogni_voce(data, size);

    // A name cannot hold a NUL: it ends there.
    const std::string nome(reinterpret_cast<const char*>(data), std::find(data, data + size, 0) - data);
    const auto tar = tar_di(nome);
    controlla_ogni_voce(tar.data(), tar.size());
    return 0;
}
