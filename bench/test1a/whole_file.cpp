#include "whole_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace test1a {

namespace {

// The signals whose default action ends the program and that come from outside it (a user, a
// timer, a closed pipe, a resource limit, a real-time signal). They wait while a temporary file
// exists; one that would end the program then does, once the file is removed and the old one
// kept. The signals of the program's own faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGTRAP, SIGSYS) keep their actions: the program's state is then not to be trusted.
sigset_t ending_signals() noexcept {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
                             SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR}) {
        sigaddset(&ending, signal);
    }
#ifdef SIGSTKFLT
    sigaddset(&ending, SIGSTKFLT);
#endif
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&ending, signal);
    return ending;
}

const sigset_t ending = ending_signals();

/// Whether an ending signal has come that will end the program once it is let in: one left at
/// its default action, not one the program ignores (as under nohup) or handles.
bool ending_pending() noexcept {
    sigset_t pending;
    sigpending(&pending);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (sigismember(&ending, signal) == 1 && sigismember(&pending, signal) == 1 &&
            sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_DFL) {
            return true;
        }
    }
    return false;
}

/// Blocks the ending signals while alive.
class ending_signals_blocked {
public:
    ending_signals_blocked() noexcept { sigprocmask(SIG_BLOCK, &ending, &previous_mask); }
    ending_signals_blocked(const ending_signals_blocked&) = delete;
    ending_signals_blocked& operator=(const ending_signals_blocked&) = delete;
    ~ending_signals_blocked() { sigprocmask(SIG_SETMASK, &previous_mask, nullptr); }

private:
    sigset_t previous_mask;
};

/// The directory of `path`: "" or ".../".
std::string directory_of(const std::string& path) {
    return path.substr(0, path.rfind('/') + 1);
}

/// A new, empty file beside a path, under a short name of its own, so that any legal file name
/// leaves room for it, created with the permission bits `mode` (less the umask). While it exists
/// the ending signals wait; the destructor removes it unless it was renamed, then lets them in.
class temporary_file {
    const ending_signals_blocked blocked;  // first: made before the file, undone once it is gone

public:
    temporary_file(const std::string& beside, mode_t mode) {
        const std::string directory = directory_of(beside);
        // A name left by a killed run with the same process id is skipped.
        for (int attempt = 0; attempt < 100 && fd == -1; ++attempt) {
            name = directory + ".tmp." + std::to_string(getpid()) + "." + std::to_string(attempt);
            fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd == -1 && errno != EEXIST) break;
        }
        error = fd == -1 ? errno : 0;
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    ~temporary_file() {
        if (fd == -1) return;
        if (!renamed) unlink(name.c_str());
        if (!closed) close(fd);
    }

    /// Closes the file and renames it to `path`, returning the error, or 0. After an ending signal
    /// it is not renamed: the program ends once the destructor has removed it.
    int close_and_rename_to(const std::string& path) noexcept {
        closed = true;
        if (close(fd) != 0) return errno;
        if (ending_pending()) return EINTR;
        renamed = rename(name.c_str(), path.c_str()) == 0;
        return renamed ? 0 : errno;
    }

    int fd = -1;
    int error = 0;  // why it could not be created

private:
    std::string name;
    bool closed = false;
    bool renamed = false;
};

/// "immutable" or "append-only" when the file at `path` is (`flags` as statx takes them), so that
/// it cannot be renamed over or away; else null.
const char* unmovable(const char* path, int flags) {
    struct statx file {};
    if (statx(AT_FDCWD, path, flags, 0, &file) != 0) return nullptr;
    const std::uint64_t set = file.stx_attributes_mask & file.stx_attributes;
    if ((set & STATX_ATTR_IMMUTABLE) != 0) return "immutable";
    return (set & STATX_ATTR_APPEND) != 0 ? "append-only" : nullptr;
}

