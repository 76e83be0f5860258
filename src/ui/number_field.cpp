/*
 * Moves one number between a line edit and its model: showValue brings the model's value in,
 * commit parses, checks and reports what was typed, and shown_ holds the value to fall back on.
 */
#include "ui/number_field.hpp"

#include <cmath>

NumberField::NumberField(Check accepts, QWidget* parent) : QLineEdit(parent), accepts_(std::move(accepts)) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(this, &QLineEdit::editingFinished, this, &NumberField::commit);
}

std::optional<double> NumberField::parse(const QString& text, const QLocale& locale) {
    bool ok = false;
    const double v = locale.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

QString NumberField::format(double v, const QLocale& locale) { return locale.toString(v, 'g', 7); }

void NumberField::showValue(double v) {
    shown_ = v;
    if (hasFocus() && isModified()) return;
    setText(format(v));
}

void NumberField::commit() {
    // Return and a later loss of focus can both end an edit. Only a changed text counts, so an
    // untouched field does not send its 7-digit rounding to the model.
    if (!isModified()) return;
    const auto v = parse(text());
    setModified(false);
    if (!v || (accepts_ && !accepts_(*v))) {
        setText(format(shown_));
        return;
    }
    shown_ = *v;
    setText(format(*v));
    if (onEntered) onEntered(*v);
}
