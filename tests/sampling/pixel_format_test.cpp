// Pixel formats of the X server's root visual, converted to 0x00BBGGRR: no server needed.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sampling/x11/pixel_format.h"
#include "tests/support/frame_stream.h"

namespace monitor::x11 {
namespace {

using test::hexColour;

// Checks how raw image bytes become colours, how channels scale, which layouts are refused and how
// long a row is. layout() describes a TrueColor image with rows padded to 32 bits, and the
// constants below are shared by the tests. A description goes through PixelFormat::from; the
// conversion and row tests use the format it gives, while the refusal test expects none and
// compares the message. The scaling test drives Channel directly.
ImageLayout layout(int depth, int bitsPerPixel, uint32_t red, uint32_t green, uint32_t blue,
                   bool msbFirst = false) {
    ImageLayout l;
    l.depth = depth;
    l.bitsPerPixel = bitsPerPixel;
    l.scanlinePad = 32;
    l.msbFirst = msbFirst;
    l.trueColour = true;
    l.redMask = red;
    l.greenMask = green;
    l.blueMask = blue;
    return l;
}

// Masks apply to the pixel value once its bytes are in order: kDepth24Msb changes only that order,
// kBgr24 only swaps the red and blue masks.
const ImageLayout kDepth24 = layout(24, 32, 0xFF0000, 0x00FF00, 0x0000FF);
const ImageLayout kDepth24Msb = layout(24, 32, 0xFF0000, 0x00FF00, 0x0000FF, true);
const ImageLayout kPacked24 = layout(24, 24, 0xFF0000, 0x00FF00, 0x0000FF);
const ImageLayout kBgr24 = layout(24, 32, 0x0000FF, 0x00FF00, 0xFF0000);
const ImageLayout kDepth16 = layout(16, 16, 0xF800, 0x07E0, 0x001F);
const ImageLayout kDepth15 = layout(15, 16, 0x7C00, 0x03E0, 0x001F);
const ImageLayout kDepth30 = layout(30, 32, 0x3FF00000, 0x000FFC00, 0x000003FF);

// The first case reads 33 22 11 EE as 0xEE112233: the masks pick red 0x11, green 0x22 and blue
// 0x33, and red lands in the low byte. The filler EE is under no mask and must not show in the
// result.
TEST(PixelFormat, ConvertsImageBytesOfEachDepthTo0x00BBGGRR) {
    const struct {
        const char* name;
        ImageLayout layout;
        std::vector<uint8_t> bytes;  // one pixel as it comes in the image
        uint32_t colour;
    } cases[] = {
        {"24 in 32, LSB first", kDepth24, {0x33, 0x22, 0x11, 0xEE}, 0x00332211},
        {"24 in 32, MSB first", kDepth24Msb, {0xEE, 0x11, 0x22, 0x33}, 0x00332211},
        {"24 in 24", kPacked24, {0x33, 0x22, 0x11}, 0x00332211},
        {"24, red in the low byte", kBgr24, {0x11, 0x22, 0x33, 0x00}, 0x00332211},
        {"16 white", kDepth16, {0xFF, 0xFF}, 0x00FFFFFF},
        {"16 red", kDepth16, {0x00, 0xF8}, 0x000000FF},
        {"16 green", kDepth16, {0xE0, 0x07}, 0x0000FF00},
        {"16 blue", kDepth16, {0x1F, 0x00}, 0x00FF0000},
        // Red 16 of 31 -> 132, green 32 of 63 -> 130, blue 1 of 31 -> 8: rounded scaling.
        {"16 middle", kDepth16, {0x01, 0x84}, 0x00088284},
        {"15 white", kDepth15, {0xFF, 0x7F}, 0x00FFFFFF},
        {"15, the unused bit ignored", kDepth15, {0x00, 0x80}, 0x00000000},
        {"15 red 1 of 31", kDepth15, {0x00, 0x04}, 0x00000008},
        {"30 white", kDepth30, {0xFF, 0xFF, 0xFF, 0x3F}, 0x00FFFFFF},
        {"30, the top two bits ignored", kDepth30, {0x00, 0x00, 0x00, 0xC0}, 0x00000000},
        // Red 512 of 1023 -> 128; green 2 of 1023 -> 0 (rounds down); blue 1019 -> 254.
        {"30 middle", kDepth30, {0xFB, 0x0B, 0x00, 0x20}, 0x00FE0080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PixelFormat> format = PixelFormat::from(c.layout);
        ASSERT_TRUE(format.has_value());
        // convert gets a bare pointer, so a format that took more bytes than the case holds would
        // read past the vector.
        ASSERT_EQ(static_cast<size_t>(format->bytesPerPixel), c.bytes.size());
        EXPECT_EQ(hexColour(format->convert(c.bytes.data())), hexColour(c.colour));
    }
}

TEST(PixelFormat, EveryChannelValueScalesToTheNearest8BitValue) {
    for (const int bits : {5, 6, 8, 10}) {
        const uint32_t max = (1u << bits) - 1;
        // The mask starts at bit 3, so the channel has to shift values down before scaling them; 5
        // bits give the mask 0xF8.
        const Channel channel(max << 3);
        for (uint32_t v = 0; v <= max; ++v) {
            const double exact = v * 255.0 / max;
            const uint32_t got = channel.to8(v << 3);
            // max is odd, so no exact result lies halfway between two integers and a single answer
            // fits the bound. Value 16 of 31 is 131.6: 132 passes, 131 fails.
            ASSERT_LE(std::abs(static_cast<double>(got) - exact), 0.5)
                << bits << " bits, value " << v << " gave " << got;
        }
        EXPECT_EQ(channel.to8(0), 0u);
        EXPECT_EQ(channel.to8(max << 3), 255u);
    }
}

TEST(PixelFormat, RefusesLayoutsItCannotRead) {
    ImageLayout paletted = layout(8, 8, 0, 0, 0);
    paletted.trueColour = false;
    // These masks are contiguous, separate and non-empty, so the refusal comes from the 8-bit
    // pixel.
    ImageLayout directBut8 = layout(8, 8, 0xE0, 0x1C, 0x03);
    ImageLayout oddPad = kDepth24;
    oddPad.scanlinePad = 4;
    const struct {
        const char* name;
        ImageLayout layout;
        std::string text;
    } cases[] = {
        {"paletted", paletted,
         "unsupported pixel format (depth 8, 8 bits per pixel, not TrueColor)"},
        {"8 bits per pixel", directBut8, "unsupported pixel format (depth 8, 8 bits per pixel)"},
        {"scanline pad below a byte", oddPad,
         "unsupported pixel format (depth 24, 32 bits per pixel)"},
        {"a mask with a gap", layout(24, 32, 0xF0F000, 0x000F00, 0x0000FF),
         "unsupported pixel format (depth 24, 32 bits per pixel)"},
        {"overlapping masks", layout(24, 32, 0xFF0000, 0x01FF00, 0x0000FF),
         "unsupported pixel format (depth 24, 32 bits per pixel)"},
        {"a mask past the pixel", layout(16, 16, 0xFF0000, 0x00FF00, 0x0000FF),
         "unsupported pixel format (depth 16, 16 bits per pixel)"},
        {"no blue", layout(16, 16, 0xF800, 0x07E0, 0),
         "unsupported pixel format (depth 16, 16 bits per pixel)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(PixelFormat::from(c.layout).has_value());
        // The text gives depth and pixel size but not which mask rule failed; the case name tells
        // equal texts apart.
        EXPECT_EQ(unsupportedFormatText(c.layout), c.text);
    }
}

// Rows round up to whole 4-byte units: three 16-bit pixels need 6 bytes and get 8, three packed
// 24-bit pixels need 9 and get 12, and four fill 12 exactly.
TEST(PixelFormat, RowsArePaddedAsTheServerPadsThem) {
    const PixelFormat depth16 = *PixelFormat::from(kDepth16);
    const PixelFormat packed24 = *PixelFormat::from(kPacked24);
    const PixelFormat depth24 = *PixelFormat::from(kDepth24);
    EXPECT_EQ(depth16.rowBytes(0), 0u);
    EXPECT_EQ(depth16.rowBytes(1), 4u);
    EXPECT_EQ(depth16.rowBytes(3), 8u);
    EXPECT_EQ(packed24.rowBytes(3), 12u);
    EXPECT_EQ(packed24.rowBytes(4), 12u);
    EXPECT_EQ(depth24.rowBytes(32767), 131068u);
}

}  // namespace
}  // namespace monitor::x11
