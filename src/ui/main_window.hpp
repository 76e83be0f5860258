#pragma once
#include <QMainWindow>

#include <string>
#include <vector>

/// The single window of the program.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(std::vector<std::string> args, QWidget* parent = nullptr);

private:
    std::vector<std::string> args_;
};
