#include "ui/status_bar.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

#include "scope/scope.hpp"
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
    dot_ = new Dot(this);
    // A long device path ends in "…" rather than being clipped mid-letter; the tooltip keeps it whole.
    port_ = new ElidedLabel(this);
    port_->setFont(Style::font(11, QFont::Normal, Style::Design::mono));
    QPalette portColour = port_->palette();
    portColour.setColor(QPalette::WindowText, Style::gray);
    port_->setPalette(portColour);
    port_->setTextFormat(Qt::PlainText);
    port_->setWordWrap(false);
    port_->setMinimumWidth(40);
    port_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    remote_ = new QLabel(this);
    remote_->setFont(Style::font(11, QFont::Normal, Style::Design::mono));
    remote_->setTextFormat(Qt::PlainText);
    remote_->hide();
    acquisition_ = new QLabel(this);
    acquisition_->setFont(Style::font(11, QFont::Normal, Style::Design::mono));
    acquisition_->setTextFormat(Qt::PlainText);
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

    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(port_, 1, Qt::AlignVCenter);
    row->addStretch(0);
    row->addWidget(remote_, 0, Qt::AlignVCenter);
    row->addWidget(acquisition_, 0, Qt::AlignVCenter);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    row->addWidget(info, 0, Qt::AlignVCenter);

    // The frame is not observable: the text follows it on its own schedule.
    connect(&timer_, &QTimer::timeout, this, &StatusBar::refreshAcquisition);
    timer_.start(500);
    refresh();
    refreshAcquisition();
}

void StatusBar::refresh() {
    linkUp_ = s_.port().has_value();
    auto* dot = static_cast<Dot*>(dot_);
    dot->color = linkUp_ ? Style::green : Style::red;
    dot->update();
    const QString port = QString::fromStdString(UiText::portText(s_.port(), s_.firmware()));
    if (port_->text() != port) port_->setText(port);
    port_->setToolTip(port);
    const bool running = s_.running();
    const QString badge = QString::fromStdString(UiText::runBadge(running, s_.trigMode()));
    QColor bg = running ? Style::green : Style::red;
    bg.setAlphaF(0.8f);
    if (badge_->text() != badge) badge_->setText(badge);
    const QString style =
        QString("QLabel { color: white; background: %1; border-radius: 4px; padding: 2px 8px; }").arg(css(bg));
    if (badge_->styleSheet() != style) badge_->setStyleSheet(style);
}

void StatusBar::setRemote(const QString& text, bool exposed) {
    remote_->setText(text);
    remote_->setVisible(!text.isEmpty());
    remote_->setStyleSheet("color: " + css(exposed ? Style::orange : Style::gray));
    remote_->setToolTip(exposed ? QStringLiteral("Remote control is open to other machines: whoever reaches this "
                                                 "address can drive the outputs.")
                                : QStringLiteral("Remote control from this computer only"));
}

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
}
