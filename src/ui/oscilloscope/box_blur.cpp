#include "ui/oscilloscope/box_blur.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Every channel byte of a line is handled alike, so a line is worked on as its bytes, each widened
// to a 16-bit sum: plain loops over arrays that the compiler turns into vector instructions.

/// A line's bytes as 16-bit values.
void widen(const std::uint8_t* __restrict in, std::uint16_t* __restrict out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) out[k] = in[k];
}

/// The window's mean of each sum: the sum times the fixed-point reciprocal of the window, the high
/// half of a 16 x 16-bit product. A sum is at most the window times 255, so the mean fits a byte.
void mean(const std::uint16_t* __restrict sum, std::uint8_t* __restrict out, std::size_t n, std::uint16_t inv) {
    std::size_t k = 0;
#if defined(__SSE2__)
    // The compiler widens such a product to 32 bits, where SSE2 has no plain multiply; the high
    // half of a 16-bit one is a single instruction.
    const __m128i f = _mm_set1_epi16(static_cast<short>(inv));
    for (; k + 16 <= n; k += 16) {
        const __m128i lo = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + k)), f);
        const __m128i hi = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + k + 8)), f);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; k < n; ++k) out[k] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(sum[k]) * inv) >> 16);
}

void add(std::uint16_t* __restrict sum, const std::uint8_t* __restrict in, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) sum[k] = static_cast<std::uint16_t>(sum[k] + in[k]);
}

void subtract(std::uint16_t* __restrict sum, const std::uint8_t* __restrict in, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) sum[k] = static_cast<std::uint16_t>(sum[k] - in[k]);
}

/// A pixel's four 16-bit sums as one 64-bit word: one add moves all four. A lane may carry into
/// the next while a pixel is added before another leaves, but the word's value is the sum of the
/// lanes' values, so the carry is taken back by the subtraction and every lane ends exact.
std::uint64_t load(const std::uint16_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store(std::uint16_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

/// One pass along a line of w pixels (their widened bytes in `in`): the running window sums into
/// `out`, the window cut at the ends.
void slide(const std::uint16_t* __restrict in, std::uint16_t* __restrict out, int w, int r) {
    std::uint64_t sum = 0;
    for (int i = 0; i < std::min(r, w); ++i) sum += load(in + 4 * i);
    // Pixel i takes in pixel i + r while there is one, and lets pixel i - r - 1 go once there is
    // one: the line in three stretches, so that no step asks which.
    const int enter = std::max(0, w - r), leave = std::min(w, r + 1);
    int i = 0;
    for (; i < std::min(enter, leave); ++i) {
        sum += load(in + 4 * (i + r));
        store(out + 4 * i, sum);
    }
    for (; i < enter; ++i) {
        sum += load(in + 4 * (i + r));
        sum -= load(in + 4 * (i - r - 1));
        store(out + 4 * i, sum);
    }
    for (; i < leave; ++i) store(out + 4 * i, sum);
    for (; i < w; ++i) {
        sum -= load(in + 4 * (i - r - 1));
        store(out + 4 * i, sum);
    }
}

}  // namespace

void boxBlur(QImage& img, QRect area, int r, int passes) {
    area &= img.rect();
    if (area.isEmpty() || r < 1) return;
    // A channel's sum over the window stays within its 16 bits up to 257 pixels (257 x 255).
    r = std::min(r, 128);
    const int w = area.width(), h = area.height();
    // At least 3 pixels in a window: the reciprocal fits 16 bits.
    const auto inv = static_cast<std::uint16_t>((1u << 16) / static_cast<std::uint32_t>(2 * r + 1));
    const auto n = static_cast<std::size_t>(w) * 4;
    const auto row = [&img, &area](int y) { return img.scanLine(y) + 4 * static_cast<std::ptrdiff_t>(area.left()); };

    // Rows: each line is read whole before it is written over.
    std::vector<std::uint16_t> wide(n), sums(n);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            std::uint8_t* px = row(y);
            widen(px, wide.data(), n);
            slide(wide.data(), sums.data(), w, r);
            mean(sums.data(), px, n, inv);
        }
    }

    // Columns, all at once row by row so that memory is read in order. The rows a window still has
    // to drop are kept as they were in a ring of r + 1 rows: row k leaves the window at row
    // k + r + 1, which takes its slot over.
    std::vector<std::uint8_t> ring(n * static_cast<std::size_t>(r + 1));
    for (int pass = 0; pass < passes; ++pass) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int k = 0; k < std::min(r, h); ++k) add(sums.data(), row(area.top() + k), n);
        for (int i = 0; i < h; ++i) {
            if (i + r < h) add(sums.data(), row(area.top() + i + r), n);
            std::uint8_t* kept = ring.data() + static_cast<std::size_t>(i % (r + 1)) * n;
            if (i - r - 1 >= 0) subtract(sums.data(), kept, n);
            std::uint8_t* px = row(area.top() + i);
            std::memcpy(kept, px, n);
            mean(sums.data(), px, n, inv);
        }
    }
}
