// What every benchmark program prints: Google Benchmark's table (coloured
// only on a terminal) and, at the end, each ratio with its target and
// whether it was met.
#ifndef QV_BENCH_RATIO_REPORT_H
#define QV_BENCH_RATIO_REPORT_H

#include <benchmark/benchmark.h>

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

}  // namespace qvbench

#endif
