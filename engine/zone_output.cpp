/*
 * Brings one zone's colour into channel range and sends it.
 */
#include "engine/zone_output.h"

namespace monitor {

Outcome clampAndSend(ControllerRecord& rec, FrameLink& link, int zone) {
    // References, so the next tick's step starts from the clamped value: 258 stays 255 even if the
    // link refuses the frame.
    int16_t& r = rec.curR[zone];
    int16_t& g = rec.curG[zone];
    int16_t& b = rec.curB[zone];
    if (r < 0) r = 0;
    if (g < 0) g = 0;
    if (b < 0) b = 0;
    if (r > 255) r = 255;
    if (g > 255) g = 255;
    if (b > 255) b = 255;
    return link.writeZoneFrame(static_cast<int16_t>(zone), r, g, b) ? Outcome::Done
                                                                    : Outcome::LinkFailed;
}

}  // namespace monitor
