// replay_run RUN.json [--json OUT]: judges a kept run of timed_test1a by its counts, as the program
// itself now judges a run at its end, and prints the same warnings and summary on stdout, then the
// sizes whose ratios are unsound. With --json it writes the run with the judgement added to OUT.
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "run_record.hpp"
#include "steadiness.hpp"
#include "whole_file.hpp"

namespace {

constexpr std::string_view usage =
    "Usage: replay_run RUN.json [--json OUT]\n"
    "Judges the steadiness of a run of timed_test1a from the counts its --json file kept, and\n"
    "prints the warnings and the summary the program now writes at the end of a run.\n"
    "  --json OUT  also write the run, with each measurement's spreads, speeds and flags and each\n"
    "              ratio's verdict, to OUT\n"
    "Exit status: 0 once judged, 1 when the output cannot be written, 2 on a usage error or a\n"
    "RUN.json that is not a run, 3 when RUN.json nests deeper than 64 levels.\n";

/// A run's record nests three levels deep; writing or walking one nested without bound would
/// exhaust the stack, so deeper input is refused while it is read.
constexpr int deepest_nesting = 64;

struct too_deep {};

nlohmann::json parse_run(std::istream& file) {
    return nlohmann::json::parse(
        file, [](int depth, nlohmann::json::parse_event_t event, const nlohmann::json&) {
            // `depth` counts the objects and arrays around the one that starts.
            const bool starts = event == nlohmann::json::parse_event_t::object_start ||
                                event == nlohmann::json::parse_event_t::array_start;
            if (starts && depth >= deepest_nesting) throw too_deep{};
            return true;
        });
}

}  // namespace

int main(int argc, char** argv) {
    const bool with_json = argc == 4 && std::string_view(argv[2]) == "--json";
    if (argc != 2 && !with_json) {
        std::cerr << usage;
        return 2;
    }
    const std::string path = argv[1];
    nlohmann::json record;
    run_steadiness run;
    try {
        std::ifstream file(path);
        if (!file) throw std::runtime_error("cannot open it");
        record = parse_run(file);
        run = judge(counts_of_record(record));
        record_steadiness(record, run);
    } catch (const too_deep&) {
        std::cerr << "replay_run: cannot read '" << path << "' as a run: it nests deeper than "
                  << deepest_nesting << " levels\n";
        return 3;
    } catch (const std::exception& e) {
        std::cerr << "replay_run: cannot read '" << path << "' as a run: " << e.what() << '\n';
        return 2;
    }

    errno = 0;  // so that a failed write's error is the one read below
    std::cout << steadiness_warnings(run) << steadiness_summary(run) << "replay_run: " << path
              << ": " << run.unsound_ratios() << " of " << run.ratio_count() << " ratios unsound";
    const char* separator = ": ";
    for (const size_steadiness& s : run.sizes) {
        if (!s.ratio || s.ratio->sound) continue;
        std::cout << separator << s.pass.size;
        separator = ", ";
    }
    std::cout << std::endl;
    const bool output_lost = !std::cout;
    if (output_lost) {
        // A stream can fail without a system error behind it; "Success" would then be a lie.
        const int error = errno;
        std::cerr << "replay_run: write error: "
                  << (error != 0 ? std::strerror(error) : "standard output failed") << '\n';
    }

    if (with_json) {
        // Whole or not at all, as the program writes its record.
        if (const auto why = write_whole(argv[3], record.dump(2) + '\n')) {
            std::cerr << "replay_run: cannot write '" << argv[3] << "': " << *why << '\n';
            return 1;
        }
    }
    return output_lost ? 1 : 0;
}
