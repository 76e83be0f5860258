/*
 * Builds the fonts, blended colours and anchored labels of the views without keeping state;
 * secondary() reads the application palette on each call, so a changed palette shows at the next
 * one.
 */
#include "ui/ui_style.hpp"

#include <QApplication>
#include <QPainter>
#include <QPalette>

namespace Style {

QFont font(double size, QFont::Weight weight, Design design) {
    QFont f;
    switch (design) {
        case Design::mono:
            f.setFamilies({"DejaVu Sans Mono", "Liberation Mono", "monospace"});
            f.setStyleHint(QFont::Monospace);
            break;
        // rounded has no families of its own and gets the same face as standard.
        case Design::standard:
        case Design::rounded:
            f.setFamilies({"DejaVu Sans", "Liberation Sans", "sans-serif"});
            f.setStyleHint(QFont::SansSerif);
            break;
    }
    // Sizes are given in layout points, one point per logical pixel at the 96 dpi Qt assumes.
    f.setPointSizeF(size * 72.0 / 96.0);
    f.setWeight(weight);
    return f;
}

// Each channel blends by itself: 1 at alpha 0.25 over 0.2 gives 0.25 + 0.75 * 0.2 = 0.4.
QColor over(const QColor& c, double alpha, const QColor& bg) {
    auto mix = [alpha](float a, float b) { return static_cast<float>(alpha * a + (1 - alpha) * b); };
    return QColor::fromRgbF(mix(c.redF(), bg.redF()), mix(c.greenF(), bg.greenF()), mix(c.blueF(), bg.blueF()));
}

QColor secondary() {
    // Slightly nearer the text than the background reads as secondary in light and dark palettes.
    const QPalette p = QApplication::palette();
    const QColor a = p.color(QPalette::WindowText), b = p.color(QPalette::Window);
    // Black text on a white window gives 255 * 9 / 20 = 114 per channel.
    return QColor((a.red() * 11 + b.red() * 9) / 20, (a.green() * 11 + b.green() * 9) / 20,
                  (a.blue() * 11 + b.blue() * 9) / 20);
}

void textAt(QPainter& p, double x, double y, const QString& s, Qt::Alignment align) {
    // The box only carries the alignment: its left edge, right edge or middle lies on x.
    constexpr double w = 600, h = 40;
    QRectF r;
    if (align & Qt::AlignRight)
        r = QRectF(x - w, y - h / 2, w, h);
    else if (align & Qt::AlignHCenter)
        r = QRectF(x - w / 2, y - h / 2, w, h);
    else
        r = QRectF(x, y - h / 2, w, h);
    p.drawText(r, static_cast<int>(align | Qt::AlignVCenter), s);
}

}  // namespace Style
