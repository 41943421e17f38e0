#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "sampling/grid_axis.h"
#include "sampling/x11/x11_connection.h"

namespace monitor::x11 {

/// The part of a zone's grid a fetch takes: columns column .. column + columns - 1 and rows
/// row .. row + rows - 1, counted in the zone's grid.
struct GridBlock {
    int64_t column = 0;
    int64_t row = 0;
    int64_t columns = 0;
    int64_t rows = 0;

    bool empty() const { return columns <= 0 || rows <= 0; }
    int64_t points() const { return empty() ? 0 : columns * rows; }
};

/// A tick's three zones in one round trip, through RENDER: a source picture on the root per
/// zone, each with its zone's transform, and the grid pixmap the zones' points are
/// composited into, side by side, which then comes back as one image.
class RenderGrid {
public:
    RenderGrid() = default;
    ~RenderGrid();
    RenderGrid(const RenderGrid&) = delete;
    RenderGrid& operator=(const RenderGrid&) = delete;

    /// Makes the pictures on c, which must outlive this grid; false when the server lacks
    /// RENDER 0.6 (transforms and filters) or a picture format for the root's visual.
    bool setUp(const Connection& c);
    /// Whether setUp succeeded.
    explicit operator bool() const { return m_ready; }

    /// A grid pixmap of at least width x rows; false when none can be had.
    bool ensureGrid(int32_t width, int32_t rows);
    xcb_pixmap_t pixmap() const { return m_gridPixmap; }

    /// Composites the block of zone's points, of the grid columns x rows of the screen, into
    /// the grid pixmap from column left of its first row on. Returns the requests it sent.
    uint64_t composite(size_t zone, const GridAxis& columns, const GridAxis& rows,
                       const GridBlock& block, int64_t left);

private:
    /// Where a zone samples: the transform maps the grid pixmap's pixel (i, j) of the zone's
    /// block to the centre of the screen pixel (x0 + i * xStep, y0 + j * yStep), which the
    /// nearest filter then takes exactly.
    struct Transform {
        int64_t x0 = 0, xStep = 0, y0 = 0, yStep = 0;
        bool operator==(const Transform&) const = default;
    };

    void freeGrid();

    const Connection* m_c = nullptr;
    bool m_ready = false;
    xcb_render_pictformat_t m_pictFormat = 0;
    std::array<xcb_render_picture_t, 3> m_zonePictures{};
    std::array<Transform, 3> m_transforms{};
    xcb_pixmap_t m_gridPixmap = 0;
    xcb_render_picture_t m_gridPicture = 0;
    int32_t m_gridWidth = 0;
    int32_t m_gridHeight = 0;
};

}  // namespace monitor::x11
