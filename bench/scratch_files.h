// Files for the codec benchmarks: a scratch folder and plain writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace filmlook::bench {

// A fresh folder under /tmp, removed with its contents at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/filmlook-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "/tmp";
  }
  ~ScratchFolder() {
    if (path_ != "/tmp") std::filesystem::remove_all(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string file(const std::string& name) const {
    return (path_ / name).string();
  }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path` as they are (no temporary, no fsync): the
// writing a codec's command-line tool does.
inline void writePlain(const std::string& path,
                       const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace filmlook::bench
