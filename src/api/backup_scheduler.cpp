#include "api/backup_scheduler.h"

#include "api/server.h"

namespace lumora {

void RunBackupScheduler(Server&, const StopSignal& stop) {
  // No schedule to run yet: wait for the stop signal.
  stop.wait();
}

}  // namespace lumora
