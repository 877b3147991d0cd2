#pragma once

#include <string>

// A FILE named by a symbolic link is refused rather than followed: replacing it would replace the
// link, and writing through it would write wherever it points (`/dev/stdout` included). A FILE
// that exists must be a regular file; its permission bits are kept.

/// Returns why `path` cannot be replaced by `write_whole`, or "" when it can: it is checked as
/// `write_whole` will find it, and a temporary file must be creatable beside it.
std::string unwritable(const std::string& path);

/// Writes `text` to a temporary file beside `path` and renames it to `path`, so that `path` is
/// never half written. A signal that ends the program meanwhile removes the temporary file first.
/// Returns the error, or "".
std::string write_whole(const std::string& path, const std::string& text);
