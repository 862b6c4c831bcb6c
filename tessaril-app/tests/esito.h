#pragma once
// A command's outcome as one text, so a table of cases can hold values and errors alike.

#include "tessaril-core/result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <type_traits>

namespace tessaril::test {

// The value ("ok" for none; a record as its JSON), or "errore: " and the error.
template <class T> std::string esito(const Result<T, std::string>& r) {
    if (!r) return "errore: " + r.error();
    if constexpr (std::is_void_v<T>)
        return "ok";
    else if constexpr (std::is_convertible_v<const T&, std::string>)
        return *r;
    else
        return nlohmann::ordered_json(*r).dump();
}

} // namespace tessaril::test
