// The tail of a tool's output that ends every message about a failed run.

#include "tessaril-app/processi/coda.h"

#include <gtest/gtest.h>

namespace tessaril::vorne {
namespace {

TEST(Coda, LastEightNonEmptyLinesTrimmed) {
    std::string dieci;
    for (int i = 1; i <= 10; ++i)
        dieci += " riga " + std::to_string(i) + " \r\n";
    const struct {
        std::string uscita;
        std::string coda;
    } casi[] = {
        {"", "(nothing at all)"}, {"  \n \r\n\t", "(nothing at all)"},
        {"a\r\n\r\nb", "a\nb"},   {"a\rb\n", "a\nb"},
        {"  x  ", "x"},           {dieci, "riga 3\nriga 4\nriga 5\nriga 6\nriga 7\nriga 8\nriga 9\nriga 10"},
    };
    for (const auto& caso : casi)
        EXPECT_EQ(coda(caso.uscita), caso.coda) << caso.uscita;
}

} // namespace
} // namespace tessaril::vorne
