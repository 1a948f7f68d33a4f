// filmlook_bench: runs the registered benchmarks with Google Benchmark's
// usual flags, then prints the goals' ratios (bench/goals.h) from the same
// run: on standard output after console output, on standard error after
// --benchmark_format=json. Exits with status 0 whether or not the
// goals are met.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/goals.h"
#include "script/simd.h"

namespace {

// Forwards everything to the reporter of the chosen format, handing every
// repetition's figures to the goal summary on the way.
class GoalReporter : public benchmark::BenchmarkReporter {
 public:
  explicit GoalReporter(std::unique_ptr<benchmark::BenchmarkReporter> to)
      : to_(std::move(to)) {}

  bool ReportContext(const Context& context) override {
    return to_->ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median =
          run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if ((run.run_type != Run::RT_Iteration && !median) ||
          run.error_occurred || run.iterations == 0) {
        continue;
      }
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const auto items = run.counters.find("items_per_second");
      const double iterations = static_cast<double>(run.iterations);
      filmlook::bench::recordRun(
          name,
          {items == run.counters.end() ? 0.0 : items->second.value,
           run.real_accumulated_time / iterations,
           run.cpu_accumulated_time / iterations},
          median);
    }
    to_->ReportRuns(runs);
  }

  void Finalize() override { to_->Finalize(); }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> to_;
};

// The value of flag `key` ("--benchmark_format="), `otherwise` when absent.
std::string flag(int argc, char** argv, const char* key,
                 const char* otherwise) {
  std::string value = otherwise;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], key, std::strlen(key)) == 0) {
      value = argv[i] + std::strlen(key);
    }
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string format = flag(argc, argv, "--benchmark_format=", "console");
  const std::string color = flag(argc, argv, "--benchmark_color=", "auto");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::unique_ptr<benchmark::BenchmarkReporter> to;
  if (format == "json") {
    to = std::make_unique<benchmark::JSONReporter>();
  } else {
    const bool colored =
        color == "true" || color == "yes" ||
        ((color == "auto" || color.empty()) && isatty(STDOUT_FILENO) != 0);
    to = std::make_unique<benchmark::ConsoleReporter>(
        colored ? benchmark::ConsoleReporter::OO_ColorTabular
                : benchmark::ConsoleReporter::OO_Tabular);
  }
  FILE* summary = format == "json" ? stderr : stdout;
  std::fprintf(summary, "SIMD target: %s; all threads: %d\n",
               filmlook::script::simdTargetName(),
               filmlook::bench::allThreads());
  GoalReporter reporter(std::move(to));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);
  filmlook::bench::printGoalSummary(summary);
  return 0;
}
