#pragma once
// Small helpers for reading JSON documents into records with readable errors.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform::updater::detail {

// "integer `5`", "string \"x\"", "map", ...
std::string describe_json(const nlohmann::json& value);

// "invalid type: integer `5`, expected a string"
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

inline std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
inline std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

}  // namespace platform::updater::detail
