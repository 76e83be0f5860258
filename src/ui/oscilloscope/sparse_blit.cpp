#include "ui/oscilloscope/sparse_blit.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Qt hands a blend of 96 spans or more to its pool; a smoothly scaled rectangle makes at most three
// spans a row (two edge pixels with partial cover and the run between), so a band of 24 rows stays
// with the caller. Tiles are as wide as a few layer pixels, so that a band skips the stretches
// between the traces.
constexpr int bandRows = 24;
constexpr int tileColumns = 16;

}  // namespace

void drawSparse(QPainter& p, const QRectF& target, const QImage& image, const QRect& source) {
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
    if (source.isEmpty() || (source & image.rect()) != source || !p.worldTransform().isIdentity() ||
        image.format() != QImage::Format_ARGB32_Premultiplied || !target.isValid()) {
        p.drawImage(target, image, QRectF(source));
        return;
    }
    // Device pixel x samples the source at u = source.x() + (x + 0.5 - x0) / sx, which reads the
    // pixels at floor(u - 0.5) and the one after; one more pixel either side allows for Qt's
    // fixed-point arithmetic.
    const double x0 = target.left() * dpr, y0 = target.top() * dpr;
    const double sx = target.width() * dpr / source.width(), sy = target.height() * dpr / source.height();
    const auto reach = [](double from, double to, double origin, double scale, int first, int count) {
        const int lo = static_cast<int>(std::floor(first + (from + 0.5 - origin) / scale - 0.5)) - 1;
        const int hi = static_cast<int>(std::floor(first + (to - 0.5 - origin) / scale - 0.5)) + 2;
        return std::pair{std::max(lo, first), std::min(hi, first + count - 1)};
    };

    const int left = static_cast<int>(std::floor(x0)), right = static_cast<int>(std::ceil(x0 + target.width() * dpr));
    const int top = static_cast<int>(std::floor(y0)), bottom = static_cast<int>(std::ceil(y0 + target.height() * dpr));
    const auto w = static_cast<std::size_t>(source.width());
    std::vector<std::uint8_t> hit(w);
    std::vector<int> before(w + 1);  // columns with a hit before each column
    for (int ya = top; ya < bottom; ya += bandRows) {
        const int yb = std::min(ya + bandRows, bottom);
        const auto [r0, r1] = reach(ya, yb, y0, sy, source.y(), source.height());
        if (r1 < r0) continue;
        std::fill(hit.begin(), hit.end(), 0);
        for (int r = r0; r <= r1; ++r) {
            const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(r)) + source.x();
            for (std::size_t c = 0; c < w; ++c) hit[c] |= static_cast<std::uint8_t>(line[c] != 0);
        }
        for (std::size_t c = 0; c < w; ++c) before[c + 1] = before[c] + hit[c];
        if (before[w] == 0) continue;
        const auto lit = [&](int xa, int xb) {
            const auto [c0, c1] = reach(xa, xb, x0, sx, source.x(), source.width());
            return c1 >= c0 && before[static_cast<std::size_t>(c1 - source.x() + 1)] >
                                   before[static_cast<std::size_t>(c0 - source.x())];
        };
        for (int xa = left; xa < right;) {
            if (!lit(xa, std::min(xa + tileColumns, right))) {
                xa += tileColumns;
                continue;
            }
            int xb = xa;
            while (xb < right && lit(xb, std::min(xb + tileColumns, right))) xb = std::min(xb + tileColumns, right);
            // Whole device pixels, so that bands and runs meet without a row or column drawn twice.
            p.save();
            p.setClipRect(QRectF(xa / dpr, ya / dpr, (xb - xa) / dpr, (yb - ya) / dpr), Qt::IntersectClip);
            p.drawImage(target, image, QRectF(source));
            p.restore();
            xa = xb;
        }
    }
}
