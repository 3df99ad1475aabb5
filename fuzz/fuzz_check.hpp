/*
 * Gives every fuzz target a check that prints the file, line and text of a failed condition to
 * standard error and aborts, so the fuzzer records the input as a finding, plus a view of the
 * input bytes as text.
 */
#pragma once
// What every fuzz target shares: a check that stops the run with a finding.
#include <cstdio>
#include <cstdlib>
#include <string_view>

// The do/while(0) wrapper makes the macro a single statement, so it is safe after an unbraced if.
#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

inline std::string_view fuzz_text(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
