// Process entry: configuration, database, first administrator, backup
// scheduler, HTTP serving, and the fixed shutdown order on SIGINT/SIGTERM.
#include <csignal>
#include <cstdlib>
#include <thread>

#include "api/backup_scheduler.h"
#include "api/config.h"
#include "api/server.h"
#include "core/log.h"
#include "core/stop_signal.h"
#include "db/store.h"
#include "http/server.h"
#include "version.h"

using namespace lumora;

namespace {

[[noreturn]] void fatal(const std::string& line) {
  logLine(line);
  std::_Exit(1);
}

}  // namespace

int main() {
  // Block the stop signals before any thread starts, so that only the main
  // thread's sigwait receives them; a second signal stays pending, unheeded.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  Config cfg = loadConfig();
  auto jwtKey = loadJWTKey(cfg);
  if (!jwtKey) fatal("[lumora] " + jwtKey.error().text());

  auto store = Store::Open(cfg.DBPath);
  if (!store)
    fatal(fmt::sprintf("[lumora] failed to open DB at %s: %s", cfg.DBPath, store.error().text()));
  if (auto m = (*store)->Migrate(); !m) fatal("[lumora] migration failed: " + m.error().text());

  ServerConfig apiCfg = ToAPIConfig(cfg, std::move(*jwtKey));
  auto server = NewServer(**store, apiCfg);
  if (!server) fatal("[lumora] " + server.error().text());
  Server& srv = **server;

  if (auto b = srv.Bootstrap(cfg.BootstrapEmail, cfg.BootstrapPassword, cfg.BootstrapDisplayName);
      !b)
    fatal("[lumora] bootstrap failed: " + b.error().text());

  StopSignal schedulerStop;
  std::thread scheduler([&] { RunBackupScheduler(srv, schedulerStop); });

  HttpServerOptions opts;
  opts.port = cfg.Port;
  HttpServer http(opts, Router(srv));
  logf("[lumora] %s · listening on :%s · DB %s", Version, cfg.Port, cfg.DBPath);
  if (auto st = http.start(); !st) fatal("[lumora] server error: " + st.error().text());

  int sig = 0;
  sigwait(&stopSignals, &sig);

  logLine("[lumora] shutdown signal received — draining...");
  auto drained = http.shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  if (!drained) logLine("[lumora] http shutdown error: " + drained.error().text());
  schedulerStop.fire();
  scheduler.join();
  // Audit rows already queued are written before the database closes.
  auto background =
      srv.drainBackground(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  if (!background) logLine("[lumora] background drain error: " + background.error().text());
  logLine("[lumora] stopped cleanly");
  (void)(*store)->Close();
  // Tasks still running hold the server and the store: leave without
  // destroying them.
  if (!background) std::_Exit(0);
  return 0;
}
