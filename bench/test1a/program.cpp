#include "program.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <ios>
#include <map>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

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
    "  --json OUT   also write the summary to OUT as a record, written whole; '--json -'\n"
    "               writes it to standard output instead of the table\n"
    "  --markdown   print each run's ratios beside the summary's, as Markdown\n"
    "  -h, --help   print this help and exit\n"
    "Exit status: 0 once shown, 1 when standard output cannot be written, 2 on a usage\n"
    "error, 3 when a run cannot be read or summarized with the others (another build,\n"
    "ovel version, host, CPU model or count, or given twice) or OUT cannot be written,\n"
    "4 when the launcher cannot build it, 70 when memory runs out (docs/benchmark.md\n"
    "has every status).\n";

/// How a program names itself on stderr and words a refused command line and a lost output.
struct voice {
    std::string_view name;
    std::string_view usage;
    // Before the reason a command line is refused; none: replay_run shows its usage alone.
    std::optional<std::string_view> refusal;
    std::string_view lost;  // before the reason standard output was lost
};

constexpr voice timed{"timed_test1a", usage, "", "write error: "};
constexpr voice replaying{"replay_run", replay_usage, std::nullopt, "write error: "};
// summarize-runs words a lost output as the Python tools beside it do.
constexpr voice summarizing{"summarize-runs", summary_usage,
                            "error: ", "cannot write standard output: "};

/// The --json value that names standard output.
constexpr std::string_view to_stdout = "-";

/// The status of a file that cannot be read or written, or does not hold what it should.
constexpr int bad_file = 3;

/// The command line could not be used: said on stderr with the usage, status 2.
struct usage_error : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

/// A file named on the command line is at fault: said on stderr, status 3.
struct file_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// An option a program takes: `value` names the value it needs, if any.
struct option {
    std::string_view name;
    const char* value = nullptr;
};

/// A command line read against its program's options: each given at most once, by its name.
struct command_line {
    std::map<std::string_view, std::string_view> options;  // "" for one without a value
    std::vector<std::string_view> operands;

    bool has(std::string_view name) const { return options.count(name) != 0; }
    std::optional<std::string> value(std::string_view name) const {
        return has(name) ? std::optional<std::string>(options.at(name)) : std::nullopt;
    }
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

/// Reads `arguments` as `known` options, with -h or --help, and, when the program takes any,
/// operands: "-" is one, and after a `--` every argument is.
command_line read_command_line(const std::vector<std::string_view>& arguments,
                               std::initializer_list<option> known, bool takes_operands = false) {
    command_line line;
    bool only_operands = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (takes_operands && (only_operands || argument == "-" || argument.substr(0, 1) != "-")) {
            line.operands.push_back(argument);
            continue;
        }
        if (takes_operands && argument == "--") {
            only_operands = true;
            continue;
        }
        const std::string_view name = argument == "-h" ? "--help" : argument;
        const auto o = std::find_if(known.begin(), known.end(),
                                    [&](const option& o) { return o.name == name; });
        if (o == known.end() && name != "--help")
            throw usage_error("unexpected argument '" + std::string(argument) + "'");
        if (line.has(name)) throw usage_error("option '" + std::string(argument) + "' given twice");
        line.options[name] = o != known.end() && o->value ? value_of(arguments, i, o->value) : "";
    }
    return line;
}

