#include "program.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ios>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "analysis.hpp"
#include "processes.hpp"
#include "record.hpp"
#include "report.hpp"
#include "summary.hpp"
#include "test1a_shape.hpp"
#include "whole_file.hpp"

namespace test1a {

namespace {

constexpr std::string_view usage =
    "Usage: timed_test1a [--json FILE] [--interleave [--rounds N]] [--dry-run] [-h | --help]\n"
    "Times routing 1, 2, 4, ..., 1048576 integers through a router of four destinations and\n"
    "prints, per count, the milliseconds one pass takes and the ratio to the previous count.\n"
    "A run takes about seven minutes.\n"
    "  --json FILE   also write the whole run, with its context, to FILE as JSON;\n"
    "                '--json -' writes it to standard output instead of the table\n"
    "  --interleave  measure every size once a second in rounds instead, each round in a\n"
    "                fresh process, and print the medians: ratios that hold when the\n"
    "                machine changes speed; it stops once its answer is settled, after\n"
    "                6 to 41 rounds (2.5 to 16 minutes)\n"
    "  --rounds N    with --interleave, measure exactly N rounds (1 to 999)\n"
    "  --dry-run     check the arguments and FILE, then exit without measuring\n"
    "  -h, --help    print this help and exit\n"
    "Exit status: 0 after a full run, 1 when standard output cannot be written, 2 on a\n"
    "usage error, 3 when FILE cannot be written, 6 when a round's process fails, 70 when\n"
    "memory runs out (docs/benchmark.md has every status).\n";

constexpr std::string_view replay_usage =
    "Usage: replay_run RUN.json [--json OUT] | -h | --help\n"
    "Analyses the log that a run of timed_test1a kept in its --json file again, as\n"
    "the program now would: the table on standard output, the closing lines on\n"
    "standard error.\n"
    "  --json OUT  also write the record, analysed again, to OUT; '--json -' writes\n"
    "              it to standard output instead of the table\n"
    "  -h, --help  print this help and exit\n"
    "Exit status: 0 once shown, 1 when standard output cannot be written, 2 on a\n"
    "usage error, 3 when RUN.json is not a run or OUT cannot be written\n"
    "(docs/benchmark.md has every status).\n";

constexpr std::string_view summary_usage =
    "Usage: summarize-runs RUN.json... [--json OUT] [--markdown] | -h | --help\n"
    "Builds one run of timed_test1a out of several (their --json records, default or\n"
    "interleaved, from one build on one machine), each log analysed again as the program\n"
    "now would: per size the time of the steadiest pass at the fastest speed, and the\n"
    "median of the runs' own ratios whose two passes ran at one speed, never a time of\n"
    "one run divided by one of another; the table on standard output, the sizes whose\n"
    "figures fell back on standard error, then the growth: the mean of the runs' own\n"
    "exponents with its 95% t interval over the runs, from two runs up.\n"
    "  --json OUT   also write the summary to OUT as a record, written whole\n"
    "  --markdown   print each run's ratios beside the summary's, as Markdown\n"
    "  -h, --help   print this help and exit\n"
    "Exit status: 0 once shown, 1 when standard output cannot be written, 2 on a usage\n"
    "error, 3 when a run cannot be read or summarized with the others (another build,\n"
    "ovel version, host, CPU model or count, or given twice) or OUT cannot be written,\n"
    "4 when the launcher cannot build it, 70 when memory runs out (docs/benchmark.md\n"
    "has every status).\n";

/// The command line could not be used: said on stderr with the usage, status 2.
struct usage_error : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

struct options {
    bool help = false;
    bool interleave = false;
    bool dry_run = false;
    std::optional<int> rounds;
    std::optional<int> round;  // the one round this process measures for a run
    std::optional<std::string> json_path;
};

/// The value of the option at `i`, which is moved onto it: the next argument, or the one after a
/// `--` there. A value that begins with `--` is taken only after that `--`, so that a forgotten
/// FILE does not make the next option a file name.
std::string_view value_of(const std::vector<std::string_view>& arguments, std::size_t& i,
                          const char* name) {
    const std::string option(arguments[i]);
    const auto next = [&] { return i + 1 < arguments.size() ? arguments[i + 1] : ""; };
    if (next() == "--") {
        ++i;
    } else if (next().substr(0, 2) == "--") {
        throw usage_error("option '" + option + "' needs " + name + ", not '" +
                          std::string(next()) + "' (" + name + " that begins with '--' is " +
                          "written after '" + option + " --')");
    }
    if (i + 1 == arguments.size()) throw usage_error("option '" + option + "' needs " + name);
    return arguments[++i];
}

int rounds_of(std::string_view text, std::string_view option = "--rounds") {
    int rounds = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || rounds > 99) rounds = 1000;  // not a count, or past 999
        if (rounds < 1000) rounds = rounds * 10 + (c - '0');
    }
    if (text.empty() || rounds < 1 || rounds > 999) {
        throw usage_error("option '" + std::string(option) +
                          "' needs a count from 1 to 999, not '" + std::string(text) + "'");
    }
    return rounds;
}

