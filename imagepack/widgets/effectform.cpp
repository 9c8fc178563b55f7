/*
 * A dialog for trying filters from a catalogue on a picture and baking them into it, with undo and
 * redo. Moving a control calls paramsChanged, which stores the choice in settings_ and restarts a
 * short timer; when the timer fires, previewRunner_ filters the reduced proxy_, and previewDone
 * shows the result. Apply, undo and redo all go through runFull on fullRunner_, whose finish lands
 * in fullDone, which runs the FullDone callback stored for that run. syncing_ stops paired
 * controls and the list from echoing each other's changes, and working_ gates every control
 * through updateEnabled. Settings are written when the dialog closes, in formClose.
 */
#include "effectform.h"

#include "colorprofile.h"
#include "previewview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Both the window's caption and the title of the out-of-memory message box.
const QString kCaption = QStringLiteral("Filters and Effects");
// Long enough to let a dragged slider settle, short enough to feel immediate.
constexpr int kDebounceMs = 90;
// Upper bound, in milliseconds, of the transition delay spin box.
constexpr int kMaxDelay = 5000;
// Data role under which each filter row keeps its id; group headings carry none, so reading it
// from them gives an empty string, which SelectFilter takes as no filter.
constexpr int kIdRole = Qt::UserRole + 1;

// Slider positions for a parameter: one per step, capped so a fine step over a wide range stays usable.
// A whole-number parameter from 0 to 1 is a switch: a check box says that better than a two-stop slider.
bool isSwitch(const ip::filters::ParamInfo& p) {
    // For example, minimum 0, maximum 1 and 0 decimals becomes a check box; the same range with 1
    // decimal and step 0.1 becomes a slider of 10 ticks.
    return p.minimum == 0 && p.maximum == 1 && p.decimals == 0;
}

// Example: 0 to 255 with step 1 gives 255 ticks; 0 to 100 with step 0.001 would give 100000 and is
// capped at 10000; a step of 0 or less gives 1000. An empty, inverted or NaN span gives 1, so the
// later division by the tick count is never by zero.
int sliderTicks(const ip::filters::ParamInfo& p) {
    const double span = p.maximum - p.minimum;
    if (!(span > 0)) return 1;
    const double steps = p.step > 0 ? span / p.step : 1000.0;
    return int(std::clamp(std::round(steps), 1.0, 10000.0));
}

// Linear map from the parameter's range onto 0..sliderTicks. Example: 0 to 10 with 20 ticks puts
// 2.5 at tick 5. A zero span maps everything to tick 0.
int toTick(const ip::filters::ParamInfo& p, double value) {
    const double span = p.maximum - p.minimum;
    if (!(span > 0)) return 0;
    return int(std::lround((value - p.minimum) / span * sliderTicks(p)));
}

// Inverse of toTick, then rounded to the parameter's decimals and clamped into range. Because the
// tick count is rounded, ticks need not land on multiples of the step: 0 to 1 with step 0.3 gives
// 3 ticks, and tick 1 is 0.3333, shown as 0.33 with 2 decimals. With a zero span, sliderTicks
// returns 1 and the result is the minimum.
double fromTick(const ip::filters::ParamInfo& p, int tick) {
    const double value = p.minimum + (p.maximum - p.minimum) * tick / sliderTicks(p);
    const double scale = std::pow(10.0, p.decimals);
    return std::clamp(std::round(value * scale) / scale, p.minimum, p.maximum);
}

// 980 × 660, shrunk to leave 40 by 70 pixels of the primary screen's available area free. Example:
// an available area of 1366 × 728 gives 980 × 658. Without a primary screen the fixed size is
// used.
QSize defaultClientSize() {
    QSize size(980, 660);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        size = size.boundedTo(QSize(area.width() - 40, area.height() - 70));
    }
    return size;
}

} // namespace

// The catalogue and apply function from ip::filters; the constructor takes an engine, so any other
// pair with the same shape can be passed in its place.
FilterEngine FilterEngine::standard() {
    return FilterEngine{ip::filters::catalogue(), &ip::filters::apply};
}

// An empty settingsFile falls back to EffectSettings::path(). Settings are loaded before buildUi,
// which reads saveOnExit from them. SetImage comes last because it needs the preview and the
// buttons to exist.
TEffectForm::TEffectForm(QWidget* owner, FilterEngine engine, const QString& settingsFile)
    : TForm(TFormKind::Dialog, owner), engine_(std::move(engine)),
      settingsFile_(settingsFile.isEmpty() ? ip::EffectSettings::path() : settingsFile) {
    setObjectName(QStringLiteral("EffectForm"));
    SetCaption(kCaption);
    // Above every window of the program, stay-on-top ones included, as every modal box of it.
    SetFormStyle(fsStayOnTop);
    SetBorderIcons(biSystemMenu);
    settings_ = ip::EffectSettings::load(settingsFile_, engine_.catalogue);

    debounce_ = new QTimer(this);
    debounce_->setSingleShot(true);
    debounce_->setInterval(kDebounceMs);
    // Single shot: every start() within the interval pushes the preview back, so only the last of
    // a burst of changes runs one.
    connect(debounce_, &QTimer::timeout, this, [this] { startPreview(); });
    previewRunner_ = new FilterRunner(this);
    // Only finished is connected for previews; the progress bar follows only the full-size runner.
    connect(previewRunner_, &FilterRunner::finished, this,
            [this](const FilterRunner::Outcome& o, qint64 ms) { previewDone(o, ms); });
    fullRunner_ = new FilterRunner(this);
    connect(fullRunner_, &FilterRunner::progress, this,
            [this](int percent) { ProgressBar->setValue(percent); });
    connect(fullRunner_, &FilterRunner::finished, this,
            [this](const FilterRunner::Outcome& o, qint64 ms) { fullDone(o, ms); });

    buildUi();
    // Runs formClose when the form closes, which is where settings are saved and running work is
    // stopped.
    OnClose = [this](TObject*, TCloseAction& action) { formClose(action); };
    applyGeometry();
    // Starts in the no-picture state: empty history, no filter selected, most controls disabled.
    SetImage(QImage());
}

