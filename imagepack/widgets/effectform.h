// The image pack's effects dialog "Filters and Effects": a workshop of filters over a copy of a picture,
// with a live preview on a reduced copy, before/after comparison, several filters in a row, undo and redo,
// a full-size apply with progress and Cancel, and the transition of later opens.
//
// The image control makes one at each use (TPMultiImage::ShowEffectsDialog), hands it the working copy and
// the transition settings, shows it modally and takes the results back when it ends with OK.
#pragma once

#include "controls.h"
#include "effecthistory.h"
#include "effectsettings.h"
#include "filterrunner.h"
#include "forms.h"
#include "multiimage.h"

#include <QImage>
#include <QPointer>
#include <array>
#include <functional>
#include <optional>

class PreviewView;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// The filters the dialog offers and the function that runs them: the image pack's filter library, or
// anything with the same contract.
struct FilterEngine {
    std::vector<ip::filters::FilterInfo> catalogue;
    std::function<QImage(const QString& id, const ip::filters::Params& params, double strength,
                         const QImage& image, double lengthScale, const ip::ProgressFn& progress)>
        apply;
    static FilterEngine standard();
};

class TEffectForm : public TForm {
    Q_OBJECT
public:
    // `owner` frees the dialog if nobody else does; `settingsFile` empty: EffectSettings::path().
    explicit TEffectForm(QWidget* owner, FilterEngine engine = FilterEngine::standard(),
                         const QString& settingsFile = QString());
    ~TEffectForm() override;

    // --- the hand-over
    // The picture to work on (any format; edited in true colour). A null image: no picture, filters off.
    void SetImage(const QImage& image);
    // The dialog's picture: the one handed in, as it was, when nothing was applied; otherwise the result in
    // true colour (Format_RGB32). Null when there was no picture.
    QImage Image() const;
    bool Modified() const;
    void SetFXDelay(int delay);
    int FXDelay() const;
    void SetFXColRowThick(int thickness) { colRowThick_ = thickness; }
    int FXColRowThick() const { return colRowThick_; }
    void SetFXMethod(ip::TFXMethod method);
    ip::TFXMethod FXMethod() const; // the transition whose button is checked

    // --- components
    TMainMenu* MainMenu1;
    TMenuItem* File1;
    TMenuItem* SaveSettings1; // "Save settings on exit", checked
    TMenuItem* Reset1;        // "Reset to default"
    TMenuItem* Exit1;         // "Exit": ends with OK
    TMenuItem* Edit1;
    TMenuItem* Apply1;
    TMenuItem* Undo1;
    TMenuItem* Redo1;
    QTreeWidget* FilterList;
    PreviewView* Preview;
    QWidget* ParamPanel;
    QSlider* StrengthSlider;
    QDoubleSpinBox* StrengthSpin;
    QPushButton* DefaultsButton;
    QPushButton* ApplyButton;
    QPushButton* DiscardButton;
    QPushButton* UndoButton;
    QPushButton* RedoButton;
    QPushButton* CompareButton; // shows the picture as it came in while held down
    QProgressBar* ProgressBar;
    QPushButton* CancelButton; // stops a full-size apply
    QLabel* StatusLabel;
    std::array<QAbstractButton*, 6> TransitionButtons; // in the order of TFXMethod
    QSpinBox* DelaySpin;
    QPushButton* SaveButton;   // "Close and Save": OK
    QPushButton* NoSaveButton; // hint "Close and do not save"

    // --- state, for the program's own checks and tests
    // Picks a filter from the list (empty: none); its parameters start from the remembered values.
    void SelectFilter(const QString& id);
    QString SelectedFilter() const;
    void SetParam(const QString& key, double value);
    double Param(const QString& key) const;
    void SetStrength(double strength); // 0..1
    // The full-size apply of the selected filter (what Apply does); runs in the background.
    void ApplyFilter();
    bool Working() const; // a full-size apply, undo or redo is running
    bool PreviewBusy() const;
    const ip::EffectHistory& History() const { return history_; }
    bool Comparing() const { return comparing_; }
    const ip::EffectSettings& Settings() const { return settings_; }
    const QString& SettingsFile() const { return settingsFile_; }

    // Reduced copies for the preview have at most this many pixels; smaller pictures preview at full size.
    static constexpr qint64 kProxyPixels = 1500000;
    static QImage MakeProxy(const QImage& image, double* scale);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct ParamControl {
        ip::filters::ParamInfo info;
        QSlider* slider = nullptr;
        QDoubleSpinBox* spin = nullptr;
        QCheckBox* check = nullptr; // instead of slider and spin box for an on/off parameter
        double value() const;
    };

    void buildUi();
    void buildFilterList();
    void buildParams();
    const ip::filters::FilterInfo* info(const QString& id) const;
    std::optional<ip::FilterStep> pending() const;
    void rememberPending();
    void paramsChanged();
    void schedulePreview();
    void startPreview();
    void previewDone(const FilterRunner::Outcome& outcome, qint64 ms);
    void showPreview();
    void setComparing(bool on);
    using FullDone = std::function<void(const QImage& result, const QImage& proxy)>;
    void runFull(std::vector<ip::FilterStep> steps, const QImage& base, FullDone done, const QString& what);
    void fullDone(const FilterRunner::Outcome& outcome, qint64 ms);
    void moveInHistory(int target);
    void setWorking(bool working);
    void updateEnabled();
    void closeWithOk();
    void finish(int result);
    void formClose(TCloseAction& action);
    void resetToDefault();
    void applyGeometry();

    FilterEngine engine_;
    QString settingsFile_;
    ip::EffectSettings settings_;

    QImage handedIn_;
    ip::EffectHistory history_;
    QImage proxy_; // the current picture, reduced
    double proxyScale_ = 1.0;
    QImage originalProxy_;
    QImage previewResult_; // the selected filter on proxy_, when computed
    bool previewValid_ = false;
    bool comparing_ = false;
    int colRowThick_ = 4;

    QString selected_;
    std::vector<ParamControl> paramControls_;
    QGridLayout* paramLayout_ = nullptr;
    QLabel* paramTitle_ = nullptr;
    bool syncing_ = false;

    QTimer* debounce_;
    FilterRunner* previewRunner_;
    FilterRunner* fullRunner_;
    FullDone fullDone_;
    bool working_ = false;
    bool closeAfterApply_ = false; // "Close and Save" waits for the filter being previewed
    bool closing_ = false;
    QString workingWhat_;
    QButtonGroup* transitionGroup_;
    QPointer<QWidget> focusBeforeWork_; // disabled while the work runs, so Qt moves the focus away
};
