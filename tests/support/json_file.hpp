#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

/// The JSON in the file at `path`; a discarded value (not an object) when it is missing or not
/// JSON, so that a test can say so instead of throwing.
inline nlohmann::json read_json(const std::string& path) {
    std::ifstream file(path);
    return nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
}
