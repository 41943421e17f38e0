/*
 * Ignores SIGPIPE, so writing to a closed pipe returns an error instead.
 */
#include <csignal>

#include "app/process_setup.h"

namespace monitor {

void setUpProcess() {
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace monitor
