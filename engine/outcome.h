#pragma once

namespace monitor {

/// How an engine handler, or one of its steps, ended. The window tells the two stops apart:
/// a failed link is reported to the user, an ending program is simply left to end.
enum class Outcome {
    Done,        ///< ran to its end
    LinkFailed,  ///< the link refused a frame; its errorString() says why; nothing more was sent
    Ending,      ///< a yield said the program is ending; nothing more was sent
    ScreenLost,  ///< the screen source broke during a scan; nothing more was sent this tick
};

}  // namespace monitor
