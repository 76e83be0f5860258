#pragma once
#include <QWidget>

class Scope;

/// The large multimeter display that replaces the live screen in multimeter view.
class DmmScreen : public QWidget {
    Q_OBJECT
public:
    explicit DmmScreen(Scope& scope, QWidget* parent = nullptr);

private:
    Scope& s_;
};