TEffectForm::~TEffectForm() {
    // The runners are children: they cancel their work and wait for it while the dialog is still whole.
    delete previewRunner_;
    delete fullRunner_;
}

// Builds the menu, a three-pane splitter (filter list, preview with status line, settings panel)
// and the row of action buttons. It ends with setWorking(false), which hides the progress bar and
// Cancel and sets every control's enabled state.
void TEffectForm::buildUi() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 4, 8, 8);

    MainMenu1 = new TMainMenu(this);
    File1 = MainMenu1->AddSubmenu(QStringLiteral("File1"), QStringLiteral("&File"));
    SaveSettings1 = File1->AddItem(QStringLiteral("SaveSettings1"), QStringLiteral("Save settings on exit"));
    SaveSettings1->action()->setCheckable(true);
    // Reflects the saved choice; toggling writes straight into settings_, which formClose reads.
    SaveSettings1->action()->setChecked(settings_.saveOnExit);
    connect(SaveSettings1->action(), &QAction::toggled, this, [this](bool on) { settings_.saveOnExit = on; });
    Reset1 = File1->AddItem(QStringLiteral("Reset1"), QStringLiteral("Reset to default"));
    Reset1->OnClick = [this](TObject*) { resetToDefault(); };
    File1->menu()->addSeparator();
    Exit1 = File1->AddItem(QStringLiteral("Exit1"), QStringLiteral("&Exit"));
    // Exit goes through closeWithOk, so a filter still being previewed is applied before the
    // dialog closes.
    Exit1->OnClick = [this](TObject*) { closeWithOk(); };
    Edit1 = MainMenu1->AddSubmenu(QStringLiteral("Edit1"), QStringLiteral("&Edit"));
    Apply1 = Edit1->AddItem(QStringLiteral("Apply1"), QStringLiteral("&Apply Filter"));
    Apply1->action()->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    Apply1->OnClick = [this](TObject*) { ApplyFilter(); };
    Undo1 = Edit1->AddItem(QStringLiteral("Undo1"), QStringLiteral("&Undo"));
    Undo1->action()->setShortcut(QKeySequence::Undo);
    // Undo and redo ask for the neighbouring history position; moveInHistory rejects targets
    // outside 0..size, so no check is needed here.
    Undo1->OnClick = [this](TObject*) { moveInHistory(history_.position() - 1); };
    Redo1 = Edit1->AddItem(QStringLiteral("Redo1"), QStringLiteral("&Redo"));
    Redo1->action()->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence::Redo});
    Redo1->OnClick = [this](TObject*) { moveInHistory(history_.position() + 1); };
    root->setMenuBar(MainMenu1);

    // --- the filters, the preview, the settings
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    FilterList = new QTreeWidget(splitter);
    FilterList->setObjectName(QStringLiteral("FilterList"));
    FilterList->setHeaderHidden(true);
    FilterList->setAccessibleName(QStringLiteral("Filters"));
    FilterList->setMinimumWidth(170);
    buildFilterList();
    // SelectFilter sets the current item itself under syncing_; without the guard that would call
    // SelectFilter again.
    connect(FilterList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (!syncing_) SelectFilter(item ? item->data(0, kIdRole).toString() : QString());
    });

    auto* centre = new QWidget(splitter);
    auto* centreLayout = new QVBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    Preview = new PreviewView(centre);
    Preview->setObjectName(QStringLiteral("Preview"));
    centreLayout->addWidget(Preview, 1);
    StatusLabel = new QLabel(centre);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    centreLayout->addWidget(StatusLabel);

    auto* side = new QWidget(splitter);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    ParamPanel = new QGroupBox(QStringLiteral("Settings"), side);
    ParamPanel->setObjectName(QStringLiteral("ParamPanel"));
    auto* panelLayout = new QVBoxLayout(ParamPanel);
    paramTitle_ = new QLabel(ParamPanel);
    paramTitle_->setWordWrap(true);
    QFont bold = paramTitle_->font();
    bold.setBold(true);
    paramTitle_->setFont(bold);
    panelLayout->addWidget(paramTitle_);
    auto* paramHost = new QWidget(ParamPanel);
    paramLayout_ = new QGridLayout(paramHost);
    paramLayout_->setContentsMargins(0, 0, 0, 0);
    paramLayout_->setColumnStretch(1, 1);
    panelLayout->addWidget(paramHost);

    auto* strengthRow = new QHBoxLayout;
    strengthRow->addWidget(new QLabel(QStringLiteral("Strength"), ParamPanel));
    StrengthSlider = new QSlider(Qt::Horizontal, ParamPanel);
    StrengthSlider->setObjectName(QStringLiteral("StrengthSlider"));
    StrengthSlider->setRange(0, 100);
    StrengthSlider->setAccessibleName(QStringLiteral("Strength"));
    StrengthSpin = new QDoubleSpinBox(ParamPanel);
    StrengthSpin->setObjectName(QStringLiteral("StrengthSpin"));
    StrengthSpin->setRange(0, 100);
    StrengthSpin->setDecimals(0);
    StrengthSpin->setSuffix(QStringLiteral(" %"));
    StrengthSpin->setToolTip(QStringLiteral("How much of the filter is blended over the picture"));
    strengthRow->addWidget(StrengthSlider, 1);
    strengthRow->addWidget(StrengthSpin);
    panelLayout->addLayout(strengthRow);
    // Slider and spin box mirror each other; syncing_ stops the mirrored change from coming back,
    // so each user change calls paramsChanged exactly once.
    connect(StrengthSlider, &QSlider::valueChanged, this, [this](int v) {
        if (syncing_) return;
        syncing_ = true;
        StrengthSpin->setValue(v);
        syncing_ = false;
        paramsChanged();
    });
    connect(StrengthSpin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (syncing_) return;
        syncing_ = true;
        StrengthSlider->setValue(int(std::lround(v)));
        syncing_ = false;
        paramsChanged();
    });
    DefaultsButton = new QPushButton(QStringLiteral("Defaults"), ParamPanel);
    DefaultsButton->setToolTip(QStringLiteral("Set this filter's parameters back to their defaults"));
    // Dropping the remembered entry makes buildParams fall back to each parameter's default;
    // paramsChanged then stores those defaults and schedules a new preview.
    connect(DefaultsButton, &QPushButton::clicked, this, [this] {
        settings_.filter.remove(selected_);
        buildParams();
        paramsChanged();
    });
    panelLayout->addWidget(DefaultsButton, 0, Qt::AlignRight);
    sideLayout->addWidget(ParamPanel);

    auto* transition = new QGroupBox(QStringLiteral("Transition when a picture opens"), side);
    auto* transitionLayout = new QGridLayout(transition);
    transitionGroup_ = new QButtonGroup(this);
    // Their order is the button id, 0 to 5, which SetFXMethod and FXMethod convert to and from
    // TFXMethod.
    const char* captions[] = {"None", "Horizontal", "Vertical", "Diagonal", "Squares", "Rectangle"};
    for (int i = 0; i < 6; ++i) {
        auto* button = new QRadioButton(QString::fromLatin1(captions[i]), transition);
        button->setObjectName(QStringLiteral("Transition%1").arg(i));
        transitionGroup_->addButton(button, i);
        // Two columns of three rows, leaving row 3 for the delay.
        transitionLayout->addWidget(button, i / 2, i % 2);
        TransitionButtons[size_t(i)] = button;
    }
    auto* delayLabel = new QLabel(QStringLiteral("Delay"), transition);
    DelaySpin = new QSpinBox(transition);
    DelaySpin->setObjectName(QStringLiteral("DelaySpin"));
    DelaySpin->setRange(0, kMaxDelay);
    DelaySpin->setSuffix(QStringLiteral(" ms"));
    DelaySpin->setToolTip(QStringLiteral("Time between the steps of the transition"));
    delayLabel->setBuddy(DelaySpin);
    transitionLayout->addWidget(delayLabel, 3, 0);
    transitionLayout->addWidget(DelaySpin, 3, 1);
    sideLayout->addWidget(transition);
    sideLayout->addStretch(1);

    splitter->addWidget(FilterList);
    splitter->addWidget(centre);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setStretchFactor(2, 0);
    // The list as wide as its longest name, so that no filter is cut short.
    FilterList->resizeColumnToContents(0);
    // 24 pixels beyond the longest name, kept within 170 to 320: a column of 250 gives 274, one of
    // 120 gives 170.
    const int listWidth = std::clamp(FilterList->columnWidth(0) + 24, 170, 320);
    splitter->setSizes({listWidth, 460, 280});
    root->addWidget(splitter, 1);

    // --- the actions
    auto* buttons = new QHBoxLayout;
    auto makeButton = [this, buttons](const QString& name, const QString& text, const QString& tip) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        button->setToolTip(tip);
        buttons->addWidget(button);
        return button;
    };
    ApplyButton = makeButton(QStringLiteral("ApplyButton"), QStringLiteral("&Apply"),
                             QStringLiteral("Apply the filter to the whole picture; then pick the next one"));
    connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyFilter(); });
    DiscardButton = makeButton(QStringLiteral("DiscardButton"), QStringLiteral("C&lear"),
                               QStringLiteral("Leave this filter out"));
    connect(DiscardButton, &QPushButton::clicked, this, [this] { SelectFilter(QString()); });
    UndoButton = makeButton(QStringLiteral("UndoButton"), QStringLiteral("&Undo"),
                            QStringLiteral("Take back the last filter applied (Ctrl+Z)"));
    // The buttons click the menu items, so both paths share one OnClick and one enabled state.
    connect(UndoButton, &QPushButton::clicked, this, [this] { Undo1->Click(); });
    RedoButton = makeButton(QStringLiteral("RedoButton"), QStringLiteral("&Redo"),
                            QStringLiteral("Apply again the filter taken back (Ctrl+Y)"));
    connect(RedoButton, &QPushButton::clicked, this, [this] { Redo1->Click(); });
    CompareButton =
        makeButton(QStringLiteral("CompareButton"), QStringLiteral("&Before"),
                   QStringLiteral("Hold down to see the picture as it was before (or hold the Space key)"));
    // Pressed and released together make a hold-to-compare button.
    connect(CompareButton, &QPushButton::pressed, this, [this] { setComparing(true); });
    connect(CompareButton, &QPushButton::released, this, [this] { setComparing(false); });
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setAccessibleName(QStringLiteral("Progress"));
    buttons->addWidget(ProgressBar, 1);
    CancelButton = makeButton(QStringLiteral("CancelButton"), QStringLiteral("Cancel"),
                              QStringLiteral("Stop; the picture stays as it was"));
    // Stops only the full-size run; previews are stopped elsewhere.
    connect(CancelButton, &QPushButton::clicked, this, [this] { fullRunner_->cancel(); });
    buttons->addSpacing(16);
    NoSaveButton = makeButton(QStringLiteral("NoSaveButton"), QStringLiteral("Close without Saving"),
                              QStringLiteral("Close and do not save"));
    connect(NoSaveButton, &QPushButton::clicked, this, [this] { finish(mrCancel); });
    SaveButton = makeButton(QStringLiteral("SaveButton"), QStringLiteral("Close and Save"),
                            QStringLiteral("Close and hand the picture back"));
    connect(SaveButton, &QPushButton::clicked, this, [this] { closeWithOk(); });
    root->addLayout(buttons);

    // Cancel and the progress bar only show during a full-size run.
    setWorking(false);
}

