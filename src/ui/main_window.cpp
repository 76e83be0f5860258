#include "ui/main_window.hpp"

#include "scope/scope.hpp"
#include "ui/content_view.hpp"

MainWindow::MainWindow(Scope& scope, DmmState& dmm, QWidget* parent) : QMainWindow(parent), scope_(scope) {
    setWindowTitle("Tavrel");
    setMinimumSize(1100, 700);
    resize(1360, 820);
    content_ = new ContentView(scope_, dmm, this);
    setCentralWidget(content_);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    if (onFirstShow) onFirstShow();
}
