#include "engine/scan_areas.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "engine/rounding.h"

namespace monitor {

namespace {

constexpr int16_t kMargin = 5;
constexpr double kDefaultWidth = 1280.0;
constexpr double kDefaultHeight = 1024.0;
constexpr double kDefaultSideReach = 500.0;
constexpr double kDefaultTopReach = 300.0;
// An exponent is read up to this size and saturates there: far beyond any order of magnitude
// a double can hold plus the longest run of digits a text can have, yet far from overflowing
// 64 bits when the digits' own order is added.
constexpr int64_t kExponentLimit = int64_t{1} << 50;
// Orders of magnitude beyond this give infinity or zero, whatever the digits: a double's
// largest order is 309, its smallest non-zero one -323.
constexpr int64_t kOrderLimit = 400;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct Bounds {
    double x1, x2, y1, y2;
};

// The number as the user typed it, blanks trimmed, for a message about a value too large to
// be shown as a number.
std::string describe(std::string_view text, double value) {
    if (!std::isfinite(value)) {
        while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
        while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
        return std::string(text);
    }
    std::array<char, 32> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return std::string(buf.data(), res.ptr);
}

}  // namespace

void setDefaultAreas(ControllerRecord& rec) {
    const int16_t sideEnd = roundHalfEven16(kDefaultWidth / 2 - kDefaultSideReach);
    const int16_t topEnd = roundHalfEven16(kDefaultHeight / 2 - kDefaultTopReach);
    const int16_t rightStart = roundHalfEven16(kDefaultWidth / 2 + kDefaultSideReach);
    const int16_t right = 1275;
    const int16_t bottom = 1019;

    rec.areaX1[0] = kMargin;
    rec.areaX2[0] = sideEnd;
    rec.areaY1[0] = kMargin;
    rec.areaY2[0] = bottom;

    rec.areaX1[1] = kMargin;
    rec.areaX2[1] = right;
    rec.areaY1[1] = kMargin;
    rec.areaY2[1] = topEnd;

    rec.areaX1[2] = rightStart;
    rec.areaX2[2] = right;
    rec.areaY1[2] = kMargin;
    rec.areaY2[2] = bottom;
}

double readNumber(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && isBlank(text[i])) ++i;

    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    // The significant digits go into a plain C-locale form "0.DIGITSe<order>" that from_chars
    // reads exactly; order is the number's decimal order of magnitude, counted in 64 bits so
    // that a long run of zeros and a long exponent can cancel out whatever their lengths.
    std::string digits;
    int64_t order = 0;  // the value is 0.digits times 10 to the order
    bool anyDigit = false;
    while (i < n && isDigit(text[i])) {
        if (text[i] != '0' || !digits.empty()) {
            digits.push_back(text[i]);
            ++order;
        }
        anyDigit = true;
        ++i;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isDigit(text[i])) {
            if (text[i] != '0' || !digits.empty()) {
                digits.push_back(text[i]);
            } else {
                --order;  // a zero between the point and the first other digit
            }
            anyDigit = true;
            ++i;
        }
    }
    if (!anyDigit) return 0.0;

    // An exponent only counts when a digit follows the letter and its sign.
    int64_t exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        bool expNegative = false;
        if (j < n && (text[j] == '+' || text[j] == '-')) {
            expNegative = text[j] == '-';
            ++j;
        }
        if (j < n && isDigit(text[j])) {
            while (j < n && isDigit(text[j])) {
                if (exponent < kExponentLimit) exponent = exponent * 10 + (text[j] - '0');
                ++j;
            }
            if (expNegative) exponent = -exponent;
        }
    }

    double value = 0.0;
    if (!digits.empty()) {
        order += exponent;
        // Past these orders every double is infinite or zero; within them from_chars decides,
        // rounding once.
        if (order > kOrderLimit) {
            value = std::numeric_limits<double>::infinity();
        } else if (order >= -kOrderLimit) {
            const std::string clean = "0." + digits + "e" + std::to_string(order);
            const auto res = std::from_chars(clean.data(), clean.data() + clean.size(), value);
            if (res.ec == std::errc::result_out_of_range)
                value = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        }
    }
    return negative ? -value : value;
}

