#pragma once
#include <QMainWindow>

#include <functional>

class Scope;

/// The single window of the program.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(Scope& scope, QWidget* parent = nullptr);

    /// Runs once, when the window is first shown (the Scope starts then).
    std::function<void()> onFirstShow;

protected:
    void showEvent(QShowEvent* event) override;

private:
    Scope& scope_;
    bool shown_ = false;
};
