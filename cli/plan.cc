#include "cli/plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "cli/printable.h"
#include "cli/shard.h"
#include "runtime/error.h"

namespace filmlook::cli {
namespace {

namespace fs = std::filesystem;

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Identity of an existing file: device and inode.
using FileId = std::pair<dev_t, ino_t>;

// Standard input counts when it is a regular file (< photo.jpg), so that
// "filmlook - photo.jpg --overwrite < photo.jpg" is refused as
// "filmlook photo.jpg photo.jpg --overwrite" is.
std::optional<FileId> fileId(const std::string& path) {
  struct stat st {};
  if (path == "-") {
    if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
      return std::nullopt;
    }
  } else if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return FileId{st.st_dev, st.st_ino};
}

std::string folderOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

void makeFolder(const std::string& folder) {
  if (isFolder(folder)) return;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    throw Error(folder + ": cannot make the folder: " + lowerFirst(ec.message()));
  }
}

// Reads the names of --files-from: one a line (a trailing "\r" dropped,
// blank lines skipped) or, with `nulSeparated`, between NUL bytes (where a
// name may hold a newline). Bounded against endless or binary sources: a
// name of more than kMaxNameBytes, more than kMaxListEntries entries (blank
// ones counted) or more than kMaxListBytes in all stop the run, as does a
// NUL inside a line.
std::vector<std::string> readList(const std::string& from, bool nulSeparated) {
  const std::string name = from == "-" ? "standard input" : from;
  const auto fail = [&](size_t entry, const std::string& why) {
    throw Error("--files-from " + name +
                (entry > 0 ? ":" + std::to_string(entry) : std::string()) +
                ": " + why);
  };
  FILE* in = stdin;
  if (from != "-") {
    if (isFolder(from)) fail(0, "is a directory");
    in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) fail(0, systemReason(errno));
  }
  struct Closer {
    FILE* f;
    ~Closer() {
      if (f != stdin) std::fclose(f);
    }
  } closer{in};

  const char separator = nulSeparated ? '\0' : '\n';
  std::vector<std::string> names;
  std::string current;
  size_t entries = 0;
  uint64_t total = 0;
  const auto endEntry = [&] {
    ++entries;
    if (!nulSeparated && !current.empty() && current.back() == '\r') {
      current.pop_back();
    }
    if (!current.empty()) names.push_back(std::move(current));
    current.clear();
    if (entries == kMaxListEntries) {
      fail(entries, "more than " + std::to_string(kMaxListEntries) +
                        " entries in the list");
    }
  };
  std::array<char, 65536> buf{};
  size_t got = 0;
  while ((got = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
    total += got;
    if (total > kMaxListBytes) {
      fail(0, "larger than " + std::to_string(kMaxListBytes) + " bytes");
    }
    for (size_t i = 0; i < got; ++i) {
      const char ch = buf[i];
      if (ch == separator) {
        endEntry();
        continue;
      }
      if (ch == '\0') {
        fail(entries + 1,
             "a NUL byte in the name (for NUL-separated names add --null)");
      }
      if (current.size() == kMaxNameBytes) {
        fail(entries + 1, "a name longer than " +
                              std::to_string(kMaxNameBytes) + " bytes");
      }
      current += ch;
    }
  }
  if (std::ferror(in)) fail(0, systemReason(errno));
  if (!current.empty()) endEntry();
  return names;
}

std::string extensionOf(const std::string& path) {
  const std::string base = fs::path(path).filename().string();
  const size_t dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
}

std::string formatExtension(imageio::Format f) {
  switch (f) {
    case imageio::Format::kJpeg:
      return ".jpg";
    case imageio::Format::kPng:
      return ".png";
    case imageio::Format::kWebp:
      return ".webp";
    case imageio::Format::kTiff:
      return ".tif";
    case imageio::Format::kHeic:
      return ".heic";
    case imageio::Format::kAvif:
      return ".avif";
  }
  return "";
}

std::string expandTemplate(const std::string& pattern,
                           const std::string& stem) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out += pattern[i];
      continue;
    }
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (next == 's') {
      out += stem;
    } else if (next == '%') {
      out += '%';
    } else {
      throw Error("-o " + pattern + ": a template knows %s and %% only");
    }
    ++i;
  }
  return out;
}

