#include "sampling/scan_areas.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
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
// Far beyond any exponent that still gives a finite, non-zero double, so saturating there
// keeps the result while the parsed exponent cannot overflow.
constexpr int kExponentLimit = 100000;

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

    // The accepted characters go into a plain C-locale form that from_chars reads exactly:
    // digits, an optional ".fraction", an optional "e[-]exponent".
    std::string clean;
    int intDigits = 0;        // integer digits after leading zeros
    int leadingFraction = 0;  // zeros of the fraction before its first other digit
    bool nonZero = false;
    bool anyDigit = false;
    while (i < n && isDigit(text[i])) {
        if (text[i] != '0' || nonZero) {
            nonZero = true;
            ++intDigits;
            clean.push_back(text[i]);
        }
        anyDigit = true;
        ++i;
    }
    if (clean.empty()) clean.push_back('0');
    if (i < n && text[i] == '.') {
        ++i;
        clean.push_back('.');
        while (i < n && isDigit(text[i])) {
            if (!nonZero) {
                if (text[i] == '0') {
                    ++leadingFraction;
                } else {
                    nonZero = true;
                }
            }
            clean.push_back(text[i]);
            anyDigit = true;
            ++i;
        }
        if (clean.back() == '.') clean.pop_back();
    }
    if (!anyDigit) return 0.0;

    // An exponent only counts when a digit follows the letter and its sign.
    int exponent = 0;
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
            clean.push_back('e');
            clean.append(std::to_string(exponent));
        }
    }

    double value = 0.0;
    const auto res = std::from_chars(clean.data(), clean.data() + clean.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone when it is out of range: decide from the
        // number's order of magnitude whether it overflowed or underflowed.
        const long order = (intDigits > 0 ? intDigits : -leadingFraction) + long{exponent};
        value = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

std::optional<std::string> recomputeAreas(ControllerRecord& rec, std::string_view txtResX,
                                          std::string_view txtResY) {
    const double X = readNumber(txtResX);
    const double Y = readNumber(txtResY);

    bool tooLarge = X == std::numeric_limits<double>::infinity() ||
                    Y == std::numeric_limits<double>::infinity();
    bool tooSmall = X == -std::numeric_limits<double>::infinity() ||
                    Y == -std::numeric_limits<double>::infinity();

    // X/2 - X/3 and X/2 + X/3 from the two separate quotients, each bound rounded on its own.
    const double m = kMargin;
    const std::array<Bounds, kZones> bounds{{
        {m, X / 2 - X / 3, m, Y - m},
        {m, X - m, m, Y / 2 - Y / 3},
        {X / 2 + X / 3, X - m, m, Y - m},
    }};

    // Every bound is checked before any is stored, so a refused entry leaves the rectangles
    // exactly as they were.
    std::array<std::array<int16_t, 4>, kZones> rounded{};
    if (!tooLarge && !tooSmall) {
        for (int zone = 0; zone < kZones; ++zone) {
            const Bounds& b = bounds[static_cast<size_t>(zone)];
            const std::array<double, 4> values{b.x1, b.x2, b.y1, b.y2};
            for (size_t k = 0; k < values.size(); ++k) {
                const double r = std::nearbyint(values[k]);
                if (r > std::numeric_limits<int16_t>::max()) {
                    tooLarge = true;
                } else if (r < std::numeric_limits<int16_t>::min()) {
                    tooSmall = true;
                } else {
                    rounded[static_cast<size_t>(zone)][k] = static_cast<int16_t>(r);
                }
            }
        }
    }
    if (tooLarge || tooSmall) {
        const char* what = tooLarge && tooSmall ? "out of range"
                           : tooLarge           ? "too large"
                                                : "too small";
        return "Screen size " + describe(txtResX, X) + " x " + describe(txtResY, Y) + " is " +
               what + ": the scan rectangles must fit between -32768 and 32767";
    }

    for (int zone = 0; zone < kZones; ++zone) {
        const auto& r = rounded[static_cast<size_t>(zone)];
        rec.areaX1[zone] = r[0];
        rec.areaX2[zone] = r[1];
        rec.areaY1[zone] = r[2];
        rec.areaY2[zone] = r[3];
    }
    return std::nullopt;
}

}  // namespace monitor
