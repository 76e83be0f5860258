/*
 * Builds the amplifier test panel and keeps it in step with the scope and the readout. Control
 * runs in a circle: buttons ask the scope for a capture and fields write resistor values into it,
 * while a watch on each of the two models calls refresh, which rewrites every value label and
 * field from them. The panel stores no measurement itself, only pointers to its widgets. A value
 * that is missing shows as a dash, and the reason for a doubtful or missing one is in its tooltip.
 */
#include "ui/oscilloscope/amp_panel.hpp"

#include <fmt/format.h>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "analysis/units.hpp"
#include "scope/limits.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"
#include "ui/model_watch.hpp"
#include "ui/number_field.hpp"
#include "ui/panel_look.hpp"
#include "ui/ui_style.hpp"
#include "ui/ui_text.hpp"

namespace {

const std::string dash = "\u2014";

// Adds a line with the label on the left and a right-aligned value, and returns the value's label
// so that refresh can fill it in. Until then it shows the dash.
QLabel* valueRow(QVBoxLayout* lay, const QString& label) {
    auto* row = Look::row();
    row->addWidget(new QLabel(label));
    row->addStretch(1);
    auto* value = new QLabel(QString::fromUtf8(dash));
    value->setFont(Style::monoBody());
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value);
    lay->addLayout(row);
    return value;
}

QLabel* captionPart(const QString& text, bool wrap = false) {
    auto* l = new QLabel(text);
    l->setFont(Style::caption());
    // The leading words wrap when the column is too narrow for the whole line.
    l->setWordWrap(wrap);
    if (wrap) l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return l;
}

// Gives the limit check the one-argument form that NumberField takes. An entry it refuses never
// reaches onEntered, so the scope's resistor values are set from here only with accepted numbers.
bool resistor(double v) { return Limits::validResistor(v); }

}  // namespace

std::string AmpTest::gainText(std::optional<double> gain) { return gain ? UiText::gainRatio(*gain) : dash; }

std::string AmpTest::phaseText(std::optional<double> phase) { return phase ? fmt::format("{:.1f}°", *phase) : dash; }

AmpTest::AmpTest(Scope& scope, Readout& readout, QWidget* parent) : QWidget(parent), s_(scope), r_(readout) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);
    lay->addWidget(Look::captionLabel(QStringLiteral("CH1 = amplifier input, CH2 = output.")));
    gain_ = valueRow(lay, QStringLiteral("Gain"));
    phase_ = valueRow(lay, QStringLiteral("Phase"));
    thd_ = valueRow(lay, QStringLiteral("THD at CH2"));
    lay->addWidget(Look::divider());

    rs_ = new NumberField(resistor);
    rs_->setFixedWidth(70);
    auto* rinLine = Look::row();
    // The leading words take the stretch and may wrap, so the field and its unit keep their width
    // in a narrow column.
    rinLine->addWidget(captionPart(QStringLiteral("Rin: capture CH2 without, then with Rs ="), true), 1);
    rinLine->addWidget(rs_);
    rinLine->addWidget(captionPart(QStringLiteral("Ω in series")));
    lay->addLayout(rinLine);
    auto* rinButtons = Look::row();
    auto* without = Look::button(QStringLiteral("Without Rs"));
    auto* with = Look::button(QStringLiteral("With Rs"));
    rinButtons->addWidget(without);
    rinButtons->addWidget(with);
    rinButtons->addStretch(1);
    lay->addLayout(rinButtons);
    rin_ = valueRow(lay, QStringLiteral("Rin"));
    lay->addWidget(Look::divider());

    rl1_ = new NumberField(resistor);
    rl1_->setFixedWidth(60);
    rl2_ = new NumberField(resistor);
    rl2_->setFixedWidth(50);
    auto* routLine = Look::row();
    routLine->addWidget(captionPart(QStringLiteral("Rout: capture CH2 with RL1 ="), true), 1);
    routLine->addWidget(rl1_);
    routLine->addWidget(captionPart(QStringLiteral(", then RL2 =")));
    routLine->addWidget(rl2_);
    lay->addLayout(routLine);
    auto* routButtons = Look::row();
    auto* withRl1 = Look::button(QStringLiteral("With RL1"));
    auto* withRl2 = Look::button(QStringLiteral("With RL2"));
    routButtons->addWidget(withRl1);
    routButtons->addWidget(withRl2);
    routButtons->addStretch(1);
    lay->addLayout(routButtons);
    rout_ = valueRow(lay, QStringLiteral("Rout"));
    auto* foot = Look::captionLabel(QStringLiteral("Each capture is the median of the last 8 frames."));
    foot->setFont(Style::smallCaption());
    lay->addWidget(foot);

    // The key says which of the four captures is taken: rin0 and rin1 are the pair for Rin, rl1
    // and rl2 the pair for Rout. The handlers touch no label; the results appear through refresh.
    connect(without, &QPushButton::clicked, this, [this] { s_.capture("rin0"); });
    connect(with, &QPushButton::clicked, this, [this] { s_.capture("rin1"); });
    connect(withRl1, &QPushButton::clicked, this, [this] { s_.capture("rl1"); });
    connect(withRl2, &QPushButton::clicked, this, [this] { s_.capture("rl2"); });
    rs_->onEntered = [this](double v) { s_.ampRs.set(v); };
    rl1_->onEntered = [this](double v) { s_.ampRL1.set(v); };
    rl2_->onEntered = [this](double v) { s_.ampRL2.set(v); };

    // Comes after all rows are built, because refresh writes to every label and field. The direct
    // call below fills the panel without waiting for a first change.
    new ModelWatch(s_, this, [this] { refresh(); });
    new ModelWatch(r_, this, [this] { refresh(); });
    refresh();
}

