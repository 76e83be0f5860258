/*
 * Holds the spectrum's settings and a table of its figures, one column per channel. The controls
 * write to the Analyser's properties; the watches on the Analyser and the Scope call refresh(),
 * which sets the controls from the model again and refills the table. The panel keeps no settings
 * of its own, only the channel counts for which the span list and the table were last built.
 * rows(), the texts and the figure list in refresh() run in parallel and must keep the same order.
 */
#include "ui/spectrum/spectrum_panel.hpp"

#include <fmt/format.h>

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "analysis/units.hpp"
#include "scope/analyser.hpp"
#include "scope/scope.hpp"
#include "ui/model_watch.hpp"
#include "ui/panel_look.hpp"
#include "ui/segmented.hpp"
#include "ui/ui_style.hpp"

namespace {

const std::string dash = "\u2014";

QString q(const std::string& s) { return QString::fromStdString(s); }

// The picker comes back without a handler; the caller sets onChosen and refresh() sets the lit
// segment.
Segmented* pickerRow(QVBoxLayout* lay, const QString& label, const QStringList& choices) {
    auto* row = Look::row();
    row->addWidget(Look::fieldLabel(label, 70));
    auto* seg = new Segmented(choices);
    row->addWidget(seg, 1);
    lay->addLayout(row);
    return seg;
}

// Takes a plain ratio and gives percent only: 0.0123 reads "1.230 %". Zero, negative and
// non-finite ratios become a dash, as in dbOf().
std::string percentDb(double ratio) {
    if (!std::isfinite(ratio) || ratio <= 0) return dash;
    return fmt::format("{:.3f} %", ratio * 100);
}
// Converts an amplitude ratio: 0.01 reads "-40.0 dB". Zero has no logarithm, hence the dash.
std::string dbOf(double ratio) {
    if (!std::isfinite(ratio) || ratio <= 0) return dash;
    return fmt::format("{:.1f} dB", 20 * std::log10(ratio));
}
// For values that are in dB already; negative ones and zero are valid here, unlike in dbOf().
std::string db(double v) { return std::isfinite(v) ? fmt::format("{:.1f} dB", v) : dash; }

}  // namespace

// Name and tooltip of each row, built on the first call and shared afterwards. A row with an empty
// name continues the one above it, giving the same THD in dB. An added row also needs its text and
// its figure at the same position in refresh().
const std::vector<std::pair<QString, QString>>& SpectrumPanel::rows() {
    static const std::vector<std::pair<QString, QString>> list{
        {QStringLiteral("Fundamental"),
         QStringLiteral("Frequency of the largest line apart from DC, from a sine fit over the whole record.")},
        {QStringLiteral("Level"),
         QStringLiteral("The fundamental's amplitude: dBV against 1 V rms, dBFS against a sine that spans the "
                        "converter (0 V to the rail).")},
        {QStringLiteral("THD to 5th"),
         QStringLiteral("Total harmonic distortion: rms of the 2nd to 5th harmonics over the fundamental's rms. "
                        "Harmonics above half the sample rate are read where the converter folds them; one that "
                        "folds onto DC, half the rate, the fundamental or a lower harmonic is left out.")},
        {QStringLiteral(""), QStringLiteral("THD to the 5th harmonic in dB: 20 log10 of the ratio.")},
        {QStringLiteral("THD to 10th"), QStringLiteral("As THD to 5th, with the 2nd to 10th harmonics.")},
        {QStringLiteral(""), QStringLiteral("THD to the 10th harmonic in dB: 20 log10 of the ratio.")},
        {QStringLiteral("THD+N"),
         QStringLiteral("Everything but the fundamental and DC (harmonics and noise) over the fundamental, rms.")},
        {QStringLiteral("SINAD"),
         QStringLiteral("Signal to noise and distortion: the fundamental's power over everything else but DC, "
                        "in dB.")},
        {QStringLiteral("SNR"),
         QStringLiteral("Signal to noise: the fundamental's power over the noise across the band, harmonics to the "
                        "10th left out, in dB.")},
        {QStringLiteral("SFDR"),
         QStringLiteral("Spurious-free dynamic range: the fundamental over the largest other line, in dB.")},
        {QStringLiteral("ENOB"),
         QStringLiteral("Effective number of bits: log2 of the converter's full range over sqrt(12) times the rms of "
                        "noise and distortion. An ideal 10-bit converter reads 10.")},
    };
    return list;
}