// A new bold heading is made each time the group name changes from one catalogue entry to the
// next, so entries of a group must be adjacent in the catalogue; a group that reappears later gets
// a second heading. Headings are only enabled, not selectable.
void TEffectForm::buildFilterList() {
    QFont groupFont = FilterList->font();
    groupFont.setBold(true);
    QTreeWidgetItem* group = nullptr;
    for (const ip::filters::FilterInfo& info : engine_.catalogue) {
        if (!group || group->text(0) != info.group) {
            group = new QTreeWidgetItem(FilterList, {info.group});
            group->setFlags(Qt::ItemIsEnabled);
            group->setFont(0, groupFont);
            group->setExpanded(true);
        }
        auto* item = new QTreeWidgetItem(group, {info.name});
        item->setData(0, kIdRole, info.id);
    }
}

// Linear search of the catalogue; the pointer refers into engine_.catalogue. Null for an empty or
// unknown id.
const ip::filters::FilterInfo* TEffectForm::info(const QString& id) const {
    for (const ip::filters::FilterInfo& s : engine_.catalogue)
        if (s.id == id) return &s;
    return nullptr;
}

// Uses the saved frame position and client size when the saved centre still falls inside a
// screen's available area; otherwise the default size, centred.
void TEffectForm::applyGeometry() {
    const QRect saved = settings_.geometry;
    // A remembered place only when it still lies on a screen (monitors come and go between runs).
    const QScreen* screen = saved.isNull() ? nullptr : QGuiApplication::screenAt(saved.center());
    if (screen && screen->availableGeometry().contains(saved.center())) {
        // The place is the frame's (as pos() reports it), the size the client's: restored the same way, the
        // window does not creep down by its title bar at every use.
        resize(saved.size());
        move(saved.topLeft());
    } else {
        resize(defaultClientSize());
        SetPosition(poScreenCenter);
    }
}

