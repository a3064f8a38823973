// What every benchmark program prints: Google Benchmark's table (coloured
// only on a terminal) and, at the end, each ratio with its target and
// whether it was met.
#ifndef QV_BENCH_RATIO_REPORT_H
#define QV_BENCH_RATIO_REPORT_H

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qvbench {

// The console table, keeping each benchmark's time per iteration (in its
// display unit) by name, and the median of repeated ones by function name.
class Reporter : public benchmark::ConsoleReporter {
public:
    Reporter();
    void ReportRuns(const std::vector<Run>& runs) override;
    // 0 when the benchmark did not run (filtered out or failed).
    double time(const std::string& name) const;
    double median(const std::string& function) const;

private:
    std::map<std::string, double> time_, median_;
};

// A ratio's target: the ratio must stay at most (or at least) the value.
struct Target {
    enum Kind { kNone, kAtMost, kAtLeast } kind;
    double value;
};
inline Target atMost(double value) { return {Target::kAtMost, value}; }
inline Target atLeast(double value) { return {Target::kAtLeast, value}; }
inline Target noTarget() { return {Target::kNone, 0}; }

// Starts the list of ratios with a heading line.
void printRatioHeading(const char* heading);
// One line: label, ratio, target and "met" or "MISSED" ("no target" when
// there is none). A ratio that could not be measured (0 or less, e.g. a
// benchmark filtered out) prints "not measured". Returns false only when a
// measured ratio missed its target.
bool printRatio(const char* label, double ratio, Target target);
// ours / reference of two benchmarks of the reporter, 0 when either is missing.
double ratioOf(double ours, double reference);

// Ratios from passes of two sides taken in turn: on a machine shared with
// other work a change of load meets both sides of a pair alike, so each
// pair's ratio is steadier than that of two runs seconds apart. The median
// of the pairs' ratios is the figure; the quartiles show the spread.
struct Paired {
    double median = 0, low = 0, high = 0;  // a / b: median, first and third quartile
    int rounds = 0;
};
// Seconds one call of f takes, called until min_seconds have passed (at
// least once).
double timePass(const std::function<void()>& f, double min_seconds);
// rounds pairs of passes of a and b (after one of each to warm up), the
// order within a pair alternating.
Paired pairedRatio(const std::function<void()>& a, const std::function<void()>& b, int rounds, double min_seconds);
// printRatio of the median, the quartiles and the number of pairs in the label.
bool printPaired(const char* label, const Paired& p, Target target);

}  // namespace qvbench

#endif
