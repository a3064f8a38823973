/*
 * Collects times as Google Benchmark reports them, then turns pairs of times into ratios printed
 * against targets. Reporter keeps the table's times in two maps as runs arrive, and time() and
 * median() read them back after RunSpecifiedBenchmarks returns. ratioOf and printRatio share the
 * rule that 0 marks a missing figure. pairedRatio and timePass time two callables alternately
 * outside Google Benchmark, and printPaired prints the resulting median through printRatio.
 */
#include "ratio_report.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace qvbench {

// Escape codes only where a terminal reads them, never into a file or pipe.
Reporter::Reporter()
    : benchmark::ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
{
}

void Reporter::ReportRuns(const std::vector<Run>& runs)
{
    // Runs that ended in an error are left out, so time() and median() return 0 for them.
    for (auto const& r : runs) {
        if (r.error_occurred)
            continue;
        // Iteration runs are stored under the full benchmark name; with repetitions each later run
        // overwrites the earlier one. Aggregates are stored only for the "median" entry, under the
        // function name.
        if (r.run_type == Run::RT_Iteration && r.iterations > 0)
            time_[r.benchmark_name()] = r.GetAdjustedRealTime();
        else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
            median_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    // Recording comes first, then the base class prints the table unchanged.
    ConsoleReporter::ReportRuns(runs);
}

double Reporter::time(const std::string& name) const
{
    auto it = time_.find(name);
    return it == time_.end() ? 0 : it->second;
}

double Reporter::median(const std::string& function) const
{
    auto it = median_.find(function);
    return it == median_.end() ? 0 : it->second;
}

double ratioOf(double ours, double reference) { return ours > 0 && reference > 0 ? ours / reference : 0; }

void printRatioHeading(const char* heading) { printf("\n%s\n", heading); }

bool printRatio(const char* label, double ratio, Target target)
{
    if (ratio <= 0) {
        printf("  %-44s   not measured\n", label);
        return true;
    }
    if (target.kind == Target::kNone) {
        printf("  %-44s %6.2f  no target\n", label, ratio);
        return true;
    }
    bool met = target.kind == Target::kAtMost ? ratio <= target.value : ratio >= target.value;
    printf("  %-44s %6.2f  target %s %.2f: %s\n", label, ratio, target.kind == Target::kAtMost ? "<=" : ">=",
           target.value, met ? "met" : "MISSED");
    return met;
}

double timePass(const std::function<void()>& f, double min_seconds)
{
    using clock = std::chrono::steady_clock;
    int calls = 0;
    const auto t0 = clock::now();
    double elapsed = 0;
    // The do-while makes at least one call even when min_seconds is 0. The result is elapsed time
    // divided by calls, so a 1 ms call with min_seconds 0.01 is averaged over about ten calls.
    do {
        f();
        calls++;
        elapsed = std::chrono::duration<double>(clock::now() - t0).count();
    } while (elapsed < min_seconds);
    return elapsed / calls;
}

Paired pairedRatio(const std::function<void()>& a, const std::function<void()>& b, int rounds, double min_seconds)
{
    Paired p;
    if (rounds < 1)
        return p;
    // These warm-up passes are not recorded.
    timePass(a, min_seconds);
    timePass(b, min_seconds);
    std::vector<double> r;
    for (int i = 0; i < rounds; i++) {
        double ta, tb;
        // On odd rounds b goes first, so neither side always runs second.
        if (i % 2) {
            tb = timePass(b, min_seconds);
            ta = timePass(a, min_seconds);
        } else {
            ta = timePass(a, min_seconds);
            tb = timePass(b, min_seconds);
        }
        r.push_back(ta / tb);
    }
    std::sort(r.begin(), r.end());
    p.rounds = rounds;
    // These indices read the sorted ratios; with 31 rounds they are r[15] for the median, r[7] for
    // the first quartile and r[23] for the third.
    p.median = r[r.size() / 2];
    p.low = r[r.size() / 4];
    p.high = r[r.size() * 3 / 4];
    return p;
}

bool printPaired(const char* label, const Paired& p, Target target)
{
    char full[160];
    // snprintf cuts a label longer than 159 characters rather than overrunning full.
    snprintf(full, sizeof full, "%s [%.2f-%.2f, %d]", label, p.low, p.high, p.rounds);
    return printRatio(full, p.median, target);
}

}  // namespace qvbench