// --- the hand-over

void TEffectForm::SetImage(const QImage& image) {
    // Kept so that Image() can hand back the very picture it was given when no filter has been
    // applied.
    handedIn_ = image;
    // History holds an RGB32 copy; no picture gives an empty original, which the other methods
    // test for.
    history_.reset(image.isNull() ? QImage() : image.convertToFormat(QImage::Format_RGB32));
    // The proxy of the original is also kept apart, as what the Before view shows.
    proxy_ = MakeProxy(history_.original(), &proxyScale_);
    originalProxy_ = proxy_;
    // A result computed for the previous picture must not be shown over this one.
    previewResult_ = QImage();
    // The filters make new pictures, which carry no metadata: the preview takes the profile from here.
    Preview->setIccProfile(ip::iccProfileOf(image));
    Preview->setEmptyText(QStringLiteral("No picture: open a picture first to apply filters to it."));
    // Clears the filter and rebuilds the settings panel empty.
    SelectFilter(QString());
    showPreview();
    updateEnabled();
    StatusLabel->setText(
        image.isNull() ? QString() : QStringLiteral("%1 × %2 pixels").arg(image.width()).arg(image.height()));
}

// An unmodified picture returns exactly as handed in, with no format conversion.
QImage TEffectForm::Image() const {
    return Modified() ? history_.current() : handedIn_;
}

