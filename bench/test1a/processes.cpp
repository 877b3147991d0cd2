#include "processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include "text_stream.hpp"

namespace test1a {

std::string spell_line(const spell& s) {
    text_stream line;  // the share with every digit it needs to come back the same
    line << "spell " << s.size << ' ' << s.counts.at(0) << ' ' << s.first_second << ' '
         << s.last_second << ' ' << std::setprecision(17) << s.cpu_share << ' ' << s.cpu_first
         << ' ' << s.cpu_last << '\n';
    return line.str();
}

std::optional<spell> spell_of_line(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::string word;
    std::int64_t size = -1;
    std::int64_t count = 0;
    spell s;
    in >> word >> size >> count >> s.first_second >> s.last_second >> s.cpu_share >> s.cpu_first >>
        s.cpu_last;
    if (!in || word != "spell" || !(in >> std::ws).eof() || size < 0 ||
        size > std::numeric_limits<std::uint32_t>::max() || count < 1 || !(s.cpu_share >= 0.0) ||
        s.cpu_first < -1 || s.cpu_last < -1) {
        return std::nullopt;
    }
    s.size = static_cast<std::uint32_t>(size);
    s.counts = {count};
    return s;
}

namespace {

/// A round's process, killed and waited for unless `wait` saw it end.
class child {
public:
    explicit child(pid_t id) : id(id) {}
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child() {
        if (id <= 0) return;
        kill(id, SIGKILL);
        wait();
    }

    /// Waits for the process to end; its status, as waitpid gives it.
    int wait() {
        int status = 0;
        while (waitpid(id, &status, 0) < 0 && errno == EINTR) {
        }
        id = 0;
        return status;
    }

    pid_t pid() const { return id; }

private:
    pid_t id;
};

/// A file descriptor, closed when it goes.
struct descriptor {
    int fd;
    explicit descriptor(int fd) : fd(fd) {}
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor() {
        if (fd >= 0) close(fd);
    }
};

/// Starts `program` with `argv` and its standard output on `out`, to die with this process.
pid_t start(const char* program, const std::vector<char*>& argv, int out) {
    const pid_t parent = getpid();
    const pid_t id = fork();
    if (id != 0) return id;
    // The round's process: ended by the kernel when the run ends, even by SIGKILL.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(out, STDOUT_FILENO) < 0) _exit(127);
    execv(program, argv.data());
    const char* why = std::strerror(errno);
    const std::string line =
        std::string("timed_test1a: cannot start ") + program + ": " + why + "\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) _exit(127);
    _exit(127);
}

/// What the status of an ended process says, when it is not a success.
std::optional<std::string> failed(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return "was ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    if (WEXITSTATUS(status) != 0) return "ended with status " + std::to_string(WEXITSTATUS(status));
    return std::nullopt;
}

std::vector<spell> measure_in_a_process(const std::string& program, int k, std::size_t spells,
                                        std::chrono::milliseconds silence) {
    const std::string who = "round " + std::to_string(k + 1) + "'s process";
    const auto fail = [&](const std::string& what) { throw round_failure(who + " " + what); };
    const auto cannot_start = [&] {
        fail(std::string("cannot be started: ") + std::strerror(errno));
    };
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) cannot_start();
    descriptor read_end(ends[0]);
    descriptor write_end(ends[1]);

    std::string name = "timed_test1a";
    std::string option = "--round";
    std::string number = std::to_string(k + 1);
    const std::vector<char*> argv{name.data(), option.data(), number.data(), nullptr};
    child process(start(program.c_str(), argv, write_end.fd));
    if (process.pid() < 0) cannot_start();
    close(write_end.fd);
    write_end.fd = -1;

    std::vector<spell> measured;
    std::string pending;
    for (;;) {
        pollfd ready{read_end.fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(silence.count()));
        if (polled == 0) {
            fail("gave no sign of life for " + std::to_string(silence.count() / 1000) +
                 " s and was killed");
        }
        char buffer[4096];
        const ssize_t got = polled < 0 ? -1 : read(read_end.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(std::string("cannot be read: ") + std::strerror(errno));
        if (got == 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;
             pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            std::optional<spell> s = spell_of_line(line);
            if (!s || measured.size() == spells) {
                fail("wrote something that is not one of its " + std::to_string(spells) +
                     " spells: '" + line.substr(0, 60) + "'");
            }
            s->process = k;
            s->process_id = process.pid();
            measured.push_back(std::move(*s));
        }
    }
    if (const auto why = failed(process.wait())) fail(*why);
    if (!pending.empty()) fail("wrote an unfinished line: '" + pending.substr(0, 60) + "'");
    if (measured.size() < spells) {
        fail("ended after " + std::to_string(measured.size()) + " of its " +
             std::to_string(spells) + " spells");
    }
    return measured;
}

}  // namespace

round_measure in_fresh_processes(std::string program, std::size_t spells,
                                 std::chrono::milliseconds silence) {
    return [program = std::move(program), spells, silence](int k) {
        return measure_in_a_process(program, k, spells, silence);
    };
}

}  // namespace test1a
