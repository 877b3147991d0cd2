#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
    pipe_closed_early,  // a pipe whose reading end is closed before anything is read
};

/// How to start a child.
struct child_options {
    std::string preload;  // a library to preload, or none
    child_output output = child_output::captured;
    bool ignore_sigpipe = false;
    rlim_t address_space = RLIM_INFINITY;
    std::chrono::milliseconds deadline{100'000};  // then the child is killed
    std::function<void()> on_first_output;        // called once the first output has arrived
};

/// What a child did.
struct child_result {
    int status = -1;  // the exit status, 128 plus the signal that ended it, or -1 if killed late
    std::string out;
    std::string err;
    std::vector<double> arrivals;  // per byte of `out`, seconds from the start until it was read
};

namespace child_process_detail {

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
    using file_ptr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
    const file_ptr err(std::tmpfile(), std::fclose);
    int out_fd = -1;
    int read_fd = -1;
    if (options.output == child_output::dev_full) {
        out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (options.output != child_output::closed) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return {};
        read_fd = ends[0];
        out_fd = ends[1];
    }
    if (err == nullptr) return {};
    std::fflush(nullptr);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) exec_child(std::move(command), options, out_fd, fileno(err.get()));
    if (out_fd != -1) close(out_fd);
    if (options.output == child_output::pipe_closed_early) {
        close(read_fd);
        read_fd = -1;
    }

    child_result result;
    bool exited = pid < 0;
    int wait_status = 0;
    const auto deadline = started + options.deadline;
    while (!exited || read_fd != -1) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            if (read_fd != -1) close(read_fd);
            return result;
        }
        if (read_fd != -1) {
            pollfd ready{read_fd, POLLIN, 0};
            if (poll(&ready, 1, 10) > 0) {
                char buffer[4096];
                const ssize_t n = read(read_fd, buffer, sizeof buffer);
                if (n <= 0) {
                    close(read_fd);
                    read_fd = -1;
                } else {
                    if (result.out.empty() && options.on_first_output) options.on_first_output();
                    const std::chrono::duration<double> since =
                        std::chrono::steady_clock::now() - started;
                    result.out.append(buffer, static_cast<std::size_t>(n));
                    result.arrivals.resize(result.out.size(), since.count());
                }
            }
        } else {
            usleep(10'000);
        }
        if (!exited && waitpid(pid, &wait_status, WNOHANG) == pid) exited = true;
    }
    if (pid < 0) return result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.err = read_all(err.get());
    return result;
}