namespace {

struct Fit {
    bool tooLarge = false;
    bool tooSmall = false;
    std::array<std::array<int16_t, 4>, kZones> rounded{};
};

// All twelve bounds for a typed width X and height Y, each rounded on its own, and whether
// any falls outside 16 bits.
Fit fitAreas(double X, double Y) {
    Fit fit;
    const double inf = std::numeric_limits<double>::infinity();
    fit.tooLarge = X == inf || Y == inf;
    fit.tooSmall = X == -inf || Y == -inf;
    if (fit.tooLarge || fit.tooSmall) return fit;

    // X/2 - X/3 and X/2 + X/3 from the two separate quotients, each bound rounded on its own.
    const double m = kMargin;
    const std::array<Bounds, kZones> bounds{{
        {m, X / 2 - X / 3, m, Y - m},
        {m, X - m, m, Y / 2 - Y / 3},
        {X / 2 + X / 3, X - m, m, Y - m},
    }};
    for (size_t zone = 0; zone < bounds.size(); ++zone) {
        const Bounds& b = bounds[zone];
        const std::array<double, 4> values{b.x1, b.x2, b.y1, b.y2};
        for (size_t k = 0; k < values.size(); ++k) {
            const double r = std::nearbyint(values[k]);
            if (r > std::numeric_limits<int16_t>::max()) {
                fit.tooLarge = true;
            } else if (r < std::numeric_limits<int16_t>::min()) {
                fit.tooSmall = true;
            } else {
                fit.rounded[zone][k] = static_cast<int16_t>(r);
            }
        }
    }
    return fit;
}

// The whole-number side, searched from start in direction step, furthest from zero for which
// a square screen of that side still fits. Width and height enter the bounds alike.
int furthestFittingSide(int step) {
    int lo = 0;             // fits
    int hi = 65536 * step;  // does not
    while (std::abs(hi - lo) > 1) {
        const int mid = lo + (hi - lo) / 2;
        const Fit fit = fitAreas(mid, mid);
        (fit.tooLarge || fit.tooSmall ? hi : lo) = mid;
    }
    return lo;
}

}  // namespace

namespace {

using Rounded = std::array<std::array<int16_t, 4>, kZones>;

// The bounds moved by (dx, dy) in 32 bits, or nothing when one leaves 16 bits; the second
// member says in which direction (true: past the largest value).
struct Moved {
    std::optional<Rounded> areas;
    bool pastLargest = false;
};

Moved moveAreas(const Rounded& areas, int32_t dx, int32_t dy) {
    Moved moved;
    Rounded out{};
    for (size_t zone = 0; zone < areas.size(); ++zone) {
        for (size_t k = 0; k < 4; ++k) {
            // Bounds 0 and 1 are columns, 2 and 3 rows.
            const int32_t v = int32_t{areas[zone][k]} + (k < 2 ? dx : dy);
            if (v > std::numeric_limits<int16_t>::max() ||
                v < std::numeric_limits<int16_t>::min()) {
                moved.pastLargest = v > 0;
                return moved;
            }
            out[zone][k] = static_cast<int16_t>(v);
        }
    }
    moved.areas = out;
    return moved;
}

// The rectangles moved left of column 0, shape kept, so that every read of them fails as a
// read outside the screen does. Rectangles spanning more columns than the move allows are
// emptied instead: they read nothing, which gives the same black.
Rounded offScreen(const Rounded& areas) {
    int32_t rightmost = std::numeric_limits<int32_t>::min();
    for (const auto& r : areas) rightmost = std::max({rightmost, int32_t{r[0]}, int32_t{r[1]}});
    if (const Moved moved = moveAreas(areas, -(rightmost + 1), 0); moved.areas) {
        return *moved.areas;
    }
    Rounded empty{};
    for (auto& r : empty) r = {-1, -2, -1, -2};
    return empty;
}

}  // namespace

std::optional<std::string> recomputeAreas(ControllerRecord& rec, std::string_view txtResX,
                                          std::string_view txtResY,
                                          const AreaPlacement& placement) {
    const double X = readNumber(txtResX);
    const double Y = readNumber(txtResY);

    // Every bound is checked before any is stored, so a refused entry leaves the rectangles
    // exactly as they were.
    const Fit fit = fitAreas(X, Y);
    if (fit.tooLarge || fit.tooSmall) {
        const std::string largest = std::to_string(furthestFittingSide(1));
        const std::string smallest = std::to_string(furthestFittingSide(-1));
        const std::string advice =
            fit.tooLarge && fit.tooSmall
                ? "out of range: use a width and height from " + smallest + " to " + largest
            : fit.tooLarge ? "too large: use a width and height up to " + largest
                           : "too small: use a width and height of at least " + smallest;
        return "Screen size " + describe(txtResX, X) + " x " + describe(txtResY, Y) + " is " +
               advice;
    }

    // Rounded first, then moved by whole pixels: the rectangles are those of the size, placed.
    Rounded placed = fit.rounded;
    if (placement.offScreen) {
        placed = offScreen(fit.rounded);
    } else if (placement.x != 0 || placement.y != 0) {
        const Moved moved = moveAreas(fit.rounded, placement.x, placement.y);
        if (!moved.areas) {
            return "Screen size " + describe(txtResX, X) + " x " + describe(txtResY, Y) +
                   " placed at " + std::to_string(placement.x) + "," + std::to_string(placement.y) +
                   " reaches " + (moved.pastLargest ? "past 32767" : "before -32768") +
                   ", beyond the screen coordinates";
        }
        placed = *moved.areas;
    }

    for (int zone = 0; zone < kZones; ++zone) {
        const auto& r = placed[static_cast<size_t>(zone)];
        rec.areaX1[zone] = r[0];
        rec.areaX2[zone] = r[1];
        rec.areaY1[zone] = r[2];
        rec.areaY2[zone] = r[3];
    }
    return std::nullopt;
}

}  // namespace monitor
