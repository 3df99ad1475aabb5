/*
 * Turns a JSON value into a short phrase naming its kind, and builds the "invalid type" message
 * from that phrase, so that settings errors name both what was found and what was expected.
 */
#include "platform/updater/json_read.hpp"

namespace platform::updater::detail {

std::string describe_json(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        // Booleans and numbers show their value in backticks. Strings go through dump, so they
        // keep their quotes and escapes: a string x is shown as "x", quotes included.
        case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case nlohmann::json::value_t::string: return "string " + v.dump();
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

// For example, false checked against "an install mode" gives "invalid type: boolean `false`,
// expected an install mode".
std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
    return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

}  // namespace platform::updater::detail
