#pragma once
// The window's one theme: every colour and font the views use is named here, so a look is changed
// in one place and the plot, the panels and the multimeter screen never drift apart.
#include <QColor>
#include <QFont>

class QPainter;

namespace Style {

enum class Design { standard, mono, rounded };

/// A font of `size` points in the given weight and design; symbols missing from the face (⎓)
/// come from the system's fallback fonts. One point is one logical pixel, like every length of the
/// layout, so a text measured against a fixed-width column or margin keeps fitting it.
QFont font(double size, QFont::Weight weight = QFont::Normal, Design design = Design::standard);
inline QFont mono(double size, QFont::Weight weight = QFont::Normal) { return font(size, weight, Design::mono); }

// The named text styles of the panels and sheets.
inline QFont body() { return font(13); }
inline QFont monoBody() { return mono(13); }
inline QFont caption() { return font(10); }
inline QFont smallCaption() { return font(9.5); }
inline QFont callout() { return font(12); }
inline QFont title() { return font(22, QFont::Bold); }

/// The colour of channel slot 0 ... 3 (CH1 ... CH4) on the plot, in its tables and its buttons.
inline QColor channel(int slot) {
    static const QColor colors[4] = {QColor::fromRgbF(1, 0.85f, 0.2f), QColor::fromRgbF(0.25f, 0.9f, 1),
                                     QColor::fromRgbF(1, 0.35f, 0.8f), QColor::fromRgbF(0.4f, 1, 0.45f)};
    return colors[slot & 3];
}

/// c at opacity alpha over an opaque background, as one opaque colour: lines drawn with it do not
/// darken where their segments meet, and opaque fills take the raster engine's fast path.
QColor over(const QColor& c, double alpha, const QColor& bg);

/// Secondary text (captions, table labels) of the desktop's palette, light or dark.
QColor secondary();

/// Draws s anchored at (x, y): starting, centred or ending there as align says, centred on y.
/// For axis and readout labels of the analyser plots.
void textAt(QPainter& p, double x, double y, const QString& s, Qt::Alignment align);

// The plot's own colours; the multimeter screen shares its background.
inline const QColor gridBG = QColor::fromRgbF(0.02f, 0.05f, 0.04f);
inline const QColor gridLine = QColor::fromRgbF(0.2f, 0.45f, 0.35f);
/// Behind the instrument display (status bar, plot margins, legend).
inline const QColor displayBG = QColor(0, 0, 0);

// The standard colours of a dark desktop.
inline const QColor white = QColor(255, 255, 255);
inline const QColor green = QColor(50, 215, 75);
inline const QColor orange = QColor(255, 159, 10);
inline const QColor yellow = QColor(255, 214, 10);
inline const QColor red = QColor(255, 69, 58);
inline const QColor gray = QColor(152, 152, 157);

}  // namespace Style
