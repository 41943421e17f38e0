#include "app/display_probe.h"

namespace monitor {

// Qt's windows platform draws on the desktop of the session, which a Windows program always
// has: there is no display server to be missing.
std::string displayProblem(const CommandLine&) {
    return {};
}

}  // namespace monitor
