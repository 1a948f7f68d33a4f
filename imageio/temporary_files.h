// The temporary files of writeFileAtomic(): their names and the table of
// those in flight, which a signal handler may read at any moment.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace filmlook::imageio::internal {

// ".<base>.filmlook-<pid>-<host>-<random>.tmp" beside `target`; <base> is
// the target's file name, cut to 160 bytes so the whole name stays within
// NAME_MAX.
std::string temporaryPathFor(std::string_view target);

// This host's 8-hex-digit tag: FNV-1a of the host name.
uint32_t hostTag();

// The pid and host tag of a file name of temporaryPathFor()'s form.
struct TemporaryName {
  pid_t pid;
  uint32_t host;
};
std::optional<TemporaryName> parseTemporaryName(std::string_view fileName);

// Records `path` as in flight. Returns its slot, or -1 when the path is too
// long for the table or the table is full (the file is then only found by
// removeStaleTemporaries()).
int registerInFlight(const std::string& path) noexcept;
void unregisterInFlight(int slot) noexcept;

// Around the creation of a registered temporary (its open()): a signal
// handler's removeTemporariesInFlight() waits for creations under way, and
// once it has begun, beginCreating() does not return (the process is
// ending).
void beginCreating() noexcept;
void endCreating() noexcept;

}  // namespace filmlook::imageio::internal
