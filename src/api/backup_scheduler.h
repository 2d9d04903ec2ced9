#pragma once

#include "core/stop_signal.h"

namespace lumora {

class Server;

// Runs scheduled backups until stop fires.
void RunBackupScheduler(Server& s, const StopSignal& stop);

}  // namespace lumora
