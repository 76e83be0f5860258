#pragma once
#include <QDialog>
#include <functional>

/// The about sheet: the product, one line on what it does and the hardware notes.
class About : public QDialog {
public:
    /// `done` runs when the user presses OK (or Return).
    About(std::function<void()> done, QWidget* parent = nullptr);
};
