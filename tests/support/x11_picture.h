#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace monitor::test {

/// Colour of a picture at (x, y), laid out 0x00BBGGRR.
using PictureFunction = std::function<uint32_t(int x, int y)>;

/// Makes the picture the background of the root window of display and shows it. As the
/// background it survives exposures by windows that come and go, and it stays after this
/// call's own connection closes (the server must run with -noreset, as XvfbServer's does).
/// Colours are quantised to the server's visual. Returns an error text, empty on success.
std::string showRootPicture(const std::string& display, const PictureFunction& colourAt);

/// showRootPicture with one colour everywhere.
std::string fillRoot(const std::string& display, uint32_t colour);

}  // namespace monitor::test
