/*
 * Plugs into libjpeg's error manager and turns its callbacks into a recorded kind and message,
 * followed by a longjmp. libjpeg hands back only the cinfo, so the handlers find the full manager
 * through cinfo->err. Both handlers and failJpeg fill in the kind and the text before they jump,
 * so the code after setjmp can read both. manager->jump must already be set by setjmp when any of
 * them runs.
 */
#include "imageio/jpeg_error.h"

#include <jerror.h>

#include <cstring>

namespace filmlook::imageio::internal {
namespace {

JpegErrorManager* managerOf(j_common_ptr cinfo) {
  // `pub` is the first member, as libjpeg's error-manager extension idiom
  // requires.
  return reinterpret_cast<JpegErrorManager*>(cinfo->err);
}

void storeMessage(j_common_ptr cinfo, JpegErrorManager* m) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  const char* body = text;
  constexpr char kPrefix[] = "Corrupt JPEG data: ";
  // sizeof counts the terminating NUL, so minus 1 compares and skips just the 19 visible
  // characters.
  if (std::strncmp(body, kPrefix, sizeof kPrefix - 1) == 0) {
    body += sizeof kPrefix - 1;
  }
  std::snprintf(m->message, sizeof m->message, "%s", body);
}

JpegErrorManager::Kind kindOfError(int code) {
  switch (code) {
    case JERR_OUT_OF_MEMORY:
      return JpegErrorManager::Kind::kOutOfMemory;
    case JERR_BAD_PRECISION:
    case JERR_SOF_UNSUPPORTED:
    case JERR_ARITH_NOTIMPL:
    case JERR_CCIR601_NOTIMPL:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_NOTIMPL:
    case JERR_NOT_COMPILED:
      return JpegErrorManager::Kind::kUnsupported;
    default:
      return JpegErrorManager::Kind::kCorrupt;
  }
}

[[noreturn]] void onErrorExit(j_common_ptr cinfo) {
  JpegErrorManager* m = managerOf(cinfo);
  m->kind = kindOfError(cinfo->err->msg_code);
  storeMessage(cinfo, m);
  std::longjmp(m->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
  // libjpeg passes -1 for a warning and 0 or more for trace output.
  if (level >= 0) return;  // trace messages
  JpegErrorManager* m = managerOf(cinfo);
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
      m->kind = JpegErrorManager::Kind::kTruncated;
      break;
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      m->kind = JpegErrorManager::Kind::kCorrupt;
      break;
    default:
      // Returning lets libjpeg carry on decoding, with kind and message as they were.
      return;  // the picture data is intact
  }
  storeMessage(cinfo, m);
  std::longjmp(m->jump, 1);
}

}  // namespace

void installJpegErrorManager(jpeg_common_struct* cinfo,
                             JpegErrorManager* manager) {
  // jpeg_std_error fills in the whole table of handlers, so ours must be assigned after it or they
  // would be overwritten.
  cinfo->err = jpeg_std_error(&manager->pub);
  manager->pub.error_exit = onErrorExit;
  manager->pub.emit_message = onMessage;
  manager->kind = JpegErrorManager::Kind::kNone;
  manager->message[0] = '\0';
}

void failJpeg(jpeg_common_struct* cinfo, JpegErrorManager::Kind kind,
              const char* message) {
  JpegErrorManager* m = managerOf(cinfo);
  m->kind = kind;
  std::snprintf(m->message, sizeof m->message, "%s", message);
  std::longjmp(m->jump, 1);
}

}  // namespace filmlook::imageio::internal
