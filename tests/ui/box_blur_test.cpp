// The glow's blur against the plain definition it must match pixel for pixel: per channel, the
// window's sum times the fixed-point reciprocal of the window, rows first, then columns, with the
// window cut at the area's edges (and still divided by its full width).
#include "ui/oscilloscope/box_blur.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

void reference(QImage& img, QRect area, int r, int passes) {
    area &= img.rect();
    if (area.isEmpty() || r < 1) return;
    const std::uint32_t inv = (1u << 16) / static_cast<std::uint32_t>(2 * r + 1);
    const auto blurLine = [&](std::vector<std::uint32_t*> px) {
        const int n = static_cast<int>(px.size());
        std::vector<std::uint32_t> orig;
        for (auto* p : px) orig.push_back(*p);
        for (int i = 0; i < n; ++i) {
            std::uint32_t out = 0;
            for (int c = 0; c < 4; ++c) {
                std::uint32_t sum = 0;
                for (int k = std::max(0, i - r); k <= std::min(n - 1, i + r); ++k)
                    sum += (orig[static_cast<std::size_t>(k)] >> (8 * c)) & 0xFF;
                out |= std::min<std::uint32_t>((sum * inv) >> 16, 255) << (8 * c);
            }
            *px[static_cast<std::size_t>(i)] = out;
        }
    };
    const auto at = [&img](int x, int y) { return reinterpret_cast<std::uint32_t*>(img.scanLine(y)) + x; };
    for (int pass = 0; pass < passes; ++pass)
        for (int y = area.top(); y <= area.bottom(); ++y) {
            std::vector<std::uint32_t*> px;
            for (int x = area.left(); x <= area.right(); ++x) px.push_back(at(x, y));
            blurLine(px);
        }
    for (int pass = 0; pass < passes; ++pass)
        for (int x = area.left(); x <= area.right(); ++x) {
            std::vector<std::uint32_t*> px;
            for (int y = area.top(); y <= area.bottom(); ++y) px.push_back(at(x, y));
            blurLine(px);
        }
}

TEST(BoxBlur, MatchesThePlainDefinitionPixelForPixel) {
    std::mt19937 rng(7);
    QImage base(23, 17, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < base.height(); ++y)
        for (int x = 0; x < base.width(); ++x) {
            // Bright, dark and saturated pixels side by side: sums reach every channel's limit.
            const std::uint32_t v = rng() % 4 == 0   ? 0xFFFFFFFFu
                                    : rng() % 3 == 0 ? 0u
                                                     : static_cast<std::uint32_t>(rng());
            reinterpret_cast<std::uint32_t*>(base.scanLine(y))[x] = v;
        }
    const std::array<QRect, 5> areas{base.rect(), QRect(3, 2, 11, 9), QRect(0, 5, 23, 1), QRect(7, 0, 1, 17),
                                     QRect(20, 14, 10, 10)};
    for (const QRect& area : areas)
        for (int r : {1, 2, 3, 12})
            for (int passes : {1, 3}) {
                QImage want = base.copy();
                QImage got = base.copy();
                reference(want, area, r, passes);
                boxBlur(got, area, r, passes);
                EXPECT_EQ(got, want) << "area " << area.x() << "," << area.y() << " " << area.width() << "x"
                                     << area.height() << ", r " << r << ", " << passes << " passes";
            }
}

TEST(BoxBlur, MatchesThePlainDefinitionOnGlowSizedLayers) {
    // A glow layer: sparse bright strokes on transparent black, wider than a vector register and
    // of odd sizes, so the loops' tails are met; a window as wide as a 16-bit sum allows, over
    // saturated pixels, takes every sum to its limit.
    std::mt19937 rng(11);
    struct Case {
        QSize size;
        QRect area;
        int r;
        int passes;
        bool saturated;
    };
    const std::array<Case, 6> cases{{{{261, 67}, {0, 0, 261, 67}, 1, 3, false},
                                     {{261, 67}, {5, 3, 250, 60}, 2, 3, false},
                                     {{130, 47}, {1, 1, 129, 45}, 5, 2, false},
                                     {{77, 300}, {0, 0, 77, 300}, 2, 3, false},
                                     {{300, 5}, {0, 0, 300, 5}, 128, 1, true},
                                     {{9, 290}, {0, 0, 9, 290}, 128, 2, true}}};
    for (const Case& c : cases) {
        QImage base(c.size, QImage::Format_ARGB32_Premultiplied);
        base.fill(c.saturated ? 0xFFFFFFFFu : 0u);
        if (!c.saturated)
            for (int k = 0; k < c.size.width() * c.size.height() / 8; ++k) {
                const auto x = static_cast<int>(rng() % static_cast<unsigned>(c.size.width()));
                const auto y = static_cast<int>(rng() % static_cast<unsigned>(c.size.height()));
                const std::uint32_t a = rng() % 2 ? 0xFFu : rng() % 256;
                const std::uint32_t v = rng();
                // Premultiplied: no colour byte above alpha.
                std::uint32_t px = a << 24;
                for (int s = 0; s < 24; s += 8) px |= std::min((v >> s) & 0xFFu, a) << s;
                reinterpret_cast<std::uint32_t*>(base.scanLine(y))[x] = px;
            }
        QImage want = base.copy();
        QImage got = base.copy();
        reference(want, c.area, c.r, c.passes);
        boxBlur(got, c.area, c.r, c.passes);
        EXPECT_EQ(got, want) << c.size.width() << "x" << c.size.height() << ", r " << c.r;
    }
}

}  // namespace
