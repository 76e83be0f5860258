#pragma once
// Fonts, colours and small building blocks shared by the panels of the control column and the
// multimeter screen. Sizes are given in the design's points, where body text is 13 points, and
// scaled to this desktop's body font so the panels follow the user's font settings.
#include <QColor>
#include <QFont>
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

protected:
    void paintEvent(QPaintEvent* event) override;
};

namespace Look {

/// Pixels for a size in design points.
int px(double pt);

QFont caption();
QFont smallCaption();
/// The system font at a design size, with weight; monospaced when asked.
QFont font(double pt, QFont::Weight weight = QFont::Normal, bool mono = false);
QFont mono(double pt, QFont::Weight weight = QFont::Normal);
/// Body-sized monospaced text.
QFont monoBody();

QColor secondary();
QColor orange();
QColor green();
QColor channel(int slot);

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

}  // namespace Look
