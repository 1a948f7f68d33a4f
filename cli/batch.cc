/*
 * Runs a list of jobs on several threads and turns the outcomes into terminal lines, manifest
 * records and an exit status. The threads share one atomic index: a worker claims the next job,
 * processes it with its own Script, stores the outcome in that job's slot, and repeats until the
 * index passes the end. The calling thread works too, then joins the others; only after that are
 * the slots read for the summary.
 */
#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "cli/printable.h"
#include "cli/progress.h"
#include "host/script.h"
#include "runtime/error.h"

namespace filmlook::cli {
namespace {

std::string seconds(std::chrono::steady_clock::duration d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s",
                std::chrono::duration<double>(d).count());
  return buf;
}

}  // namespace

int runBatch(const std::vector<Job>& jobs, const RunContext& ctx) {
  const Options& o = ctx.options;
  Progress progress(static_cast<int>(jobs.size()), !o.quiet && jobs.size() > 1);
  std::vector<std::string> failures(jobs.size());
  // Chars rather than vector<bool>, whose packed bits would have workers on neighbouring jobs
  // writing the same byte. A slot is written only by the worker that claimed its index, so neither
  // vector needs a lock.
  std::vector<char> failed(jobs.size(), 0);
  std::atomic<size_t> next{0};
  std::mutex warnedMutex;
  std::set<std::string> warned;
  RunContext fileCtx = ctx;
  if (!o.quiet) {
    fileCtx.warn = [&](const std::string& line) {
      {
        std::lock_guard<std::mutex> lock(warnedMutex);
        // A warning that many files share is printed once a batch. The lock ends before the print,
        // so it covers the set alone.
        if (!warned.insert(line).second) return;
      }
      progress.print("filmlook: " + line);
    };
  }

  if (o.verbose) {
    fileCtx.note = [&](const std::string& line) {
      progress.print("filmlook: " + line);
    };
  }

  std::atomic<size_t> skipped{0};
  auto worker = [&] {
    Script script;
    // The atomic post-increment hands an index to one worker only. An index past the end stops the
    // loop, which also covers an empty list.
    for (size_t i = next++; i < jobs.size(); i = next++) {
      const Job& job = jobs[i];
      const auto start = std::chrono::steady_clock::now();
      FileRecord record;
      record.input = job.input;
      record.output = job.output;
      try {
        // A thread that takes another file after this one reuses its
        // picture's memory; the last files give it back as they go.
        RunContext thisFile = fileCtx;
        // The index has already moved past this job: of 5 jobs, the worker on index 4 sees 5 and
        // gives its memory back, while one on index 2 that still sees 3 keeps it.
        thisFile.giveBackRows = next.load() >= jobs.size();
        const FileResult r =
            processFile(script, job, thisFile, ctx.manifest != nullptr);
        const auto took = std::chrono::steady_clock::now() - start;
        record.outputBytes = r.outputBytes;
        if (r.skipped) {
          record.status = FileRecord::Status::kSkipped;
          ++skipped;
        } else {
          record.inputBytes = r.inputBytes;
          record.width = r.width;
          record.height = r.height;
          record.sha256 = r.sha256;
          record.milliseconds =
              std::chrono::duration<double, std::milli>(took).count();
        }
        if (o.verbose) {
          progress.print(
              "filmlook: " + job.input + " -> " + job.output +
              (r.skipped ? " (exists, skipped)"
                         : " (" + std::to_string(r.width) + " x " +
                               std::to_string(r.height) + ", " +
                               seconds(took) + ")"));
        }
      } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, so that the message can name the file.
        failed[i] = 1;
        failures[i] = job.input + ": out of memory";
      } catch (const std::exception& e) {
        failed[i] = 1;
        failures[i] = e.what();
      }
      if (failed[i]) {
        progress.print("filmlook: " + failures[i]);
        record.status = FileRecord::Status::kFailed;
        record.error = failures[i];
      }
      if (ctx.manifest != nullptr) {
        try {
          ctx.manifest->add(record);
        } catch (const Error& e) {
          // The record of a file is part of its work: without it the file
          // counts as failed.
          if (!failed[i]) {
            failed[i] = 1;
            failures[i] = e.what();
            progress.print("filmlook: " + failures[i]);
          }
        }
      }
      progress.fileDone();
    }
  };
  // The calling thread is one of the n: 8 allowed and 3 files give n = 3, so the loop below starts
  // two threads.
  const size_t n = std::min<size_t>(static_cast<size_t>(o.jobs), jobs.size());
  std::vector<std::thread> threads;
  try {
    threads.reserve(n);
    for (size_t t = 1; t < n; ++t) threads.emplace_back(worker);
  } catch (const std::exception&) {
    // A process or memory limit: the threads that started share the files.
  }
  if (threads.size() + 1 < n && o.verbose) {
    progress.print("filmlook: the system let " +
                   std::to_string(threads.size() + 1) + " of " +
                   std::to_string(n) + " files in flight start");
  }
  worker();
  for (std::thread& t : threads) t.join();
  progress.finish();

  size_t failCount = 0;
  std::string names;
  // Walks in job order, so the list of names does not depend on which file finished first.
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!failed[i]) continue;
    ++failCount;
    names += (names.empty() ? "" : ", ") + jobs[i].input;
  }
  if (!o.quiet && (jobs.size() > 1 || o.verbose)) {
    // Skipped files count as done: 10 jobs with 2 skipped and 1 failed read "9 of 10 files done (2
    // skipped: the output exists); failed: " and the name.
    std::string line = "filmlook: " + std::to_string(jobs.size() - failCount) +
                       " of " + std::to_string(jobs.size()) + " files done";
    if (skipped > 0) {
      line += " (" + std::to_string(skipped.load()) +
              " skipped: the output exists)";
    }
    if (failCount > 0) line += "; failed: " + names;
    std::fprintf(stderr, "%s\n", printable(line).c_str());
  } else if (failCount > 0 && jobs.size() > 1) {
    std::fprintf(stderr, "filmlook: failed: %s\n", printable(names).c_str());
  }
  return failCount == 0 ? 0 : 1;
}

}  // namespace filmlook::cli
