#include "summary.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "record.hpp"
#include "statistics.hpp"
#include "text_stream.hpp"

namespace test1a {

namespace {

using nlohmann::json;

constexpr const char* rule =
    "per size, the time is the lowest of the passes at the fastest speed (steady ones first), "
    "else of the steady passes at a lower speed, else of all; the ratio is the median of the "
    "runs' own ratios whose two passes ran at one speed, the fastest at which any run measured "
    "both, sound ones first, else (said so) of those whose speeds are unknown, else of all; its "
    "interval the lowest and highest of those; never a time of one run divided by one of another";

// What must be alike in runs summarized together: their build and their machine.
constexpr const char* alike[] = {"compiler", "build_type", "ovel_version",
                                 "host",     "cpu_model",  "cpu_count"};
constexpr std::size_t fewest_runs_for_an_interval = 2;

std::string percent_of(double share) {
    return decimals(share * 100, 0) + "%";
}

std::string basename_of(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

template <class Items>
std::string joined(const Items& items, const char* separator) {
    std::string text;
    for (const std::string& item : items) {
        if (&item != &*items.begin()) text += separator;
        text += item;
    }
    return text;
}

bool interleaved(const summarized_run& r) {
    return r.run.schedule == schedule::interleaved;
}

// Disturbed as the run judged it: a default run's pass or baseline; any size of an interleaved
// run with a disturbed round, since every round measures every size.
bool disturbed(const summarized_run& r, const size_result& s) {
    return s.disturbed || (interleaved(r) && !r.run.disturbed.empty());
}

// The speed a default run's pass ran at, as a share of the runs' fastest; none when unknown.
std::optional<double> speed_of(const summarized_run& r, const size_result& s,
                               std::optional<double> fastest) {
    if (interleaved(r) || !fastest || !s.steadiness || !s.steadiness->pass_speed) return {};
    return *s.steadiness->pass_speed * (r.run.steadiness->fastest_baseline / *fastest);
}

tier time_tier(const summarized_run& r, const size_result& s, std::optional<double> fastest) {
    if (disturbed(r, s)) return any_pass;
    const std::optional<double> speed = speed_of(r, s, fastest);
    const bool fast = interleaved(r) || (speed && *speed >= limits.slow_speed);
    const bool steady = interleaved(r) ||
                        (s.steadiness && !s.steadiness->pass_unsteady && s.steadiness->pass_speed);
    if (fast) return steady ? fast_steady : fast_unsteady;
    return steady ? slow_steady : any_pass;
}

// A run's ratio at one size, offered to the summary.
struct offer {
    std::size_t run;
    double ratio;
    bool sound;
    std::optional<double> speed;  // the lower of its passes' speeds, when they are one speed
    bool known;                   // both speeds known (so: at one speed, or known to differ)
};

// The pair of a run's passes at a size and at half of it: an interleaved run's at the fastest
// speed; a disturbed pass's speed is unknown.
offer offer_of(std::size_t index, const summarized_run& r, const size_result& mine,
               const size_result& half, std::optional<double> fastest) {
    offer o{index, *mine.ratio, mine.sound(), std::nullopt, false};
    if (disturbed(r, mine) || disturbed(r, half)) return o;
    const std::optional<double> a = interleaved(r) ? 1.0 : speed_of(r, mine, fastest);
    const std::optional<double> b = interleaved(r) ? 1.0 : speed_of(r, half, fastest);
    if (!a || !b) return o;
    o.known = true;
    if (one_speed(*a, *b)) o.speed = std::min(*a, *b);
    return o;
}

// Takes into `m` the median and the range of the offered ratios it prefers, their tier and speed,
// and what it fell back to.
void take_ratios(summary_size& m, const std::vector<offer>& offered) {
    std::optional<double> top;
    for (const offer& o : offered) {
        if (o.speed) top = std::max(top.value_or(0.0), *o.speed);
    }
    const auto take = [&](tier chosen, const std::vector<offer>& taken,
                          std::optional<std::string> fallback) {
        std::vector<double> values;
        m.ratio_sound = true;
        for (const offer& o : taken) {
            values.push_back(o.ratio);
            m.ratio_runs.push_back(o.run);
            m.ratio_sound = *m.ratio_sound && o.sound;
        }
        m.ratio = median(values);
        m.ratio_low = *std::min_element(values.begin(), values.end());
        m.ratio_high = *std::max_element(values.begin(), values.end());
        m.ratio_tier = chosen;
        m.ratio_speed = top;
        m.ratio_fallback = std::move(fallback);
    };
    if (top) {
        std::vector<offer> level;
        std::vector<offer> sound_ones;
        for (const offer& o : offered) {
            if (!o.speed || !one_speed(*o.speed, *top)) continue;
            level.push_back(o);
            if (o.sound) sound_ones.push_back(o);
        }
        if (*top >= limits.slow_speed) {
            if (!sound_ones.empty()) return take(fast_steady, sound_ones, std::nullopt);
            return take(fast_unsteady, level, "unsound at the fastest speed");
        }
        const std::string at = "one speed only at " + percent_of(*top);
        if (!sound_ones.empty()) return take(slow_steady, sound_ones, at);
        return take(slow_unsteady, level, at + ", unsound");
    }
    std::vector<offer> unknown;
    for (const offer& o : offered) {
        if (!o.known) unknown.push_back(o);
    }
    if (!unknown.empty()) return take(any_pass, unknown, "no pair at one speed: speeds unknown");
    take(any_pass, offered, "no pair at one speed: two speeds");
}

std::optional<std::string> time_fallback(tier t, std::optional<double> speed) {
    if (t == fast_steady) return std::nullopt;
    if (t == fast_unsteady) return "unsteady at the fastest speed";
    if (t == any_pass) return "no steady pass";
    return "steady only at " + percent_of(speed.value_or(0.0));
}

// A context's value as the refusal names it.
std::string shown(const json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

void check_runs(const std::vector<summarized_run>& runs) {
    for (const char* key : alike) {
        std::set<std::string> values;
        for (const summarized_run& r : runs) {
            values.insert(r.context.contains(key) ? shown(r.context[key]) : "(none)");
        }
        if (values.size() > 1) {
            throw not_summarizable(std::string("the runs differ in ") + key + ": " +
                                   joined(values, ", "));
        }
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            const auto same = [&](const char* key) {
                return runs[i].context.value(key, json()) == runs[k].context.value(key, json());
            };
            if (same("date") && same("host") && runs[i].log == runs[k].log) {
                throw not_summarizable(runs[i].path + ": the same run as " + runs[k].path +
                                       ", given twice");
            }
        }
    }
}

// What `a` found at `size`, if it measured it.
const size_result* result_at(const analysis& a, std::uint32_t size) {
    const auto found = std::find_if(a.sizes.begin(), a.sizes.end(),
                                    [&](const size_result& s) { return s.size == size; });
    return found == a.sizes.end() ? nullptr : &*found;
}

const size_result& taken_of(const std::vector<summarized_run>& runs, const summary_size& m) {
    return *result_at(runs[m.run].run, m.size);
}

std::vector<std::string> notes_of(
    const std::vector<summarized_run>& runs, const summary& s,
    const std::map<std::uint32_t, std::vector<std::size_t>>& left_out) {
    std::vector<const summary_size*> off_everywhere;
    std::map<int, std::vector<const summary_size*>> times;
    std::map<int, std::vector<const summary_size*>> ratios;
    for (const summary_size& m : s.sizes) {
        if (m.off_trend) off_everywhere.push_back(&m);
        if (m.time_tier != fast_steady) times[m.time_tier].push_back(&m);
        if (m.ratio_tier && *m.ratio_tier != fast_steady) ratios[*m.ratio_tier].push_back(&m);
    }
    std::vector<std::string> lines;
    // A line of `text` and what `each` says of each of `sizes`, when there are any.
    const auto note = [&](const std::vector<const summary_size*>& sizes, const std::string& text,
                          auto&& each) {
        std::vector<std::string> said;
        for (const summary_size* m : sizes) said.push_back(each(*m));
        if (!said.empty()) lines.push_back(text + joined(said, ", "));
    };
    const auto plain = [](const summary_size& m) { return std::to_string(m.size); };
    const auto at_speed = [](const summary_size& m) {
        return std::to_string(m.size) + " at " + percent_of(*m.speed);
    };
    const auto at_ratio_speed = [](const summary_size& m) {
        return std::to_string(m.size) + " at " + percent_of(*m.ratio_speed);
    };
    for (const auto& [size, indices] : left_out) {
        std::vector<std::string> where;
        for (const std::size_t i : indices) where.push_back(basename_of(runs[i].path));
        const std::string n = std::to_string(size);
        lines.push_back("the time at " + n + " lies off the trend of its neighbours in " +
                        joined(where, ", ") + " only; that run's time at " + n +
                        " and its ratios at " + n + " and " + std::to_string(size * 2ULL) +
                        " are left out");
    }
    note(off_everywhere,
         "these sizes lie off the trend of their neighbours in every run that measured them, and "
         "are left out of the growth: ",
         plain);
    note(times[fast_unsteady],
         "these times come from a pass at the fastest speed whose counts spread beyond the "
         "threshold (no steady pass ran at that speed): ",
         plain);
    note(times[slow_steady],
         "these times were measured below the fastest speed of the runs: ", at_speed);
    note(times[any_pass],
         "no run measured these sizes steadily, so their lowest times are taken: ", plain);
    note(ratios[fast_unsteady],
         "no run that measured both passes at the fastest speed holds these ratios sound, so "
         "theirs are taken: ",
         plain);
    note(ratios[slow_steady],
         "no run measured both passes of these ratios at the fastest speed; theirs come from two "
         "passes at one lower speed: ",
         at_ratio_speed);
    note(ratios[slow_unsteady],
         "no run measured both passes of these ratios at the fastest speed, nor holds them "
         "sound; theirs come from two passes at one lower speed: ",
         at_ratio_speed);
    note(ratios[any_pass],
         "no run measured both passes of these ratios at one speed, so theirs is the median of "
         "the runs' own: ",
         [](const summary_size& m) {
             return std::to_string(m.size) + " (" +
                    m.ratio_fallback->substr(m.ratio_fallback->rfind(": ") + 2) + ")";
         });
    if (const std::optional<growth_fit>& g = s.growth) {
        std::string line = growth_line(*g);
        if (!g->low) {
            line.insert(line.find(" from "), " (no 95% CI from fewer than " +
                                                 std::to_string(fewest_runs_for_an_interval) +
                                                 " runs with a growth of their own)");
        }
        lines.push_back(line);
    } else {
        lines.push_back("no growth: no run fitted one of its own, or no size from " +
                        std::to_string(growth_from_size) + " up is left to fit");
    }
    return lines;
}

std::optional<growth_fit> growth_of(const std::vector<summarized_run>& runs,
                                    const std::vector<summary_size>& chosen) {
    growth_fit g;
    g.method = "t interval over the runs' exponents";
    std::vector<double> exponents;
    for (const summarized_run& r : runs) {
        if (r.run.growth) exponents.push_back(r.run.growth->exponent);
    }
    for (const summary_size& m : chosen) {
        if (m.size < growth_from_size) continue;
        if (m.off_trend) {
            g.excluded.push_back(m.size);
        } else if (taken_of(runs, m).ms > 0.0) {
            g.sizes.push_back(m.size);
        }
    }
    if (exponents.empty() || g.sizes.empty()) return std::nullopt;
    g.exponent = mean(exponents);
    if (exponents.size() >= fewest_runs_for_an_interval) {
        const double half = t_quantile_975(exponents.size() - 1) * standard_deviation(exponents) /
                            std::sqrt(static_cast<double>(exponents.size()));
        g.low = g.exponent - half;
        g.high = g.exponent + half;
    }
    return g;
}

}  // namespace

summary summarize(const std::vector<summarized_run>& runs) {
    check_runs(runs);
    summary result;
    for (const summarized_run& r : runs) {
        if (interleaved(r) || !r.run.steadiness) continue;
        result.fastest = std::max(result.fastest.value_or(0.0), r.run.steadiness->fastest_baseline);
    }
    if (result.fastest && *result.fastest <= 0.0) result.fastest.reset();
    const std::optional<double> fastest = result.fastest;

    // The sizes some runs mark off the trend and others do not, and those every run marks.
    std::map<std::uint32_t, std::vector<std::size_t>> marked;
    std::map<std::uint32_t, std::size_t> measured_by;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        for (const size_result& s : runs[i].run.sizes) {
            ++measured_by[s.size];
            if (s.off_trend()) marked[s.size].push_back(i);
        }
    }
    std::map<std::uint32_t, std::vector<std::size_t>> left_out;
    for (const auto& [size, indices] : marked) {
        if (indices.size() < measured_by[size]) left_out[size] = indices;
    }
    const auto left_out_of = [&](std::uint32_t size, std::size_t run) {
        const auto found = left_out.find(size);
        return found != left_out.end() &&
               std::count(found->second.begin(), found->second.end(), run) > 0;
    };

