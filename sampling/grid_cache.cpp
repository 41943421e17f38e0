/*
 * Clips a scan's grid to the screen, axis by axis, and sizes one flat value array to match.
 */
#include "sampling/grid_cache.h"

namespace monitor {

bool GridCache::reshape(const ScanGrid& grid, const ScreenRect& screen) {
    // find() follows m_next without a lookup, so a stale one could index outside the new values.
    m_next = {};
    m_columns = clipGridAxis(grid.x1, grid.x2, grid.xStep, screen.left, screen.right);
    m_rows = clipGridAxis(grid.y1, grid.y2, grid.yStep, screen.top, screen.bottom);
    if (m_columns.count == 0 || m_rows.count == 0) {
        clear();
        return false;
    }
    m_values.assign(static_cast<size_t>(m_columns.count * m_rows.count), kReadFailed);
    return true;
}

void GridCache::clear() {
    m_columns = {};
    m_rows = {};
    m_values.clear();
    m_next = {};
}

}  // namespace monitor
