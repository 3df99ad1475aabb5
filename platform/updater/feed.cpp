#include "platform/updater/feed.hpp"

#include <cstdio>
#include <set>

#include "platform/updater/build_info.hpp"
#include "platform/updater/json_read.hpp"

namespace platform::updater {
namespace {

using nlohmann::json;
using namespace detail;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::unexpected<UpdateError> json_error(std::string message) {
    return update_fail(UpdateError::Kind::Json, std::move(message));
}

bool has_duplicate(const FeedDocument& doc, const std::vector<std::string>& path, std::string_view key) {
    for (const auto& d : doc.duplicates)
        if (d.path == path && d.key == key) return true;
    return false;
}

UpdateResult<std::optional<std::string>> optional_text(const json* value) {
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return json_error(invalid_type(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

UpdateResult<ReleasePlatformEntry> read_entry(const json& value, const FeedDocument& doc,
                                              const std::vector<std::string>& path) {
    if (!value.is_object()) return json_error(invalid_type(value, "struct ReleasePlatformEntry"));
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

UpdateResult<Url> expand_endpoint(const Url& endpoint, const EndpointValues& v) {
    std::string text = endpoint.str();
    const std::string version = percent_encode_version(v.current_version);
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
    return std::move(*url);
}

UpdateResult<FeedDocument> feed_document_parse(std::string_view body) {
    struct Frame {
        bool object;
        std::string name;
        long index = -1;
        std::set<std::string> keys;
        std::string current_key;
    };
    std::vector<Frame> frames;
    FeedDocument doc;
    auto child_name = [&]() -> std::string {
        if (frames.empty()) return {};
        auto& top = frames.back();
        return top.object ? top.current_key : "#" + std::to_string(++top.index);
    };
    json::parser_callback_t track = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start: {
                std::string name = child_name();
                frames.push_back(Frame{event == json::parse_event_t::object_start, std::move(name), -1, {}, {}});
                break;
            }
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!frames.empty()) frames.pop_back();
                break;
            case json::parse_event_t::key: {
                auto& top = frames.back();
                top.current_key = parsed.get<std::string>();
                if (!top.keys.insert(top.current_key).second) {
                    std::vector<std::string> path;
                    for (std::size_t i = 1; i < frames.size(); ++i) path.push_back(frames[i].name);
                    doc.duplicates.push_back({std::move(path), top.current_key});
                }
                break;
            }
            case json::parse_event_t::value:
                if (!frames.empty() && !frames.back().object) ++frames.back().index;
                break;
        }
        return true;
    };
    try {
        doc.value = json::parse(body.begin(), body.end(), track);
    } catch (const json::exception& e) {
        return json_error(e.what());
    }
    return doc;
}

UpdateResult<ReleaseFeed> release_feed_read(const FeedDocument& doc) {
    static const char* const KEYS[] = {"version", "notes", "pub_date", "platforms", "url", "signature"};
    const json& value = doc.value;
    // The array form holds the values in key order; a missing trailing value is absent.
    std::map<std::string, const json*> fields;
    std::string platforms_name = "platforms";
    if (value.is_array()) {
        if (value.size() > std::size(KEYS))
            return json_error("invalid length " + std::to_string(value.size()) + ", expected struct ReleaseFeed with 6 elements");
        for (std::size_t i = 0; i < value.size(); ++i) fields[KEYS[i]] = &value[i];
        platforms_name = "#3";
    } else if (value.is_object()) {
        for (const char* key : {"version", "notes", "pub_date", "platforms", "url", "signature"})
            if (has_duplicate(doc, {}, key)) return json_error(duplicate_field(key));
        if (has_duplicate(doc, {}, "name")) return json_error(duplicate_field("version"));
        for (const char* key : KEYS)
            if (auto it = value.find(key); it != value.end()) fields[key] = &*it;
        if (auto it = value.find("name"); it != value.end()) {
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

    if (!feed.platforms) {
        if (!feed.url) return json_error("the `url` field was not set on the updater response");
        if (!feed.signature) return json_error("the `signature` field was not set on the updater response");
    }
    return feed;
}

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
    if (second > 60) return fail(range("second"));
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        std::size_t start = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == start) return fail(component("subsecond"));
    }
    if (at >= s.size()) return fail(component("offset hour"));
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        int oh, om;
        if (!digits(s, at + 1, 2, oh)) return fail(component("offset hour"));
        if (oh > 23) return fail(range("offset hour"));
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
    std::string base = std::string(os) + "-" + std::string(arch);
    std::vector<std::string> keys;
    if (bundle) keys.push_back(base + "-" + std::string(*bundle));
    keys.push_back(base);
    return keys;
}

UpdateResult<ReleasePlatformEntry> choose_platform(const ReleaseFeed& feed, const std::optional<std::string>& target,
                                                   const std::vector<std::string>& candidates) {
    if (!feed.platforms) return ReleasePlatformEntry{*feed.url, *feed.signature};
    if (target) {
        if (auto it = feed.platforms->find(*target); it != feed.platforms->end()) return it->second;
        return update_fail(UpdateError::Kind::TargetNotFound,
                           "the platform `" + *target + "` was not found in the response `platforms` object");
    }
    for (const auto& key : candidates)
        if (auto it = feed.platforms->find(key); it != feed.platforms->end()) return it->second;
    std::string list = "[";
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
