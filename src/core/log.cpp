/*
 * Log lines get a local-time prefix and a closing newline, then go to the sink when one is set,
 * else to standard error. stdoutLine takes the same mutex, so writes to both streams are
 * serialised.
 */
#include "core/log.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

namespace lumora {
namespace {

std::mutex gWriteMu;
std::atomic<LogSink> gSink{nullptr};

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    // A failed or zero-byte write ends the loop and drops what is left.
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string logTimePrefix(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

void logLine(std::string_view line) {
  std::string full = logTimePrefix(std::time(nullptr));
  full.append(line);
  if (full.empty() || full.back() != '\n') full.push_back('\n');
  if (LogSink sink = gSink.load()) {
    sink(full);
    return;
  }
  std::lock_guard lock(gWriteMu);
  writeAll(STDERR_FILENO, full);
}

void stdoutLine(std::string_view line) {
  std::string full(line);
  if (full.empty() || full.back() != '\n') full.push_back('\n');
  std::lock_guard lock(gWriteMu);
  writeAll(STDOUT_FILENO, full);
}

void setLogSink(LogSink sink) {
  gSink.store(sink);
}

}  // namespace lumora