    for (const auto& [size, count] : measured_by) {
        std::optional<std::tuple<tier, double, std::size_t>> best;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const size_result* found = result_at(runs[i].run, size);
            if (!found || left_out_of(size, i)) continue;
            const std::tuple<tier, double, std::size_t> candidate{
                time_tier(runs[i], *found, fastest), found->ms, i};
            if (!best || candidate < *best) best = candidate;
        }
        if (!best) continue;
        summary_size m;
        m.size = size;
        m.time_tier = std::get<0>(*best);
        m.run = std::get<2>(*best);
        const size_result& taken = taken_of(runs, m);
        m.speed = speed_of(runs[m.run], taken, fastest);
        m.disturbed = disturbed(runs[m.run], taken);
        m.off_trend = marked.count(size) > 0 && left_out.count(size) == 0;
        m.time_fallback = time_fallback(m.time_tier, m.speed);

        std::vector<offer> offered;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const size_result* mine = result_at(runs[i].run, size);
            const size_result* half = result_at(runs[i].run, size / 2);
            if (size == 1 || !mine || !half || !mine->ratio || left_out_of(size, i) ||
                left_out_of(size / 2, i)) {
                continue;
            }
            offered.push_back(offer_of(i, runs[i], *mine, *half, fastest));
            m.sound_ratios += offered.back().sound ? 1 : 0;
        }
        if (!offered.empty()) take_ratios(m, offered);
        result.sizes.push_back(std::move(m));
    }
    result.growth = growth_of(runs, result.sizes);
    for (const summarized_run& r : runs) result.growth_runs += r.run.growth ? 1 : 0;
    result.notes = notes_of(runs, result, left_out);
    return result;
}

