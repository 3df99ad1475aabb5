/*
 * Turns a release feed's JSON body into a checked ReleaseFeed and picks the entry for this
 * platform. feed_document_parse first runs DuplicatePass, a SAX pass that caps nesting and records
 * repeated keys by the path of their object, and only then builds the JSON value.
 * release_feed_read reads that value in object or array form and looks repeated fields up by path,
 * because the built value keeps one value per key. choose_platform then takes an entry by
 * configured target or by the keys from platform_candidates, and expand_endpoint fills the
 * endpoint's placeholders.
 */
#include "platform/updater/feed.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_set>

#include "platform/updater/build_info.hpp"
#include "platform/updater/json_read.hpp"

namespace platform::updater {
namespace {

using nlohmann::json;
using namespace detail;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that itself contains the
    // placeholder is not expanded again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::unexpected<UpdateError> json_error(std::string message) {
    return update_fail(UpdateError::Kind::Json, std::move(message));
}

bool has_duplicate(const FeedDocument& doc, const std::vector<std::string>& path, std::string_view key) {
    auto it = doc.duplicates.find(path);
    return it != doc.duplicates.end() && it->second.contains(std::string(key));
}

UpdateResult<std::optional<std::string>> optional_text(const json* value) {
    // Absent and null both read as no value; any other non-string is a type error.
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return json_error(invalid_type(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

UpdateResult<ReleasePlatformEntry> read_entry(const json& value, const FeedDocument& doc,
                                              const std::vector<std::string>& path) {
    if (!value.is_object()) return json_error(invalid_type(value, "struct ReleasePlatformEntry"));
    // Repeats are checked before reading, because the built value holds only one value for a
    // repeated key.
    for (const char* key : {"url", "signature"})
        if (has_duplicate(doc, path, key)) return json_error(duplicate_field(key));
    auto url = value.find("url");
    if (url == value.end()) return json_error(missing_field("url"));
    if (!url->is_string()) return json_error(invalid_type(*url, "a string"));
    auto parsed = Url::parse(url->get<std::string>());
    if (!parsed) return json_error(parsed.error().message);
    auto sig = value.find("signature");
    if (sig == value.end()) return json_error(missing_field("signature"));
    if (!sig->is_string()) return json_error(invalid_type(*sig, "a string"));
    return ReleasePlatformEntry{std::move(*parsed), sig->get<std::string>()};
}

// Reads exactly n decimal digits starting at `at`; for example digits("ab12", 2, 2, out) sets out
// to 12, while running past the end or meeting a non-digit returns false.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::string percent_encode_version(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // Bytes are read as unsigned char so that every byte from 0x80 up takes the encoding
        // branch; for example "1.0.0+b1" becomes "1.0.0%2Bb1", while a space stays as it is.
        if (c < 0x20 || c == '+' || c >= 0x7F) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

// Where the path of an absolute address as written begins and ends: after
// "scheme:" and an authority introduced by "//", up to '?' or '#'.
std::pair<std::size_t, std::size_t> path_span(std::string_view text) {
    std::size_t at = text.find(':');
    // Without a colon the span is empty, so expand_endpoint rewrites no braces.
    if (at == std::string_view::npos) return {0, 0};
    ++at;
    if (text.substr(at, 2) == "//") at = std::min(text.find_first_of("/?#", at + 2), text.size());
    std::size_t end = std::min(text.find_first_of("?#", at), text.size());
    return {at, end};
}

// The event handler of the linear duplicate-key and nesting pass. Every key is
// looked at once and every path is formed at most once per object, so the
// pass stays linear whatever the document's shape.
class DuplicatePass : public json::json_sax_t {
public:
    explicit DuplicatePass(FeedDocument& doc) : doc_(doc) {}

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override {
        Frame& top = frames_.back();
        // Only frames shallow enough to name children keep the current key, which open reads as
        // the child's name.
        if (frames_.size() < NAMED_DEPTH) top.key = key;
        // The set's insert reports false on the second sighting of a key; objects that are not
        // recorded keep no set at all.
        if (top.recorded && !top.keys.insert(key).second) {
            // The path is built once per object, on its first repeat, skipping the unnamed
            // top-level frame; later repeats reuse the pointer, which stays valid because std::map
            // nodes do not move.
            if (!top.duplicates) {
                std::vector<std::string> path;
                for (std::size_t i = 1; i < frames_.size(); ++i) path.push_back(frames_[i].name);
                top.duplicates = &doc_.duplicates[std::move(path)];
            }
            top.duplicates->insert(key);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // The reader's message becomes the error feed_document_parse returns; returning false
        // stops the parse.
        error = e.what();
        return false;
    }

    std::string error;

private:
    // Children of the top level and of the platform map are named.
    static constexpr std::size_t NAMED_DEPTH = 3;
    struct Frame {
        bool object;
        bool recorded;  // an object whose repeated keys the document's rules ask about
        std::string name;
        long index = -1;
        std::string key;
        std::unordered_set<std::string> keys;
        std::set<std::string>* duplicates = nullptr;
    };

    bool value() {
        // A scalar inside an array still takes a position, so later siblings get the right
        // "#index" names.
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
        return true;
    }
    bool open(bool object) {
        // The check comes before the push, so at most FEED_MAX_DEPTH frames are ever open.
        if (frames_.size() >= FEED_MAX_DEPTH) {
            error = "recursion limit exceeded: the document nests deeper than " + std::to_string(FEED_MAX_DEPTH) +
                    " levels";
            return false;
        }
        std::string name;
        // Only children of depth 1 and 2 frames get a name; deeper containers still count as array
        // positions through value().
        if (!frames_.empty() && frames_.size() < NAMED_DEPTH) {
            Frame& parent = frames_.back();
            name = parent.object ? parent.key : "#" + std::to_string(++parent.index);
        } else {
            value();
        }
        // The top level, and the entries of its platform map ("platforms", or
        // the fourth value of the array form).
        const bool recorded = object && (frames_.empty() || (frames_.size() == 2 && (frames_[1].name == "platforms" ||
                                                                                     frames_[1].name == "#3")));
        frames_.push_back(Frame{object, recorded, std::move(name), -1, {}, {}, nullptr});
        return true;
    }
    bool close() {
        frames_.pop_back();
        return true;
    }

    FeedDocument& doc_;
    std::vector<Frame> frames_;
};

}  // namespace

UpdateResult<ExpandedEndpoint> expand_endpoint(std::string_view written, const EndpointValues& v) {
    std::string text(written);
    auto [path_begin, path_end] = path_span(text);
    std::string path;
    // Braces in the path are turned into their encoded form first, so placeholders there are
    // matched by the encoded patterns below whether the endpoint was written with raw or encoded
    // braces.
    for (char c : std::string_view(text).substr(path_begin, path_end - path_begin)) {
        if (c == '{') path += "%7B";
        else if (c == '}') path += "%7D";
        else path += c;
    }
    text.replace(path_begin, path_end - path_begin, path);

    const std::string version = percent_encode_version(v.current_version);
    // The encoded patterns go first; the raw ones then catch placeholders outside the path, such
    // as in the query. Only the version is percent-encoded; target, arch and bundle type go in as
    // given.
    replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(text, "%7B%7Btarget%7D%7D", v.target);
    replace_all(text, "%7B%7Barch%7D%7D", v.arch);
    replace_all(text, "%7B%7Bbundle_type%7D%7D", v.bundle_type);
    replace_all(text, "{{current_version}}", version);
    replace_all(text, "{{target}}", v.target);
    replace_all(text, "{{arch}}", v.arch);
    replace_all(text, "{{bundle_type}}", v.bundle_type);
    auto url = Url::parse(text);
    if (!url) return update_fail(UpdateError::Kind::Url, url.error().message);
    // The expanded text is kept as built, alongside its parsed form.
    return ExpandedEndpoint{std::move(text), std::move(*url)};
}

UpdateResult<FeedDocument> feed_document_parse(std::string_view body) {
    FeedDocument doc;
    // First a pass that builds nothing, so a document too deep to copy safely
    // never becomes a value; then a plain parse, which is linear.
    DuplicatePass pass(doc);
    // pass.error holds either the depth message or the reader's own message.
    if (!json::sax_parse(body.begin(), body.end(), &pass)) return json_error(pass.error);
    try {
        // Syntax was already checked, so this second parse is expected to succeed; the catch still
        // turns any exception into an error.
        doc.value = json::parse(body.begin(), body.end());
    } catch (const json::exception& e) {
        return json_error(e.what());
    }
    return doc;
}

UpdateResult<ReleaseFeed> release_feed_read(const FeedDocument& doc) {
    // The order of KEYS is the order of the values in the array form.
    static const char* const KEYS[] = {"version", "notes", "pub_date", "platforms", "url", "signature"};
    const json& value = doc.value;
    // The array form holds the values in key order; a missing trailing value is absent.
    std::map<std::string, const json*> fields;
    std::string platforms_name = "platforms";
    if (value.is_array()) {
        // A seventh value is refused with the reader's length message.
        if (value.size() > std::size(KEYS))
            return json_error("invalid length " + std::to_string(value.size()) + ", expected struct ReleaseFeed with 6 elements");
        for (std::size_t i = 0; i < value.size(); ++i) fields[KEYS[i]] = &value[i];
        // Array entries are looked up under "#3", the name DuplicatePass gives the platform map in
        // this form.
        platforms_name = "#3";
    } else if (value.is_object()) {
        for (const char* key : {"version", "notes", "pub_date", "platforms", "url", "signature"})
            if (has_duplicate(doc, {}, key)) return json_error(duplicate_field(key));
        // "name" stands in for "version", so a repeated "name" is reported as a repeated version.
        if (has_duplicate(doc, {}, "name")) return json_error(duplicate_field("version"));
        for (const char* key : KEYS)
            if (auto it = value.find(key); it != value.end()) fields[key] = &*it;
        if (auto it = value.find("name"); it != value.end()) {
            // Having both "version" and "name" also counts as a repeated version.
            if (fields.contains("version")) return json_error(duplicate_field("version"));
            fields["version"] = &*it;
        }
    } else {
        return json_error(invalid_type(value, "struct ReleaseFeed"));
    }
    auto get = [&](const char* key) -> const json* {
        auto it = fields.find(key);
        return it == fields.end() ? nullptr : it->second;
    };

    ReleaseFeed feed;
    const json* version = get("version");
    if (!version) return json_error(missing_field("version"));
    if (!version->is_string()) return json_error(invalid_type(*version, "a string"));
    std::string_view text = version->get_ref<const std::string&>();
    while (text.starts_with('v')) text.remove_prefix(1);
    auto parsed = version_parse(text);
    if (!parsed) return json_error(parsed.error().message);
    feed.version = std::move(*parsed);
    // The stored text is rendered from the parsed version, not copied from the document.
    feed.version_text = feed.version.to_string();

    auto notes = optional_text(get("notes"));
    if (!notes) return std::unexpected(notes.error());
    feed.notes = std::move(*notes);

    auto pub_date = optional_text(get("pub_date"));
    if (!pub_date) return std::unexpected(pub_date.error());
    if (*pub_date) {
        if (auto ok = rfc3339_check(**pub_date); !ok)
            return json_error("invalid value for `pub_date`: " + ok.error().message);
        feed.pub_date = std::move(*pub_date);
    }

    if (const json* platforms = get("platforms"); platforms && !platforms->is_null()) {
        if (!platforms->is_object()) return json_error(invalid_type(*platforms, "a map"));
        std::map<std::string, ReleasePlatformEntry> entries;
        for (const auto& [key, entry] : platforms->items()) {
            // This path matches the one DuplicatePass records for an entry of the platform map in
            // either form.
            auto read = read_entry(entry, doc, {platforms_name, key});
            if (!read) return std::unexpected(read.error());
            entries.insert_or_assign(key, std::move(*read));
        }
        feed.platforms = std::move(entries);
    }

    if (const json* url = get("url"); url && !url->is_null()) {
        if (!url->is_string()) return json_error(invalid_type(*url, "a string"));
        auto u = Url::parse(url->get<std::string>());
        if (!u) return json_error(u.error().message);
        feed.url = std::move(*u);
    }
    auto signature = optional_text(get("signature"));
    if (!signature) return std::unexpected(signature.error());
    feed.signature = std::move(*signature);

    // Without a platform map, both the top-level url and signature are required; choose_platform
    // relies on this when it dereferences them.
    if (!feed.platforms) {
        if (!feed.url) return json_error("the `url` field was not set on the updater response");
        if (!feed.signature) return json_error("the `signature` field was not set on the updater response");
    }
    return feed;
}

// Checks fixed positions: a four-digit year at 0, '-' at 4, month at 5, '-' at 7, day at 8,
// separator at 10, hour at 11, ':' at 13, minute at 14, ':' at 16 and second at 17, then an
// optional fraction and the offset.
Result<void> rfc3339_check(std::string_view s) {
    // date-time = full-date ("T" / "t" / " ") full-time; full-time ends in "Z" / "z" / offset
    int year, month, day, hour, minute, second;
    auto component = [](const char* name) { return std::string("the '") + name + "' component could not be parsed"; };
    auto range = [](const char* name) { return std::string("the '") + name + "' component is out of range"; };
    auto literal = [] { return std::string("a character literal was not valid"); };
    if (!digits(s, 0, 4, year)) return fail(component("year"));
    if (s.size() <= 4 || s[4] != '-') return fail(literal());
    if (!digits(s, 5, 2, month)) return fail(component("month"));
    if (month < 1 || month > 12) return fail(range("month"));
    if (s.size() <= 7 || s[7] != '-') return fail(literal());
    if (!digits(s, 8, 2, day)) return fail(component("day"));
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February gets a 29th day in leap years; a year divisible by 100 but not by 400 is not leap.
    int max_day = DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day < 1 || day > max_day) return fail(range("day"));
    if (s.size() <= 10 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return fail(literal());
    if (!digits(s, 11, 2, hour)) return fail(component("hour"));
    if (hour > 23) return fail(range("hour"));
    if (s.size() <= 13 || s[13] != ':') return fail(literal());
    if (!digits(s, 14, 2, minute)) return fail(component("minute"));
    if (minute > 59) return fail(range("minute"));
    if (s.size() <= 16 || s[16] != ':') return fail(literal());
    if (!digits(s, 17, 2, second)) return fail(component("second"));
    // A second of 60 is let through for a leap second.
    if (second > 60) return fail(range("second"));
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        std::size_t start = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        // The fraction takes any number of digits but needs at least one.
        if (at == start) return fail(component("subsecond"));
    }
    // Input ending after the seconds has no offset, which is reported as a missing offset hour.
    if (at >= s.size()) return fail(component("offset hour"));
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        int oh, om;
        if (!digits(s, at + 1, 2, oh)) return fail(component("offset hour"));
        if (oh > 23) return fail(range("offset hour"));
        // The length check comes first, so s[at + 3] is never read past the end.
        if (at + 3 >= s.size() || s[at + 3] != ':') return fail(literal());
        if (!digits(s, at + 4, 2, om)) return fail(component("offset minute"));
        if (om > 59) return fail(range("offset minute"));
        at += 6;
    } else {
        return fail(component("offset hour"));
    }
    if (at != s.size()) return fail("unexpected trailing characters; the end of input was expected");
    return {};
}

std::vector<std::string> platform_candidates(std::string_view os, std::string_view arch,
                                             std::optional<std::string_view> bundle) {
    // With os "windows", arch "x86_64" and bundle "nsis" the keys are "windows-x86_64-nsis" then
    // "windows-x86_64".
    std::string base = std::string(os) + "-" + std::string(arch);
    std::vector<std::string> keys;
    if (bundle) keys.push_back(base + "-" + std::string(*bundle));
    keys.push_back(base);
    return keys;
}

UpdateResult<ReleasePlatformEntry> choose_platform(const ReleaseFeed& feed, const std::optional<std::string>& target,
                                                   const std::vector<std::string>& candidates) {
    // release_feed_read guarantees url and signature here whenever platforms is absent.
    if (!feed.platforms) return ReleasePlatformEntry{*feed.url, *feed.signature};
    if (target) {
        // A configured target is looked up alone, with no fallback to the candidates.
        if (auto it = feed.platforms->find(*target); it != feed.platforms->end()) return it->second;
        return update_fail(UpdateError::Kind::TargetNotFound,
                           "the platform `" + *target + "` was not found in the response `platforms` object");
    }
    for (const auto& key : candidates)
        if (auto it = feed.platforms->find(key); it != feed.platforms->end()) return it->second;
    std::string list = "[";
    // Quotes each candidate and separates them with ", ", giving for example ["a-b-c", "a-b"].
    for (std::size_t i = 0; i < candidates.size(); ++i) list += (i ? ", \"" : "\"") + candidates[i] + "\"";
    list += "]";
    return update_fail(UpdateError::Kind::TargetNotFound,
                       "None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

std::optional<std::string_view> bundle_type(std::string_view marker) {
    if (marker == "deb" || marker == "DEB") return "deb";
    if (marker == "rpm" || marker == "RPM") return "rpm";
    if (marker == "AppImage" || marker == "appimage") return "appimage";
    if (marker == "MSI" || marker == "msi") return "msi";
    if (marker == "NSIS" || marker == "nsis") return "nsis";
    return std::nullopt;
}

}  // namespace platform::updater