SpectrumPanel::SpectrumPanel(Scope& scope, QWidget* parent) : QWidget(parent), s_(scope) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(8);

    auto* runRow = Look::row();
    run_ = Look::button(QStringLiteral("Stop"));
    run_->setToolTip(QStringLiteral("Run/Stop (Space)"));
    runRow->addWidget(run_);
    runRow->addStretch(1);
    lay->addLayout(runRow);
    auto* sRow = Look::row();
    sRow->addWidget(Look::fieldLabel(QStringLiteral("Span"), 70));
    span_ = new QComboBox;
    span_->setToolTip(
        QStringLiteral("Frequencies shown, from 0 Hz; the record is taken at twice the span, as "
                       "long as the board allows for the channels shown."));
    sRow->addWidget(span_, 1);
    lay->addLayout(sRow);
    auto* wRow = Look::row();
    wRow->addWidget(Look::fieldLabel(QStringLiteral("Window"), 70));
    window_ = new QComboBox;
    for (auto name : Spectrum::windowNames) window_->addItem(q(std::string(name)));
    wRow->addWidget(window_, 1);
    rbw_ = new QLabel;
    rbw_->setFont(Style::mono(11));
    rbw_->setToolTip(QStringLiteral("Resolution bandwidth: the bin width times the window's noise bandwidth."));
    wRow->addWidget(rbw_);
    lay->addLayout(wRow);
    average_ =
        pickerRow(lay, QStringLiteral("Average"), {QStringLiteral("off"), QStringLiteral("4"), QStringLiteral("16")});
    average_->setToolTip(QStringLiteral("Power average of the last spectra of the same record."));
    unit_ = pickerRow(lay, QStringLiteral("Level"), {QStringLiteral("dBV"), QStringLiteral("dBFS")});
    scale_ = pickerRow(lay, QStringLiteral("Scale"), {QStringLiteral("10 dB/div"), QStringLiteral("20 dB/div")});
    axis_ = pickerRow(lay, QStringLiteral("Frequency"), {QStringLiteral("Linear"), QStringLiteral("Log")});

    // The handlers below capture this reference, so the Analyser has to stay the same object for
    // as long as the panel can be clicked.
    Analyser& an = *s_.analyser;
    connect(run_, &QPushButton::clicked, this, [this] { s_.runStop(); });
    // activated comes only from the user's choice, so refilling the list in refresh() does not set
    // the span. The spans depend on the number of channels, so the list is fetched anew and the
    // index checked against it.
    connect(span_, &QComboBox::activated, this, [this, &an](int i) {
        const auto list = Analyser::spans(static_cast<int>(s_.pins().size()));
        if (i >= 0 && i < static_cast<int>(list.size())) an.span.set(list[static_cast<std::size_t>(i)]);
    });
    // Segment 0, "off", is stored as an average over 1; refresh() maps the number back to a
    // segment.
    average_->onChosen = [&an](int i) { an.averaging.set(i == 2 ? 16 : i == 1 ? 4 : 1); };
    // The index is cast straight to the enum and refresh() casts it back, so the names must stand
    // in the order of the enum's values.
    connect(window_, &QComboBox::activated, this, [&an](int i) { an.window.set(static_cast<Spectrum::Window>(i)); });
    unit_->onChosen = [&an](int i) { an.dbfs.set(i == 1); };
    scale_->onChosen = [&an](int i) { an.dbPerDiv.set(i == 1 ? 20 : 10); };
    axis_->onChosen = [&an](int i) { an.logFreq.set(i == 1); };

    lay->addWidget(Look::divider());
    tableBox_ = new QWidget;
    lay->addWidget(tableBox_);
    auto* note = Look::captionLabel(
        QStringLiteral("Medians of the last 8 frames; hover a name for its definition, a value for its doubts."));
    lay->addWidget(note);

    new ModelWatch(an, this, [this] { refresh(); });
    new ModelWatch(s_, this, [this] { refresh(); });
    refresh();
}

