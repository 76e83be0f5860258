#pragma once
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "scope/pin_cal.hpp"
#include "ui/model_watch.hpp"

class DmmState;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class Scope;

/// The multimeter's function grid, pin choice and keys, for the control column.
class DmmControls : public QWidget {
public:
    DmmControls(DmmState& dmm, Scope& scope, QWidget* parent = nullptr);

    void refresh();

    /// 'A3 · ×2.5'.
    static std::string pinEntry(int pin, const PinCal& cal);

    QPushButton* functionButton(int i) const { return functions_[static_cast<std::size_t>(i)]; }
    QWidget* pinRow() const { return pinRow_; }
    QWidget* pinCaption() const { return pinCaption_; }
    QComboBox* pinPicker() const { return pin_; }
    QPushButton* nullButton() const { return null_; }
    QPushButton* relButton() const { return rel_; }
    QCheckBox* holdToggle() const { return hold_; }
    QPushButton* resetButton() const { return reset_; }
    QCheckBox* chartToggle() const { return chart_; }
    QComboBox* spanPicker() const { return span_; }
    QPushButton* recordButton() const { return record_; }
    QLabel* recordStatus() const { return recordStatus_; }

    /// Asks where to record, starting at the suggested path; absent when the user cancels. A file
    /// dialog by default; tests put their own answer here.
    std::function<std::optional<std::string>(const std::string& suggested)> chooseRecordFile;

private:
    DmmState& d_;
    Scope& s_;
    std::array<QPushButton*, 7> functions_{};
    QWidget* pinRow_;
    QWidget* pinCaption_;
    QComboBox* pin_;
    QPushButton* null_;
    QPushButton* rel_;
    QCheckBox* hold_;
    QPushButton* reset_;
    QCheckBox* chart_;
    QComboBox* span_;
    QPushButton* record_;
    QLabel* recordStatus_;

    QWidget* trend();
    void record();
};
