/*
 * Declares the panel that edits the sweeper's settings and shows its results. It keeps a reference
 * to the Scope, which must outlive it, and plain pointers to child widgets that Qt's parent chain
 * deletes.
 */
#pragma once
#include <QWidget>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class NumberField;
class Scope;
class Segmented;

/// The frequency-response controls of the control column: range and pace of the sweep, the
/// stimulus and the channels, start and stop, the -3 dB readout, cursors and the export.
class SweepPanel : public QWidget {
public:
    explicit SweepPanel(Scope& scope, QWidget* parent = nullptr);

    // Rewrites the controls from the model; the panel's watches call it on changes.
    void refresh();
    /// "Save PNG + CSV".
    void exportSweep();

    QPushButton* startButton() const { return start_; }
    NumberField* fromField() const { return from_; }
    NumberField* toField() const { return to_; }
    NumberField* perDecadeField() const { return perDecade_; }
    NumberField* settleField() const { return settle_; }
    NumberField* framesField() const { return frames_; }
    Segmented* stimulusPicker() const { return stimulus_; }
    // This picker and the output one are replaced when the pin count changes, so fetch the pointer
    // afresh instead of keeping it.
    Segmented* inputPicker() const { return in_; }
    Segmented* outputPicker() const { return out_; }
    QLabel* progressLabel() const { return progress_; }
    QLabel* bandLabel() const { return band_; }
    QLabel* cornersLabel() const { return corners_; }
    QCheckBox* cursorsToggle() const { return cursors_; }
    QPushButton* saveButton() const { return save_; }

private:
    void rebuildChannels();

    Scope& s_;
    QPushButton* start_;
    NumberField* from_;
    NumberField* to_;
    NumberField* perDecade_;
    NumberField* settle_;
    NumberField* frames_;
    Segmented* stimulus_;
    QWidget* channelBox_;
    Segmented* in_ = nullptr;
    Segmented* out_ = nullptr;
    // Pin count the pickers were built for; -1 matches no real count, so the first refresh builds
    // them.
    int shownChannels_ = -1;
    QLabel* progress_;
    QLabel* band_;
    QLabel* corners_;
    QCheckBox* cursors_;
    QPushButton* save_;
    QPushButton* folder_;
    std::vector<QWidget*> settingsWidgets_;
};
