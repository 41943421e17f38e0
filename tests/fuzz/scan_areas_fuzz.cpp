// Hostile screen-size texts: reading a number and recomputing the scan rectangles must finish,
// never overflow, and either accept the entry whole or leave the rectangles as they were.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/scan_areas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\n');
    const std::string_view resX = all.substr(0, cut);
    const std::string_view resY = cut == std::string_view::npos ? std::string_view{} : all.substr(cut + 1);

    const double x = monitor::readNumber(resX);
    const double y = monitor::readNumber(resY);
    if (std::isnan(x) || std::isnan(y)) std::abort();

    monitor::ControllerRecord rec;
    monitor::setDefaultAreas(rec);
    const monitor::ControllerRecord before = rec;
    const auto refusal = monitor::recomputeAreas(rec, resX, resY);
    const auto same = [&](const monitor::ControllerRecord& a, const monitor::ControllerRecord& b) {
        return a.areaX1 == b.areaX1 && a.areaX2 == b.areaX2 && a.areaY1 == b.areaY1 &&
               a.areaY2 == b.areaY2;
    };
    if (refusal) {
        if (refusal->empty() || !same(rec, before)) std::abort();
    } else {
        if (!std::isfinite(x) || !std::isfinite(y)) std::abort();
        // The fixed bounds: a 5-pixel margin from the left and top edges.
        for (int zone = 0; zone < monitor::kZones; ++zone) {
            if (rec.areaY1[zone] != 5) std::abort();
        }
        if (rec.areaX1[0] != 5 || rec.areaX1[1] != 5) std::abort();
    }
    return 0;
}
