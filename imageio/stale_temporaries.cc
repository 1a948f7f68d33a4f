/*
 * Scans one directory for temporaries named by this host and deletes those whose process has
 * ended. A directory that cannot be opened counts as 0 removed.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "imageio/imageio.h"
#include "imageio/temporary_files.h"

namespace filmlook::imageio {

int removeStaleTemporaries(const std::string& dir) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return 0;
  const uint32_t host = internal::hostTag();
  const pid_t self = ::getpid();
  int removed = 0;
  while (const dirent* entry = ::readdir(d)) {
    const auto name = internal::parseTemporaryName(entry->d_name);
    // Another host's process cannot be asked whether it lives; this
    // process's own files are in flight.
    if (!name || name->host != host || name->pid == self) continue;
    // Signal 0 only tests that the pid exists. Failure with EPERM means a live process of another
    // user, so ESRCH alone lets the file go.
    if (::kill(name->pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    if (::unlinkat(::dirfd(d), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace filmlook::imageio
