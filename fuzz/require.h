#pragma once
// A property a fuzz target checks: when it fails, the target stops where the fuzzer can see it.

inline void require(bool ok) {
    if (!ok) __builtin_trap();
}
