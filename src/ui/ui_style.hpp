#pragma once
// Colours and fonts shared by the window's views.
#include <QColor>
#include <QFont>

#include "scope/scope.hpp"

namespace Style {

enum class Design { standard, mono, rounded };

/// A font of `size` points in the given weight and design; symbols missing from the face (⎓)
/// come from the system's fallback fonts.
QFont font(double size, QFont::Weight weight = QFont::Normal, Design design = Design::standard);

inline QColor rgb(const Rgb& c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b)); }
inline QColor channel(int slot) { return rgb(Scope::colors[static_cast<std::size_t>(slot & 3)]); }

/// c at opacity alpha over an opaque background, as one opaque colour: lines drawn with it do not
/// darken where their segments meet, and opaque fills take the raster engine's fast path.
QColor over(const QColor& c, double alpha, const QColor& bg);

// The plot's own colours.
inline const QColor gridBG = QColor::fromRgbF(0.02f, 0.05f, 0.04f);
inline const QColor gridLine = QColor::fromRgbF(0.2f, 0.45f, 0.35f);

// The standard colours of a dark desktop.
inline const QColor white = QColor(255, 255, 255);
inline const QColor green = QColor(50, 215, 75);
inline const QColor orange = QColor(255, 159, 10);
inline const QColor yellow = QColor(255, 214, 10);
inline const QColor red = QColor(255, 69, 58);
inline const QColor gray = QColor(152, 152, 157);

}  // namespace Style
