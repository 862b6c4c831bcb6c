#pragma once
// A library of many snapshots without taking each one: copies of `base` a minute apart going back in
// time, their manifests written directly as the builder writes them, each with its own save counter on
// the first slot so that no two are alike.

#include "tessaril-library/orologio.h"
#include "tessaril-library/snapshot.h"

#include <cstdint>
#include <fstream>
#include <optional>

namespace tessaril::test {

inline void fotografie_vecchie(const snapshot::Libreria& lib, const snapshot::Snapshot& base, std::int64_t quante) {
    for (std::int64_t i = 1; i <= quante; ++i) {
        snapshot::Snapshot s = base;
        s.taken = base.taken - i * 60;
        s.id = orologio::per_nome_file(s.taken);
        s.voci.begin()->second.contatore = static_cast<std::uint32_t>(i);
        std::ofstream(lib.snapshots_dir() / (s.id + ".txt"), std::ios::binary) << s.manifesto(true, std::nullopt);
    }
}

} // namespace tessaril::test