void AmpTest::refresh() {
    // Taken from the panel, not from the label: a label's own palette may still hold the dimmed
    // colour of the previous refresh.
    const QColor text = palette().color(QPalette::WindowText);
    QColor doubtful = text;
    doubtful.setAlphaF(0.45f);
    // The reason rides on the value as a tooltip; an unreliable value is dimmed, its text untouched.
    const auto show = [&](QLabel* l, const std::string& value, const Doubt& why) {
        l->setText(Look::qs(value));
        l->setToolTip(Look::qs(why.reason));
        QPalette p = l->palette();
        // Only a doubtful value that is present is dimmed. With one channel, for example, the THD
        // doubt is marked absent, so its dash keeps the full text colour and just gains the
        // tooltip.
        p.setColor(QPalette::WindowText, why && !why.absent ? doubtful : text);
        l->setPalette(p);
    };
    // Entries 0 and 1 (CH1 and CH2) are read below whatever the number of channels, so both lists
    // must have at least two entries.
    const auto& stats = r_.stats();
    const auto& facts = r_.facts();
    const int channels = static_cast<int>(s_.pins().size());
    show(gain_, gainText(r_.gain()), Doubts::gain(channels, stats[0], facts[0], stats[1], facts[1], r_.gain()));
    show(phase_, phaseText(r_.phase()), Doubts::phase(channels, stats[0], facts[0], stats[1], facts[1], r_.phase()));
    // A fraction, absent when CH2 has no statistics; 0.0123 is shown as "1.23 %".
    const std::optional<double> thd = stats[1] ? stats[1]->thd : std::nullopt;
    show(thd_, thd ? fmt::format("{:.2f} %", *thd * 100) : dash,
         channels < 2 ? Doubt{"THD at CH2 needs a second channel", true}
                      : Doubts::cell(Quantity::thd, stats[1], facts[1]));
    show(rin_, Units::eng(s_.rinValue(), "Ω", 3), Doubts::rin(s_.cap(), s_.rinValue()));
    show(rout_, Units::eng(s_.routValue(), "Ω", 3), Doubts::rout(s_.cap(), s_.routValue()));
    // A field the user is typing in keeps its text, so frequent refreshes do not disturb an entry.
    rs_->showValue(s_.ampRs());
    rl1_->showValue(s_.ampRL1());
    rl2_->showValue(s_.ampRL2());
}
