#pragma once

#include <optional>
#include <string>

namespace test1a {

// A FILE named by a symbolic link is refused rather than followed: replacing it would replace the
// link, and writing through it would write wherever it points (`/dev/stdout` included). A FILE
// that exists must be a regular file; the new file gets its owner, its group, its access control
// list (or none, whatever its directory gives by default) and its permission bits (not
// set-user-ID, set-group-ID or sticky), and a FILE whose owner, group or access control list this
// process cannot give the new file is refused. Until it is whole the new file is open to its
// owner at most, and no more than the old one; a new FILE then gets what a file created in its
// directory gets: 0666 less the umask, or what the directory's default access control list gives.
// An immutable or append-only FILE, or a FILE in an immutable or append-only directory, is refused:
// it could not be replaced. The new file is a new inode: a hard link to the old one keeps the old
// contents.

/// Returns why `path` cannot be replaced by `write_whole`, or nothing when it can: it is checked as
/// `write_whole` will find it (its name's length included, and its flags and its directory's), a
/// temporary file must be creatable beside it, and given the owner, the group and the access
/// control list of an existing `path`.
std::optional<std::string> unwritable(const std::string& path);

/// Writes `text` to a temporary file beside `path` and renames it to `path`, so that `path` is
/// never half written. A signal from outside that would end the program meanwhile waits, then
/// ends it once the temporary file is removed and the old one kept; one the program ignores or
/// handles keeps its action. Returns the error, if any.
std::optional<std::string> write_whole(const std::string& path, const std::string& text);

}  // namespace test1a
