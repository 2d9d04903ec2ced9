// The standard log: one line per event on standard error, prefixed with the
// local date and time ("2006/01/02 15:04:05 "). Lines never interleave.
#pragma once

#include <fmt/printf.h>

#include <ctime>
#include <string>
#include <string_view>

namespace lumora {

// "YYYY/MM/DD HH:MM:SS " in the server's local time zone.
std::string logTimePrefix(std::time_t t);

// Writes prefix + line + "\n" to standard error in one write.
void logLine(std::string_view line);

// Writes one line to standard output as it stands (request log, watermark notes).
void stdoutLine(std::string_view line);

// Lets tests capture what the log writes; nullptr restores standard error.
using LogSink = void (*)(std::string_view fullLine);
void setLogSink(LogSink sink);

template <class... Args>
void logf(const char* format, const Args&... args) {
  logLine(fmt::sprintf(format, args...));
}

}  // namespace lumora
