/*
 * Holds the registered goals and the figures of finished runs, and joins them by benchmark name
 * when the summary is printed. Goals arrive through addGoal while namespace-scope constants are
 * initialised, and figures through recordRun as the reporter sees each run, so printGoalSummary
 * has to come after the benchmarks. Both stores live for the whole process and are not locked.
 */
#include "bench/goals.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "host/script.h"

namespace filmlook::bench {
namespace {

// A function-local static is built on first use. addGoal runs from initialisers in other source
// files, whose order is unspecified, so a plain namespace-scope vector might not be constructed
// yet.
std::vector<Goal>& goals() {
  static std::vector<Goal> g;
  return g;
}

// The three vectors grow together, one entry per repetition, so testing one for emptiness covers
// all three.
struct Samples {
  std::vector<double> rates;
  std::vector<double> seconds;
  std::vector<double> cpuSeconds;
  bool hasMedian = false;
  Figures median;
};

std::map<std::string, Samples>& samples() {
  static std::map<std::string, Samples> s;
  return s;
}

// Takes a copy because it sorts. `v` must not be empty: {3, 1, 2} gives 2, {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// A reported median wins over the repetitions. Otherwise each figure gets its own median, so the
// three may stem from different repetitions.
bool figures(const std::string& name, Figures& out) {
  const auto it = samples().find(name);
  if (it == samples().end()) return false;
  const Samples& s = it->second;
  if (s.hasMedian) {
    out = s.median;
    return true;
  }
  if (s.rates.empty()) return false;
  out.itemsPerSecond = median(s.rates);
  out.secondsPerIteration = median(s.seconds);
  out.cpuSecondsPerIteration = median(s.cpuSeconds);
  return true;
}

}  // namespace

// Callers chain these calls with &&, so a false result would leave the later goals unregistered.
bool addGoal(Goal goal) {
  goals().push_back(std::move(goal));
  return true;
}

void recordRun(const std::string& name, const Figures& f, bool isMedian) {
  Samples& s = samples()[name];
  if (isMedian) {
    s.hasMedian = true;
    s.median = f;
    return;
  }
  s.rates.push_back(f.itemsPerSecond);
  s.seconds.push_back(f.secondsPerIteration);
  s.cpuSeconds.push_back(f.cpuSecondsPerIteration);
}

int printGoalSummary(std::FILE* to) {
  int missed = 0;
  int notRun = 0;
  std::fprintf(
      to,
      "\nGoals (medians over repetitions; items are pixels or launches):\n");
  for (const Goal& g : goals()) {
    Figures num, den;
    // With an empty denominator name `den` stays all zeros, so only kinds that never divide by it
    // may leave the name out.
    if (!figures(g.numerator, num) ||
        (!g.denominator.empty() && !figures(g.denominator, den))) {
      ++notRun;
      continue;
    }
    // For example, 40 ms CPU in 10 ms real time prints 4.00 cores.
    if (g.kind == Goal::kBusyCoresShown) {
      std::fprintf(
          to, "  %-72s  %8.2f cores (%.2f ms CPU in %.2f ms)\n", g.what.c_str(),
          num.cpuSecondsPerIteration / num.secondsPerIteration,
          num.cpuSecondsPerIteration * 1e3, num.secondsPerIteration * 1e3);
      continue;
    }
    if (g.kind == Goal::kTimeRatioAtMost || g.kind == Goal::kTimeRatioShown) {
      const double ratio = num.secondsPerIteration / den.secondsPerIteration;
      std::fprintf(to, "  %-72s  %8.3f      (%.2f / %.2f ms)", g.what.c_str(),
                   ratio, num.secondsPerIteration * 1e3,
                   den.secondsPerIteration * 1e3);
      if (g.kind == Goal::kTimeRatioAtMost) {
        const bool met = ratio <= g.target;
        missed += met ? 0 : 1;
        std::fprintf(to, "   goal <= %.2f   %s", g.target,
                     met ? "met" : "MISSED");
      }
      std::fprintf(to, "\n");
      continue;
    }
    if (g.kind == Goal::kAddedTimeRatioAtMost) {
      // 12 ms against 10 ms gives 2 / 10 = 0.2, which meets a target of 0.25. A faster numerator
      // gives a negative ratio, which meets any target of 0 or more.
      const double added = num.secondsPerIteration - den.secondsPerIteration;
      const double ratio = added / den.secondsPerIteration;
      const bool met = ratio <= g.target;
      missed += met ? 0 : 1;
      std::fprintf(
          to,
          "  %-72s  %8.3f      (%.2f - %.2f ms)   goal <= %.2f   %s\n",
          g.what.c_str(), ratio, num.secondsPerIteration * 1e3,
          den.secondsPerIteration * 1e3, g.target, met ? "met" : "MISSED");
      continue;
    }
    if (g.kind == Goal::kMicrosAtMost) {
      const double us = num.secondsPerIteration * 1e6;
      const bool met = us <= g.target;
      missed += met ? 0 : 1;
      std::fprintf(to, "  %-72s  %8.2f us   goal <= %.0f us   %s\n",
                   g.what.c_str(), us, g.target, met ? "met" : "MISSED");
      continue;
    }
    // Only kRatioAtLeast and kRatioShown get here. Both compare rates, so higher is better and
    // both benchmarks need an item count.
    const double ratio = num.itemsPerSecond / den.itemsPerSecond;
    std::fprintf(to, "  %-72s  %8.3f      (%.1f / %.1f M/s)", g.what.c_str(),
                 ratio, num.itemsPerSecond * 1e-6, den.itemsPerSecond * 1e-6);
    if (g.kind == Goal::kRatioAtLeast) {
      const bool met = ratio >= g.target;
      missed += met ? 0 : 1;
      std::fprintf(to, "   goal >= %.2f   %s", g.target,
                   met ? "met" : "MISSED");
    }
    std::fprintf(to, "\n");
  }
  if (notRun > 0) {
    std::fprintf(to,
                 "  (%d more not run: their benchmarks were filtered out)\n",
                 notRun);
  }
  return missed;
}

int allThreads() { return Script::hardwareThreads(); }

}  // namespace filmlook::bench
