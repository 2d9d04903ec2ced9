// libjpeg reports fatal errors by calling error_exit, which by default prints
// and calls exit(). This manager records the message and longjmps back to a
// setjmp point instead. The rules that make that safe: each setjmp is taken in
// a function whose locals are all trivially destructible, everything with a
// destructor lives in a caller's frame, and only libjpeg's C frames (and the
// callbacks below, which hold no C++ objects) lie between longjmp and setjmp.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace lumora {

struct JpegErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg sees only this part
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 64];
};

// Installs the manager: fatal errors and a premature end of data longjmp to
// `jump` with the message in `message`; other warnings are counted silently.
jpeg_error_mgr* installJpegErrorManager(JpegErrorManager& mgr);

// Records a message of our own and jumps (for limits enforced from callbacks).
[[noreturn]] void jpegFailWith(j_common_ptr cinfo, const char* message);

}  // namespace lumora