// Position 0 is the original picture, so anything above it means a filter is in the picture.
bool TEffectForm::Modified() const {
    return history_.position() > 0;
}

void TEffectForm::SetFXDelay(int delay) {
    DelaySpin->setValue(delay);
}

int TEffectForm::FXDelay() const {
    return DelaySpin->value();
}

// Values outside 0..5 pick the nearest end: 9 selects Rectangle, -1 selects None.
void TEffectForm::SetFXMethod(ip::TFXMethod method) {
    const int index = std::clamp(int(method), 0, 5);
    TransitionButtons[size_t(index)]->setChecked(true);
}

// With no button checked, FXNone.
ip::TFXMethod TEffectForm::FXMethod() const {
    const int checked = transitionGroup_->checkedId();
    return checked < 0 ? ip::FXNone : ip::TFXMethod(checked);
}

// At or under kProxyPixels (or null) the image comes back unchanged with scale 1. Above it, both
// sides shrink by the square root of the pixel ratio: a picture of four times kProxyPixels, say
// 4000 × 3000, gets factor 0.5, 2000 × 1500, and scale 0.5. The scale is measured from the rounded
// width, and neither side goes below 1.
QImage TEffectForm::MakeProxy(const QImage& image, double* scale) {
    *scale = 1.0;
    const qint64 pixels = qint64(image.width()) * image.height();
    if (image.isNull() || pixels <= kProxyPixels) return image;
    const double factor = std::sqrt(double(kProxyPixels) / double(pixels));
    const int w = std::max(1, int(std::lround(image.width() * factor)));
    const int h = std::max(1, int(std::lround(image.height() * factor)));
    *scale = double(w) / image.width();
    return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

// --- choosing a filter and its settings

void TEffectForm::SelectFilter(const QString& id) {
    // An unknown id, or no picture at all, leaves nothing selected.
    const QString wanted = info(id) && !history_.original().isNull() ? id : QString();
    selected_ = wanted;
    // Around setCurrentItem, so the currentItemChanged handler does not call back into here.
    syncing_ = true;
    QTreeWidgetItem* current = nullptr;
    // The outer loop stops after the group in which the filter was found.
    for (int g = 0; g < FilterList->topLevelItemCount() && !current; ++g) {
        QTreeWidgetItem* group = FilterList->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i)
            if (!wanted.isEmpty() && group->child(i)->data(0, kIdRole).toString() == wanted)
                current = group->child(i);
    }
    FilterList->setCurrentItem(current);
    if (!current) FilterList->clearSelection();
    syncing_ = false;
    // Rebuilds the panel for the new filter and drops the previous filter's result before asking
    // for a fresh preview.
    buildParams();
    previewResult_ = QImage();
    showPreview();
    schedulePreview();
    updateEnabled();
}

QString TEffectForm::SelectedFilter() const {
    return selected_;
}

// The spin box, not the slider, holds a non-switch parameter's value.
double TEffectForm::ParamControl::value() const {
    return check ? (check->isChecked() ? 1.0 : 0.0) : spin->value();
}

// Clears paramControls_ before deleting the widgets they point to, then builds one row per
// parameter of the selected filter. Remembered values are clamped into range, so a saved 300 for a
// 0–255 parameter shows 255. syncing_ stays set while values are loaded, so filling the controls
// calls no paramsChanged.
void TEffectForm::buildParams() {
    paramControls_.clear();
    while (QLayoutItem* item = paramLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const ip::filters::FilterInfo* s = info(selected_);
    paramTitle_->setText(s ? s->name : QStringLiteral("Pick a filter from the list."));
    const ip::EffectSettings::Filter remembered = settings_.filter.value(selected_);
    syncing_ = true;
    // Both strength controls are set explicitly because their mirroring handlers return early
    // under syncing_; with no filter they show 100.
    StrengthSlider->setValue(s ? int(std::lround(remembered.strength * 100)) : 100);
    StrengthSpin->setValue(s ? std::round(remembered.strength * 100) : 100);
    int row = 0;
    // With no filter the loop runs over an empty list and the panel stays empty.
    for (const ip::filters::ParamInfo& p : s ? s->params : std::vector<ip::filters::ParamInfo>{}) {
        ParamControl c{p};
        const double value = std::clamp(remembered.params.value(p.key, p.defaultValue), p.minimum, p.maximum);
        if (isSwitch(p)) {
            c.check = new QCheckBox(p.label, ParamPanel);
            c.check->setObjectName(QStringLiteral("Check_") + p.key);
            // Half way is the threshold, both here and in SetParam.
            c.check->setChecked(value >= 0.5);
            connect(c.check, &QCheckBox::toggled, this, [this] { paramsChanged(); });
            paramLayout_->addWidget(c.check, row++, 0, 1, 3);
            paramControls_.push_back(c);
            continue;
        }
        auto* label = new QLabel(p.label, ParamPanel);
        c.slider = new QSlider(Qt::Horizontal, ParamPanel);
        c.slider->setRange(0, sliderTicks(p));
        c.slider->setAccessibleName(p.label);
        c.slider->setObjectName(QStringLiteral("Slider_") + p.key);
        c.spin = new QDoubleSpinBox(ParamPanel);
        c.spin->setObjectName(QStringLiteral("Spin_") + p.key);
        c.spin->setRange(p.minimum, p.maximum);
        c.spin->setDecimals(p.decimals);
        c.spin->setSingleStep(p.step > 0 ? p.step : 1);
        if (p.isLength) c.spin->setSuffix(QStringLiteral(" px"));
        label->setBuddy(c.spin);
        // Values are set before the signals are connected, so loading them starts no preview.
        c.spin->setValue(value);
        c.slider->setValue(toTick(p, value));
        QSlider* slider = c.slider;
        QDoubleSpinBox* spin = c.spin;
        // p is captured by value, so each handler keeps its own parameter's range after the loop
        // variable is gone.
        connect(slider, &QSlider::valueChanged, this, [this, p, spin](int tick) {
            if (syncing_) return;
            syncing_ = true;
            spin->setValue(fromTick(p, tick));
            syncing_ = false;
            paramsChanged();
        });
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this, p, slider](double v) {
            if (syncing_) return;
            syncing_ = true;
            slider->setValue(toTick(p, v));
            syncing_ = false;
            paramsChanged();
        });
        paramLayout_->addWidget(label, row, 0);
        paramLayout_->addWidget(c.slider, row, 1);
        paramLayout_->addWidget(c.spin, row, 2);
        paramControls_.push_back(c);
        ++row;
    }
    syncing_ = false;
}

