#include "whole_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

// The signals whose default action ends the program and that come from outside it (a user, a
// timer, a closed pipe, a resource limit, a real-time signal); each one left at that action
// removes the temporary file first. The signals of the program's own faults (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) keep their actions: the program's state is then not to
// be trusted.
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

// The temporary file the handler removes, set only while it exists and the handler is installed.
std::string pending_temporary;
volatile sig_atomic_t temporary_pending = 0;
struct sigaction previous_actions[NSIG];  // by signal number, while the handler is installed

extern "C" void remove_temporary_then_end(int signal) {
    if (temporary_pending != 0) unlink(pending_temporary.c_str());
    sigaction(signal, &previous_actions[signal], nullptr);
    raise(signal);  // delivered with the previous action once this handler returns
}

/// Blocks the ending signals while alive, so that the temporary file and the handler's record of
/// it change together.
class ending_signals_blocked {
public:
    ending_signals_blocked() noexcept {
        const sigset_t ending = ending_signals();
        sigprocmask(SIG_BLOCK, &ending, &previous_mask);
    }
    ending_signals_blocked(const ending_signals_blocked&) = delete;
    ending_signals_blocked& operator=(const ending_signals_blocked&) = delete;
    ~ending_signals_blocked() { sigprocmask(SIG_SETMASK, &previous_mask, nullptr); }

private:
    sigset_t previous_mask;
};

/// A new, empty file beside a path, under a short name of its own, so that any legal file name
/// leaves room for it. While it exists, an ending signal removes it before ending the program;
/// the destructor removes it unless it was renamed.
class temporary_file {
public:
    explicit temporary_file(const std::string& beside) {
        const std::string directory = beside.substr(0, beside.rfind('/') + 1);  // "" or ".../"
        const ending_signals_blocked blocked;
        // A name left by a killed run with the same process id is skipped.
        for (int attempt = 0; attempt < 100 && fd == -1; ++attempt) {
            name = directory + ".tmp." + std::to_string(getpid()) + "." + std::to_string(attempt);
            fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd == -1 && errno != EEXIST) break;
        }
        error = fd == -1 ? errno : 0;
        if (fd == -1) return;
        pending_temporary = name;
        const sigset_t ending = ending_signals();
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&ending, signal) != 1) continue;
            struct sigaction action {};
            action.sa_handler = &remove_temporary_then_end;
            sigemptyset(&action.sa_mask);
            sigaction(signal, nullptr, &previous_actions[signal]);
            // A signal the program ignores (as under nohup) or handles does not end it.
            if (previous_actions[signal].sa_handler == SIG_DFL) {
                sigaction(signal, &action, nullptr);
            }
        }
        temporary_pending = 1;
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    ~temporary_file() {
        if (fd == -1) return;
        const ending_signals_blocked blocked;
        if (!renamed) unlink(name.c_str());
        if (!closed) close(fd);
        temporary_pending = 0;
        const sigset_t ending = ending_signals();
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&ending, signal) == 1) {
                sigaction(signal, &previous_actions[signal], nullptr);
            }
        }
    }

    /// Closes the file, returning the error, or 0.
    int close_file() noexcept {
        closed = true;
        return close(fd) != 0 ? errno : 0;
    }

    /// Renames the closed file to `path`, returning the error, or 0.
    int rename_to(const std::string& path) noexcept {
        const ending_signals_blocked blocked;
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

/// Returns why `path` is refused, or "". Leaves in `existing` whether it exists, and its status.
std::string refused(const std::string& path, struct stat& status, bool& existing) {
    if (path.empty()) return "empty file name";
    existing = lstat(path.c_str(), &status) == 0;
    // A name too long for its directory or for a path, or a component that is no directory,
    // fails here as the final rename would; a missing directory shows in creating the file.
    if (!existing) return errno == ENOENT ? "" : std::strerror(errno);
    if (S_ISLNK(status.st_mode)) return "a symbolic link: name the file it points to";
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    return "";
}

/// Gives the new file the owner, the group and the permission bits of the file it replaces, in
/// that order, since a change of owner may clear bits. Returns the error, or 0.
int take_over(int fd, const struct stat& replaced) {
    if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0) return errno;
    return fchmod(fd, replaced.st_mode & 0777) != 0 ? errno : 0;
}

std::string cannot_take_over(int error) {
    return std::string("cannot give the new file the old one's owner and group: ") +
           std::strerror(error);
}

}  // namespace

std::string unwritable(const std::string& path) {
    struct stat status {};
    bool existing = false;
    if (std::string why = refused(path, status, existing); !why.empty()) return why;
    const temporary_file probe(path);
    if (probe.fd == -1) return std::strerror(probe.error);
    if (existing) {
        if (const int error = take_over(probe.fd, status); error != 0) {
            return cannot_take_over(error);
        }
    }
    return "";
}

std::string write_whole(const std::string& path, const std::string& text) {
    struct stat status {};
    bool existing = false;
    if (std::string why = refused(path, status, existing); !why.empty()) return why;
    temporary_file temporary(path);
    if (temporary.fd == -1) return std::strerror(temporary.error);
    if (existing) {
        if (const int error = take_over(temporary.fd, status); error != 0) {
            return cannot_take_over(error);
        }
    }
    int error = 0;
    for (std::size_t done = 0; done < text.size() && error == 0;) {
        const ssize_t n = write(temporary.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (error == 0 && fsync(temporary.fd) != 0) error = errno;
    if (const int closing = temporary.close_file(); error == 0) error = closing;
    if (error == 0) error = temporary.rename_to(path);
    return error == 0 ? "" : std::strerror(error);
}
