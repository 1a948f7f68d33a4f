// The libjpeg error manager of the JPEG reader and writer. libjpeg reports a
// fatal error by calling error_exit, which must not return: ours longjmps
// back to the setjmp of the C-style stage function that called libjpeg. Those
// stage functions hold no object with a destructor, so nothing is skipped.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

namespace filmlook::imageio::internal {

struct JpegErrorManager {
  enum class Kind {
    kNone,
    kCorrupt,
    kTruncated,
    kUnsupported,  // a valid file using a feature this build lacks
    kOutOfMemory,
    kTooManyScans
  };

  jpeg_error_mgr pub;
  jmp_buf jump;
  Kind kind;
  // libjpeg's text, without a leading "Corrupt JPEG data: ".
  char message[JMSG_LENGTH_MAX];
};

// Points `cinfo->err` at `manager` with our handlers installed: fatal errors,
// and the warnings that mean lost picture data (premature end of the file,
// bad entropy code, hit marker, lost restart sync, inconsistent progression),
// longjmp to manager->jump; other warnings are ignored.
void installJpegErrorManager(jpeg_common_struct* cinfo,
                             JpegErrorManager* manager);

// Makes libjpeg fail with `kind` and `message` (from a callback of ours that
// runs inside libjpeg).
[[noreturn]] void failJpeg(jpeg_common_struct* cinfo,
                           JpegErrorManager::Kind kind, const char* message);

}  // namespace filmlook::imageio::internal
