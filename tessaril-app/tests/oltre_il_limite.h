#pragma once
// A limit of the maker's tool that passes once the simulated tool has got where the test wants it: the
// command runs on a thread of its own, and when the tool's call says it hangs there, the clock the limits
// are measured on jumps ahead. Where the run had got to at its limit then never depends on the machine's
// speed.

#include "tessaril-app/funzioni/vorne/vorne.h"
#include "tests/support/figli.h"
#include "tests/support/vorne_finta.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <future>
#include <string>

namespace tessaril::test {

// Runs `comando` on a thread of its own; once a call of the tool started after it says it hangs at
// `dove`, and `anche` holds, moves the limits' clock `salto` ahead. Answers what the command answered.
template <class Comando>
auto oltre_il_limite(
    const VorneFinta& finta, const std::string& dove, vorne::milliseconds salto, Comando comando,
    const std::function<bool()>& anche = [] { return true; }) {
    const std::size_t gia = finta.calls().size();
    auto risposta = std::async(std::launch::async, std::move(comando));
    EXPECT_TRUE(finche([&] {
        const auto chiamate = finta.calls();
        return chiamate.size() > gia && chiamate.back().hang == dove && anche();
    })) << "the tool hangs at "
        << dove;
    vorne::salta_avanti(salto);
    return risposta.get();
}

} // namespace tessaril::test
