#pragma once
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QToolButton;

/// A segmented control: a row of joined toggle buttons of which at most one is lit. It shows the
/// index it is given (or none, for a value that is not among the choices) and reports clicks.
class Segmented : public QWidget {
public:
    explicit Segmented(const QStringList& labels, QWidget* parent = nullptr);

    /// Lights segment i; any other i (such as -1) lights none.
    void setCurrent(int i);
    int current() const { return current_; }
    QToolButton* segment(int i) const { return buttons_[static_cast<std::size_t>(i)]; }

    /// Called with the index of the segment the user chose.
    std::function<void(int)> onChosen;

private:
    std::vector<QToolButton*> buttons_;
    int current_ = -1;
};
