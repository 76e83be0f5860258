/*
 * Fills a table of measured values per channel, dims the doubtful ones and keeps the layout fitted
 * to the panel's width. A change in either watched model runs refresh, which rebuilds the labels
 * when the number of pins changed, writes the texts, and then asks choosePerBlock whether those
 * texts need another layout. A new layout means a rebuild and a second refresh, because fresh
 * labels start empty. fitHeights comes last, since it works from the finished tables' size hints.
 * A resize takes the same path but leaves the texts alone when the layout stays as it was.
 */
#include "ui/oscilloscope/readout_view.hpp"

#include <fmt/format.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "analysis/units.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"
#include "ui/model_watch.hpp"
#include "ui/panel_look.hpp"
#include "ui/ui_style.hpp"
#include "ui/ui_text.hpp"

namespace {

const std::string dash = "\u2014";

std::string volts(double v) { return Units::eng(v, "V", 3); }
std::string secs(std::optional<double> v) { return Units::eng(v, "s", 3); }

// Used both to build the labels and to measure their texts in choosePerBlock; with two different
// fonts the width check would judge the wrong sizes.
QFont tableFont() { return Style::mono(11); }

/// Every label of the table (row labels, headers, cells) is one fixed line of the same height, so
/// the rows of the label column and of the scrolling value columns stay level.
QLabel* tableLabel(const QString& text, const QFont& font) {
    auto* l = new QLabel(text);
    l->setFont(font);
    l->setTextFormat(Qt::PlainText);
    l->setFixedHeight(QFontMetrics(font).height());
    return l;
}

// The label column and the value columns both get their grid here, since equal row spacing is the
// other half of keeping their rows level. SetFixedSize holds the owner at the grid's size hint, so
// a table grows with its texts and is not squeezed by its surroundings.
QGridLayout* tableGrid(QWidget* owner) {
    auto* g = new QGridLayout(owner);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(8);
    g->setVerticalSpacing(3);
    g->setSizeConstraint(QLayout::SetFixedSize);
    return g;
}

void paint(QLabel* l, QColor c) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
}

}  // namespace

// The position in this array is the row number used by cell, cellLabel and the grids, so
// reordering entries moves whole rows consistently. Optional results that are missing turn into a
// dash before any arithmetic. Duty and THD are held as fractions: a duty of 0.25 reads "25.0 %", a
// THD of 0.0123 reads "1.23 %".
const std::array<ReadoutView::Row, 11> ReadoutView::rows{{
    {"mean", Quantity::mean, [](const Stats& s) { return volts(s.mean); }},
    {"min / max", Quantity::minMax, [](const Stats& s) { return volts(s.min) + " / " + volts(s.max); }},
    {"p-p", Quantity::pp, [](const Stats& s) { return volts(s.max - s.min); }},
    {"RMS", Quantity::rms, [](const Stats& s) { return volts(s.rms); }},
    {"RMS ac", Quantity::acRms, [](const Stats& s) { return volts(s.acRms); }},
    {"freq", Quantity::freq, [](const Stats& s) { return Units::eng(s.freq, "Hz", 3); }},
    {"period", Quantity::period,
     [](const Stats& s) { return s.freq ? Units::eng(1.0 / *s.freq, "s", 3) : dash; }},
    {"duty", Quantity::duty, [](const Stats& s) { return s.duty ? fmt::format("{:.1f} %", *s.duty * 100) : dash; }},
    {"rise / fall", Quantity::riseFall, [](const Stats& s) { return secs(s.rise) + " / " + secs(s.fall); }},
    {"1st harm. pk", Quantity::fundPk, [](const Stats& s) { return Units::eng(s.fundPk, "V", 3); }},
    {"THD", Quantity::thd, [](const Stats& s) { return s.thd ? fmt::format("{:.2f} %", *s.thd * 100) : dash; }},
}};

std::string ReadoutView::cell(int row, const std::optional<Stats>& stats) {
    if (!stats || row < 0 || row >= rowCount) return dash;
    return rows[static_cast<std::size_t>(row)].text(*stats);
}

// A missing gain still shows the prefix with a dash, while a missing phase is left out altogether.
// A phase of -90.4 adds ", -90°".
std::string ReadoutView::gainLine(int channels, std::optional<double> gain, std::optional<double> phase) {
    if (channels < 2) return " ";
    std::string line = "CH2/CH1 " + (gain ? UiText::gainRatio(*gain) : dash);
    if (phase) line += fmt::format(", {:.0f}°", *phase);
    return line;
}

