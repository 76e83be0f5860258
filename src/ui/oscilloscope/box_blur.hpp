#pragma once
// The plot's glow: a cheap stand-in for a Gaussian blur. Three box passes approach a Gaussian
// closely, and each pass costs the same whatever its radius (a running sum per line).
#include <QImage>
#include <QRect>

/// Blurs `area` of a premultiplied ARGB image in place: `passes` box passes of r pixels either
/// side, rows then columns. Pixels outside the area are neither read nor written.
void boxBlur(QImage& img, QRect area, int r, int passes);
