#pragma once
#include <QMainWindow>
#include <functional>

class ContentView;
class DmmState;
class Scope;

/// The single window of the program.
class MainWindow : public QMainWindow {
public:
    MainWindow(Scope& scope, DmmState& dmm, QWidget* parent = nullptr);

    /// Runs once, when the window is first shown (the Scope starts then).
    std::function<void()> onFirstShow;

    ContentView* content() const { return content_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    Scope& scope_;
    ContentView* content_ = nullptr;
    bool shown_ = false;
};
