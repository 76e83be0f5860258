#include "ui/oscilloscope/box_blur.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

/// A pixel's four bytes in four 16-bit lanes, so that one 64-bit add moves all four channel sums.
std::uint64_t spread(std::uint32_t px) {
    std::uint64_t v = px;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
    return v;
}

}  // namespace

void boxBlur(QImage& img, QRect area, int r, int passes) {
    area &= img.rect();
    if (area.isEmpty() || r < 1) return;
    // A channel's sum over the window stays within its 16-bit lane up to 257 pixels (257 x 255).
    r = std::min(r, 128);
    const int w = area.width(), h = area.height();
    const int win = 2 * r + 1;
    // The window's mean of every possible sum, through the fixed-point reciprocal of the window,
    // looked up rather than multiplied out per channel and pixel.
    const std::uint32_t inv = (1u << 16) / static_cast<std::uint32_t>(win);
    std::vector<std::uint32_t> mean(static_cast<std::size_t>(win) * 255 + 1);
    for (std::size_t s = 0; s < mean.size(); ++s) mean[s] = std::min<std::uint32_t>((s * inv) >> 16, 255);
    const auto pack = [&mean](std::uint64_t sum) {
        return mean[sum & 0xFFFF] | mean[(sum >> 16) & 0xFFFF] << 8 | mean[(sum >> 32) & 0xFFFF] << 16 |
               mean[sum >> 48] << 24;
    };
    const auto row = [&img, &area](int y) { return reinterpret_cast<std::uint32_t*>(img.scanLine(y)) + area.left(); };
    const auto uw = static_cast<std::size_t>(w);

    // Rows: each line is read whole before it is written over.
    std::vector<std::uint64_t> line(uw);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            std::uint32_t* px = row(y);
            for (int i = 0; i < w; ++i) line[static_cast<std::size_t>(i)] = spread(px[i]);
            std::uint64_t sum = 0;
            for (int i = 0; i < std::min(r, w); ++i) sum += line[static_cast<std::size_t>(i)];
            for (int i = 0; i < w; ++i) {
                if (i + r < w) sum += line[static_cast<std::size_t>(i + r)];
                if (i - r - 1 >= 0) sum -= line[static_cast<std::size_t>(i - r - 1)];
                px[i] = pack(sum);
            }
        }
    }

    // Columns, all at once row by row so that memory is read in order. The rows a window still has
    // to drop are kept as they were in a ring of r + 1 rows: row k leaves the window at row
    // k + r + 1, which takes its slot over.
    std::vector<std::uint64_t> sums(uw);
    std::vector<std::uint64_t> ring(uw * static_cast<std::size_t>(r + 1));
    for (int pass = 0; pass < passes; ++pass) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int k = 0; k < std::min(r, h); ++k) {
            const std::uint32_t* px = row(area.top() + k);
            for (std::size_t x = 0; x < uw; ++x) sums[x] += spread(px[x]);
        }
        for (int i = 0; i < h; ++i) {
            if (i + r < h) {
                const std::uint32_t* in = row(area.top() + i + r);
                for (std::size_t x = 0; x < uw; ++x) sums[x] += spread(in[x]);
            }
            std::uint64_t* kept = ring.data() + static_cast<std::size_t>(i % (r + 1)) * uw;
            if (i - r - 1 >= 0)
                for (std::size_t x = 0; x < uw; ++x) sums[x] -= kept[x];
            std::uint32_t* px = row(area.top() + i);
            for (std::size_t x = 0; x < uw; ++x) {
                kept[x] = spread(px[x]);
                px[x] = pack(sums[x]);
            }
        }
    }
}
