#pragma once

// The rounds of an interleaved run, each measured in a fresh process of the program itself. A
// process keeps an offset of its own for its whole life (its layout, its pages, where the
// scheduler put it), which none of its rounds can see; with one round to a process, that offset
// varies from round to round, where the median and its interval can see it. The round's process
// writes each spell on its standard output as it ends, one line each, and the run reads them back.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "schedules.hpp"

namespace test1a {

/// A round's process failed; what() says which round and what happened, as the run says it.
struct round_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The line, newline included, that carries `s` from a round's process to the run.
std::string spell_line(const spell& s);

/// The spell of a line that `spell_line` wrote, less its newline; none for anything else.
std::optional<spell> spell_of_line(std::string_view line);

/// The longest a round's process may stay silent: a healthy one writes a line a second once its
/// first tick has come, and its start and setup take a second or two, several on a loaded machine.
constexpr std::chrono::seconds longest_silence{60};

/// Measures round k in a fresh process of `program` (`timed_test1a --round K+1`), with the run's
/// environment (a preloaded clock reaches it too), reading its `spells` spells from its standard
/// output; each spell is marked with the process (index k, one process to a round) and its id. Once
/// the process has ended, throws round_failure when it cannot be started, ends by a signal or with
/// a status other than 0, writes anything but spells or too few of them, or is silent for longer
/// than `silence` (it is then killed). The process dies with the run, however the run ends.
round_measure in_fresh_processes(std::string program, std::size_t spells,
                                 std::chrono::milliseconds silence = longest_silence);

}  // namespace test1a