// Goes through the controls, so the handlers mirror the slider and call paramsChanged as a user
// change would. A key the selected filter lacks is ignored.
void TEffectForm::SetParam(const QString& key, double value) {
    for (ParamControl& c : paramControls_) {
        if (c.info.key != key) continue;
        if (c.check)
            c.check->setChecked(value >= 0.5);
        else
            c.spin->setValue(value);
    }
}

// NaN when the selected filter has no parameter of that name.
double TEffectForm::Param(const QString& key) const {
    for (const ParamControl& c : paramControls_)
        if (c.info.key == key) return c.value();
    return std::nan("");
}

// A fraction of 1 is 100 %; the spin box's 0..100 range and zero decimals bound and round the
// result.
void TEffectForm::SetStrength(double strength) {
    StrengthSpin->setValue(strength * 100.0);
}

// Built from the controls as they stand, not from settings_; nothing when no filter is selected.
// Strength goes back from percent to a fraction.
std::optional<ip::FilterStep> TEffectForm::pending() const {
    if (selected_.isEmpty()) return std::nullopt;
    ip::FilterStep step;
    step.id = selected_;
    for (const ParamControl& c : paramControls_)
        step.params[c.info.key] = c.value();
    step.strength = StrengthSpin->value() / 100.0;
    return step;
}

// Kept per filter id, so returning to a filter brings back its last settings.
void TEffectForm::rememberPending() {
    if (const auto step = pending()) settings_.filter[step->id] = {step->params, step->strength};
}

void TEffectForm::paramsChanged() {
    rememberPending();
    schedulePreview();
}

// --- the preview

void TEffectForm::schedulePreview() {
    // Any run in progress is now stale: stop it at once so its core is free for the next one.
    previewRunner_->cancel();
    // Each change within kDebounceMs pushes the run back again.
    debounce_->start();
}

// With no filter, no picture or a full-size run under way, it only refreshes what is shown. The
// worker gets value copies of the apply function, step, proxy and scale, so it reads none of the
// dialog's members.
void TEffectForm::startPreview() {
    const auto step = pending();
    if (!step || proxy_.isNull() || working_) {
        showPreview();
        return;
    }
    const auto apply = engine_.apply;
    const QImage base = proxy_;
    const double scale = proxyScale_;
    previewRunner_->start([apply, step = *step, base, scale](const ip::ProgressFn& progress) {
        FilterRunner::Outcome outcome;
        outcome.image = apply(step.id, step.params, step.strength, base, scale, progress);
        // A null result counts as cancelled, which previewDone ignores.
        outcome.cancelled = outcome.image.isNull();
        return outcome;
    });
}

void TEffectForm::previewDone(const FilterRunner::Outcome& outcome, qint64 ms) {
    // A result arriving after the filter was cleared is dropped too.
    if (outcome.cancelled || outcome.failed || !pending()) return;
    previewResult_ = outcome.image;
    showPreview();
    const ip::filters::FilterInfo* s = info(selected_);
    StatusLabel->setText(QStringLiteral("Preview of %1 at %2 × %3: %4 ms")
                             .arg(s ? s->name : QString())
                             .arg(previewResult_.width())
                             .arg(previewResult_.height())
                             .arg(ms));
}

// True while a preview is either waiting on the timer or running.
bool TEffectForm::PreviewBusy() const {
    return debounce_->isActive() || previewRunner_->busy();
}

// Before shows the proxy of the picture as handed in, not the current history position. Otherwise
// the preview result when a filter is selected and has one, else the current proxy.
void TEffectForm::showPreview() {
    if (comparing_) {
        Preview->setImage(originalProxy_);
        Preview->setCaption(QStringLiteral("Before"));
        return;
    }
    Preview->setCaption(QString());
    Preview->setImage(!selected_.isEmpty() && !previewResult_.isNull() ? previewResult_ : proxy_);
}

