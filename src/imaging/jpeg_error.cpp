#include "imaging/jpeg_error.h"

#include <jerror.h>

#include <cstring>

namespace lumora {

namespace {

JpegErrorManager* managerOf(j_common_ptr cinfo) {
  return reinterpret_cast<JpegErrorManager*>(cinfo->err);
}

[[noreturn]] void jumpWithLibraryMessage(j_common_ptr cinfo) {
  JpegErrorManager* mgr = managerOf(cinfo);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  std::snprintf(mgr->message, sizeof mgr->message, "jpeg: %s", text);
  std::longjmp(mgr->jump, 1);
}

void onErrorExit(j_common_ptr cinfo) {
  jumpWithLibraryMessage(cinfo);
}

void onEmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  // A truncated file is decoded by libjpeg as grey padding with only this
  // warning; that is a broken image, not a picture.
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) jumpWithLibraryMessage(cinfo);
  cinfo->err->num_warnings++;
}

void onOutputMessage(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* installJpegErrorManager(JpegErrorManager& mgr) {
  jpeg_std_error(&mgr.pub);
  mgr.pub.error_exit = onErrorExit;
  mgr.pub.emit_message = onEmitMessage;
  mgr.pub.output_message = onOutputMessage;
  mgr.message[0] = '\0';
  return &mgr.pub;
}

void jpegFailWith(j_common_ptr cinfo, const char* message) {
  JpegErrorManager* mgr = managerOf(cinfo);
  std::snprintf(mgr->message, sizeof mgr->message, "%s", message);
  std::longjmp(mgr->jump, 1);
}

}  // namespace lumora
