#pragma once
#include <QWidget>

class Scope;

/// The control column at the right of the window: screen switch, oscilloscope sections or
/// multimeter controls, the signal generator and the message lines.
class Controls : public QWidget {
    Q_OBJECT
public:
    explicit Controls(Scope& scope, QWidget* parent = nullptr);

private:
    Scope& s_;
};
