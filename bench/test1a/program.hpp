#pragma once

// The programs of test 1a, as functions of their arguments, streams and clocks, so that tests run
// them whole, in-process: timed_test1a (parse, check FILE, measure, analyse, report, record),
// replay_run (read a record, analyse its log, report) and summarize-runs (read records, analyse
// their logs, summarize them). Each writes its product on `io.out` and all else on `io.err`.

#include <iosfwd>
#include <string_view>
#include <vector>

#include "schedules.hpp"

namespace test1a {

/// What the build of the program's entry point says of itself.
struct build {
    std::string_view type;    // CMake's build type, as the record names it
    bool optimised = true;    // else its timings are not representative
    bool assertions = false;  // likewise
    // The program's own file, whose fresh processes measure an interleaved run's rounds; empty,
    // this process measures them (as in tests, under clocks of their own).
    std::string_view self = {};
};

/// timed_test1a [--json FILE] [--interleave [--rounds N]] [--dry-run] [-h | --help]; a FILE of
/// "-" is `out`, where the record then goes in place of the table. Returns the exit status: 0
/// after a full run; 1 when `out` is lost; 2 on bad arguments; 3 when FILE is refused before the
/// run or cannot be written at its end; 6 when a round's process fails; 70 when memory runs out
/// or a failure no check foresaw ends it. A write to `out` that fails ends the run at once.
/// `timed_test1a --round K` is the process of an interleaved run's round K: it writes that
/// round's spells on `out`, each as it ends (processes.hpp).
int timed_test1a(const std::vector<std::string_view>& arguments, const io& io, const clocks& clocks,
                 const build& made);

/// replay_run RUN.json [--json OUT]: the table of a kept run on `out` and its closing lines on
/// `err`, from its log analysed again; with --json the whole record, analysed again, to OUT (an
/// OUT of "-" is `out`, in place of the table). `-h` or `--help` alone writes the usage on `out`.
/// Returns 0 once shown; 1 when `out` is lost; 2 on bad arguments; 3 when RUN.json is not a run
/// or OUT cannot be written.
int replay_run(const std::vector<std::string_view>& arguments, const io& io);

/// summarize-runs RUN.json... [--json OUT] [--markdown]: the summary of kept runs, each log
/// analysed again (summary.hpp): its table on `out` (with --markdown each run's ratios beside the
/// summary's), what it names and its growth on `err`; with --json its record, written whole, to
/// OUT. Returns 0 once shown; 1 when output is lost; 2 on bad arguments; 3 when a run cannot be
/// read or summarized with the others, or OUT cannot be written.
int summarize_runs(const std::vector<std::string_view>& arguments, const io& io);

}  // namespace test1a
