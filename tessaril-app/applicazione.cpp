/*
 * Finds the running program's folder through /proc/self/exe; an unreadable link gives an empty
 * path.
 */
#include "tessaril-app/applicazione.h"

namespace tessaril::applicazione {

std::filesystem::path cartella_del_programma() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

} // namespace tessaril::applicazione