// Turning it on needs a picture; turning it off always works.
void TEffectForm::setComparing(bool on) {
    if (on && history_.original().isNull()) return;
    comparing_ = on;
    showPreview();
}

void TEffectForm::showEvent(QShowEvent* event) {
    TForm::showEvent(event);
    // Application-wide, and only while shown, so Space and Escape reach eventFilter whichever
    // child has focus; hideEvent removes it.
    qApp->installEventFilter(this);
    // The list first: typing a filter's name finds it.
    if (FilterList->isEnabled()) FilterList->setFocus();
}

void TEffectForm::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    // Also ends the Before view, so a hidden dialog does not come back showing it.
    setComparing(false);
    TForm::hideEvent(event);
}

// Handles key presses and releases aimed at widgets of this window: Escape stops, closes or warns,
// and Space drives the compare view. Key events for other windows pass through untouched.
bool TEffectForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return TForm::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape && event->type() == QEvent::KeyPress) {
        // Escape stops a running apply. Otherwise it leaves without saving, as in any dialog, but only while
        // that loses nothing: an Escape meant for an apply that ended a moment earlier must not throw away
        // every filter applied.
        if (working_)
            fullRunner_->cancel();
        else if (!Modified())
            finish(mrCancel);
        else
            StatusLabel->setText(
                QStringLiteral("To leave without the filters applied, use Close without Saving."));
        // Only the press is consumed; an Escape release goes on as usual.
        return true;
    }
    // Space is the compare key, except on a button, where it presses the button.
    if (key->key() != Qt::Key_Space || qobject_cast<QAbstractButton*>(widget)) return false;
    // Auto-repeats are swallowed without effect, so holding Space does not flicker the view.
    if (!key->isAutoRepeat()) setComparing(event->type() == QEvent::KeyPress);
    return true;
}

// --- full-size work: apply, undo, redo

void TEffectForm::runFull(std::vector<ip::FilterStep> steps, const QImage& base, FullDone done,
                          const QString& what) {
    // Stops any preview and pending timer so a stale preview cannot land during or after the run.
    // The callback waits in fullDone_ until fullDone sees the outcome.
    previewRunner_->cancel();
    debounce_->stop();
    fullDone_ = std::move(done);
    workingWhat_ = what;
    setWorking(true);
    StatusLabel->setText(what + QStringLiteral("…"));
    const auto apply = engine_.apply;
    fullRunner_->start([apply, steps = std::move(steps), base](const ip::ProgressFn& progress) {
        FilterRunner::Outcome outcome;
        QImage image = base;
        const int count = int(steps.size());
        for (int i = 0; i < count; ++i) {
            // One bar for the whole replay: each step moves it through its share.
            const ip::ProgressFn share = [&progress, i, count](int percent) {
                return progress((i * 100 + percent) / count);
            };
            const ip::FilterStep& step = steps[size_t(i)];
            // Full size, hence scale 1.0.
            image = apply(step.id, step.params, step.strength, image, 1.0, share);
            if (image.isNull()) {
                // Stopped on request (the runner knows) or out of memory for the result.
                outcome.failed = true;
                return outcome;
            }
        }
        // The proxy is made in the worker as well, so the dialog only has to store it.
        outcome.image = image.convertToFormat(QImage::Format_RGB32);
        double scale = 1.0;
        outcome.proxy = MakeProxy(outcome.image, &scale);
        return outcome;
    });
}

// Needs a selected filter, no run under way and a picture. The name falls back to the id. On
// success the result is pushed onto the history and becomes the new proxy.
void TEffectForm::ApplyFilter() {
    const auto step = pending();
    if (!step || working_ || history_.original().isNull()) return;
    const ip::filters::FilterInfo* s = info(step->id);
    const QString name = s ? s->name : step->id;
    runFull(
        {*step}, history_.current(),
        [this, step = *step, name](const QImage& result, const QImage& proxy) {
            history_.push(step, result);
            proxy_ = proxy;
            // The filter is in the picture now: the next one starts from a clean choice.
            SelectFilter(QString());
            StatusLabel->setText(QStringLiteral("%1 applied.").arg(name));
        },
        QStringLiteral("Applying %1").arg(name));
}

// Target must lie in 0..size and differ from the current position. The history supplies a base
// image and the steps to replay from it; lower targets count as undo. Unlike an apply, the
// selected filter stays and its preview is rebuilt on the new picture.
void TEffectForm::moveInHistory(int target) {
    if (working_ || target < 0 || target > history_.size() || target == history_.position()) return;
    const ip::EffectHistory::Route route = history_.routeTo(target);
    const bool undo = target < history_.position();
    runFull(
        route.replay, route.base,
        [this, target, undo](const QImage& result, const QImage& proxy) {
            history_.arrive(target, result);
            proxy_ = proxy;
            previewResult_ = QImage();
            showPreview();
            schedulePreview();
            StatusLabel->setText(undo ? QStringLiteral("Undone.") : QStringLiteral("Redone."));
        },
        undo ? QStringLiteral("Undoing") : QStringLiteral("Redoing"));
}

