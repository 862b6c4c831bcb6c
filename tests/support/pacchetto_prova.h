#pragma once
// Update packages made for a test: a .tar.gz written in memory with libarchive, entry by entry, so a test
// can also make the entries a good package never has (links, devices, paths that leave the folder).

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace tessaril::test {

// One entry of a package made for a test.
struct Voce {
    std::string nome;
    mode_t tipo = AE_IFREG;
    mode_t permessi = 0644;
    std::string contenuto;
    std::string link; // the target of a symbolic link, or the entry a hard link repeats
};

inline Voce file(std::string nome, std::string contenuto, mode_t permessi = 0644) {
    return {std::move(nome), AE_IFREG, permessi, std::move(contenuto), {}};
}
inline Voce cartella(std::string nome) {
    return {std::move(nome), AE_IFDIR, 0755, {}, {}};
}

// A .tar.gz of `voci`, written with libarchive in memory.
inline std::string pacchetto(const std::vector<Voce>& voci) {
    std::vector<char> spazio(1 << 20);
    size_t usati = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_set_bytes_in_last_block(a, 1);
    EXPECT_EQ(archive_write_open_memory(a, spazio.data(), spazio.size(), &usati), ARCHIVE_OK);
    for (const Voce& v : voci) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, v.nome.c_str());
        archive_entry_set_filetype(e, v.tipo);
        archive_entry_set_perm(e, v.permessi);
        if (v.tipo == AE_IFLNK)
            archive_entry_set_symlink(e, v.link.c_str());
        else if (!v.link.empty())
            archive_entry_set_hardlink(e, v.link.c_str());
        if (v.tipo == AE_IFCHR) archive_entry_set_rdev(e, makedev(1, 3));
        archive_entry_set_size(e, static_cast<la_int64_t>(v.contenuto.size()));
        EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << v.nome;
        if (!v.contenuto.empty()) archive_write_data(a, v.contenuto.data(), v.contenuto.size());
        archive_entry_free(e);
    }
    EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
    return std::string(spazio.data(), usati);
}

} // namespace tessaril::test
