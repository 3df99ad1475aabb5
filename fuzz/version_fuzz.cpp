// The version reader: what it reads writes back the same, and the order is one.
#include "fuzz/fuzz_check.hpp"
#include "platform/app/version.hpp"

using platform::version_parse;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view text = fuzz_text(data, size);
    // Two versions, split at the first blank.
    std::size_t blank = text.find(' ');
    auto a = version_parse(text.substr(0, blank));
    if (a) {
        auto again = version_parse(a->to_string());
        FUZZ_CHECK(again && *again == *a);
    }
    if (blank == std::string_view::npos) return 0;
    auto b = version_parse(text.substr(blank + 1));
    if (!a || !b) return 0;
    FUZZ_CHECK((*a < *b) == (*b > *a));
    FUZZ_CHECK((*a == *b) == (a->to_string() == b->to_string()));
    FUZZ_CHECK((*a <=> *b) == 0 || (*a < *b) != (*b < *a));
    return 0;
}
