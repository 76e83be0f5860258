/*
 * Blurs a rectangle of an image in place by running a one-dimensional moving average over its
 * rows, then over its columns. Both directions share one line buffer and one helper, which differ
 * only in how a pixel is read and written. Pixels are handled as 32-bit words with four 8-bit
 * channels, so the image must use such a format.
 */
#include "ui/box_blur.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

void boxBlur(QImage& img, QRect area, int r, int passes) {
    area &= img.rect();
    if (area.isEmpty() || r < 1) return;
    const int w = area.width(), h = area.height();
    // The window covers the pixel and r neighbours on each side: r = 2 gives 5.
    const int win = 2 * r + 1;
    // Fixed-point reciprocal of the window so the inner loop has no division.
    const std::uint32_t inv = (1u << 16) / static_cast<std::uint32_t>(win);
    std::vector<std::uint32_t> line(static_cast<std::size_t>(std::max(w, h)));
    auto blurLine = [&](auto get, auto set, int n) {
        // The line is copied first because set() overwrites pixels that later window steps must
        // still subtract unblurred.
        for (int i = 0; i < n; ++i) line[static_cast<std::size_t>(i)] = get(i);
        std::uint32_t sum[4] = {0, 0, 0, 0};
        auto add = [&](std::uint32_t px, int sign) {
            // A sign of -1 wraps to the largest unsigned value, and modular arithmetic makes that
            // a subtraction.
            for (int c = 0; c < 4; ++c) sum[c] += static_cast<std::uint32_t>(sign) * ((px >> (8 * c)) & 0xff);
        };
        for (int i = 0; i < std::min(r, n); ++i) add(line[static_cast<std::size_t>(i)], 1);
        for (int i = 0; i < n; ++i) {
            if (i + r < n) add(line[static_cast<std::size_t>(i + r)], 1);
            if (i - r - 1 >= 0) add(line[static_cast<std::size_t>(i - r - 1)], -1);
            std::uint32_t out = 0;
            // Neighbours outside the area add nothing, yet the divisor stays the full window, so
            // edges fade. The reciprocal rounds down: with r = 1, white gives (765 * 21845) >> 16
            // = 254.
            for (int c = 0; c < 4; ++c) out |= std::min<std::uint32_t>((sum[c] * inv) >> 16, 255) << (8 * c);
            set(i, out);
        }
    };
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(img.scanLine(y)) + area.left();
            blurLine([row](int i) { return row[i]; }, [row](int i, std::uint32_t v) { row[i] = v; }, w);
        }
    }
    // Rows may carry padding, so columns step by the stored row length in pixels, not the image
    // width.
    const auto stride = static_cast<std::size_t>(img.bytesPerLine() / 4);
    auto* base = reinterpret_cast<std::uint32_t*>(img.bits());
    for (int pass = 0; pass < passes; ++pass) {
        for (int x = area.left(); x <= area.right(); ++x) {
            std::uint32_t* col = base + static_cast<std::size_t>(area.top()) * stride + static_cast<std::size_t>(x);
            blurLine([col, stride](int i) { return col[static_cast<std::size_t>(i) * stride]; },
                     [col, stride](int i, std::uint32_t v) { col[static_cast<std::size_t>(i) * stride] = v; }, h);
        }
    }
}

