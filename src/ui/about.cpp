/*
 * Fills a modal dialog with plain-text labels stacked in one column, from the title down to the
 * hardware notes, and an OK button under them. The constructor does all the work: a local helper
 * makes each label, and the button's handler runs the caller's callback before it closes the
 * dialog.
 */
#include "ui/about.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/ui_style.hpp"

About::About(std::function<void()> done, QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Tavrel");
    setModal(true);
    setFixedWidth(560);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(8);
    // The layout fixes the dialog at its size hint, so the height follows the wrapped text. The
    // width adds up as 520 for a label plus two margins of 20, which is 560.
    col->setSizeConstraint(QLayout::SetFixedSize);

    auto add = [&](const QString& text, const QFont& font) {
        auto* l = new QLabel(text, this);
        l->setFont(font);
        l->setWordWrap(true);
        l->setTextFormat(Qt::PlainText);
        l->setFixedWidth(520);
        col->addWidget(l);
    };
    add("Tavrel 2.0", Style::title());
    add("An Arduino Mega 2560 as a USB oscilloscope, signal generator and multimeter.", Style::font(13, QFont::Bold));
    const QFont callout = Style::callout();
    add("\u2022 10-bit ADC against the USB rail (\u2248 4.9 mV per step); the rail is measured against the 1.1 V "
        "bandgap and every reading is corrected.",
        callout);
    add("\u2022 30 kS/s in total, shared by the channels: with 2 channels, 15 kS/s each, so keep signals below "
        "~1.5 kHz for clean shapes.",
        callout);
    add("\u2022 Pins read 0\u20135 V. For \u00B110 V put this network in front of a pin: input \u2192 10 k\u03A9 "
        "\u2192 pin, pin \u2192 10 k\u03A9 \u2192 GND, pin \u2192 5.1 k\u03A9 \u2192 5V; set the channel's Input to "
        "\u00B110 V and calibrate Zero (input on GND) and Span (input on 5V).",
        callout);
    add("\u2022 Generator: D10 = PWM sine/triangle/saw (filter it with 2 \u00D7 220 \u03A9 / 470 nF), D6 = square "
        "wave.",
        callout);
    add("\u2022 Multimeter: V\u03A9 tip = A2 \u2192 1 k\u03A9 \u2192 tip; references 220 \u03A9 from A8, 2 k\u03A9 "
        "from A9, 10 k\u03A9 from A10, all to A2; counter input D47. COM = GND.",
        callout);
    add("\u2022 Never probe mains. Probe ground = breadboard 0 V = the computer's ground.", callout);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    ok->setAutoDefault(true);
    row->addWidget(ok);
    col->addLayout(row);
    // An empty `done` is skipped, since calling an empty std::function throws. Escape or the title
    // bar's close button goes through reject(), so `done` does not run then.
    connect(ok, &QPushButton::clicked, this, [this, done = std::move(done)] {
        if (done) done();
        accept();
    });
}