options parse(const std::vector<std::string_view>& arguments) {
    options parsed;
    const auto once = [](bool given_before, std::string_view option) {
        if (given_before) throw usage_error("option '" + std::string(option) + "' given twice");
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "-h" || argument == "--help") {
            once(parsed.help, argument);
            parsed.help = true;
        } else if (argument == "--json") {
            once(parsed.json_path.has_value(), argument);
            parsed.json_path = std::string(value_of(arguments, i, "a FILE"));
        } else if (argument == "--interleave") {
            once(parsed.interleave, argument);
            parsed.interleave = true;
        } else if (argument == "--rounds") {
            once(parsed.rounds.has_value(), argument);
            parsed.rounds = rounds_of(value_of(arguments, i, "a count"));
        } else if (argument == "--round" && arguments.size() == 2) {
            parsed.round = rounds_of(value_of(arguments, i, "a count"), argument);
        } else if (argument == "--dry-run") {
            once(parsed.dry_run, argument);
            parsed.dry_run = true;
        } else {
            throw usage_error("unexpected argument '" + std::string(argument) + "'");
        }
    }
    if (parsed.rounds && !parsed.interleave) {
        throw usage_error("option '--rounds' counts the rounds of '--interleave'");
    }
    return parsed;
}

/// Exactly `rounds` when given; else from least_rounds to most_rounds, until the answer settles,
/// its exponent so far and what it waits for on the progress line. `judged` keeps the analysis of
/// the latest log judged: the last round is judged too, so after the run it is the run's.
rounds_rule rule_of(const std::optional<int>& rounds, std::optional<analysis>& judged) {
    if (rounds) return {*rounds, *rounds, {}};
    return {least_rounds, most_rounds, [&judged](const run_log& log) {
                const analysis& now = judged.emplace(analyse(log));
                const bool settled = now.stopped == stop_reason::settled;
                std::string note = now.growth ? exponent_text(*now.growth) : "";
                if (!settled)
                    note += (note.empty() ? "" : "; ") + ("waiting for " + now.waiting_for);
                return round_outcome{settled, note};
            }};
}

/// The line that says output was lost. A stream can fail without a system error behind it:
/// "Success" would then be a lie.
std::string write_error(int error) {
    return std::string("write error: ") +
           (error != 0 ? std::strerror(error) : "standard output failed");
}

/// The --json value that names standard output.
constexpr std::string_view to_stdout = "-";

/// The status of a file that cannot be read or written, or does not hold what it should.
constexpr int bad_file = 3;

/// The status of a run whose round's process failed.
constexpr int round_failed = 6;

/// The status of a failure that no check foresaw, or of memory running out: never a result.
constexpr int internal_failure = 70;

/// Makes `out` throw std::ios_base::failure when a write to it fails, for as long as it lives, so
/// that a run whose table is lost ends at the line that lost it.
class throwing_writes {
public:
    explicit throwing_writes(std::ostream& out) : out(out) {
        out.exceptions(std::ios_base::badbit | std::ios_base::failbit);
    }
    throwing_writes(const throwing_writes&) = delete;
    throwing_writes& operator=(const throwing_writes&) = delete;
    ~throwing_writes() { out.exceptions(std::ios_base::goodbit); }

private:
    std::ostream& out;
};

/// Writes to `io.out` with `write` and flushes it; false, after saying so on `io.err`, when the
/// output is lost.
template <class Write>
bool shown(const streams& io, std::string_view program, Write&& write) {
    errno = 0;
    try {
        const throwing_writes guard(io.out);
        write();
        io.out << std::flush;
        return true;
    } catch (const std::ios_base::failure&) {
        io.err << program << ": " << write_error(errno) << '\n';
        return false;
    }
}