ReadoutView::ReadoutView(Readout& readout, Scope& scope, QWidget* parent) : QWidget(parent), r_(readout), s_(scope) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);
    // The blocks have a layout of their own, so that rebuild can append to it and the blocks still
    // stand above the gain row.
    blocks_ = new QVBoxLayout;
    blocks_->setContentsMargins(0, 0, 0, 0);
    blocks_->setSpacing(6);
    lay->addLayout(blocks_);

    auto* gainRow = Look::row();
    gain_ = new QLabel(QStringLiteral(" "));
    gain_->setFont(Style::mono(12, QFont::DemiBold));
    gainRow->addWidget(gain_);
    gainRow->addStretch(1);
    hold_ = new QCheckBox(QStringLiteral("Hold"));
    gainRow->addWidget(hold_);
    lay->addLayout(gainRow);

    // Listens to clicked, which a user's click emits and setChecked does not; refresh can
    // therefore set the box from the model without writing back to it.
    connect(hold_, &QCheckBox::clicked, this, [this](bool on) { r_.hold.set(on); });
    new ModelWatch(s_, this, [this] { refresh(); });
    new ModelWatch(r_, this, [this] { refresh(); });
    // columns_ starts at -1, so this first refresh builds the table whatever the number of pins,
    // zero included.
    refresh();
}

// The header takes the first columns_ entries, hence row + 1. With four channels, row 2 of channel
// 1 is entry (2 + 1) * 4 + 1 = 13. The pointer is good until the next rebuild, which deletes the
// labels.
QLabel* ReadoutView::cellLabel(int row, int channel) const {
    if (channel < 0 || channel >= columns_ || row < -1 || row >= rowCount) return nullptr;
    return cells_[static_cast<std::size_t>((row + 1) * columns_ + channel)];
}

// Deleting a block deletes the labels, scroll area and tables inside it, so the lists that point
// into it are emptied together. The new value labels have no text: a caller must run refresh
// afterwards or carry on filling them.
void ReadoutView::rebuild(int columns) {
    for (QWidget* b : blockWidgets_) delete b;
    blockWidgets_.clear();
    scrolls_.clear();
    valueTables_.clear();
    labelColumns_.clear();
    cells_.assign(static_cast<std::size_t>((rowCount + 1) * std::max(columns, 0)), nullptr);
    columns_ = columns;
    const QFont mono = tableFont();
    QFont bold = mono;
    bold.setBold(true);

    // With three channels and two to a block this makes blocks starting at 0 and 2, the second
    // with a single column.
    for (int first = 0; first < columns; first += perBlock_) {
        auto* block = new QWidget(this);
        auto* row = new QHBoxLayout(block);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);

        // The row labels stay put; only the value columns may scroll.
        auto* labels = new QWidget(block);
        QGridLayout* lg = tableGrid(labels);
        // Stands opposite the CH headers, so that row r of the labels and row r of the values
        // share a grid line.
        lg->addWidget(tableLabel(QStringLiteral(" "), bold), 0, 0);
        for (int r = 0; r < rowCount; ++r) {
            QLabel* l = tableLabel(QString::fromUtf8(rows[static_cast<std::size_t>(r)].label), mono);
            Look::makeSecondary(l);
            lg->addWidget(l, r + 1, 0, Qt::AlignLeft);
        }
        // Held to the top, because a horizontal bar makes the scroll area taller at its bottom and
        // centred labels would slip out of line.
        row->addWidget(labels, 0, Qt::AlignTop);

        auto* scroll = new QScrollArea(block);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(false);
        scroll->viewport()->setAutoFillBackground(false);
        auto* values = new QWidget;
        QGridLayout* vg = tableGrid(values);
        for (int r = -1; r < rowCount; ++r)
            for (int ch = first; ch < std::min(columns, first + perBlock_); ++ch) {
                QLabel* l = tableLabel(r < 0 ? QStringLiteral("CH%1").arg(ch + 1) : QString(), r < 0 ? bold : mono);
                l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                if (r < 0)
                    paint(l, Style::channel(ch));
                else
                    l->setMinimumWidth(72);
                vg->addWidget(l, r + 1, ch - first, Qt::AlignRight);
                // Indexed by the channel's number in the whole table, not within its block, so
                // cellLabel needs to know nothing about blocks.
                cells_[static_cast<std::size_t>((r + 1) * columns + ch)] = l;
            }
        scroll->setWidget(values);
        values->setAutoFillBackground(false);  // setWidget turned it on; the section's colour shows through
        row->addWidget(scroll, 1);

        blocks_->addWidget(block);
        blockWidgets_.push_back(block);
        scrolls_.push_back(scroll);
        labelColumns_.push_back(labels);
        valueTables_.push_back(values);
    }
}

