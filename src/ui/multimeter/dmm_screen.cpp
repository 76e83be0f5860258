/*
 * Shows the multimeter's reading in large type with its title, extremes, hint and trend. A
 * ModelWatch on DmmState calls DmmScreen::refresh, which copies the model's current texts into the
 * labels. FitLabel works out its font size at each paint from the width it has then, so a resize
 * needs no extra handling. The trend chart watches the model by itself; refresh only shows or
 * hides it and passes its room to a spacer.
 */
#include "ui/multimeter/dmm_screen.hpp"

#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "analysis/units.hpp"
#include "ui/model_watch.hpp"
#include "ui/multimeter/trend_chart.hpp"
#include "ui/panel_look.hpp"
#include "ui/ui_style.hpp"

namespace {

constexpr std::string_view voltHint =
    "Probe on the chosen pin (A2 = the VΩ tip through 1 kΩ, 0–5 V; a pin with the ±10 V network reads ±10 V). "
    "COM = GND.";
constexpr std::string_view ohmHint =
    "VΩ tip (A2 → 1 kΩ → tip) and COM. Short the leads and press Null once. Power off the circuit under test.";

// dmmText indexes this table with the numeric value of DmmMode, so the rows must stay in the order
// of the enum.
const std::array<DmmText, 7> texts{{
    {"DC volts", voltHint},
    {"AC volts (true RMS)", voltHint},
    {"Resistance", ohmHint},
    {"Continuity", ohmHint},
    {"Diode", "Tip on the anode, COM on the cathode. About 2 mA."},
    {"Capacitance", "Tip on +, COM on −. Discharge the capacitor first. ~90 nF to ~4 mF."},
    {"Frequency counter", "Signal into D47 (0–5 V logic), COM = GND. 1 s gate."},
}};

constexpr double readingPt = 110;

// The label comes back without a parent; the caller must add it to a layout, which gives it one.
QLabel* text(QFont font, QColor colour) {
    auto* l = new QLabel;
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    return l;
}

}  // namespace

const DmmText& dmmText(DmmMode m) {
    const auto i = static_cast<std::size_t>(m);
    // A value beyond the table gets the first row instead of reading past the end.
    return texts[i < texts.size() ? i : 0];
}

FitLabel::FitLabel(QWidget* parent) : QWidget(parent) {
    setFont(Style::mono(readingPt, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FitLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
}

QSize FitLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text_), fm.height()};
}

// Zero width lets the window become narrower than the text. The height is that of the full-size
// font, so the rows below do not move when the digits shrink.
QSize FitLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

double FitLabel::drawnPixelSize() const {
    const QFontMetrics fm(font());
    const double full = QFontInfo(font()).pixelSize();
    const int need = fm.horizontalAdvance(text_);
    if (need <= width() || need == 0) return full;
    // Text that needs 1000 px is drawn at 60 % of full size in a width of 600 px. In 200 px it
    // would come to 20 %, so the 0.3 floor holds and paintEvent cuts off the rest.
    return std::max(0.3 * full, full * width() / need);
}

void FitLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont f = font();
    // The cast rounds down, and the lower bound is there because QFont accepts only pixel sizes
    // above zero.
    f.setPixelSize(std::max(1, static_cast<int>(drawnPixelSize())));
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    // Measured with the shrunk font, not the widget's own; otherwise text that now fits would
    // still be cut.
    const QString shown = QFontMetrics(f).elidedText(text_, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignCenter, shown);
}