// fullDone_ is taken out first so the callback runs at most once. closeAfterApply_ is cleared on
// every outcome, so a failed or cancelled apply never closes the dialog later. During closing,
// nothing more happens.
void TEffectForm::fullDone(const FilterRunner::Outcome& outcome, qint64 ms) {
    FullDone done = std::move(fullDone_);
    fullDone_ = nullptr;
    setWorking(false);
    const bool closeNow = closeAfterApply_;
    closeAfterApply_ = false;
    if (closing_) return;
    if (outcome.failed) {
        StatusLabel->setText(QString());
        ShowMessageBox(kCaption, QStringLiteral("Not enough memory to apply the filter to this picture."),
                       MB_ICONERROR);
    } else if (outcome.cancelled) {
        StatusLabel->setText(QStringLiteral("Cancelled: the picture is as it was."));
    } else {
        if (done) done(outcome.image, outcome.proxy);
        updateEnabled();
        // Appends to whatever the callback wrote, e.g. "Blur applied. (412 ms)".
        StatusLabel->setText(StatusLabel->text() + QStringLiteral(" (%1 ms)").arg(ms));
        if (closeNow) finish(mrOk);
        return;
    }
    // Failed or cancelled runs restart the preview that runFull stopped.
    schedulePreview();
}

bool TEffectForm::Working() const {
    return working_;
}

// Focus is remembered only on entering work and is moved to Cancel during it. On leaving work it
// goes back to that widget, or to the list when the widget is gone or disabled.
void TEffectForm::setWorking(bool working) {
    if (working && !working_) focusBeforeWork_ = focusWidget();
    working_ = working;
    ProgressBar->setValue(0);
    ProgressBar->setVisible(working);
    CancelButton->setVisible(working);
    updateEnabled();
    if (working) {
        CancelButton->setFocus();
    } else if (isVisible()) {
        // Back where the user was, or on the list for the next filter when that place is gone.
        QWidget* back =
            focusBeforeWork_ && focusBeforeWork_->isEnabled() ? focusBeforeWork_.data() : FilterList;
        if (back->isEnabled()) back->setFocus();
    }
}

// The list needs a picture and no run; the settings panel, Apply and Clear also need a selected
// filter; Undo and Redo follow the history and idleness; Before needs only a picture; closing and
// reset only idleness.
void TEffectForm::updateEnabled() {
    const bool image = !history_.original().isNull();
    const bool idle = !working_;
    const bool filter = image && idle && !selected_.isEmpty();
    FilterList->setEnabled(image && idle);
    ParamPanel->setEnabled(filter);
    ApplyButton->setEnabled(filter);
    Apply1->SetEnabled(filter);
    DiscardButton->setEnabled(filter);
    UndoButton->setEnabled(idle && history_.canUndo());
    Undo1->SetEnabled(idle && history_.canUndo());
    RedoButton->setEnabled(idle && history_.canRedo());
    Redo1->SetEnabled(idle && history_.canRedo());
    CompareButton->setEnabled(image);
    SaveButton->setEnabled(idle);
    NoSaveButton->setEnabled(idle);
    Exit1->SetEnabled(idle);
    Reset1->SetEnabled(idle);
}

void TEffectForm::closeWithOk() {
    // Ignored while a full-size run is under way.
    if (working_) return;
    // What the preview shows is what the user gets: a filter still being previewed goes in first.
    if (pending() && !history_.original().isNull()) {
        // fullDone finishes with mrOk once that apply succeeds.
        closeAfterApply_ = true;
        ApplyFilter();
        return;
    }
    finish(mrOk);
}

void TEffectForm::finish(int result) {
    SetModalResult(result);
    if (!Modal()) close(); // shown without a loop of its own, the buttons still close it
}

// With saveOnExit the whole of settings_ is written, with the frame position and client size that
// applyGeometry restores. Otherwise the file's contents are reloaded and written back with only
// saveOnExit turned off.
void TEffectForm::formClose(TCloseAction&) {
    // The close box during a full-size apply: the apply stops and the dialog ends without a result.
    closing_ = true;
    fullRunner_->cancel();
    previewRunner_->cancel();
    debounce_->stop();
    ip::EffectSettings toSave = settings_;
    if (toSave.saveOnExit) {
        toSave.geometry = QRect(pos(), size());
    } else {
        // Only the choice not to save is kept; everything else stays as it was last saved.
        toSave = ip::EffectSettings::load(settingsFile_, engine_.catalogue);
        toSave.saveOnExit = false;
    }
    // A settings file that cannot be written costs the user nothing but the remembered settings.
    toSave.save(settingsFile_);
}

// Fresh settings and the save-on-exit check set on, whose toggled handler writes into settings_.
// The panel is rebuilt only when a filter is selected, and the window goes back to its default
// size, centred.
void TEffectForm::resetToDefault() {
    settings_ = ip::EffectSettings();
    SaveSettings1->action()->setChecked(true);
    if (!selected_.isEmpty()) {
        buildParams();
        paramsChanged();
    }
    resize(defaultClientSize());
    SetPosition(poScreenCenter);
}
