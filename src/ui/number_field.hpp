#pragma once
#include <QLineEdit>
#include <QLocale>
#include <functional>
#include <optional>

/// A text field for one number in the user's locale. An entry that is not a number, not finite
/// or refused by the field's check is dropped and the shown value comes back.
class NumberField : public QLineEdit {
public:
    using Check = std::function<bool(double)>;
    explicit NumberField(Check accepts, QWidget* parent = nullptr);

    /// Shows the model's value, unless the user is in the middle of typing.
    void showValue(double v);
    double shownValue() const { return shown_; }

    /// Called with each accepted entry.
    std::function<void(double)> onEntered;

    /// The number in `text` for `locale`; absent when it is not one finite number.
    static std::optional<double> parse(const QString& text, const QLocale& locale = QLocale());
    static QString format(double v, const QLocale& locale = QLocale());

private:
    void commit();

    Check accepts_;
    double shown_ = 0;
};
