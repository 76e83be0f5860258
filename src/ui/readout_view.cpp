/*
 * Shows the channels' measurements as a table of labels, with the CH2/CH1 gain and a Hold box
 * below it. The watches on the Scope and the Readout call refresh(), which rebuilds the channel
 * columns if the number of pins changed, rewrites the texts and then fits the height. cell() and
 * gainLine() are static and only turn values into text. cells_ and columns_ belong together:
 * rebuild() sets both, and cellLabel() needs them to agree to find a label.
 */
#include "ui/readout_view.hpp"

#include <fmt/format.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "analysis/units.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"
#include "ui/model_watch.hpp"
#include "ui/panel_look.hpp"
#include "ui/ui_style.hpp"

namespace {

const std::string dash = "\u2014";

std::string volts(double v) { return Units::eng(v, "V", 3); }
std::string secs(std::optional<double> v) { return Units::eng(v, "s", 3); }

}  // namespace

// The order is tied to the case numbers in cell(): a row moved here must move there too.
const std::array<const char*, ReadoutView::rowCount> ReadoutView::rowLabels{
    "mean", "min / max", "p-p", "RMS", "RMS ac", "freq", "period", "duty", "rise / fall", "1st harm. pk", "THD"};

std::string ReadoutView::cell(int row, const std::optional<Stats>& stats) {
    if (!stats) return dash;
    const Stats& s = *stats;
    switch (row) {
        case 0:
            return volts(s.mean);
        case 1:
            return volts(s.min) + " / " + volts(s.max);
        case 2:
            return volts(s.max - s.min);
        case 3:
            return volts(s.rms);
        case 4:
            return volts(s.acRms);
        case 5:
            return Units::eng(s.freq, "Hz", 3);
        // The period is derived, not measured on its own: 50 Hz gives 0.02 s.
        case 6:
            return s.freq ? Units::eng(1.0 / *s.freq, "s", 3) : dash;
        case 7:
            return s.duty ? fmt::format("{:.1f} %", *s.duty * 100) : dash;
        case 8:
            return secs(s.rise) + " / " + secs(s.fall);
        case 9:
            return Units::eng(s.fundPk, "V", 3);
        case 10:
            return s.thd ? fmt::format("{:.2f} %", *s.thd * 100) : dash;
        default:
            return dash;
    }
}

// A gain of 2 reads "CH2/CH1 2.00 (6.0 dB)". A missing gain leaves a dash after the name, and a
// missing phase drops only its own part.
std::string ReadoutView::gainLine(int channels, std::optional<double> gain, std::optional<double> phase) {
    if (channels < 2) return " ";
    std::string line =
        gain ? fmt::format("CH2/CH1 {:.2f} ({:.1f} dB)", *gain, 20 * std::log10(*gain)) : "CH2/CH1 " + dash;
    if (phase) line += fmt::format(", {:.0f}°", *phase);
    return line;
}

ReadoutView::ReadoutView(Readout& readout, Scope& scope, QWidget* parent) : QWidget(parent), r_(readout), s_(scope) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);

    // Four channels with "min / max" cells are wider than the column: the table then scrolls
    // sideways on its own instead of pushing the whole panel wider.
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The table keeps its own size instead of taking the viewport's, which is what lets it be
    // wider than the view and scroll.
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    table_ = new QWidget;
    grid_ = new QGridLayout(table_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(8);
    grid_->setVerticalSpacing(3);
    grid_->setSizeConstraint(QLayout::SetFixedSize);
    scroll_->setWidget(table_);
    table_->setAutoFillBackground(false);  // setWidget turned it on; the section's colour shows through
    lay->addWidget(scroll_);

    auto* gainRow = Look::row();
    gain_ = new QLabel(QStringLiteral(" "));
    gain_->setFont(Style::mono(12, QFont::DemiBold));
    gainRow->addWidget(gain_);
    gainRow->addStretch(1);
    hold_ = new QCheckBox(QStringLiteral("Hold"));
    gainRow->addWidget(hold_);
    lay->addLayout(gainRow);

    // clicked is not emitted by the setChecked() in refresh(), so showing the model's state does
    // not write it back to the model.
    connect(hold_, &QCheckBox::clicked, this, [this](bool on) { r_.hold.set(on); });

    // Rows are labelled once; only the channel columns come and go.
    const QFont mono = Style::mono(11);
    // Grid row 0 holds the channel headers and column 0 these names, hence the offsets of one here
    // and in rebuild().
    for (int row = 0; row < rowCount; ++row) {
        auto* l = new QLabel(QString::fromUtf8(rowLabels[static_cast<std::size_t>(row)]));
        l->setFont(mono);
        Look::makeSecondary(l);
        grid_->addWidget(l, row + 1, 0, Qt::AlignLeft);
    }
    new ModelWatch(s_, this, [this] { refresh(); });
    new ModelWatch(r_, this, [this] { refresh(); });
    refresh();
}