/// Writes `record` whole to `path`, or to `io.out` when `path` is "-"; returns 0, or after saying
/// why it cannot, `bad_file` (1 when it is `io.out` that is lost).
int write_record(const streams& io, std::string_view program, const std::string& path,
                 const nlohmann::json& record) {
    if (path == to_stdout)
        return shown(io, program, [&] { io.out << record_text(record); }) ? 0 : 1;
    std::optional<std::string> why;
    try {
        why = write_whole(path, record_text(record));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!why) return 0;
    io.err << program << ": cannot write '" << path << "': " << *why << '\n';
    return bad_file;
}

void warn_about(std::ostream& err, const build& made) {
    if (!made.optimised) {
        err << "timed_test1a: warning: built without optimisation; the timings are not "
               "representative\n";
    }
    if (made.assertions) {
        err << "timed_test1a: warning: built with assertions on; the timings are not "
               "representative\n";
    }
}

}  // namespace

int timed_test1a(const std::vector<std::string_view>& arguments, const streams& io,
                 const clocks& clocks, const build& made) {
    constexpr std::string_view program = "timed_test1a";
    errno = 0;  // so that a failed write's error is the one read below
    try {
        // Gone before a handler writes to `err`, which may flush `out`, tied to it.
        const throwing_writes guard(io.out);
        const options chosen = parse(arguments);
        if (chosen.help) {
            io.out << usage << std::flush;
            return 0;
        }
        const bool record_out = chosen.json_path == to_stdout;
        if (chosen.json_path && !record_out) {
            if (const auto why = unwritable(*chosen.json_path)) {
                io.err << program << ": cannot write '" << *chosen.json_path << "': " << *why
                       << '\n';
                return bad_file;
            }
        }
        if (chosen.dry_run) return 0;
        if (chosen.round) {
            measure_round(*chosen.round - 1, clocks,
                          [&](const spell& s) { io.out << spell_line(s) << std::flush; });
            return 0;
        }

        warn_about(io.err, made);
        const std::string date = local_date();
        // With the record on standard output the table goes nowhere: a stream without a buffer.
        std::ostream no_table(nullptr);
        const test1a::io where{record_out ? no_table : io.out, io.err, io.terminal};
        nlohmann::json context = run_context(date, made.type, arguments);
        std::optional<analysis> judged;
        const bool in_processes = !made.self.empty();
        const run_log log =
            chosen.interleave
                ? interleaved_schedule(where, rule_of(chosen.rounds, judged),
                                       in_processes ? in_fresh_processes(std::string(made.self),
                                                                         test1a_sizes().size() + 1)
                                                    : in_this_process(clocks))
                : default_schedule(where, clocks);
        const analysis run = judged ? *std::move(judged) : analyse(log);
        if (chosen.interleave) {
            write_table(where.out, run);  // the default run's timer wrote its own as it went
            context["placement"] = in_processes ? "a fresh process each round"
                                                : "fresh places in one process each round";
        }
        report(io.err, program, run);
        return chosen.json_path
                   ? write_record(io, program, *chosen.json_path, record(context, log, run))
                   : 0;
    } catch (const usage_error& e) {
        io.err << program << ": " << e.what() << '\n' << usage;
        return 2;
    } catch (const std::ios_base::failure&) {
        io.err << program << ": " << write_error(errno) << '\n';
        return 1;
    } catch (const round_failure& e) {
        io.err << program << ": " << e.what() << '\n';
        return round_failed;
    } catch (const std::bad_alloc&) {
        io.err << program << ": out of memory\n";
    } catch (const std::exception& e) {
        io.err << program << ": " << e.what() << '\n';
    }
    return internal_failure;
}

int replay_run(const std::vector<std::string_view>& arguments, const streams& io) {
    constexpr std::string_view program = "replay_run";
    if (arguments.size() == 1 && (arguments[0] == "-h" || arguments[0] == "--help")) {
        return shown(io, program, [&] { io.out << replay_usage; }) ? 0 : 1;
    }
    const bool with_json = arguments.size() == 3 && arguments[1] == "--json";
    if (arguments.size() != 1 && !with_json) {
        io.err << replay_usage;
        return 2;
    }
    const std::string path(arguments[0]);
    kept_run kept;
    analysis run;
    try {
        std::ifstream file(path);
        if (!file) throw std::invalid_argument("cannot open it");
        kept = read_record(parse_json(file));
        run = analyse(kept.log);
    } catch (const std::exception& e) {
        io.err << program << ": cannot read '" << path << "' as a run: " << e.what() << '\n';
        return bad_file;
    }

    // A table that cannot be written is said so; the closing lines and OUT are still written.
    const std::string out = with_json ? std::string(arguments[2]) : "";
    const bool lost = out != to_stdout && !shown(io, program, [&] { write_table(io.out, run); });
    report(io.err, program, run);
    const int written =
        with_json ? write_record(io, program, out, record(kept.context, kept.log, run)) : 0;
    return lost ? 1 : written;
}

