#pragma once
// The glow layer is mostly transparent black, and scaling it up smoothly onto the plot costs the
// same for every pixel it covers. Qt also splits a scaled draw of more than a few dozen rows into
// slices for its thread pool, and waking the pool costs more than the work it is handed.
#include <QImage>
#include <QRect>
#include <QRectF>

class QPainter;

/// Draws `source` of a premultiplied ARGB image onto `target` with the painter's state (opacity,
/// smooth scaling, clip), the same pixels as `p.drawImage(target, image, QRectF(source))`, but
/// only over the parts of the target whose samples can reach a pixel other than transparent black,
/// which leaves the rest as it was anyway, and in bands of rows few enough for Qt to draw them on
/// the calling thread.
void drawSparse(QPainter& p, const QRectF& target, const QImage& image, const QRect& source);
