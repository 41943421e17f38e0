#include <windows.h>

#include <cstdio>

#include "app/process_setup.h"

namespace monitor {

void setUpProcess() {
    // A window program has no console of its own. Started from one, with its streams not
    // sent elsewhere, it writes to that one, as the Linux program writes to its terminal.
    const bool outSet = GetStdHandle(STD_OUTPUT_HANDLE) != nullptr &&
                        GetStdHandle(STD_OUTPUT_HANDLE) != INVALID_HANDLE_VALUE;
    const bool errSet = GetStdHandle(STD_ERROR_HANDLE) != nullptr &&
                        GetStdHandle(STD_ERROR_HANDLE) != INVALID_HANDLE_VALUE;
    if ((outSet && errSet) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!outSet) std::freopen("CONOUT$", "w", stdout);
    if (!errSet) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace monitor