namespace {

/// The run kept in the record at `path`, its log analysed again.
summarized_run summarized(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::invalid_argument(std::strerror(errno));
    const nlohmann::json whole = parse_json(file);
    const nlohmann::json none;
    const auto part = [&](const nlohmann::json& object, const char* key) -> const nlohmann::json& {
        return object.is_object() && object.contains(key) ? object[key] : none;
    };
    if (part(part(whole, "analysis"), "schedule") == "summary") {
        const nlohmann::json& made_of = part(part(whole, "context"), "summary_of");
        std::string listed;
        for (const nlohmann::json& p : made_of.is_array() ? made_of : nlohmann::json::array()) {
            if (!p.is_string()) {
                listed.clear();
                break;
            }
            listed +=
                (listed.empty() ? "; give the runs it was made of: " : ", ") + p.get<std::string>();
        }
        throw std::invalid_argument("a summary made by summarize-runs, not a run of timed_test1a" +
                                    listed);
    }
    kept_run kept = read_record(whole);
    return {path, kept.context, whole.at("log"), analyse(kept.log)};
}

}  // namespace

int summarize_runs(const std::vector<std::string_view>& arguments, const streams& io) {
    constexpr std::string_view program = "summarize-runs";
    std::vector<std::string> paths;
    std::optional<std::string> out_path;
    bool markdown = false;
    bool only_paths = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string argument(arguments[i]);
        if (only_paths || argument == "-" || argument.rfind('-', 0) != 0) {
            paths.push_back(argument);
        } else if (argument == "--") {
            only_paths = true;
        } else if (argument == "-h" || argument == "--help") {
            errno = 0;
            io.out << summary_usage << std::flush;
            return io.out ? 0 : 1;
        } else if (argument == "--markdown") {
            markdown = true;
        } else if (argument == "--json" && i + 1 < arguments.size()) {
            out_path = std::string(arguments[++i]);
        } else if (argument.rfind("--json=", 0) == 0) {
            out_path = argument.substr(7);
        } else {
            io.err << program << ": error: "
                   << (argument == "--json" ? "option '--json' needs OUT"
                                            : "unexpected argument '" + argument + "'")
                   << '\n'
                   << summary_usage;
            return 2;
        }
    }
    if (paths.empty()) {
        io.err << program << ": error: no RUN.json given\n" << summary_usage;
        return 2;
    }
    std::vector<summarized_run> runs;
    try {
        if (out_path) {
            if (const auto why = unwritable(*out_path)) {
                throw std::invalid_argument("cannot write '" + *out_path + "': " + *why);
            }
            struct stat out_file {};
            struct stat in_file {};
            const bool out_exists = stat(out_path->c_str(), &out_file) == 0;
            for (const std::string& path : paths) {
                if (out_exists && stat(path.c_str(), &in_file) == 0 &&
                    out_file.st_dev == in_file.st_dev && out_file.st_ino == in_file.st_ino) {
                    throw std::invalid_argument("cannot write '" + *out_path +
                                                "': the output would replace an input (" + path +
                                                "); name another file");
                }
            }
        }
        for (const std::string& path : paths) {
            try {
                runs.push_back(summarized(path));
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                throw std::invalid_argument(path + ": " + e.what());
            }
        }
        const summary made = summarize(runs);
        if (out_path) {
            if (const auto why = write_whole(*out_path, record_text(summary_record(runs, made)))) {
                throw std::invalid_argument("cannot write '" + *out_path + "': " + *why);
            }
        }
        errno = 0;
        io.out << (markdown ? ratio_columns(runs, made) : summary_table(runs, made)) << std::flush;
        if (!io.out) {
            io.err << program << ": cannot write standard output: "
                   << (errno != 0 ? std::strerror(errno) : "it failed") << '\n';
            return 1;
        }
        for (const std::string& line : made.notes) io.err << program << ": " << line << '\n';
        return 0;
    } catch (const std::bad_alloc&) {
        io.err << program << ": out of memory\n";
        return internal_failure;
    } catch (const std::exception& e) {
        io.err << program << ": " << e.what() << '\n';
        return bad_file;
    }
}

}  // namespace test1a
