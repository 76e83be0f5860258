#include "ui/panel_look.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>

#include "scope/scope.hpp"

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const QRect r = contentsRect();
    p.drawText(r, static_cast<int>(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
}

namespace Look {

int px(double pt) {
    const int body = QFontInfo(QApplication::font()).pixelSize();
    return std::max(1, static_cast<int>(std::lround(pt * body / 13.0)));
}

QFont font(double pt, QFont::Weight weight, bool monospaced) {
    QFont f = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    f.setPixelSize(px(pt));
    f.setWeight(weight);
    return f;
}

QFont caption() { return font(10); }
QFont smallCaption() { return font(9.5); }
QFont mono(double pt, QFont::Weight weight) { return font(pt, weight, true); }
QFont monoBody() { return mono(13); }

QColor secondary() {
    // Half-way between text and background reads as secondary in both light and dark palettes.
    const QPalette p = QApplication::palette();
    const QColor a = p.color(QPalette::WindowText), b = p.color(QPalette::Window);
    return QColor((a.red() * 11 + b.red() * 9) / 20, (a.green() * 11 + b.green() * 9) / 20,
                  (a.blue() * 11 + b.blue() * 9) / 20);
}

QColor orange() { return QColor(255, 149, 0); }
QColor green() { return QColor(52, 199, 89); }

QColor channel(int slot) {
    const Rgb c = Scope::colors[static_cast<std::size_t>(std::clamp(slot, 0, 3))];
    return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b));
}

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void makeSecondary(QLabel* label) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, secondary());
    label->setPalette(p);
}

QLabel* captionLabel(const QString& text) {
    auto* l = new QLabel(text);
    l->setFont(caption());
    l->setWordWrap(true);
    makeSecondary(l);
    return l;
}

QLabel* fieldLabel(const QString& text, int width) {
    auto* l = new QLabel(text);
    l->setFixedWidth(width);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

QFrame* divider() {
    auto* f = new QFrame;
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

QPushButton* button(const QString& text) {
    auto* b = new QPushButton(text);
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(text) + px(10));
    return b;
}

QHBoxLayout* row() {
    auto* r = new QHBoxLayout;
    r->setContentsMargins(0, 0, 0, 0);
    return r;
}

}  // namespace Look
