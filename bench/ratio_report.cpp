#include "ratio_report.h"

#include <stdio.h>
#include <unistd.h>

namespace qvbench {

// Escape codes only where a terminal reads them, never into a file or pipe.
Reporter::Reporter()
    : benchmark::ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
{
}

void Reporter::ReportRuns(const std::vector<Run>& runs)
{
    for (auto const& r : runs) {
        if (r.error_occurred)
            continue;
        if (r.run_type == Run::RT_Iteration && r.iterations > 0)
            time_[r.benchmark_name()] = r.GetAdjustedRealTime();
        else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
            median_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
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

}  // namespace qvbench
