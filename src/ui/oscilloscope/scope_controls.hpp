#pragma once
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class ChannelRow;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class AmpTest;
class ChartView;
class QTimer;
class ReadoutView;
class Scope;
class Segmented;
class Stepper125;
class ValueSlider;

/// The six oscilloscope sections of the control column: acquisition, channels, trigger,
/// measurements, amplifier test and export.
class ScopeControls : public QWidget {
public:
    explicit ScopeControls(Scope& scope, QWidget* parent = nullptr);

    void refresh();

    /// The trigger level control works in the trigger channel's shown volts; this stores the pin
    /// level for a shown value, kept within what the converter can take.
    void setShownLevel(double shown);
    /// "50 %": the trigger level half-way between the trigger channel's extremes.
    void halfLevel();
    /// "Save PNG + CSV".
    void exportCapture();
    /// The trigger channel, limited to the channels that exist.
    int levelChannel() const;

    QPushButton* runButton() const { return run_; }
    QPushButton* singleButton() const { return single_; }
    QPushButton* autosetButton() const { return autoset_; }
    QToolButton* presetButton() const { return preset_; }
    Segmented* modePicker() const { return mode_; }
    Stepper125* timeStepper() const { return time_; }
    Segmented* averagePicker() const { return average_; }
    QCheckBox* xyToggle() const { return xy_; }
    QCheckBox* cursorsToggle() const { return cursors_; }
    const std::vector<ChannelRow*>& channelRows() const { return rows_; }
    QPushButton* addButton() const { return add_; }
    QComboBox* sourcePicker() const { return source_; }
    Segmented* edgePicker() const { return edge_; }
    ValueSlider* levelSlider() const { return level_; }
    QLabel* levelText() const { return levelText_; }
    QPushButton* halfButton() const { return half_; }
    ReadoutView* readoutView() const { return readout_; }
    AmpTest* ampTest() const { return amp_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* folderButton() const { return folder_; }
    QCheckBox* rollToggle() const { return roll_; }
    QPushButton* recordButton() const { return record_; }
    QLabel* recordStatus() const { return recordStatus_; }
    ChartView* chartView() const { return chart_; }

    /// What "Record…" asks for: the file, the per-channel rate, the row interval (0 for a row
    /// per sample) and the length in seconds (0 until stopped).
    struct RecordChoice {
        std::string path;
        double rate = 0;
        double interval = 0;
        double length = 0;
    };
    /// Asks for a recording's file and rows; absent when the user cancels. A dialog by default;
    /// tests put their own answer here.
    std::function<std::optional<RecordChoice>(const RecordChoice& start)> chooseRecording;
    /// "Record…", or "Stop recording" while one runs.
    void record();
    QPushButton* chooseFolderButton() const { return chooseFolder_; }
    QLabel* folderText() const { return folderText_; }
    /// Asks for a folder, starting at the given one; absent when cancelled. Tests swap the dialog out.
    std::function<std::optional<std::string>(const std::string& start)> chooseCapturesFolder;

    /// Asks for a setup file to write (save true) or read, starting at the given path; absent when
    /// the user cancels. File dialogs by default; tests put their own answer here.
    std::function<std::optional<std::string>(bool save, const std::string& start)> chooseSetupFile;
    /// "Save setup…" and "Open setup…" of the Preset menu.
    void saveSetup();
    void openSetup();

private:
    /// Sections of the oscilloscope's own acquisition, measurements and export; the spectrum's
    /// screen, which takes its own record, shows the channels only.
    std::vector<QWidget*> scopeOnly_;
    QWidget* acquire();
    QWidget* channels();
    QWidget* trigger();
    QWidget* exporter();
    void rebuildChannels();

    Scope& s_;
    QPushButton* run_ = nullptr;
    QPushButton* single_ = nullptr;
    QPushButton* autoset_ = nullptr;
    QToolButton* preset_ = nullptr;
    Segmented* mode_ = nullptr;
    Stepper125* time_ = nullptr;
    Segmented* average_ = nullptr;
    QCheckBox* xy_ = nullptr;
    QCheckBox* cursors_ = nullptr;
    QVBoxLayout* channelList_ = nullptr;
    std::vector<ChannelRow*> rows_;
    std::vector<QWidget*> dividers_;
    QPushButton* add_ = nullptr;
    QComboBox* source_ = nullptr;
    Segmented* edge_ = nullptr;
    ValueSlider* level_ = nullptr;
    QLabel* levelText_ = nullptr;
    QPushButton* half_ = nullptr;
    QWidget* triggerBox_ = nullptr;  // the Trigger section's controls, greyed while the screen rolls
    ReadoutView* readout_ = nullptr;
    AmpTest* amp_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* folder_ = nullptr;
    QCheckBox* roll_ = nullptr;
    QPushButton* record_ = nullptr;
    QLabel* recordStatus_ = nullptr;
    ChartView* chart_ = nullptr;
    QTimer* recordTimer_ = nullptr;
    void refreshRecording();
    QPushButton* chooseFolder_ = nullptr;
    QLabel* folderText_ = nullptr;
};