DmmScreen::DmmScreen(DmmState& dmm, QWidget* parent) : QWidget(parent), d_(dmm) {
    setAutoFillBackground(false);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(14);
    lay->addStretch(1);

    QColor titleColour = Style::green;
    titleColour.setAlphaF(0.8f);
    title_ = text(Style::font(18, QFont::Bold, Style::Design::rounded), titleColour);
    lay->addWidget(title_, 0, Qt::AlignHCenter);

    reading_ = new FitLabel;
    QPalette p = reading_->palette();
    p.setColor(QPalette::WindowText, Style::green);
    reading_->setPalette(p);
    lay->addWidget(reading_);

    detail_ = text(Style::mono(15), Style::gray);
    lay->addWidget(detail_, 0, Qt::AlignHCenter);

    auto* extremes = new QHBoxLayout;
    extremes->setSpacing(30);
    extremes->addStretch(1);
    const QFont rowFont = Style::mono(14, QFont::Medium);
    min_ = text(rowFont, Style::gray);
    max_ = text(rowFont, Style::gray);
    hold_ = text(rowFont, Style::orange);
    hold_->setText(QStringLiteral("HOLD"));
    extremes->addWidget(min_);
    extremes->addWidget(max_);
    extremes->addWidget(hold_);
    extremes->addStretch(1);
    lay->addLayout(extremes);

    // Without the trend the reading sits in the middle of the screen, as on a bench meter.
    belowReading_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    // The layout owns the spacer from here on; the pointer is kept so that refresh can resize it.
    lay->addItem(belowReading_);
    lay->setStretch(lay->count() - 1, 1);  // the top stretch's equal, or it would take all

    trend_ = new TrendChart(dmm);
    // With the trend shown, spare height is shared three parts to the chart and one to the stretch
    // above the title.
    lay->addWidget(trend_, 3);

    hint_ = text(Style::font(13), Style::gray);
    hint_->setWordWrap(true);
    hint_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    hint_->setContentsMargins(40, 0, 40, 0);
    lay->addWidget(hint_);
    lay->addSpacing(20);

    new ModelWatch(d_, this, [this] { refresh(); });
    refresh();
}

void DmmScreen::refresh() {
    const DmmText& t = dmmText(d_.mode());
    title_->setText(Look::qs(t.title).toUpper());
    reading_->setText(Look::qs(d_.text()));
    // The reason behind a message or a dash rides on the reading as a tooltip; a number that
    // comes with a reason (no edges in the gate, a clipped AC signal) is dimmed, its text untouched.
    reading_->setToolTip(Look::qs(d_.why()));
    QColor readingColour = Style::green;
    // A reason without a value keeps the full colour, since the text is then the message itself.
    if (!d_.why().empty() && d_.value()) readingColour.setAlphaF(0.5f);
    QPalette rp = reading_->palette();
    rp.setColor(QPalette::WindowText, readingColour);
    reading_->setPalette(rp);
    detail_->setText(Look::qs(d_.detail()));
    min_->setText(QStringLiteral("MIN ") + Look::qs(Units::eng(d_.minV(), d_.unit(), 4)));
    max_->setText(QStringLiteral("MAX ") + Look::qs(Units::eng(d_.maxV(), d_.unit(), 4)));
    const QString extremesWhy = Look::qs(d_.extremesWhy());
    min_->setToolTip(extremesWhy);
    max_->setToolTip(extremesWhy);
    hold_->setVisible(d_.hold());
    hint_->setText(Look::qs(t.hint));
    // isVisibleTo tells whether the chart would show if this screen did. isVisible would be false
    // whenever the screen itself is hidden, and the switch would be repeated on each refresh.
    if (trend_->isVisibleTo(this) != d_.trendShown()) {
        trend_->setVisible(d_.trendShown());
        // Fixed at zero height, the spacer takes nothing despite its stretch; Expanding, it
        // balances the stretch at the top.
        belowReading_->changeSize(0, 0, QSizePolicy::Minimum,
                                  d_.trendShown() ? QSizePolicy::Fixed : QSizePolicy::Expanding);
        // A spacer cannot notify its layout of a new size, so without this the layout would go on
        // using the cached one.
        layout()->invalidate();
    }
}

// The constructor turns automatic filling off, so the background is painted here, beneath the
// child widgets.
void DmmScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Style::gridBG);
}