// Outputs of a batch in a folder or through a template.
void planMany(const Options& o, std::vector<Job>& jobs) {
  const bool isTemplate = o.output.find('%') != std::string::npos;
  std::string folder;
  if (!isTemplate) {
    folder = o.output;
    makeFolder(folder);
    if (folder.back() != '/') folder += '/';
  }
  for (Job& j : jobs) {
    if (j.input == "-") {
      throw Error("standard input needs an output file name, not " +
                  std::string(isTemplate ? "a template" : "a folder"));
    }
    const std::string stem = stemOf(j.input);
    if (isTemplate) {
      j.output = expandTemplate(o.output, stem);
      j.format = imageio::formatFromPath(j.output);
      // Each output's folder is made as -o FOLDER/ makes its own; one that
      // cannot be made fails its files only, before they are read.
      const std::string dir = folderOf(j.output);
      std::error_code ec;
      if (!isFolder(dir) && !fs::create_directories(dir, ec) && ec) {
        j.refused = j.output + ": cannot write: " + lowerFirst(ec.message());
      }
    } else if (o.format) {
      j.format = o.format;
      j.output = folder + stem + formatExtension(*o.format);
    } else {
      j.output = folder + stem + extensionOf(j.input);
      try {
        j.format = imageio::formatFromPath(j.output);
      } catch (const Error&) {
        j.refused = j.input + ": its name gives no output format; add --format";
      }
    }
  }
}

}  // namespace

std::string stemOf(const std::string& path) {
  return fs::path(path).stem().string();
}

std::optional<uint64_t> existingOutputSize(const std::string& output) {
  struct stat st {};
  if (output == "-" || ::lstat(output.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) checkOverwrite(output, true);
  return static_cast<uint64_t>(st.st_size);
}

void checkWritable(const std::string& output) {
  if (output == "-") return;
  const std::string folder = folderOf(output);
  // An unnamed file in the folder (O_TMPFILE) is what the writer will need,
  // and leaves nothing behind; file systems without it are asked through
  // access(), which a read-only mount or missing permission fails too.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  int err = 0;
  if (fd >= 0) {
    ::close(fd);
  } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    if (::access(folder.c_str(), W_OK | X_OK) != 0) err = errno;
  } else {
    err = errno;
  }
  if (err != 0) {
    throw Error(output + ": cannot write: " + systemReason(err));
  }
}

std::vector<Job> planJobs(const Options& o) {
  std::vector<std::string> inputs = o.inputs;
  std::string output = o.output;
  if (!o.outputGiven) {
    if (inputs.size() < 2 || !o.filesFrom.empty()) {
      throw Error(inputs.empty() && o.filesFrom.empty()
                      ? "no input (see filmlook --help)"
                      : "no output: name it after the input, or give -o");
    }
    if (inputs.size() > 2) {
      throw Error("several inputs need -o FOLDER/ or -o 'TEMPLATE%s.jpg'");
    }
    output = inputs.back();
    inputs.pop_back();
  }
  if (!o.filesFrom.empty()) {
    if (o.filesFrom == "-" &&
        std::find(inputs.begin(), inputs.end(), "-") != inputs.end()) {
      throw Error("standard input cannot be both --files-from - and an input");
    }
    for (std::string& n : readList(o.filesFrom, o.nullSeparated)) {
      inputs.push_back(std::move(n));
    }
  }
  if (inputs.empty()) throw Error("no input (see filmlook --help)");
  if (output == "-" && ::isatty(STDOUT_FILENO) == 1) {
    throw Error(
        "standard output is a terminal: redirect it (> out.jpg) or name an "
        "output file");
  }

  std::vector<Job> jobs;
  for (const std::string& in : inputs) jobs.push_back({in, "", {}, ""});
  const bool many =
      output.find('%') != std::string::npos ||
      (output != "-" && (output.back() == '/' || isFolder(output)));
  if (many) {
    Options oo = o;
    oo.output = output;
    planMany(oo, jobs);
  } else {
    if (jobs.size() > 1) {
      throw Error(output + ": one output file for " +
                  std::to_string(jobs.size()) +
                  " inputs; give a folder (ending in /) or a template with %s");
    }
    jobs[0].output = output;
    if (output != "-") {
      jobs[0].format = imageio::formatFromPath(output);
    } else {
      jobs[0].format = o.format;
    }
  }

  // Nothing is written over an input, nor twice to one output.
  std::set<FileId> inputIds;
  for (const Job& j : jobs) {
    if (auto id = fileId(j.input)) inputIds.insert(*id);
  }
  std::map<std::string, const Job*> byOutput;
  for (Job& j : jobs) {
    if (j.output == "-" || !j.refused.empty()) continue;
    if (auto id = fileId(j.output); id && inputIds.count(*id) != 0) {
      j.refused =
          j.output + ": is one of the inputs; refusing to write over it";
      continue;
    }
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(j.output, ec);
    const std::string key = ec ? j.output : canonical.string();
    const auto [it, fresh] = byOutput.emplace(key, &j);
    if (!fresh) {
      j.refused = j.output + ": is also the output of " + it->second->input;
    }
  }
  if (o.shard) {
    // After the checks above, which see the whole list alike in every
    // shard.
    std::erase_if(jobs, [&](const Job& j) {
      return shardOf(j.input, o.shard->count) != o.shard->index;
    });
  }
  return jobs;
}

}  // namespace filmlook::cli
