/*
 * Builds the small widgets that panels are put together from and limits how their inputs react to
 * the mouse wheel. The factories return new objects without a parent, so the caller's layout or
 * widget has to take them over. ElidedLabel cuts its text only while painting, so text() stays
 * whole and a wider label shows more. wheelOnlyWithFocus walks the children that exist when it is
 * called, so it has to run after the inputs are added.
 */
#include "ui/panel_look.hpp"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPainter>
#include <QPalette>

#include "ui/ui_style.hpp"

// Zero width lets a layout squeeze the label below its text, while the height still fits the line.
QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(contentsRect(), static_cast<int>(alignment()), shownText());
}

namespace Look {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void makeSecondary(QLabel* label) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Style::secondary());
    label->setPalette(p);
}

QLabel* captionLabel(const QString& text) {
    auto* l = new QLabel(text);
    l->setFont(Style::caption());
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
    // An explicit minimum overrides the style's: a text 42 pixels wide gives 52.
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(text) + 10);
    return b;
}

QHBoxLayout* row() {
    auto* r = new QHBoxLayout;
    r->setContentsMargins(0, 0, 0, 0);
    return r;
}

}  // namespace Look

namespace {

/// Hands a wheel event on to the widget's parent while the widget lacks focus: an ignored event
/// travels up to the scroll area, which scrolls.
class WheelPassOn : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        const auto* w = qobject_cast<QWidget*>(watched);
        if (!w || w->hasFocus()) return false;
        // Ignoring alone would still let the widget handle the event; returning true stops it
        // there, and Qt then offers the ignored event to the parent.
        event->ignore();
        return true;
    }
};

}  // namespace

namespace Look {

void wheelOnlyWithFocus(QWidget* root) {
    // One filter serves every widget and belongs to the application object, which must exist by
    // the first call.
    static auto* passOn = new WheelPassOn(qApp);
    const char* const seen = "tavrelWheelOnlyWithFocus";
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->property(seen).toBool()) continue;
        if (!qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QComboBox*>(w) && !qobject_cast<QAbstractSpinBox*>(w))
            continue;
        w->setProperty(seen, true);
        // The wheel must not hand focus out either: with it, the next notch would turn the setting.
        constexpr int wheelBit = Qt::WheelFocus & ~Qt::StrongFocus;
        // WheelFocus is 15 and StrongFocus 11, so wheelBit is 4: a policy of 15 becomes 11, and
        // click and Tab still give focus.
        if (w->focusPolicy() & wheelBit) w->setFocusPolicy(static_cast<Qt::FocusPolicy>(w->focusPolicy() & ~wheelBit));
        w->installEventFilter(passOn);
    }
}

}  // namespace Look
