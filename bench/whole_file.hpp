#pragma once

#include <string>

/// Returns why `path` cannot be replaced by `write_whole`, or "" when it can.
std::string unwritable(const std::string& path);

/// Writes `text` to a temporary file beside `path` and renames it to `path`, so that `path` is
/// never half written. Returns the error, or "".
std::string write_whole(const std::string& path, const std::string& text);