/// Returns why `path` is refused, if it is. Leaves in `existing` whether it exists, and its status.
std::optional<std::string> refused(const std::string& path, struct stat& status, bool& existing) {
    if (path.empty()) return "empty file name";
    existing = lstat(path.c_str(), &status) == 0;
    // A name too long for its directory or for a path, or a component that is no directory,
    // fails here as the final rename would; a missing directory shows in creating the file.
    if (!existing && errno != ENOENT) return std::strerror(errno);
    if (existing && S_ISLNK(status.st_mode)) return "a symbolic link: name the file it points to";
    if (existing && !S_ISREG(status.st_mode)) return "not a regular file";
    // An immutable or append-only file cannot be renamed over, and a directory that is either
    // lets neither the temporary file's name nor FILE's go: found now, not after the run.
    const char* how = existing ? unmovable(path.c_str(), AT_SYMLINK_NOFOLLOW) : nullptr;
    if (how) return std::string(how) + ": it cannot be replaced";
    const std::string directory = directory_of(path);
    if ((how = unmovable(directory.empty() ? "." : directory.c_str(), 0)))
        return std::string("its directory is ") + how + ": no file in it can be replaced";
    return std::nullopt;
}

constexpr const char* access_control_list = "system.posix_acl_access";

/// The extended attribute `attribute` of `path`, a symbolic link's own if it is one, or nothing,
/// errno saying why.
std::optional<std::string> attribute_of(const std::string& path, const char* attribute) {
    const ssize_t length = lgetxattr(path.c_str(), attribute, nullptr, 0);
    if (length < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t size = lgetxattr(path.c_str(), attribute, value.data(), value.size());
    if (size < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    return value;
}

/// The permission bits that the umask, or the directory's default access control list, give a
/// file created beside `path` with 0666: those of an empty one made there and removed at once
/// (0600 where none can be made: neither can the temporary file then).
mode_t new_file_mode(const std::string& path) {
    const temporary_file probe(path, 0666);
    struct stat status {};
    return probe.fd != -1 && fstat(probe.fd, &status) == 0 ? status.st_mode & 0777 : 0600;
}

/// Gives the new file the owner, the group, the access control list (or none) and the permission
/// bits of the file it replaces, in that order, since a change of owner may clear bits. Returns
/// the error, if any.
std::optional<std::string> take_over(int fd, const std::string& replaced_path,
                                     const struct stat& replaced) {
    if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        return std::string("cannot give the new file the old one's owner and group: ") +
               std::strerror(errno);
    }
    // A file system without access control lists has none to give; a file without one must not
    // keep the one its directory gave the new file by default.
    const auto no_list = [] { return errno == ENODATA || errno == EOPNOTSUPP; };
    const auto list = attribute_of(replaced_path, access_control_list);
    if (list ? fsetxattr(fd, access_control_list, list->data(), list->size(), 0) != 0
             : !no_list() || (fremovexattr(fd, access_control_list) != 0 && !no_list())) {
        return std::string("cannot give the new file the old one's access control list: ") +
               std::strerror(errno);
    }
    if (fchmod(fd, replaced.st_mode & 0777) != 0) return std::strerror(errno);
    return std::nullopt;
}

/// Makes in `temporary` the file that is to replace `path`, given an existing one's owner, group
/// and access, and leaves in `existing` whether there is one; returns why it cannot, if it cannot.
/// The file is created open to its owner at most, and for one that replaces a file no more than
/// the old file, so that nobody the old file kept out may open it before it has the old file's
/// owner, group and access, and nobody reads a new file before it is whole.
std::optional<std::string> replacement(const std::string& path,
                                       std::optional<temporary_file>& temporary, bool& existing) {
    struct stat status {};
    if (auto why = refused(path, status, existing)) return why;
    const int fd = temporary.emplace(path, existing ? status.st_mode & 0600 : 0600).fd;
    if (fd == -1) return std::strerror(temporary->error);
    return existing ? take_over(fd, path, status) : std::nullopt;
}

}  // namespace

std::optional<std::string> unwritable(const std::string& path) {
    std::optional<temporary_file> probe;
    bool existing = false;
    return replacement(path, probe, existing);
}

std::optional<std::string> write_whole(const std::string& path, const std::string& text) {
    std::optional<temporary_file> temporary;
    bool existing = false;
    if (auto why = replacement(path, temporary, existing)) return why;
    int error = 0;
    for (std::size_t done = 0; done < text.size() && error == 0;) {
        const ssize_t n = write(temporary->fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (error == 0 && fsync(temporary->fd) != 0) error = errno;
    // A new file ends as one created in its directory: its list's mask and others' entry too.
    if (error == 0 && !existing && fchmod(temporary->fd, new_file_mode(path)) != 0) error = errno;
    if (error == 0) error = temporary->close_and_rename_to(path);
    if (error != 0) return std::strerror(error);
    return std::nullopt;
}

}  // namespace test1a
