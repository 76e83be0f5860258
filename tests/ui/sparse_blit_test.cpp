// The glow's sparse draw against Qt's own scaled draw it replaces: the same bytes, for layers of
// scattered strokes, at several pixel ratios, offsets and clips, with the plot's opacity and
// smooth scaling.
#include "ui/oscilloscope/sparse_blit.hpp"

#include <gtest/gtest.h>

#include <QPainter>
#include <array>
#include <cstdint>
#include <random>

namespace {

/// A layer as the glow leaves it: transparent black with blurred premultiplied strokes, some
/// reaching the source's edges, and stale colour outside the source that must not be read.
QImage layer(std::mt19937& rng, QSize size, QRect source) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(0xFF808080u);
    for (int y = source.top(); y <= source.bottom(); ++y)
        std::fill_n(reinterpret_cast<std::uint32_t*>(img.scanLine(y)) + source.left(), source.width(), 0u);
    for (int k = 0; k < 6; ++k) {
        const int y = source.top() + static_cast<int>(rng() % static_cast<unsigned>(source.height()));
        const int x = source.left() + static_cast<int>(rng() % static_cast<unsigned>(source.width()));
        const int len = 1 + static_cast<int>(rng() % 30);
        const std::uint32_t a = 1 + rng() % 255;
        const std::uint32_t px = a << 24 | (rng() % (a + 1)) << 16 | (rng() % (a + 1)) << 8 | rng() % (a + 1);
        for (int i = 0; i < len && x + i <= source.right(); ++i)
            reinterpret_cast<std::uint32_t*>(img.scanLine(y))[x + i] = px;
    }
    // One pixel on a corner: the edge clamp of the scaled sample.
    reinterpret_cast<std::uint32_t*>(img.scanLine(source.bottom()))[source.right()] = 0x40102030u;
    return img;
}

TEST(SparseBlit, DrawsTheSameBytesAsQtsScaledDraw) {
    std::mt19937 rng(3);
    struct Case {
        double dpr;
        QSize points;  // the picture's size in layout points
        QRectF clip;
    };
    const std::array<Case, 4> cases{{{1, {1000, 700}, {66, 10, 868, 656}},
                                     {2, {650, 480}, {66, 10, 518.5, 436.25}},
                                     {1.5, {700, 500}, {30.3, 9.7, 600, 440}},
                                     {1.25, {400, 900}, {10, 10, 380, 880}}}};
    for (const Case& c : cases)
        for (int round = 0; round < 4; ++round) {
            const QSize px(static_cast<int>(std::ceil(c.points.width() * c.dpr)),
                           static_cast<int>(std::ceil(c.points.height() * c.dpr)));
            QImage base(px, QImage::Format_RGB32);
            for (int y = 0; y < px.height(); ++y)
                for (int x = 0; x < px.width(); ++x)
                    reinterpret_cast<std::uint32_t*>(base.scanLine(y))[x] = 0xFF000000u | (rng() & 0xFFFFFFu);
            base.setDevicePixelRatio(c.dpr);

            // The glow's layer: a quarter of the device resolution, a source area inside it, drawn
            // at the point where that area lies in the plot.
            const double scale = 0.25 * c.dpr;
            const QSize size(static_cast<int>(std::ceil(c.clip.width() * scale)) + 2,
                             static_cast<int>(std::ceil(c.clip.height() * scale)) + 2);
            const QRect source =
                QRect(static_cast<int>(rng() % 7), static_cast<int>(rng() % 7), size.width() - 7, size.height() - 7) &
                QRect(QPoint(0, 0), size);
            const QImage glow = layer(rng, size, source);
            const QRectF target(c.clip.x() + source.x() / scale, c.clip.y() + source.y() / scale,
                                source.width() / scale, source.height() / scale);

            const auto draw = [&](bool sparse) {
                QImage out = base.copy();
                out.setDevicePixelRatio(c.dpr);
                QPainter p(&out);
                p.setRenderHint(QPainter::Antialiasing, true);
                p.setClipRect(c.clip);
                p.setOpacity(0.55);
                p.setRenderHint(QPainter::SmoothPixmapTransform, true);
                if (sparse)
                    drawSparse(p, target, glow, source);
                else
                    p.drawImage(target, glow, QRectF(source));
                return out;
            };
            const QImage want = draw(false);
            EXPECT_NE(want, base) << "the layer left no mark";
            EXPECT_EQ(draw(true), want) << "pixel ratio " << c.dpr << ", round " << round;
        }
}

}  // namespace
