#pragma once

#include "engine/controller_record.h"
#include "engine/outcome.h"
#include "engine/ports.h"

namespace monitor {

/// Clamps the zone's current colour to 0..255 in the record, then sends its frame. The RND
/// and AUTO steps end every zone with it. Done, or LinkFailed when the link refused the frame.
[[nodiscard]] Outcome clampAndSend(ControllerRecord& rec, FrameLink& link, int zone);

}  // namespace monitor