/// The count given to `option` (--rounds or --round), if it is given.
std::optional<int> count_of(const command_line& line, std::string_view option) {
    const std::optional<std::string> text = line.value(option);
    if (!text) return std::nullopt;
    int count = 0;  // left 0 when the text does not begin with a number that fits
    const char* end = text->data() + text->size();
    if (std::from_chars(text->data(), end, count).ptr != end || count < 1 || count > 999) {
        throw usage_error("option '" + std::string(option) +
                          "' needs a count from 1 to 999, not '" + *text + "'");
    }
    return count;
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

/// Says on `io.err` that `io.out` was lost. A stream can fail without a system error behind it:
/// "Success" would then be a lie.
void say_lost(const voice& program, const io& io, int error) {
    io.err << program.name << ": " << program.lost
           << (error != 0 ? std::strerror(error) : "standard output failed") << '\n';
}

/// Runs `body`, a program, and returns its status; what ends it early is said on `io.err`, with
/// its own status.
template <class Body>
int guarded(const voice& program, const io& io, Body&& body) {
    errno = 0;  // so that a failed write's error is the one read below
    const auto say = [&](const char* what) { io.err << program.name << ": " << what << '\n'; };
    try {
        return body();
    } catch (const usage_error& e) {
        if (program.refusal) io.err << program.name << ": " << *program.refusal << e.what() << '\n';
        io.err << program.usage;
        return 2;
    } catch (const std::ios_base::failure&) {
        say_lost(program, io, errno);
        return 1;
    } catch (const file_error& e) {
        say(e.what());
        return bad_file;
    } catch (const not_summarizable& e) {  // runs at fault together, as a file is alone
        say(e.what());
        return bad_file;
    } catch (const round_failure& e) {
        say(e.what());
        return 6;
    } catch (const std::bad_alloc&) {
        say("out of memory");
    } catch (const std::exception& e) {
        say(e.what());
    }
    return 70;  // a failure no check foresaw, or memory running out: never a result
}

/// Writes to `io.out` with `write` and flushes it; false, after saying so on `io.err`, when the
/// output is lost.
template <class Write>
bool shown(const voice& program, const io& io, Write&& write) {
    errno = 0;
    try {
        const throwing_writes guard(io.out);
        write();
        io.out << std::flush;
        return true;
    } catch (const std::ios_base::failure&) {
        say_lost(program, io, errno);
        return false;
    }
}

/// Refuses, before the work, a record's file that cannot be replaced or is one of `inputs`.
void check_output(const std::string& path, const std::vector<std::string>& inputs = {}) {
    if (path == to_stdout) return;
    std::optional<std::string> why = unwritable(path);
    struct stat out_file {};
    const bool exists = stat(path.c_str(), &out_file) == 0;  // looked up once, not per input
    for (const std::string& input : inputs) {
        struct stat in_file {};
        if (!why && exists && stat(input.c_str(), &in_file) == 0 &&
            out_file.st_dev == in_file.st_dev && out_file.st_ino == in_file.st_ino) {
            why = "the output would replace an input (" + input + "); name another file";
        }
    }
    if (why) throw file_error("cannot write '" + path + "': " + *why);
}

/// Writes `record` whole to `path`, or to `io.out` when `path` is "-"; returns 0, or after saying
/// why it cannot, `bad_file` (1 when it is `io.out` that is lost).
int write_record(const voice& program, const io& io, const std::string& path,
                 const nlohmann::json& record) {
    if (path == to_stdout)
        return shown(program, io, [&] { io.out << record_text(record); }) ? 0 : 1;
    const std::optional<std::string> why = write_whole(path, record_text(record));
    if (why) io.err << program.name << ": cannot write '" << path << "': " << *why << '\n';
    return why ? bad_file : 0;
}

/// The usage on `io.out`: 0, or 1 when it is lost.
int help(const voice& program, const io& io) {
    return shown(program, io, [&] { io.out << program.usage; }) ? 0 : 1;
}

void warn_about(std::ostream& err, const build& made) {
    for (const auto& [built, how] : {std::pair{!made.optimised, "without optimisation"},
                                     std::pair{made.assertions, "with assertions on"}}) {
        if (built)
            err << "timed_test1a: warning: built " << how
                << "; the timings are not representative\n";
    }
}

/// What `read()` returns; what it throws, but for running out of memory, as a file at fault whose
/// reason begins with `what`.
template <class Read>
auto read_as_file(const std::string& what, Read&& read) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw file_error(what + e.what());
    }
}

/// The JSON in the file at `path`; throws why it cannot be read.
nlohmann::json json_in(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::invalid_argument(std::strerror(errno));
    return parse_json(file);
}

