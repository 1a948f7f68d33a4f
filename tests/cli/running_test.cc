/*
 * Checks how many files run at once and how many threads each gets, given the cores, the memory,
 * the number of files and any -j and -t. A table feeds chooseRunning() made-up machines, so those
 * results do not depend on where the test runs. The last two tests ask usableCores() and
 * usableMemory() about the real machine, so they can only check bounds.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/options.h"

namespace filmlook::cli {
namespace {

// 64 bits wide, since the table goes up to 1024 * kGiB, which is 2^40.
constexpr uint64_t kGiB = uint64_t{1} << 30;

struct RunningCase {
  const char* what;
  int cores;
  uint64_t memory;  // bytes; 0: not known
  int jobs;         // -j, 0: not given
  int threads;      // -t, 0: not given
  size_t files;
  int wantJobs;
  int wantThreads;
};

// For 48 files on 15 cores, 48 / 15 rounds up to 4 turns, 48 / 4 gives 12 jobs and 15 / 12 rounds
// to 1 thread. With 2 GiB, a quarter is 512 MiB, room for 4 files of 128 MiB, so jobs drop to 4.
TEST(ChooseRunning, UpToAFileACoreInEvenTurnsWithinAQuarterOfTheMemory) {
  const RunningCase cases[] = {
      {"48 files on 15 cores: 4 turns of 12", 15, 24 * kGiB, 0, 0, 48, 12, 1},
      {"45 files on 15 cores: 3 turns of 15", 15, 24 * kGiB, 0, 0, 45, 15, 1},
      {"16 files on 15 cores: 2 turns of 8", 15, 24 * kGiB, 0, 0, 16, 8, 2},
      {"a batch on 2 cores", 2, 4 * kGiB, 0, 0, 48, 2, 1},
      {"one file gets every core", 15, 24 * kGiB, 0, 0, 1, 1, 15},
      {"four files share 15 cores, to the nearest", 15, 24 * kGiB, 0, 0, 4, 4, 4},
      {"64 cores, 100 files: 2 turns of 50", 64, 256 * kGiB, 0, 0, 100, 50, 1},
      {"128 cores: at most 64 in flight", 128, 1024 * kGiB, 0, 0, 256, 64, 2},
      {"2 GiB: 4 in flight of 128 MiB in a quarter", 15, 2 * kGiB, 0, 0, 48, 4, 4},
      {"memory for less than one file: one", 15, kGiB / 4, 0, 0, 48, 1, 15},
      {"memory not known: 8, 15 / 8 rounded to 2", 15, 0, 0, 0, 48, 8, 2},
      {"five files on 15 cores", 15, 24 * kGiB, 0, 0, 5, 5, 3},
      {"-j 10 given: 15 / 10 rounded to 2", 15, 24 * kGiB, 10, 0, 48, 10, 2},
      {"-j given", 15, 24 * kGiB, 4, 0, 48, 4, 4},
      {"-j given beyond the memory and the turns", 15, 2 * kGiB, 13, 0, 48, 13, 1},
      {"-j and -t given", 15, 24 * kGiB, 4, 2, 48, 4, 2},
      {"-t given", 15, 24 * kGiB, 0, 7, 48, 12, 7},
      {"a batch on 6 cores", 6, 8 * kGiB, 0, 0, 48, 6, 1},
      {"-j above the cores: one thread", 2, 4 * kGiB, 8, 0, 48, 8, 1},
      {"one core", 1, kGiB, 0, 0, 10, 1, 1},
      {"no cores known", 0, kGiB, 0, 0, 5, 1, 1},
      {"no files", 15, 24 * kGiB, 0, 0, 0, 15, 15},
  };
  for (const RunningCase& c : cases) {
    // The arguments are not in the order of the struct's fields, and swapped integers would
    // convert silently.
    const Running r =
        chooseRunning(c.jobs, c.threads, c.files, c.cores, c.memory);
    EXPECT_EQ(r.jobs, c.wantJobs) << c.what;
    EXPECT_EQ(r.threads, c.wantThreads) << c.what;
  }
}

TEST(ChooseRunning, UsableCoresIsAtLeastOne) { EXPECT_GE(usableCores(), 1); }

TEST(ChooseRunning, UsableMemoryIsKnownAndAtMostThePhysicalMemory) {
  const uint64_t physical = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                            static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE));
  // A 0 here would mean "not known", as in the table above.
  EXPECT_GT(usableMemory(), 0u);
  EXPECT_LE(usableMemory(), physical);
}

}  // namespace
}  // namespace filmlook::cli
