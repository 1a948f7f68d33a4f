/*
 * Compares device and inode numbers after following links, so two spellings or hard links of one
 * file match.
 */
#include <sys/stat.h>

#include "imageio/imageio.h"

namespace filmlook::imageio {

bool sameFile(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return false;
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace filmlook::imageio