// With 2 columns, row 0 of channel 1 is index (0 + 1) * 2 + 1 = 3, behind the two headers. A
// position outside the table gives null, as does any position before the first rebuild().
QLabel* ReadoutView::cellLabel(int row, int channel) const {
    if (channel < 0 || channel >= columns_ || row < -1 || row >= rowCount) return nullptr;
    return cells_[static_cast<std::size_t>((row + 1) * columns_ + channel)];
}

// Deleting a label also takes it out of the grid, so the row names stay while the channel columns
// are replaced. Pointers got earlier from cellLabel() dangle afterwards. Rows must stay the outer
// loop, because cellLabel() counts on that order.
void ReadoutView::rebuild(int columns) {
    for (auto* l : cells_) delete l;
    cells_.clear();
    columns_ = columns;
    const QFont mono = Style::mono(11);
    QFont bold = mono;
    bold.setBold(true);
    for (int row = -1; row < rowCount; ++row)
        for (int ch = 0; ch < columns; ++ch) {
            auto* l = new QLabel;
            l->setFont(row < 0 ? bold : mono);
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (row < 0) {
                l->setText(QStringLiteral("CH%1").arg(ch + 1));
                QPalette p = l->palette();
                p.setColor(QPalette::WindowText, Style::channel(ch));
                l->setPalette(p);
            } else {
                l->setMinimumWidth(72);
            }
            grid_->addWidget(l, row + 1, ch + 1, Qt::AlignRight);
            cells_.push_back(l);
        }
}

void ReadoutView::refresh() {
    const int count = static_cast<int>(s_.pins().size());
    // columns_ starts at -1, so the first call always gets here, even with no pins.
    if (count != columns_) rebuild(count);
    const auto& stats = r_.stats();
    for (int row = 0; row < rowCount; ++row)
        for (int ch = 0; ch < columns_; ++ch) {
            const auto slot = static_cast<std::size_t>(ch);
            // There may be fewer statistics than pins; the channels without any show dashes.
            const std::optional<Stats> st = slot < stats.size() ? stats[slot] : std::nullopt;
            cellLabel(row, ch)->setText(Look::qs(cell(row, st)));
        }
    gain_->setText(Look::qs(gainLine(count, r_.gain(), r_.phase())));
    hold_->setChecked(r_.hold());
    // New texts can change the table's size, so it is settled before the height is taken from it.
    table_->adjustSize();
    fitHeight();
}

void ReadoutView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHeight();
}

// With the vertical bar switched off, the view has to be as high as the whole table, plus the
// horizontal bar if the table is wider than this widget: a table of 300 in a width of 260 gets the
// extra height, in a width of 320 it does not.
void ReadoutView::fitHeight() {
    const bool bar = table_->sizeHint().width() > width();
    const int h = table_->sizeHint().height() + (bar ? scroll_->horizontalScrollBar()->sizeHint().height() : 0);
    if (scroll_->height() != h) scroll_->setFixedHeight(h);
}
