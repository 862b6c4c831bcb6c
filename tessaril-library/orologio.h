#pragma once
// The program's one notion of time: whole seconds since 1970-01-01 00:00:00 UTC, and the three fixed
// texts that show it. Everything is UTC; time zones never enter.

#include <cstdint>
#include <optional>
#include <string>

namespace tessaril::orologio {

// Seconds since 1970 UTC; may be negative for dates before it.
using Istante = std::int64_t;

// The system clock in whole seconds (fractions dropped); 0 when the clock reads before 1970.
Istante adesso();

// "YYYY-MM-DD_HH-MM-SS", for file names and snapshot ids.
std::string per_nome_file(Istante t);
// "YYYY-MM-DDTHH:MM:SS.000Z".
std::string iso8601(Istante t);
// "DD-MM-YYYY HH:MM", for the user.
std::string leggibile(Istante t);

// While alive, `adesso` answers `t` instead of reading the system clock (tests that need two things
// to happen in the same second, or a clock before 1970).
class Fermo {
  public:
    explicit Fermo(Istante t);
    ~Fermo();
    Fermo(const Fermo&) = delete;
    Fermo& operator=(const Fermo&) = delete;

  private:
    std::optional<Istante> previous_;
};

} // namespace tessaril::orologio
