#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// Where a child's standard output goes.
enum class child_output {
    captured,           // a pipe the parent reads to the end
    dev_full,           // /dev/full: every write fails with "No space left on device"
    closed,             // no descriptor 1 at all
    pipe_closed_early,  // a pipe whose reading end is closed before the child starts
    file,               // a regular file, read back at the end; see `file_size`
};

/// How to start a child.
struct child_options {
    std::string preload;  // a library to preload, or none
    child_output output = child_output::captured;
    bool ignore_sigpipe = false;
    rlim_t address_space = RLIM_INFINITY;
    rlim_t file_size = RLIM_INFINITY;  // past it, writes fail with "File too large"
    std::string host_name;             // if set, the child's own host name
    std::string cpuinfo;               // if set, a file the child sees as /proc/cpuinfo
    // Only a hang reaches it: an idle machine runs the slowest child (under memcheck) in 25 s.
    std::chrono::milliseconds deadline{600'000};  // then the child is killed
    std::function<void()> on_first_output;        // called once the first output has arrived
};

/// What a child did.
struct child_result {
    int status = -1;  // the exit status, 128 plus the signal that ended it, or -1 if killed late
    std::string out;
    std::string err;
    std::vector<double> arrivals;  // per byte of a piped `out`, seconds from the start to its read
};

/// The status of a child that could not be given its own host name or /proc/cpuinfo: that takes
/// root, and a system that allows new UTS and mount namespaces.
constexpr int isolation_unavailable = 125;

namespace child_process_detail {

// Gives the child, in namespaces of its own, the host name and /proc/cpuinfo of `options`.
inline bool isolate(const child_options& options) {
    if (options.host_name.empty() && options.cpuinfo.empty()) return true;
    if (unshare(CLONE_NEWUTS | CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (!options.host_name.empty() &&
        sethostname(options.host_name.data(), options.host_name.size()) != 0) {
        return false;
    }
    return options.cpuinfo.empty() ||
           mount(options.cpuinfo.c_str(), "/proc/cpuinfo", nullptr, MS_BIND, nullptr) == 0;
}

inline std::string read_all(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, n);
    }
    return text;
}

[[noreturn]] inline void exec_child(std::vector<std::string> command, const child_options& options,
                                    int out_fd, int err_fd) {
    dup2(err_fd, STDERR_FILENO);
    if (!isolate(options)) _exit(isolation_unavailable);
    if (options.output == child_output::closed) {
        close(STDOUT_FILENO);
    } else {
        dup2(out_fd, STDOUT_FILENO);
    }
    signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (options.address_space != RLIM_INFINITY) {
        const rlimit limit{options.address_space, options.address_space};
        setrlimit(RLIMIT_AS, &limit);
    }
    if (options.file_size != RLIM_INFINITY) {
        signal(SIGXFSZ, SIG_IGN);  // a failed write, not the signal's end of the process
        const rlimit limit{options.file_size, options.file_size};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!options.preload.empty()) {
        setenv("LD_PRELOAD", options.preload.c_str(), 1);
        // The sanitizer runtime insists on being loaded first, which a preloaded library prevents.
        const char* asan_options = std::getenv("ASAN_OPTIONS");
        const std::string all =
            std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", all.c_str(), 1);
    }
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

}  // namespace child_process_detail

/// Runs `command` (a path and its arguments) to its end or its deadline; stderr is captured.
inline child_result run_child(std::vector<std::string> command, const child_options& options = {}) {
    using namespace child_process_detail;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out_file(std::tmpfile(), std::fclose);
    int out_fd = -1;
    int out_read = -1;
    int err_ends[2];
    if (out_file == nullptr || pipe2(err_ends, O_CLOEXEC) != 0) return {};
    if (options.output == child_output::dev_full) {
        out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (options.output == child_output::file) {
        out_fd = dup(fileno(out_file.get()));
    } else if (options.output != child_output::closed) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return {};
        out_read = ends[0];
        out_fd = ends[1];
        // Closed before the fork, so that the child's first write fails whatever the scheduling.
        if (options.output == child_output::pipe_closed_early) {
            close(out_read);
            out_read = -1;
        }
    }
    std::fflush(nullptr);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) exec_child(std::move(command), options, out_fd, err_ends[1]);
    if (out_fd != -1) close(out_fd);
    close(err_ends[1]);

    // Reads both pipes as output arrives, until the child has exited and closed them.
    child_result result;
    pollfd pipes[2] = {{out_read, POLLIN, 0}, {err_ends[0], POLLIN, 0}};
    bool exited = pid < 0;
    int wait_status = 0;
    const auto deadline = started + options.deadline;
    while (!exited || pipes[0].fd != -1 || pipes[1].fd != -1) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            for (const pollfd& p : pipes) {
                if (p.fd != -1) close(p.fd);
            }
            return result;
        }
        if (poll(pipes, 2, 10) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (pipes[i].revents == 0) continue;
                char buffer[4096];
                const ssize_t n = read(pipes[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    close(pipes[i].fd);
                    pipes[i].fd = -1;
                } else if (i == 1) {
                    result.err.append(buffer, static_cast<std::size_t>(n));
                } else {
                    if (result.out.empty() && options.on_first_output) options.on_first_output();
                    const std::chrono::duration<double> since =
                        std::chrono::steady_clock::now() - started;
                    result.out.append(buffer, static_cast<std::size_t>(n));
                    result.arrivals.resize(result.out.size(), since.count());
                }
            }
        }
        if (!exited && waitpid(pid, &wait_status, WNOHANG) == pid) exited = true;
    }
    if (pid < 0) return result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    if (options.output == child_output::file) result.out = read_all(out_file.get());
    return result;
}