// Gives null for a row or channel outside the table, including any call before the table is built.
QLabel* SpectrumPanel::cell(int row, int ch) const {
    if (row < 0 || row >= static_cast<int>(cells_.size())) return nullptr;
    const auto& r = cells_[static_cast<std::size_t>(row)];
    return ch >= 0 && ch < static_cast<int>(r.size()) ? r[static_cast<std::size_t>(ch)] : nullptr;
}

// Does its work only when the number of columns changes; otherwise the labels stay and refresh()
// just rewrites their texts. More than four pins still give four columns.
void SpectrumPanel::rebuildTable() {
    const int nch = std::min(static_cast<int>(s_.pins().size()), 4);
    if (nch == shownChannels_) return;
    shownChannels_ = nch;
    // Deleting a layout does not delete the widgets in it, so the labels are removed separately.
    // The old layout has to go first, because a widget that still has one does not accept another.
    delete table_;
    qDeleteAll(tableBox_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    table_ = new QGridLayout(tableBox_);
    table_->setContentsMargins(0, 0, 0, 0);
    // Four channels share the column's width: a smaller face keeps every figure on one line.
    const bool narrow = nch > 2;
    table_->setHorizontalSpacing(narrow ? 5 : 8);
    table_->setVerticalSpacing(3);
    const QFont mono = Style::mono(narrow ? 9.5 : 11);
    for (int j = 0; j < nch; ++j) {
        auto* head = new QLabel(QStringLiteral("CH%1").arg(j + 1));
        head->setFont(Style::mono(narrow ? 9.5 : 11, QFont::Bold));
        QPalette pal = head->palette();
        pal.setColor(QPalette::WindowText, Style::channel(j));
        head->setPalette(pal);
        head->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table_->addWidget(head, 0, j + 1);
    }
    // Drops the pointers to the labels just deleted and leaves one empty list per row for the loop
    // below to fill.
    cells_.assign(rows().size(), {});
    for (std::size_t i = 0; i < rows().size(); ++i) {
        auto* label = new QLabel(rows()[i].first);
        label->setFont(mono);
        Look::makeSecondary(label);
        label->setToolTip(rows()[i].second);
        table_->addWidget(label, static_cast<int>(i) + 1, 0);
        for (int j = 0; j < nch; ++j) {
            auto* c = new QLabel(q(dash));
            c->setFont(mono);
            c->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (!narrow) c->setMinimumWidth(84);
            c->setToolTip(rows()[i].second);
            table_->addWidget(c, static_cast<int>(i) + 1, j + 1);
            cells_[i].push_back(c);
        }
    }
    // The name column takes the spare width, which keeps the values together at the right edge.
    table_->setColumnStretch(0, 1);
}

void SpectrumPanel::refresh() {
    const Analyser& an = *s_.analyser;
    // At least 1, so the span list and the bandwidth are asked for a real channel count even with
    // no pins.
    const int nch = std::max(static_cast<int>(s_.pins().size()), 1);
    run_->setText(s_.running() ? QStringLiteral("Stop") : QStringLiteral("Run"));
    const auto spans = Analyser::spans(nch);
    // Refilled only when the channel count changes, since clearing the box at each refresh would
    // disturb a list the user has open.
    if (nch != spanChannels_) {
        spanChannels_ = nch;
        span_->clear();
        for (double sp : spans) span_->addItem(q(Units::eng(sp, "Hz")));
    }
    const double using_ = an.spanFor(nch);
    // Compared for exact equality, so the selection moves only if spanFor() returns one of the
    // listed values unchanged.
    for (std::size_t i = 0; i < spans.size(); ++i)
        if (spans[i] == using_) span_->setCurrentIndex(static_cast<int>(i));
    rbw_->setText(q("RBW " + Units::eng(an.rbw(nch), "Hz")));
    // Thresholds instead of equality, so a number between the choices still lights a segment: 8
    // lights "4".
    average_->setCurrent(an.averaging() >= 16 ? 2 : an.averaging() >= 4 ? 1 : 0);
    window_->setCurrentIndex(static_cast<int>(an.window()));
    unit_->setCurrent(an.dbfs() ? 1 : 0);
    scale_->setCurrent(an.dbPerDiv() >= 20 ? 1 : 0);
    axis_->setCurrent(an.logFreq() ? 1 : 0);
    // Has to come before the table is filled, as it sets shownChannels_ and creates the labels
    // that cell() returns.
    rebuildTable();
    const auto& figs = an.figures();
    // The figure each row shows, for its reason.
    using F = Spectrum::Figure;
    // One entry per row in the order of rows(). The THD figures stand twice because their percent
    // and dB rows share one doubt.
    static const F rowFigure[] = {F::fundamental, F::level, F::thd5, F::thd5, F::thd10, F::thd10,
                                  F::thdN,        F::sinad, F::snr,  F::sfdr, F::enob};
    const QColor text = palette().color(QPalette::WindowText);
    QColor doubtful = text;
    doubtful.setAlphaF(0.45f);
    for (int j = 0; j < shownChannels_; ++j) {
        const auto& fig = figs[static_cast<std::size_t>(j)];
        // The reason why the channel has no figures, used as the tooltip of its whole column in
        // that case.
        const std::string& none = an.why()[static_cast<std::size_t>(j)];
        // A channel without figures keeps these dashes in every row.
        std::vector<std::string> t(rows().size(), dash);
        if (fig) {
            // fundPk is a peak value and dBV counts from 1 V rms, whose sine peaks at sqrt(2) V: a
            // peak of 1 V gives 20 log10(1 / 1.414) = -3.0 dBV. For dBFS the full scale takes that
            // place, with a floor that keeps a zero full scale from dividing by zero.
            const double ref = an.dbfs() ? std::max(an.fullScale(j), 1e-12) : std::sqrt(2.0);
            t = {Units::eng(fig->fundHz, "Hz", 4),
                 fmt::format("{:.1f} {}", 20 * std::log10(fig->fundPk / ref), an.dbfs() ? "dBFS" : "dBV"),
                 percentDb(fig->thd5),
                 dbOf(fig->thd5),
                 percentDb(fig->thd10),
                 dbOf(fig->thd10),
                 percentDb(fig->thdN),
                 db(fig->sinad),
                 db(fig->snr),
                 db(fig->sfdr),
                 std::isfinite(fig->enob) ? fmt::format("{:.2f} bit", fig->enob) : dash};
        }
        for (std::size_t i = 0; i < t.size(); ++i) {
            auto* c = cell(static_cast<int>(i), j);
            if (!c) continue;
            c->setText(q(t[i]));
            const std::string& why = fig ? fig->doubtOf(rowFigure[i]) : none;
            // Without a doubt or a reason the tooltip returns to the row's definition, which also
            // clears the text left by an earlier frame.
            c->setToolTip(why.empty() ? rows()[i].second : q(why));
            // A value with a doubt is dimmed; a blank is a dash already.
            QPalette pal = c->palette();
            // The colour is set on each pass, so a value whose doubt has gone returns to full
            // strength. A channel without figures is not dimmed, even though its reason is in the
            // tooltip.
            pal.setColor(QPalette::WindowText, fig && !why.empty() && t[i] != dash ? doubtful : text);
            c->setPalette(pal);
        }
    }
}
