/*
 * Builds a one-row summary of the link, the acquisition and the run state, and keeps it current by
 * two routes. The model watch calls refresh() for the link dot, port, rail button and badge, while
 * a timer calls refreshAcquisition() for the frame's text. Both end up in arrange(), as does a
 * resize, and it decides from the measured widths whether the port and acquisition texts stand
 * side by side or stacked. The rail button opens the calibration dialog, and the info button only
 * sets a flag in the model.
 */
#include "ui/status_bar.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <array>

#include "scope/scope.hpp"
#include "ui/rail_cal.hpp"
#include "ui/ui_style.hpp"
#include "ui/ui_text.hpp"

namespace {

QString css(const QColor& c) { return c.name(QColor::HexArgb); }

/// A filled circle, 9 x 9 points.
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(9, 9); }
    QColor color = Style::red;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(0, 0, 9, 9));
    }
};

/// A circled "i", drawn rather than taken from an icon theme that may not be installed.
QIcon infoIcon() {
    // Drawn at 32 pixels for a button that shows it at 15, so it is scaled down, and a
    // double-density screen still has enough pixels.
    QPixmap pm(QSize(32, 32));
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Style::gray, 2.4));
    p.drawEllipse(QRectF(2, 2, 28, 28));
    p.setPen(Qt::NoPen);
    p.setBrush(Style::gray);
    p.drawEllipse(QRectF(14, 7.5, 4, 4));
    p.drawRoundedRect(QRectF(14.2, 13.5, 3.6, 11.5), 1.5, 1.5);
    return QIcon(pm);
}

}  // namespace

