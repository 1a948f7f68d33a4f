#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "cli/options.h"

namespace filmlook::cli {
namespace {

struct RunningCase {
  const char* what;
  int cores;
  int jobs;     // -j, 0: not given
  int threads;  // -t, 0: not given
  size_t files;
  int wantJobs;
  int wantThreads;
};

TEST(ChooseRunning, AFileACoreAndTheCoresSharedAmongTheFilesInFlight) {
  const RunningCase cases[] = {
      {"a batch on 15 cores: at most 8 in flight", 15, 0, 0, 48, 8, 1},
      {"a batch on 2 cores", 2, 0, 0, 48, 2, 1},
      {"one file gets every core", 15, 0, 0, 1, 8, 15},
      {"four files share 15 cores", 15, 0, 0, 4, 8, 3},
      {"64 cores", 64, 0, 0, 100, 8, 8},
      {"-j given", 15, 4, 0, 48, 4, 3},
      {"-j and -t given", 15, 4, 2, 48, 4, 2},
      {"-t given", 15, 0, 7, 48, 8, 7},
      {"a batch on 6 cores", 6, 0, 0, 48, 6, 1},
      {"-j above the cores", 2, 8, 0, 48, 8, 1},
      {"one core", 1, 0, 0, 10, 1, 1},
      {"no cores known", 0, 0, 0, 5, 1, 1},
      {"no files", 15, 0, 0, 0, 8, 15},
  };
  for (const RunningCase& c : cases) {
    const Running r = chooseRunning(c.jobs, c.threads, c.files, c.cores);
    EXPECT_EQ(r.jobs, c.wantJobs) << c.what;
    EXPECT_EQ(r.threads, c.wantThreads) << c.what;
  }
}

TEST(ChooseRunning, UsableCoresIsAtLeastOne) { EXPECT_GE(usableCores(), 1); }

}  // namespace
}  // namespace filmlook::cli