void ReadoutView::refresh() {
    const int count = static_cast<int>(s_.pins().size());
    if (count != columns_) rebuild(count);
    const auto& stats = r_.stats();
    const auto& facts = r_.facts();
    const QColor text = palette().color(QPalette::WindowText);
    QColor doubtful = text;
    doubtful.setAlphaF(0.45f);
    for (int row = 0; row < rowCount; ++row)
        for (int ch = 0; ch < columns_; ++ch) {
            const auto slot = static_cast<std::size_t>(ch);
            // Pins can outnumber the results, for instance just after a channel was added; a
            // channel without an entry is treated as unmeasured and shows dashes.
            const std::optional<Stats> st = slot < stats.size() ? stats[slot] : std::nullopt;
            const std::optional<SignalFacts> fa = slot < facts.size() ? facts[slot] : std::nullopt;
            QLabel* l = cellLabel(row, ch);
            const QString shown = Look::qs(cell(row, st));
            if (l->text() != shown) l->setText(shown);
            const Doubt why = Doubts::cell(rows[static_cast<std::size_t>(row)].quantity, st, fa);
            l->setToolTip(Look::qs(why.reason));
            // An unreliable value is dimmed, its text untouched; a blank is a dash already.
            paint(l, why && !why.absent ? doubtful : text);
        }

    const auto slot = [&](std::size_t i) { return i < stats.size() ? stats[i] : std::nullopt; };
    const auto fact = [&](std::size_t i) { return i < facts.size() ? facts[i] : std::nullopt; };
    gain_->setText(Look::qs(gainLine(count, r_.gain(), r_.phase())));
    if (count >= 2) {
        const Doubt g = Doubts::gain(count, slot(0), fact(0), slot(1), fact(1), r_.gain());
        const Doubt p = Doubts::phase(count, slot(0), fact(0), slot(1), fact(1), r_.phase());
        QString tip = Look::qs(g.reason);
        // The phase's reason is added on its own line when it differs from the gain's, so a shared
        // cause is not told twice.
        if (p && p.reason != g.reason) tip += (tip.isEmpty() ? "" : "\n") + QStringLiteral("phase: ") + Look::qs(p.reason);
        gain_->setToolTip(tip);
        paint(gain_, (g && !g.absent) || (p && !p.absent) ? doubtful : text);
    } else {
        gain_->setToolTip({});
    }
    hold_->setChecked(r_.hold());
    // Asked after the texts are in, because it measures them. The nested refresh measures the same
    // texts against the same width and gets the layout just chosen, so the recursion ends after
    // one step.
    if (choosePerBlock()) {
        rebuild(count);
        refresh();
        return;
    }
    for (QWidget* v : valueTables_) v->adjustSize();
    fitHeights();
}

// The widest cell of the whole table decides, so all blocks share one layout. A label of 80, cells
// of 72 and the two gaps of 8 need 80 + 8 + 144 + 8 = 240. With digits 7 wide the slack is 14:
// below 240 the table goes to one channel per block, from 254 to two, and in between it stays as
// it is.
bool ReadoutView::choosePerBlock() {
    // Before the first layout there is no width to judge by.
    if (columns_ < 2 || width() < 100) return false;
    const QFontMetrics fm(tableFont());
    int label = 0;
    for (const Row& r : rows) label = std::max(label, fm.horizontalAdvance(QString::fromUtf8(r.label)));
    int cellWidth = 72;
    for (const QLabel* l : cells_)
        if (l) cellWidth = std::max(cellWidth, fm.horizontalAdvance(l->text()));
    const int pair = label + 8 + 2 * cellWidth + 8;
    // Two characters of slack before going back to pairs, so values that hover at the limit do
    // not make the table jump between layouts four times a second.
    const int slack = 2 * fm.horizontalAdvance(QLatin1Char('0'));
    const int want = pair > width() ? 1 : pair + slack <= width() ? 2 : perBlock_;
    if (want == perBlock_) return false;
    perBlock_ = want;
    return true;
}

void ReadoutView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // refresh ends in fitHeights itself, so this branch has nothing left to do.
    if (choosePerBlock()) {
        rebuild(columns_);
        refresh();
        return;
    }
    fitHeights();
}

// The vertical bar is switched off, so each scroll area must be exactly as tall as its table, plus
// the horizontal bar where there is one. On a panel 300 wide with labels of 80, the room is 300 -
// 80 - 8 = 212; a table of 224 gets a bar, one of 200 does not.
void ReadoutView::fitHeights() {
    for (std::size_t b = 0; b < scrolls_.size(); ++b) {
        QScrollArea* scroll = scrolls_[b];
        const QSize need = valueTables_[b]->sizeHint();
        // The value columns get what the row labels leave of the panel's width; judged from that
        // rather than from the scroll area, whose size lags while the block is being laid out.
        const int room = width() - labelColumns_[b]->sizeHint().width() - 8;
        const bool bar = width() >= 100 && need.width() > room;
        // Decided here rather than left to the scroll area, which keeps a bar it showed while the
        // block was still being laid out.
        const auto policy = bar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
        if (scroll->horizontalScrollBarPolicy() != policy) scroll->setHorizontalScrollBarPolicy(policy);
        const int h = need.height() + (bar ? scroll->horizontalScrollBar()->sizeHint().height() : 0);
        if (scroll->height() != h) scroll->setFixedHeight(h);
    }
}
