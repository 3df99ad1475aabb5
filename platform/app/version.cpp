/*
 * Parses and orders semantic versions. version_parse cuts off "+build" at the first '+', then
 * "-pre" at the first '-' of what remains, requires exactly three numeric parts and checks both
 * identifier lists, with a fixed message for each fault. Ordering compares the three numbers, then
 * the pre-release lists through compare_identifiers, and last the build metadata with the same
 * comparison.
 */
#include "platform/app/version.hpp"

#include <charconv>
#include <vector>

namespace platform {
namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Returns at least one part: empty text gives one empty part, and "a..b" gives "a", "" and "b".
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
    if (part.empty()) return fail("unexpected end of input while parsing " + std::string(what) + " version number");
    if (!is_digits(part)) return fail("unexpected character in " + std::string(what) + " version number");
    // Only a lone zero may start with '0', so "0" passes and "01" fails.
    if (part.size() > 1 && part[0] == '0') return fail("invalid leading zero in " + std::string(what) + " version number");
    std::uint64_t value = 0;
    // As the part is all digits, only a value beyond the 64-bit range can fail here.
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || ptr != part.data() + part.size())
        return fail("value of " + std::string(what) + " version number exceeds u64::MAX");
    return value;
}

Result<void> check_identifiers(std::string_view ids, bool pre) {
    const char* what = pre ? "pre-release" : "build metadata";
    for (auto id : split_dots(ids)) {
        if (id.empty()) return fail(std::string("empty identifier segment in ") + what);
        for (char c : id)
            if (!is_ident_char(c)) return fail(std::string("unexpected character in ") + what);
        // Only purely numeric pre-release identifiers refuse a leading zero; "0a" passes, and so
        // does "01" in build metadata.
        if (pre && id.size() > 1 && id[0] == '0' && is_digits(id))
            return fail("invalid leading zero in pre-release identifier");
    }
    return {};
}

// Dot-separated identifier lists: numeric ones compare as numbers and sort
// before alphanumeric ones; a shorter list that is a prefix sorts first.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    auto pa = split_dots(a), pb = split_dots(b);
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        bool na = is_digits(pa[i]), nb = is_digits(pb[i]);
        if (na && nb) {
            // Numbers without leading zeros: longer means larger.
            auto ta = pa[i].substr(std::min(pa[i].find_first_not_of('0'), pa[i].size() - 1));
            auto tb = pb[i].substr(std::min(pb[i].find_first_not_of('0'), pb[i].size() - 1));
            if (auto c = ta.size() <=> tb.size(); c != 0) return c;
            if (auto c = ta.compare(tb) <=> 0; c != 0) return c;
            // Equal values spelled with different padding, possible only in build metadata ("01"
            // against "1"), are ordered by full length so that only identical text compares equal.
            if (auto c = pa[i].size() <=> pb[i].size(); c != 0) return c;
        } else if (na != nb) {
            return na ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = pa[i].compare(pb[i]) <=> 0; c != 0) {
            return c;
        }
    }
    // When every shared identifier is equal, the shorter list sorts first, so 1.0.0-alpha comes
    // before 1.0.0-alpha.1.
    return pa.size() <=> pb.size();
}

}  // namespace

std::string Version::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

std::strong_ordering Version::operator<=>(const Version& o) const {
    if (auto c = major <=> o.major; c != 0) return c;
    if (auto c = minor <=> o.minor; c != 0) return c;
    if (auto c = patch <=> o.patch; c != 0) return c;
    // A release sorts after every pre-release of the same numbers.
    if (pre.empty() != o.pre.empty()) return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(pre, o.pre); c != 0) return c;
    // A version without build metadata sorts before one with it.
    if (build.empty() != o.build.empty()) return build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    if (build.empty()) return std::strong_ordering::equal;
    return compare_identifiers(build, o.build);
}

Result<Version> version_parse(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semver version");
    Version v;
    std::string_view rest = text;
    std::string_view build, pre;
    // '+' is split off first so that a '-' inside build metadata, as in 1.0.0+build-5, stays part
    // of the build.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        if (build.empty()) return fail("empty identifier segment in build metadata");
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        if (pre.empty()) return fail("empty identifier segment in pre-release");
    }
    auto nums = split_dots(rest);
    static constexpr const char* names[] = {"major", "minor", "patch"};
    // With fewer than three parts only the last one present is checked, so its own fault is
    // reported first; otherwise the next missing number is named. "1.2" reads "2" as minor and
    // fails with "unexpected end of input while parsing patch version number".
    if (nums.size() < 3) {
        auto n = parse_number(nums.back(), names[nums.size() - 1]);
        if (!n) return std::unexpected(n.error());
        return fail(std::string("unexpected end of input while parsing ") + names[nums.size()] + " version number");
    }
    if (nums.size() > 3) return fail("unexpected character '.' after patch version number");
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto n = parse_number(nums[i], names[i]);
        if (!n) return std::unexpected(n.error());
        *fields[i] = *n;
    }
    if (!pre.empty()) {
        if (auto r = check_identifiers(pre, true); !r) return std::unexpected(r.error());
        v.pre = pre;
    }
    if (!build.empty()) {
        if (auto r = check_identifiers(build, false); !r) return std::unexpected(r.error());
        v.build = build;
    }
    return v;
}

}  // namespace platform