/// The run kept in the record at `path`, its log analysed again.
summarized_run summarized(const std::string& path) {
    const nlohmann::json whole = json_in(path);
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

int timed_test1a(const std::vector<std::string_view>& arguments, const io& io, const clocks& clocks,
                 const build& made) {
    return guarded(timed, io, [&] {
        const command_line line = read_command_line(arguments, {{"--json", "a FILE"},
                                                                {"--interleave"},
                                                                {"--rounds", "a count"},
                                                                {"--round", "a count"},
                                                                {"--dry-run"}});
        // A round's process is given nothing else.
        if (line.has("--round") && arguments.size() != 2)
            throw usage_error("unexpected argument '--round'");
        const std::optional<int> rounds = count_of(line, "--rounds");
        const std::optional<int> round = count_of(line, "--round");
        const bool interleave = line.has("--interleave");
        if (rounds && !interleave)
            throw usage_error("option '--rounds' counts the rounds of '--interleave'");
        if (line.has("--help")) return help(timed, io);
        const std::optional<std::string> json = line.value("--json");
        if (json) check_output(*json);
        if (line.has("--dry-run")) return 0;

        // Gone before a handler writes to `err`, which may flush `out`, tied to it.
        const throwing_writes guard(io.out);
        if (round) {
            measure_round(*round - 1, clocks,
                          [&](const spell& s) { io.out << spell_line(s) << std::flush; });
            return 0;
        }
        warn_about(io.err, made);
        const std::string date = local_date();
        // With the record on standard output the table goes nowhere: a stream without a buffer.
        std::ostream no_table(nullptr);
        const test1a::io where{json == to_stdout ? no_table : io.out, io.err, io.show_progress};
        nlohmann::json context = run_context(date, made.type, arguments);
        std::optional<analysis> judged;
        const bool in_processes = !made.self.empty();
        const run_log log =
            interleave
                ? interleaved_schedule(where, rule_of(rounds, judged),
                                       in_processes ? in_fresh_processes(std::string(made.self),
                                                                         test1a_sizes().size() + 1)
                                                    : in_this_process(clocks))
                : default_schedule(where, clocks);
        const analysis run = judged ? *std::move(judged) : analyse(log);
        if (interleave) {
            write_table(where.out, run);  // the default run's timer wrote its own as it went
            context["placement"] = in_processes ? "a fresh process each round"
                                                : "fresh places in one process each round";
        }
        report(io.err, timed.name, run);
        return json ? write_record(timed, io, *json, record(context, log, run)) : 0;
    });
}

int replay_run(const std::vector<std::string_view>& arguments, const io& io) {
    return guarded(replaying, io, [&] {
        const command_line line = read_command_line(arguments, {{"--json", "OUT"}}, true);
        if (line.has("--help") && arguments.size() == 1) return help(replaying, io);
        if (line.has("--help") || line.operands.size() != 1)
            throw usage_error("one RUN.json, or -h or --help alone");
        const std::string path(line.operands[0]);
        const std::string refused = "cannot read '" + path + "' as a run: ";
        const kept_run kept = read_as_file(refused, [&] { return read_record(json_in(path)); });
        const analysis run = read_as_file(refused, [&] { return analyse(kept.log); });

        // A table that cannot be written is said so; the closing lines and OUT are still written.
        const std::optional<std::string> out = line.value("--json");
        const bool lost =
            out != to_stdout && !shown(replaying, io, [&] { write_table(io.out, run); });
        report(io.err, replaying.name, run);
        const int written =
            out ? write_record(replaying, io, *out, record(kept.context, kept.log, run)) : 0;
        return lost ? 1 : written;
    });
}

int summarize_runs(const std::vector<std::string_view>& arguments, const io& io) {
    return guarded(summarizing, io, [&] {
        const command_line line =
            read_command_line(arguments, {{"--json", "OUT"}, {"--markdown"}}, true);
        if (line.has("--help")) return help(summarizing, io);
        if (line.operands.empty()) throw usage_error("no RUN.json given");
        const std::vector<std::string> paths(line.operands.begin(), line.operands.end());
        const std::optional<std::string> out = line.value("--json");
        if (out) check_output(*out, paths);
        std::vector<summarized_run> runs;
        for (const std::string& path : paths) {
            runs.push_back(read_as_file(path + ": ", [&] { return summarized(path); }));
        }
        const summary made = summarize(runs);
        if (const int status =
                out ? write_record(summarizing, io, *out, summary_record(runs, made)) : 0)
            return status;
        const bool table_shown = out == to_stdout || shown(summarizing, io, [&] {
                                     io.out << (line.has("--markdown") ? ratio_columns(runs, made)
                                                                       : summary_table(runs, made));
                                 });
        if (!table_shown) return 1;
        for (const std::string& note : made.notes)
            io.err << summarizing.name << ": " << note << '\n';
        return 0;
    });
}

}  // namespace test1a
