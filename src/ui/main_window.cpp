#include "ui/main_window.hpp"

MainWindow::MainWindow(std::vector<std::string> args, QWidget* parent) : QMainWindow(parent), args_(std::move(args)) {
    setWindowTitle("Tavrel");
    setMinimumSize(1100, 700);
    resize(1360, 820);
}
