#include "cli/plan.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <utility>

#include "runtime/error.h"

namespace filmlook::cli {
namespace {

namespace fs = std::filesystem;

// Identity of an existing file: device and inode.
using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> fileId(const std::string& path) {
  struct stat st {};
  if (path == "-" || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The system's reason in the lower case of the rest of our messages
// ("No such file or directory" -> "no such file or directory").
std::string reason(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> readList(const std::string& from) {
  std::vector<std::string> names;
  std::ifstream file;
  std::istream* in = &std::cin;
  if (from != "-") {
    file.open(from);
    if (!file)
      throw Error("--files-from " + from + ": " + reason(std::strerror(errno)));
    in = &file;
  }
  std::string line;
  while (std::getline(*in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.push_back(line);
  }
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
    if (!isFolder(folder)) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) {
        throw Error(folder + ": cannot make the folder: " + reason(ec.message()));
      }
    }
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
    for (std::string& n : readList(o.filesFrom)) inputs.push_back(std::move(n));
  }
  if (inputs.empty()) throw Error("no input (see filmlook --help)");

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
  return jobs;
}

}  // namespace filmlook::cli