StatusBar::StatusBar(Scope& s, QWidget* parent) : QWidget(parent), s_(s), watch_(s, this, [this] { refresh(); }) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(14);

    auto* title = new QLabel("Tavrel", this);
    title->setFont(Style::font(15, QFont::ExtraBold, Style::Design::rounded));
    title->setStyleSheet("color: " + css(Style::green));
    title_ = title;
    dot_ = new Dot(this);
    // A long device path ends in "…" rather than being clipped mid-letter; the tooltip keeps it whole.
    port_ = new ElidedLabel(this);
    port_->setFont(Style::font(11, QFont::Normal, Style::Design::mono));
    QPalette portColour = port_->palette();
    portColour.setColor(QPalette::WindowText, Style::gray);
    port_->setPalette(portColour);
    // QLabel guesses the format by default; plain text shows a path or message with markup
    // characters exactly as it stands.
    port_->setTextFormat(Qt::PlainText);
    port_->setWordWrap(false);
    // At the narrowest window the port gives way whole to the rail's warning and the acquisition
    // text; the tooltip keeps it, and the dot still tells the link.
    port_->setMinimumWidth(0);
    // Ignored makes the row's layout disregard the port's size hint and give it whatever is left
    // over. arrange() reads that hint itself to learn how much the text would like.
    port_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    remote_ = new QLabel(this);
    remote_->setFont(Style::font(11, QFont::Normal, Style::Design::mono));
    remote_->setTextFormat(Qt::PlainText);
    remote_->hide();
    acquisition_ = new QLabel(this);
    acquisition_->setFont(Style::font(11, QFont::Normal, Style::Design::mono));
    acquisition_->setTextFormat(Qt::PlainText);
    auto* rail = new QToolButton(this);
    rail->setText(QString::fromUtf8(UiText::railUncalibrated));
    rail->setFont(Style::font(10, QFont::Normal, Style::Design::mono));
    rail->setAutoRaise(true);
    rail->setCursor(Qt::PointingHandCursor);
    rail->setToolTip(QStringLiteral("Calibrate rail\u2026"));
    rail->setStyleSheet("QToolButton { border: none; background: transparent; padding: 0; color: " + css(Style::orange) +
                        "; text-decoration: underline; }");
    rail->setVisible(false);
    connect(rail, &QToolButton::clicked, this, [this] { RailCalDialog::openFor(s_, window()); });
    rail_ = rail;
    badge_ = new QLabel(this);
    badge_->setFont(Style::font(12, QFont::Bold));
    badge_->setAlignment(Qt::AlignCenter);
    auto* info = new QToolButton(this);
    info->setIcon(infoIcon());
    info->setIconSize(QSize(15, 15));
    info->setAutoRaise(true);
    info->setStyleSheet("QToolButton { border: none; background: transparent; }");
    info->setCursor(Qt::PointingHandCursor);
    info->setToolTip("About Tavrel");
    connect(info, &QToolButton::clicked, this, [this] { s_.showAbout.set(true); });
    info_ = info;

    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    // The two texts have a box of their own, so arrange() can turn it from a row into a column
    // without touching the outer row. Its stretch of 1 takes the spare width and pushes the later
    // items to the right edge.
    texts_ = new QBoxLayout(QBoxLayout::LeftToRight);
    texts_->setContentsMargins(0, 0, 0, 0);
    texts_->setSpacing(14);
    texts_->addWidget(port_, 1, Qt::AlignVCenter);
    texts_->addWidget(acquisition_, 0, Qt::AlignVCenter);
    row->addLayout(texts_, 1);
    row->addWidget(remote_, 0, Qt::AlignVCenter);
    row->addWidget(rail_, 0, Qt::AlignVCenter);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    row->addWidget(info, 0, Qt::AlignVCenter);

    // The frame is not observable: the text follows it on its own schedule.
    connect(&timer_, &QTimer::timeout, this, &StatusBar::refreshAcquisition);
    timer_.start(500);
    // Both calls use the labels and texts_, so they must come after everything above has been
    // created. They fill the bar at once instead of waiting for a model change or the first tick.
    refresh();
    refreshAcquisition();
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void StatusBar::arrange() {
    // The room the two texts share: the row less its margins, its other items and their gaps.
    int others = 0, shown = 0;
    // Any fixed item added to the outer row must be listed here too, or the room comes out too
    // large.
    const std::array<const QWidget*, 6> items{title_, dot_, remote_, rail_, badge_, info_};
    // isHidden() tells whether the item itself was hidden, so the sum is also right before the
    // window is first shown, when isVisible() is false for all of them.
    for (const QWidget* w : items)
        if (!w->isHidden()) {
            others += w->sizeHint().width();
            ++shown;
        }
    // 24 is the left and right margins of 12. The text box is one more item beside the shown ones,
    // so there are as many 14-point gaps as shown items. At width 800 with four items totalling
    // 200, the room is 800 - 24 - 200 - 56 = 520; texts of 300 and 210 need 524 with their gap, so
    // they stack.
    const int room = width() - 24 - others - 14 * shown;
    const bool acquisition = !acquisition_->isHidden() && !acquisition_->text().isEmpty();
    const int need = port_->sizeHint().width() + (acquisition ? 14 + acquisition_->sizeHint().width() : 0);
    const auto direction = need <= room ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // The constructor sets up the side-by-side state in full, so spacing and alignment need
    // changing only when the direction flips. Stopping here also spares a new layout pass on each
    // tick and resize.
    if (texts_->direction() == direction) return;
    texts_->setDirection(direction);
    texts_->setSpacing(direction == QBoxLayout::LeftToRight ? 14 : 1);
    texts_->setAlignment(acquisition_,
                         direction == QBoxLayout::LeftToRight ? Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
}

void StatusBar::refresh() {
    linkUp_ = s_.port().has_value();
    // Without a board there is no acquisition to speak of: the last frame's rail and rate, and a
    // RUN that nothing runs, would read as live.
    badge_->setVisible(linkUp_);
    acquisition_->setVisible(linkUp_);
    // The cast holds because the constructor always puts a Dot here; the header knows it only as a
    // QWidget, since the class is local to this file. The colour is a plain field, so the repaint
    // has to be asked for.
    auto* dot = static_cast<Dot*>(dot_);
    dot->color = linkUp_ ? Style::green : Style::red;
    dot->update();
    const QString port = QString::fromStdString(UiText::portText(s_.port(), s_.firmware()));
    // Text and style are compared before being set, here and below, because setting them makes Qt
    // lay out or restyle the label again even when nothing changed.
    if (port_->text() != port) port_->setText(port);
    port_->setToolTip(port);
    // The warning needs a real board: it stays off without a link and in demo mode, whatever the
    // calibration state.
    const bool uncalibrated = linkUp_ && !s_.demo() && !s_.railCalibrated();
    if (rail_->isVisible() != uncalibrated) rail_->setVisible(uncalibrated);
    // Comes after the visibility changes and the port text, since the room and the need are both
    // worked out from them.
    arrange();
    const bool running = s_.running();
    const QString badge = QString::fromStdString(UiText::runBadge(running, s_.trigMode()));
    QColor bg = running ? Style::green : Style::red;
    bg.setAlphaF(0.8f);
    if (badge_->text() != badge) badge_->setText(badge);
    const QString style =
        QString("QLabel { color: white; background: %1; border-radius: 4px; padding: 2px 8px; }").arg(css(bg));
    if (badge_->styleSheet() != style) badge_->setStyleSheet(style);
}

// Changes only what the label shows: `exposed` picks the colour and the tooltip, and opens or
// closes nothing.
void StatusBar::setRemote(const QString& text, bool exposed) {
    remote_->setText(text);
    remote_->setVisible(!text.isEmpty());
    remote_->setStyleSheet("color: " + css(exposed ? Style::orange : Style::gray));
    remote_->setToolTip(exposed ? QStringLiteral("Remote control is open to other machines: whoever reaches this "
                                                 "address can drive the outputs.")
                                : QStringLiteral("Remote control from this computer only"));
}

// The timer keeps calling this while the link is down; the text then goes into a label that
// refresh() has hidden and arrange() leaves out of its sum.
void StatusBar::refreshAcquisition() {
    if (!s_.frame) {
        acquisition_->clear();
        return;
    }
    const auto a = UiText::acquisition(*s_.frame);
    const QString text = QString::fromStdString(a.text);
    if (acquisition_->text() != text) acquisition_->setText(text);
    const QString style = "color: " + css(a.lowRail ? Style::orange : Style::gray);
    if (acquisition_->styleSheet() != style) acquisition_->setStyleSheet(style);
    arrange();
}
