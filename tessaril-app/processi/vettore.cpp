/*
 * Builds the argument and environment arrays for exec from owned copies of the texts. Any NUL in
 * the path or arguments ends the work before anything is copied. The environment is read at each
 * call, so later changes to it don't reach a finished result.
 */
#include "tessaril-app/processi/vettore.h"

#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

extern char** environ;

namespace tessaril::vettore {

bool ha_nul(const std::string& testo) {
    return testo.find('\0') != std::string::npos;
}

Result<Vettore, std::string> Vettore::di(const std::string& programma,
                                         const std::vector<std::string>& argomenti, Ambiente ambiente) {
    if (ha_nul(programma)) return fail(std::string("the tool's path holds a NUL character: refused"));
    for (const auto& a : argomenti)
        if (ha_nul(a)) return fail(std::string("an argument for the tool holds a NUL character: refused"));

    Vettore v;
    std::error_code ec;
    const auto assoluto = std::filesystem::absolute(programma, ec);
    v.testi_.push_back(ec ? programma : assoluto.string());
    v.testi_.insert(v.testi_.end(), argomenti.begin(), argomenti.end());
    // Counts the program too: with two arguments it is 3, so texts 0 to 2 go to argv and the rest
    // to envp.
    const std::size_t quanti_argomenti = v.testi_.size();
    const std::string_view chiave = std::string_view(CHIAVE_ARCHIVIO);
    for (char** e = environ; e && *e; ++e) {
        const std::string_view voce(*e);
        // The '=' check demands the whole name: TESSARIL_ARCHIVE_KEY=x is dropped,
        // TESSARIL_ARCHIVE_KEY_2=x stays.
        if (ambiente == Ambiente::senza_chiave && voce.starts_with(chiave) && voce.size() > chiave.size() &&
            voce[chiave.size()] == '=')
            continue;
        v.testi_.emplace_back(voce);
    }
    // The texts no longer move: the pointers can be taken.
    for (std::size_t i = 0; i < v.testi_.size(); ++i)
        (i < quanti_argomenti ? v.argv_ : v.envp_).push_back(v.testi_[i].data());
    // exec finds the end of each array by its null pointer.
    v.argv_.push_back(nullptr);
    v.envp_.push_back(nullptr);
    // Moving the vector keeps its elements in place, so the pointers stay valid.
    return v;
}

} // namespace tessaril::vettore