namespace {

// The lines of a table, each column as wide as its widest cell (in characters), two spaces apart.
enum class align { left, right, centre };
using columns = std::vector<std::pair<std::string, align>>;
using rows = std::vector<std::vector<std::string>>;

std::size_t width_of(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

std::string text_table(const columns& heads, const rows& body) {
    rows lines{{}};
    for (const auto& column : heads) lines[0].push_back(column.first);
    lines.insert(lines.end(), body.begin(), body.end());
    std::vector<std::size_t> widths(heads.size(), 0);
    for (const auto& cells : lines) {
        for (std::size_t c = 0; c < cells.size(); ++c)
            widths[c] = std::max(widths[c], width_of(cells[c]));
    }
    std::string text;
    for (const auto& cells : lines) {
        std::string line;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const std::string pad(widths[c] - width_of(cells[c]), ' ');
            line += (c ? "  " : "") +
                    (heads[c].second == align::right ? pad + cells[c] : cells[c] + pad);
        }
        text += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    return text;
}

std::string markdown_table(const columns& heads, const rows& body) {
    std::string text = "|";
    std::string rule = "|";
    for (const auto& [heading, how] : heads) {
        text += " " + heading + " |";
        rule += how == align::right ? "--:|" : how == align::left ? ":--|" : ":-:|";
    }
    text += "\n" + rule + "\n";
    for (const auto& cells : body) text += "| " + joined(cells, " | ") + " |\n";
    return text;
}

std::string span(const summary_size& m, int places) {
    if (!m.ratio_low) return "";
    return decimals(*m.ratio_low, places) + "–" + decimals(*m.ratio_high, places);
}

// The last columns of both tables: where a size's figures came from.
const columns source_columns{{"time from", align::left},
                             {"at speed", align::right},
                             {"ratio from", align::left},
                             {"notes", align::left}};

// Appends the cells of those columns to `row`.
void add_sources(std::vector<std::string>& row, const std::vector<summarized_run>& runs,
                 const summary_size& m) {
    std::vector<std::string> names;
    for (const std::size_t i : m.ratio_runs) names.push_back(basename_of(runs[i].path));
    std::vector<std::string> said;
    if (m.time_fallback) said.push_back("time: " + *m.time_fallback);
    if (m.ratio_fallback) said.push_back("ratio: " + *m.ratio_fallback);
    row.insert(row.end(), {basename_of(runs[m.run].path), m.speed ? percent_of(*m.speed) : "",
                           joined(names, ","), joined(said, "; ")});
}

std::string ratio_cell(const std::optional<double>& ratio, bool sound_one, int places = 2) {
    return ratio ? decimals(*ratio, places) + (sound_one ? "" : " *") : "";
}

}  // namespace

json summary_record(const std::vector<summarized_run>& runs, const summary& s) {
    json measurements = json::array();
    json disturbed_ones = json::array();
    std::vector<std::uint32_t> unsteady;
    std::vector<std::uint32_t> unsound;
    std::vector<std::uint32_t> not_one_speed;
    for (const summary_size& m : s.sizes) {
        const size_result& taken = taken_of(runs, m);
        json entry = measurement_json(taken);
        std::vector<std::string> ratio_runs;
        for (const std::size_t i : m.ratio_runs) ratio_runs.push_back(runs[i].path);
        entry.update({{"run", runs[m.run].path},
                      {"speed", or_null(m.speed)},
                      {"time_tier", m.time_tier},
                      {"disturbed", m.disturbed},
                      {"off_trend", m.off_trend},
                      {"sound_ratios", m.sound_ratios},
                      {"time_fallback", or_null(m.time_fallback)},
                      {"ratio", or_null(m.ratio)},
                      {"ratio_low", or_null(m.ratio_low)},
                      {"ratio_high", or_null(m.ratio_high)},
                      {"ratio_runs", ratio_runs},
                      {"ratio_tier", or_null(m.ratio_tier)},
                      {"ratio_sound", or_null(m.ratio_sound)},
                      {"ratio_speed", or_null(m.ratio_speed)},
                      {"ratio_fallback", or_null(m.ratio_fallback)}});
        measurements.push_back(std::move(entry));
        if (m.disturbed) {
            disturbed_ones.push_back({{"what", "size " + std::to_string(m.size) + " in " +
                                                   basename_of(runs[m.run].path)},
                                      {"cpu_share", taken.cpu_share}});
        }
        if (m.time_tier == any_pass) unsteady.push_back(m.size);
        if (m.ratio_sound == false) unsound.push_back(m.size);
        if (m.ratio_tier == any_pass) not_one_speed.push_back(m.size);
    }
    json growth = growth_json(s.growth);
    if (s.growth) growth["runs"] = s.growth_runs;
    const json& first = runs.front().context;
    json context = json::object();
    for (const char* key : alike) {
        if (first.contains(key)) context[key] = first[key];
    }
    std::string date;
    std::vector<std::string> paths;
    for (const summarized_run& r : runs) {
        const json& d = r.context.value("date", json(""));
        if (d.is_string()) date = std::max(date, d.get<std::string>());
        paths.push_back(r.path);
    }
    context["date"] = date;
    context["summary_of"] = paths;
    return {{"context", std::move(context)},
            {"analysis",
             {{"schedule", "summary"},
              {"rule", rule},
              {"fastest_baseline_count", or_null(s.fastest)},
              {"thresholds", thresholds_json()},
              {"measurements", std::move(measurements)},
              {"disturbed", std::move(disturbed_ones)},
              {"unsteadily_measured_sizes", unsteady},
              {"sizes_without_a_sound_ratio", unsound},
              {"sizes_without_a_one_speed_ratio", not_one_speed},
              {"growth", std::move(growth)}}}};
}

std::string summary_table(const std::vector<summarized_run>& runs, const summary& s) {
    columns heads{{"N", align::right},
                  {"ms per pass", align::right},
                  {"baseline ms", align::right},
                  {"ratio", align::right},
                  {"ratio range", align::right}};
    heads.insert(heads.end(), source_columns.begin(), source_columns.end());
    rows body;
    for (const summary_size& m : s.sizes) {
        const size_result& taken = taken_of(runs, m);
        body.push_back({std::to_string(m.size), decimals(taken.ms, 4),
                        decimals(taken.baseline_ms, 4),
                        ratio_cell(m.ratio, m.ratio_sound != false, 4), span(m, 4)});
        add_sources(body.back(), runs, m);
    }
    return text_table(heads, body);
}

std::string ratio_columns(const std::vector<summarized_run>& runs, const summary& s) {
    columns heads{{"N", align::right}};
    for (const summarized_run& r : runs) heads.emplace_back(basename_of(r.path), align::right);
    heads.insert(heads.end(), {{"summary", align::right}, {"range", align::centre}});
    heads.insert(heads.end(), source_columns.begin(), source_columns.end());
    rows body;
    for (const summary_size& m : s.sizes) {
        std::vector<std::string> row{std::to_string(m.size)};
        for (const summarized_run& r : runs) {
            const size_result* found = result_at(r.run, m.size);
            row.push_back(found ? ratio_cell(found->ratio, found->sound()) : "");
        }
        row.insert(row.end(), {ratio_cell(m.ratio, m.ratio_sound != false), span(m, 2)});
        add_sources(row, runs, m);
        body.push_back(std::move(row));
    }
    // Counted from 32 up, in each run and in the summary: the ratios outside the linear band, and
    // the unsound ones.
    const std::string from = " from " + std::to_string(growth_from_size) + " up";
    std::vector<std::string> outside{"outside " + decimals(limits.linear_low, 1) + "–" +
                                     decimals(limits.linear_high, 1) + from};
    std::vector<std::string> unsound_count{"unsound" + from};
    // Counts into the last cells of both rows; one call per run, then one for the summary.
    const auto count = [&](const auto& sizes, auto&& sound_one) {
        int out = 0;
        int unsound = 0;
        for (const auto& m : sizes) {
            if (m.size < growth_from_size || !m.ratio) continue;
            out += *m.ratio < limits.linear_low || *m.ratio > limits.linear_high;
            unsound += !sound_one(m);
        }
        outside.push_back(std::to_string(out));
        unsound_count.push_back(std::to_string(unsound));
    };
    for (const summarized_run& r : runs)
        count(r.run.sizes, [](const auto& m) { return m.sound(); });
    count(s.sizes, [](const auto& m) { return m.ratio_sound == true; });
    outside.resize(heads.size());
    unsound_count.resize(heads.size());
    body.push_back(outside);
    body.push_back(unsound_count);
    return markdown_table(heads, body);
}

}  // namespace test1a
