#pragma once
// Small building blocks shared by the panels of the control column and the multimeter screen; their
// colours and fonts come from the theme (ui_style.hpp).
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <string_view>

/// A one-line label that ends in "…" when its text does not fit.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;
    /// The text as drawn at the present width: whole, or cut and ended with "…".
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

namespace Look {

QString qs(std::string_view text);

/// A text in the secondary colour (captions, table labels).
void makeSecondary(QLabel* label);
/// A caption line in the secondary colour that wraps.
QLabel* captionLabel(const QString& text);
/// A label in a fixed-width, leading-aligned box ("Time", "Level", ...).
QLabel* fieldLabel(const QString& text, int width = 64);
QFrame* divider();
/// A push button that may shrink to its text when the column is narrow (the style's own minimum
/// of 80 pixels does not fit four buttons in a row).
QPushButton* button(const QString& text);
/// A horizontal row with the default spacing and no margins.
QHBoxLayout* row();

/// Sliders, pickers and number boxes under root take the mouse wheel only while they have focus
/// (a click or Tab gives it); otherwise the wheel goes on to what holds them, so scrolling a
/// column past them never changes a setting. Widgets already seen are left alone.
void wheelOnlyWithFocus(QWidget* root);

}  // namespace Look
