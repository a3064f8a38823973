// libbasis hash tables against std::unordered_map doing the same work in the
// same run: 100,000 string keys (picture names, as the image atlas uses)
// inserted into a table that starts at 16 slots, then looked up once each,
// then 100,000 absent keys looked up. The keys are the caller's strings on
// both sides; the reference is std::unordered_map over std::string_view.
// Prints ours/reference ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "basis.h"
#include "ratio_report.h"

namespace {

constexpr int kKeys = 100000;

struct Keys {
    std::vector<std::string> present, absent;
    Keys() {
        for (int i = 0; i < kKeys; i++) {
            present.push_back("/DATA/pictures/" + std::to_string(i * 7919 % 1000003) + ".png");
            absent.push_back("/DATA/pictures/" + std::to_string(i * 7919 % 1000003) + ".jpg");
        }
    }
};

const Keys &keys() {
    static Keys k;
    return k;
}

enum Phase { kInsert, kFind, kMiss, kPhases };
const char *const kPhaseNames[] = {"insert", "find", "miss"};

// One pass: the time of each phase in seconds.
struct Times {
    double t[kPhases];
};

template <class F> double timed(F f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

Times run_ours() {
    const Keys &k = keys();
    Times times;
    g_hash_t *hash = g_hash_new(16, g_hash_str, g_hash_str_equal, NULL);
    times.t[kInsert] = timed([&] {
        for (const std::string &s : k.present) g_hash_insert(hash, s.c_str(), (void *)&s);
    });
    size_t found = 0;
    times.t[kFind] = timed([&] {
        for (const std::string &s : k.present) found += g_hash_find(hash, s.c_str()) != NULL;
    });
    times.t[kMiss] = timed([&] {
        for (const std::string &s : k.absent) found += g_hash_find(hash, s.c_str()) != NULL;
    });
    if (found != k.present.size() || g_hash_count(hash) != kKeys) std::fprintf(stderr, "ours: wrong result\n");
    benchmark::DoNotOptimize(found);
    g_hash_free(hash);
    return times;
}

Times run_reference() {
    const Keys &k = keys();
    Times times;
    std::unordered_map<std::string_view, const void *> map(16);
    times.t[kInsert] = timed([&] {
        for (const std::string &s : k.present) map[s] = &s;
    });
    size_t found = 0;
    times.t[kFind] = timed([&] {
        for (const std::string &s : k.present) found += map.find(s) != map.end();
    });
    times.t[kMiss] = timed([&] {
        for (const std::string &s : k.absent) found += map.find(s) != map.end();
    });
    if (found != k.present.size()) std::fprintf(stderr, "reference: wrong result\n");
    benchmark::DoNotOptimize(found);
    return times;
}

void bench(benchmark::State &state, Phase phase, bool isOurs) {
    for (auto _ : state) state.SetIterationTime((isOurs ? run_ours() : run_reference()).t[phase]);
    state.SetItemsProcessed((int64_t)state.iterations() * kKeys);
}

} // namespace

int main(int argc, char **argv) {
    keys();
    for (int p = 0; p < kPhases; p++)
        for (bool isOurs : {true, false}) {
            const std::string name = std::string("hash/") + kPhaseNames[p] + (isOurs ? "/ours" : "/reference");
            benchmark::RegisterBenchmark(name.c_str(),
                                         [p, isOurs](benchmark::State &st) { bench(st, (Phase)p, isOurs); })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
        }
    benchmark::Initialize(&argc, argv);
    qvbench::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Passes of the two sides taken in turn, the median of each phase, so a
    // change in the machine's load meets both alike.
    const int rounds = 21;
    std::vector<double> ours[kPhases + 1], ref[kPhases + 1];
    for (int i = 0; i < rounds; i++) {
        Times a = run_ours(), b = run_reference();
        double ta = 0, tb = 0;
        for (int p = 0; p < kPhases; p++) {
            ours[p].push_back(a.t[p]);
            ref[p].push_back(b.t[p]);
            ta += a.t[p];
            tb += b.t[p];
        }
        ours[kPhases].push_back(ta);
        ref[kPhases].push_back(tb);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("\nratio of times, ours / std::unordered_map (medians of %d alternating passes):\n", rounds);
    for (int p = 0; p <= kPhases; p++)
        qvbench::printRatio(p < kPhases ? kPhaseNames[p] : "all three phases",
                            qvbench::ratioOf(median(ours[p]), median(ref[p])), qvbench::atMost(3.0));
    benchmark::Shutdown();
    return 0;
}
