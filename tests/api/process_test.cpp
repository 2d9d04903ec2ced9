// The real executable: start-up lines, fatal exits and the shutdown order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;

// Binds a loopback socket to port 0 so the kernel picks a port, reads that port back, and closes
// the socket so the child can bind it.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Child {
  pid_t pid = -1;
  std::string errPath;

  // Waits until stderr contains text (or the process ended).
  bool waitFor(const std::string& text, std::chrono::milliseconds limit = 20s) {
    // Re-reads the whole stderr file every 20 ms until the text appears or the limit passes.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (readFile(errPath).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Returns the exit code, or -1 if the child did not exit normally, for example when it was
    // killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// In the child, stderr goes to a truncated stderr.log and stdout to /dev/null. The environment
// holds only the given entries plus PATH. The working directory is the temp dir, so relative
// defaults such as ./var end up inside it. Exit status 127 is used only if execve fails. The
// parent returns at once with the pid.
Child spawn(const TempDir& dir, std::vector<std::string> env) {
  Child c;
  c.errPath = dir.file("stderr.log");
  c.pid = ::fork();
  if (c.pid == 0) {
    int err = ::open(c.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int out = ::open("/dev/null", O_WRONLY);
    ::dup2(err, 2);
    ::dup2(out, 1);
    std::vector<char*> envp;
    env.push_back("PATH=/usr/bin:/bin");
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(LUMORA_BINARY), nullptr};
    ::chdir(dir.path().c_str());
    ::execve(LUMORA_BINARY, argv, envp.data());
    ::_exit(127);
  }
  return c;
}

TEST(Process, StartsMigratesAndStopsInOrderOnSignal) {
  TempDir dir;
  int port = freePort();
  Child c = spawn(dir, {"PORT=" + std::to_string(port)});
  // Signals are sent only after the listening line shows that start-up has finished.
  ASSERT_TRUE(c.waitFor("listening on :" + std::to_string(port)));
  ::kill(c.pid, SIGTERM);
  ::kill(c.pid, SIGINT);  // a second signal changes nothing
  EXPECT_EQ(c.wait(), 0);
  std::string log = readFile(c.errPath);
  // Defaults: the database under ./var, a random key with its warning.
  EXPECT_NE(log.find("JWT_SECRET is not set"), std::string::npos);
  EXPECT_NE(log.find("DB ./var/lumora.db"), std::string::npos);
  size_t migrations = 0;
  // Counts each occurrence; the ++p steps past the current match so the next search finds the
  // following one.
  for (size_t p = 0; (p = log.find("[db] applying migration ", p)) != std::string::npos; ++p)
    ++migrations;
  EXPECT_EQ(migrations, 8u);
  auto drain = log.find("[lumora] shutdown signal received — draining...");
  auto stopped = log.find("[lumora] stopped cleanly");
  ASSERT_NE(drain, std::string::npos) << log;
  ASSERT_NE(stopped, std::string::npos) << log;
  // Draining must be logged before the clean-stop line.
  EXPECT_LT(drain, stopped);
  EXPECT_EQ(log.find("http shutdown error"), std::string::npos);
  // Every line carries the local date and time prefix.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // The checked positions fit a "YYYY/MM/DD HH:MM:SS " prefix: a slash at index 4, a colon at
    // index 13 and a space at index 19.
    ASSERT_GE(line.size(), 20u);
    EXPECT_EQ(line[4], '/') << line;
    EXPECT_EQ(line[13], ':') << line;
    EXPECT_EQ(line[19], ' ') << line;
  }
}

TEST(Process, FatalStartFailuresExitWithStatusOne) {
  TempDir dir;
  // A regular file named blocker makes the directory blocker/sub impossible to create, so opening
  // the DB fails in mkdir.
  std::ofstream(dir.file("blocker")) << "x";
  Child bad = spawn(dir, {"LUMORA_DB=" + dir.file("blocker/sub/lumora.db"), "JWT_SECRET=k"});
  EXPECT_EQ(bad.wait(), 1);
  EXPECT_NE(
      readFile(bad.errPath)
          .find("[lumora] failed to open DB at " + dir.file("blocker/sub/lumora.db") + ": mkdir "),
      std::string::npos)
      << readFile(bad.errPath);

  // The port is taken.
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  // Listens on the IPv6 wildcard address with a kernel-chosen port and keeps the socket open until
  // the child has exited, so the child's own listen on that port fails.
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 1);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  TempDir dir2;
  Child busy = spawn(dir2, {"PORT=" + std::to_string(ntohs(a.sin6_port)), "JWT_SECRET=k"});
  EXPECT_EQ(busy.wait(), 1);
  EXPECT_NE(readFile(busy.errPath).find("[lumora] server error: listen tcp :"), std::string::npos)
      << readFile(busy.errPath);
  ::close(fd);
}

}  // namespace
}  // namespace lumora
