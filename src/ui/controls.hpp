#pragma once
#include <QWidget>

class DmmControls;
class DmmState;
class Generator;
class QLabel;
class QScrollArea;
class QShortcut;
class Scope;
class ScopeControls;
class Segmented;

/// The control column at the right of the window: the screen switch, the oscilloscope sections or
/// the multimeter controls, the signal generator and the message lines.
class Controls : public QWidget {
public:
    Controls(Scope& scope, DmmState& dmm, QWidget* parent = nullptr);

    void refresh();
    /// Shows screen 0 (oscilloscope) or 1 (multimeter) and switches the board over to it.
    void chooseView(int view);

    Segmented* screenSwitch() const { return screen_; }
    ScopeControls* scopeControls() const { return scope_; }
    DmmControls* dmmControls() const { return dmm_; }
    Generator* generator() const { return generator_; }
    QLabel* searchingLabel() const { return searching_; }
    QLabel* noteLabel() const { return note_; }
    QLabel* rejectedLabel() const { return rejected_; }
    QWidget* messages() const { return messages_; }
    QScrollArea* scrollArea() const { return scroll_; }

private:
    Scope& s_;
    DmmState& d_;
    QScrollArea* scroll_;
    Segmented* screen_;
    ScopeControls* scope_;
    DmmControls* dmm_;
    Generator* generator_;
    QWidget* messages_;
    QLabel* searching_;
    QLabel* note_;
    QLabel* rejected_;
    QShortcut* runStop_;
    QShortcut* autoset_;
};
