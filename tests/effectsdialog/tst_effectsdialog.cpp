// The effects dialog: the hand-over through Edit > Effects, its settings file, the live preview, compare,
// undo and redo inside the dialog, and a full-size apply cancelled half-way.
#include "application.h"
#include "effectform.h"
#include "previewview.h"
#include "screen.h"
#include "startup.h"
#include "undo.h"
#include "uvimar.h"
#include "uvimarchild.h"

#include <QAbstractButton>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using ip::filters::FilterInfo;
using ip::filters::ParamInfo;

namespace {

// Red rises with x and green with y. Both divide by the full side, so they never quite reach 255:
// at width 64 the last red is 63 * 255 / 64 = 251. Blue changes from one pixel to the next, so a
// filter that mixes neighbours shows up.
QImage photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(x * 255 / width, y * 255 / height, (x * 7 + y * 3) & 0xff);
    }
    return image;
}

// Channel-wise 255 - value, with alpha left opaque.
QRgb inverted(QRgb c) {
    return qRgb(255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c));
}

// Adds n to each channel and holds the sum at 255. For example, (250, 10, 0) plus 10 gives (255,
// 20, 10).
QRgb plus(QRgb c, int n) {
    return qRgb(std::min(255, qRed(c) + n), std::min(255, qGreen(c) + n), std::min(255, qBlue(c) + n));
}

// Every pixel of `actual` is f(pixel of `source`), read through each picture's own colour table.
template <class F> QString mismatch(const QImage& source, const QImage& actual, F f) {
    // Returns an empty string when every pixel matches. Otherwise it returns the first mismatch
    // with both values in hex, so tests compare the result with QString().
    if (source.size() != actual.size()) return QStringLiteral("size differs");
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            // Alpha is forced to ff on both sides, so only colour is compared, and pixel() reads
            // palette pictures through their table.
            const QRgb want = f(source.pixel(x, y)) | 0xff000000;
            const QRgb got = actual.pixel(x, y) | 0xff000000;
            if (want != got)
                return QStringLiteral("(%1,%2): got %3, want %4")
                    .arg(x)
                    .arg(y)
                    .arg(got, 8, 16, QLatin1Char('0'))
                    .arg(want, 8, 16, QLatin1Char('0'));
        }
    return QString();
}

// --- a filter engine whose behaviour the tests know exactly

struct Call {
    // One entry per engine run: the filter id, the size of the picture it was given, the length
    // scale, the "amount" or "radius" parameter, and whether the run ended through a progress
    // stop.
    QString id;
    QSize size;
    double lengthScale;
    double amount;
    bool cancelled = false;
};

// Shared between the engine and the test. calls is only touched under mutex. release and running
// are atomics, so the test can poll them without the lock.
struct Recorder {
    std::mutex mutex;
    std::vector<Call> calls;
    std::atomic<bool> release{false}; // lets "crawl" finish
    std::atomic<int> running{0};

    // Returns a copy taken under the lock, so the test can iterate while runs may still be
    // appending.
    std::vector<Call> snapshot() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Two filters: "add" (amount 0..100, default 10) and "crawl" (radius 1..100, default 10, a
// length). The apply function captures rec by reference, so rec must outlive the engine and every
// run it starts.
FilterEngine testEngine(Recorder& rec) {
    FilterEngine engine;
    engine.catalogue = {
        FilterInfo{QStringLiteral("add"),
                   QStringLiteral("Add"),
                   QStringLiteral("Adjustments"),
                   {ParamInfo{.key = QStringLiteral("amount"),
                              .label = QStringLiteral("Amount"),
                              .minimum = 0,
                              .maximum = 100,
                              .defaultValue = 10}}},
        FilterInfo{QStringLiteral("crawl"),
                   QStringLiteral("Crawl"),
                   QStringLiteral("Artistic"),
                   {ParamInfo{.key = QStringLiteral("radius"),
                              .label = QStringLiteral("Radius"),
                              .minimum = 1,
                              .maximum = 100,
                              .defaultValue = 10,
                              .isLength = true}}},
    };
    engine.apply = [&rec](const QString& id, const ip::filters::Params& params, double strength,
                          const QImage& image, double lengthScale, const ip::ProgressFn& progress) -> QImage {
        // The amount is read from "amount", falling back to "radius". For crawl, Call::amount
        // therefore holds the radius, as previewRestartsAndDebounces relies on.
        const double amount = params.value(QStringLiteral("amount"), params.value(QStringLiteral("radius")));
        std::size_t index;
        {
            std::lock_guard lock(rec.mutex);
            // An index is kept rather than a reference, because another run's push_back may
            // reallocate the vector before this run is marked cancelled.
            index = rec.calls.size();
            rec.calls.push_back({id, image.size(), lengthScale, amount});
        }
        // Each run increments once and leaves through exactly one decrement, either in
        // markCancelled or just before returning its picture.
        ++rec.running;
        const auto markCancelled = [&] {
            std::lock_guard lock(rec.mutex);
            rec.calls[index].cancelled = true;
            --rec.running;
            return QImage();
        };
        if (id == QLatin1String("crawl")) {
            // Reports progress until released or told to stop.
            for (int i = 0; !rec.release; ++i) {
                if (progress && progress(std::min(99, i))) return markCancelled();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        QImage out = image.convertToFormat(QImage::Format_RGB32);
        // "add" lifts every channel by round(amount × strength); amount 42 at strength 0.5 gives
        // 21. Any other filter adds 0, so crawl returns the picture converted to RGB32 and
        // otherwise unchanged.
        const int n = int(std::lround(id == QLatin1String("add") ? amount * strength : 0));
        for (int y = 0; y < out.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x)
                line[x] = plus(line[x], n);
        }
        // The final report can still stop the run, in which case it returns a null picture.
        if (progress && progress(100)) return markCancelled();
        --rec.running;
        return out;
    };
    return engine;
}

// Gives an empty string when the file is missing or cannot be opened.
QString settingsText(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeFile(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    // On failure QVERIFY returns only from this helper. The calling test carries on, with the
    // failure already recorded.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// --- the hand-over through Edit > Effects

enum class Ending { Save, NoSave, CloseBox, ExitMenu };
// The picture classes handOver runs through. Palette and Palette16 share one 8-bit picture and
// differ only in the colour resolution set on the control.
enum class Kind { None, TrueColor, Mono, Palette, Palette16 };

QImage pictureOf(Kind kind) {
    switch (kind) {
    case Kind::None:
        return QImage();
    case Kind::TrueColor:
        return photo(64, 48);
    case Kind::Mono: {
        QImage mono(40, 30, QImage::Format_Mono);
        mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        for (int y = 0; y < mono.height(); ++y)
            for (int x = 0; x < mono.width(); ++x)
                mono.setPixel(x, y, (x / 5 + y / 3) & 1);
        return mono;
    }
    case Kind::Palette:
    case Kind::Palette16: {
        QImage palette(50, 20, QImage::Format_Indexed8);
        palette.setColorTable({qRgb(200, 10, 10), qRgb(10, 200, 10), qRgb(10, 10, 200), qRgb(250, 250, 0),
                               qRgb(0, 0, 0), qRgb(128, 64, 32)});
        for (int y = 0; y < palette.height(); ++y)
            for (int x = 0; x < palette.width(); ++x)
                palette.setPixel(x, y, (x / 4 + y) % 6);
        return palette;
    }
    }
    return QImage();
}

// Runs `drive` once the control's effects dialog is on screen. The command lets pending messages run before
// it makes the dialog, so a plain zero-time timer would fire too early: this one keeps looking.
void whenDialogOpens(TPMultiImage* control, std::function<void(TEffectForm*)> drive) {
    // Parented to the control, so it is destroyed with the control if drive never runs. It polls
    // every 10 ms.
    auto* timer = new QTimer(control);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, control, [timer, control, drive] {
        TEffectForm* d = control->findChild<TEffectForm*>();
        // All three conditions must hold, because the form is created before it is shown and made
        // modal.
        if (!d || !d->isVisible() || !d->Modal()) return;
        // The timer is stopped before drive runs. drive spins the event loop (qWaitFor), and a
        // later tick would otherwise call it a second time on the same dialog.
        timer->stop();
        timer->deleteLater();
        drive(d);
    });
    timer->start();
}

} // namespace

class EffectsDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Removes any settings file at the dialog's usual path, so no test inherits settings another
    // test left behind.
    void init() {
        QFile::remove(ip::EffectSettings::path());
        QVERIFY(dir_.isValid());
    }

    void historyKeepsToItsBudget();
    void handOver_data();
    void handOver();
    void settingsRoundTrip();
    void settingsDamaged_data();
    void settingsDamaged();
    void settingsThroughTheDialog();
    void previewOnProxy();
    void previewRestartsAndDebounces();
    void compareBeforeAfter();
    void undoRedoInside();
    void cancelFullSizeApply();
    void closeBoxDuringApply();

private:
    // Tests that pass an explicit settings path keep it here. QTemporaryDir removes the folder
    // when the test object goes.
    QTemporaryDir dir_;
};

// Each 100 x 100 RGB32 picture is 40 000 bytes, so a budget of 100 000 bytes holds at most two
// whole snapshots.
void EffectsDialogTest::historyKeepsToItsBudget() {
    // Ten steps of 40 000-byte pictures within 100 000 bytes: two snapshots at most besides the original.
    const QImage original = photo(100, 100);
    ip::EffectHistory history(100000);
    history.reset(original);
    std::vector<QImage> results{original};
    for (int n = 1; n <= 10; ++n) {
        // Cropping a wider photo gives each step a different 100 x 100 picture, because red is
        // divided by the wider width.
        results.push_back(photo(100 + n, 100).copy(0, 0, 100, 100));
        history.push({QStringLiteral("step%1").arg(n), {}, 1.0}, results.back());
        QVERIFY(history.bytesHeld() <= 100000);
    }
    QCOMPARE(history.position(), 10);
    QVERIFY(history.holds(10) && history.holds(0));
    QVERIFY(!history.holds(1));

    // Back to step 3: replayed from the original, the nearest picture still held.
    ip::EffectHistory::Route back = history.routeTo(3);
    QCOMPARE(back.from, 0);
    QCOMPARE(back.base, original);
    QCOMPARE(int(back.replay.size()), 3);
    QCOMPARE(back.replay[2].id, QStringLiteral("step3"));
    // arrive records the rebuilt picture as current. Keeping within budget then evicts snapshots
    // far from step 3, which is why step 10 is no longer held below.
    history.arrive(3, results[3]);
    QCOMPARE(history.current(), results[3]);
    QVERIFY(history.bytesHeld() <= 100000);

    // Forward one step: from the current picture, never from further back.
    ip::EffectHistory::Route forward = history.routeTo(4);
    QCOMPARE(forward.from, 3);
    QCOMPARE(int(forward.replay.size()), 1);
    QCOMPARE(forward.replay[0].id, QStringLiteral("step4"));

    // Snapshots far from the current step went first: step 10 is rebuilt from the nearest one held.
    QVERIFY(!history.holds(10));
    const ip::EffectHistory::Route far = history.routeTo(10);
    // Step 10 is rebuilt from some held snapshot at or after step 3, replaying only the steps
    // between.
    QVERIFY(far.from >= 3 && history.holds(far.from));
    QCOMPARE(int(far.replay.size()), 10 - far.from);
    // A push after undo drops the steps that could be redone.
    history.push({QStringLiteral("other"), {}, 1.0}, results[1]);
    QCOMPARE(history.size(), 4);
    QVERIFY(!history.canRedo());
}

// Four kinds times four endings, all with Apply pressed, plus three rows: two where "invert" is
// only previewed, and a 4-bit palette run.
void EffectsDialogTest::handOver_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>(
        "applied"); // Apply pressed; otherwise "invert" only previewed when the dialog ends
    const struct {
        const char* name;
        Kind kind;
    } kinds[] = {{"no image", Kind::None},
                 {"true colour", Kind::TrueColor},
                 {"monochrome", Kind::Mono},
                 {"8-bit palette", Kind::Palette}};
    const struct {
        const char* name;
        Ending ending;
    } endings[] = {{"Close and Save", Ending::Save},
                   {"Close and do not save", Ending::NoSave},
                   {"close box", Ending::CloseBox},
                   {"File > Exit", Ending::ExitMenu}};
    for (const auto& k : kinds)
        for (const auto& e : endings)
            QTest::addRow("%s, %s", k.name, e.name) << k.kind << e.ending << true;
    QTest::addRow("true colour, previewed only, Close and Save") << Kind::TrueColor << Ending::Save << false;
    QTest::addRow("palette, previewed only, close box") << Kind::Palette << Ending::CloseBox << false;
    QTest::addRow("4-bit palette, Close and Save") << Kind::Palette16 << Ending::Save << true;
}

void EffectsDialogTest::handOver() {
    QFETCH(Kind, kind);
    QFETCH(Ending, ending);
    QFETCH(bool, applied);
    // Only Close and Save and File > Exit keep the result and the transition settings; the other
    // two endings put everything back.
    const bool ok = ending == Ending::Save || ending == Ending::ExitMenu;

    TPMultiImage* control = Child->PMultiImage1;
    const QImage before = pictureOf(kind);
    control->setPicture(before);
    // The colour resolution tells the command which class to return to. Palette16 asks for 16
    // colours from the same 8-bit picture.
    control->ImageReadRes = kind == Kind::Palette     ? ip::lColor256
                            : kind == Kind::Palette16 ? ip::lColor16
                                                      : ip::lAutoMatic;
    // Known transition settings and gauge position, so the checks afterwards can tell which ones
    // the dialog changed.
    control->FXMethod = ip::FXHorizontal;
    control->FXDelay = 25;
    control->FXColRowThick = 7;
    Frame->Gauge1->SetPosition(37);
    const QImage marker = photo(3, 3);
    // The stack holds only the marker beforehand, so slot 2 shows that the command pushed exactly
    // one entry above it.
    ip::UndoStack::instance().clear();
    ip::UndoStack::instance().push(marker);

    // applyEnded starts true, so rows without Apply do not fail the wait check.
    bool sawDialog = false, filtersEnabled = false, stayOnTop = false, modal = false, applyEnded = true;
    QString caption;
    whenDialogOpens(control, [&](TEffectForm* d) {
        sawDialog = true;
        caption = d->Caption();
        modal = d->Modal() && d->isModal();
        stayOnTop = d->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        filtersEnabled = d->FilterList->isEnabled();
        d->SelectFilter(QStringLiteral("invert"));
        if (applied) {
            d->ApplyButton->click();
            // Waits up to 20 seconds for the full-size apply to finish before ending the dialog.
            applyEnded = QTest::qWaitFor([&] { return !d->Working(); }, 20000);
        }
        // The fifth transition button and a delay of 40 are expected on the control only when the
        // dialog ends with keeping.
        d->TransitionButtons[4]->click(); // "Squares"
        d->DelaySpin->setValue(40);
        switch (ending) {
        case Ending::Save:
            d->SaveButton->click();
            break;
        case Ending::NoSave:
            d->NoSaveButton->click();
            break;
        case Ending::CloseBox:
            d->close();
            break;
        case Ending::ExitMenu:
            d->Exit1->action()->trigger();
            break;
        }
    });
    // The toolbar button runs the same command, also before any image was opened.
    if (kind == Kind::None)
        Frame->SpeedButton3->Click();
    else
        Frame->Effects1->Click();

    QVERIFY(sawDialog);
    QVERIFY(applyEnded);
    QCOMPARE(caption, QStringLiteral("Filters and Effects"));
    QVERIFY(modal);
    QVERIFY(stayOnTop);
    // The filter list is usable only when there is a picture to filter.
    QCOMPARE(filtersEnabled, kind != Kind::None);
    // One push, before the dialog, whatever the outcome.
    QCOMPARE(ip::UndoStack::instance().slot(1), before);
    QCOMPARE(ip::UndoStack::instance().slot(2), marker);
    QVERIFY(ip::UndoStack::instance().slot(3).isNull());
    // Freed after use; the main window's progress bar and the cursor as they were.
    QVERIFY(!control->findChild<TEffectForm*>());
    QCOMPARE(Frame->Gauge1->Position(), 37);
    QCOMPARE(Screen->Cursor(), crDefault);
    QCOMPARE(control->FXColRowThick, 7);
    QCOMPARE(control->FXMethod, ok ? ip::FXDiagonalSquares : ip::FXHorizontal);
    QCOMPARE(control->FXDelay, ok ? 40 : 25);

    const QImage after = control->picture();
    if (kind == Kind::None) {
        QVERIFY(after.isNull());
    } else if (!ok) {
        QCOMPARE(after, before);
        QCOMPARE(after.format(), before.format());
    } else {
        // Back at the class it went in at, with every colour inverted.
        const QImage::Format expected = kind == Kind::Mono        ? QImage::Format_Mono
                                        : kind != Kind::TrueColor ? QImage::Format_Indexed8
                                                                  : QImage::Format_RGB32;
        QCOMPARE(after.format(), expected);
        QCOMPARE(mismatch(before, after, inverted), QString());
        // The 16-colour request must keep the table to at most 16 entries.
        if (kind == Kind::Palette16) QVERIFY(after.colorCount() <= 16);
    }
}

void EffectsDialogTest::settingsRoundTrip() {
    Recorder rec;
    const FilterEngine engine = testEngine(rec);
    const QString file = dir_.filePath(QStringLiteral("round/IFiltSet.Ini"));
    ip::EffectSettings s;
    s.saveOnExit = false;
    s.geometry = QRect(30, 40, 700, 500);
    s.filter[QStringLiteral("add")] = {{{QStringLiteral("amount"), 42.0}}, 0.25};
    s.filter[QStringLiteral("crawl")] = {{{QStringLiteral("radius"), 3.5}}, 1.0};
    // The file sits in a folder that does not exist yet; saving must create it.
    QVERIFY(s.save(file)); // the folder is made on the way
    // Loading takes the catalogue, which supplies the filters, keys and ranges used to read the
    // file.
    const ip::EffectSettings back = ip::EffectSettings::load(file, engine.catalogue);
    QCOMPARE(back.saveOnExit, false);
    QCOMPARE(back.geometry, s.geometry);
    QCOMPARE(back.filter.size(), 2);
    QCOMPARE(back.filter[QStringLiteral("add")].params, s.filter[QStringLiteral("add")].params);
    QCOMPARE(back.filter[QStringLiteral("add")].strength, 0.25);
    QCOMPARE(back.filter[QStringLiteral("crawl")].params[QStringLiteral("radius")], 3.5);
}

void EffectsDialogTest::settingsDamaged_data() {
    QTest::addColumn<QByteArray>("content"); // "<dir>": a folder where the file should be; "<none>": missing
    QTest::addColumn<bool>("saveOnExit");
    QTest::addColumn<double>("amount"); // the remembered "add" amount, or -1 for none
    QTest::newRow("missing") << QByteArray("<none>") << true << -1.0;
    QTest::newRow("a folder in its place") << QByteArray("<dir>") << true << -1.0;
    QTest::newRow("empty") << QByteArray() << true << -1.0;
    // Deterministic non-text bytes that include zeros, so the load is tried on something that is
    // not an INI file at all.
    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 131) ^ (i >> 3));
    QTest::newRow("binary") << binary << true << -1.0;
    QTest::newRow("words for numbers") << QByteArray("[Dialog]\nSaveOnExit=yes\nWidth=wide\n"
                                                     "[Filter.add]\namount=lots\nStrength=nan\n")
                                       << true << -1.0;
    // 1e308 is held to the parameter maximum of 100. A strength of -50 is held within 0..1, as the
    // checks below test for every row.
    QTest::newRow("out of range is held to the range")
        << QByteArray("[Filter.add]\namount=1e308\nStrength=-50\n") << true << 100.0;
    QTest::newRow("unknown filters and keys ignored")
        << QByteArray("[Filter.nonesuch]\nx=1\n[Filter.add]\nbogus=3\namount=12\n[Dialog]\nSaveOnExit=0\n")
        << false << 12.0;
    QTest::newRow("no section, no equals, stray brackets")
        << QByteArray("amount=5\n[[[\n=4\nSaveOnExit\n[Dialog\n") << true << -1.0;
    // 3 << 20 is 3 145 728 bytes of 'x' with no line breaks, which must still load to the
    // defaults.
    QTest::newRow("huge") << QByteArray(3 << 20, 'x') << true << -1.0;
}

void EffectsDialogTest::settingsDamaged() {
    QFETCH(QByteArray, content);
    QFETCH(bool, saveOnExit);
    QFETCH(double, amount);
    Recorder rec;
    const FilterEngine engine = testEngine(rec);
    // One folder per data tag, so rows never see each other's files.
    const QString file =
        dir_.filePath(QStringLiteral("damaged-%1/IFiltSet.Ini").arg(QTest::currentDataTag()));
    QDir().mkpath(QFileInfo(file).absolutePath());
    if (content == "<dir>")
        QDir().mkpath(file);
    else if (content != "<none>")
        writeFile(file, content);

    const ip::EffectSettings s = ip::EffectSettings::load(file, engine.catalogue);
    QCOMPARE(s.saveOnExit, saveOnExit);
    QVERIFY(s.geometry.isNull());
    const auto add = s.filter.value(QStringLiteral("add"));
    // -1 stands for "no remembered amount".
    QCOMPARE(add.params.value(QStringLiteral("amount"), -1.0), amount);
    QVERIFY(add.strength >= 0 && add.strength <= 1);

    // The dialog opens on such a file without a word and at its defaults.
    int boxes = 0;
    // Counts any message box the dialog would show, and answers 0 without showing it.
    SetMessageBoxHook([&](const MessageBoxRequest&) { return ++boxes, 0; });
    {
        // Scoped so the dialog is destroyed while the hook is still counting.
        TEffectForm dialog(nullptr, engine, file);
        dialog.SetImage(photo(20, 20));
        dialog.SelectFilter(QStringLiteral("add"));
        // With no remembered amount the dialog shows the catalogue default of 10.
        QCOMPARE(dialog.Param(QStringLiteral("amount")), amount < 0 ? 10.0 : amount);
        QCOMPARE(dialog.SaveSettings1->action()->isChecked(), saveOnExit);
    }
    SetMessageBoxHook({});
    QCOMPARE(boxes, 0);
}

void EffectsDialogTest::settingsThroughTheDialog() {
    Recorder rec;
    const FilterEngine engine = testEngine(rec);
    const QString file = dir_.filePath(QStringLiteral("dialog/IFiltSet.Ini"));
    {
        TEffectForm d(nullptr, engine, file);
        d.SetImage(photo(30, 20));
        QVERIFY(d.SaveSettings1->action()->isChecked()); // on by default
        d.SelectFilter(QStringLiteral("add"));
        d.SetParam(QStringLiteral("amount"), 42);
        d.SetStrength(0.5);
        d.show();
        // Settings are written even when the picture is not kept.
        d.NoSaveButton->click(); // settings are kept whatever the outcome
    }
    QVERIFY2(settingsText(file).contains(QStringLiteral("amount=42")), qPrintable(settingsText(file)));
    {
        TEffectForm d(nullptr, engine, file);
        d.SetImage(photo(30, 20));
        d.SelectFilter(QStringLiteral("add"));
        QCOMPARE(d.Param(QStringLiteral("amount")), 42.0);
        // A strength of 0.5 is shown as 50 on the spin box.
        QCOMPARE(d.StrengthSpin->value(), 50.0);
        // Not saving: this session's change is lost, but the choice itself is remembered.
        d.SaveSettings1->action()->trigger();
        d.SetParam(QStringLiteral("amount"), 7);
        d.show();
        d.close();
    }
    {
        TEffectForm d(nullptr, engine, file);
        QVERIFY(!d.SaveSettings1->action()->isChecked());
        d.SetImage(photo(30, 20));
        d.SelectFilter(QStringLiteral("add"));
        QCOMPARE(d.Param(QStringLiteral("amount")), 42.0);
        // Reset to default: parameters, strength and the save choice at once.
        d.Reset1->Click();
        QVERIFY(d.SaveSettings1->action()->isChecked());
        QCOMPARE(d.Param(QStringLiteral("amount")), 10.0);
        QCOMPARE(d.StrengthSpin->value(), 100.0);
        d.show();
        d.close();
    }
    const QString text = settingsText(file);
    QVERIFY2(text.contains(QStringLiteral("SaveOnExit=1")) && !text.contains(QStringLiteral("amount=42")),
             qPrintable(text));
    const ip::EffectSettings s = ip::EffectSettings::load(file, engine.catalogue);
    // A missing amount and an amount of 10 both pass this check.
    QCOMPARE(s.filter.value(QStringLiteral("add")).params.value(QStringLiteral("amount"), 10.0), 10.0);
}

void EffectsDialogTest::previewOnProxy() {
    Recorder rec;
    TEffectForm d(nullptr, testEngine(rec), dir_.filePath(QStringLiteral("proxy.ini")));
    // 4000 x 3000 is 12 million pixels. The preview must run on a reduced copy of one to two
    // million pixels.
    const QImage big = photo(4000, 3000);
    d.SetImage(big);
    d.show();
    d.SelectFilter(QStringLiteral("add"));
    d.SetParam(QStringLiteral("amount"), 30);
    QTRY_VERIFY(!d.PreviewBusy() && !d.Preview->image().isNull());
    QTRY_VERIFY(d.StatusLabel->text().contains(QStringLiteral("Preview")));

    const std::vector<Call> calls = rec.snapshot();
    QVERIFY(!calls.empty());
    const Call& last = calls.back();
    const qint64 pixels = qint64(last.size.width()) * last.size.height();
    QVERIFY2(pixels >= 1000000 && pixels <= 2000000, qPrintable(QString::number(pixels)));
    QCOMPARE(last.amount, 30.0);
    // Lengths scale with the proxy, so the preview looks like the full-size result.
    QVERIFY(std::abs(last.lengthScale - double(last.size.width()) / big.width()) < 1e-9);
    QVERIFY(std::abs(double(last.size.height()) / big.height() - last.lengthScale) < 0.002);
    // What is shown is the filter on the reduced copy, not the reduced copy itself.
    double scale = 0;
    // MakeProxy builds the same reduced copy, so the shown preview can be checked as that copy
    // plus 30 on every channel.
    const QImage proxy = TEffectForm::MakeProxy(big, &scale);
    QCOMPARE(mismatch(proxy, d.Preview->image(), [](QRgb c) { return plus(c, 30); }), QString());
    // Nothing has touched the picture itself.
    QVERIFY(!d.Modified());
}

void EffectsDialogTest::previewRestartsAndDebounces() {
    Recorder rec;
    TEffectForm d(nullptr, testEngine(rec), dir_.filePath(QStringLiteral("restart.ini")));
    d.SetImage(photo(200, 100));
    d.show();
    d.SelectFilter(QStringLiteral("crawl"));
    // Selecting crawl starts one preview run, which keeps reporting until rec.release.
    QTRY_COMPARE(int(rec.snapshot().size()), 1);
    QTRY_VERIFY(rec.running == 1);
    // A burst of changes while the first run crawls: the run is stopped at once, and one new run starts
    // for the last value only, after the burst.
    for (int r = 20; r <= 60; r += 10)
        d.SetParam(QStringLiteral("radius"), r);
    QTRY_VERIFY(rec.snapshot().at(0).cancelled);
    QTRY_COMPARE(int(rec.snapshot().size()), 2);
    // A 300 ms wait gives any further run time to start, and the next check shows none did.
    QTest::qWait(300);
    const std::vector<Call> calls = rec.snapshot();
    QCOMPARE(int(calls.size()), 2);
    QCOMPARE(calls[1].amount, 60.0);
    // The second run, for radius 60, may now finish normally.
    rec.release = true;
    QTRY_VERIFY(!d.PreviewBusy());
    QTRY_VERIFY(d.StatusLabel->text().contains(QStringLiteral("Preview")));
    QVERIFY(!rec.snapshot().at(1).cancelled);
}

void EffectsDialogTest::compareBeforeAfter() {
    Recorder rec;
    TEffectForm d(nullptr, testEngine(rec), dir_.filePath(QStringLiteral("compare.ini")));
    const QImage picture = photo(120, 80);
    d.SetImage(picture);
    d.show();
    // Waits until the window is on screen, so the mouse and key events below reach its widgets.
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.SelectFilter(QStringLiteral("add"));
    d.SetParam(QStringLiteral("amount"), 50);
    QTRY_VERIFY(!d.PreviewBusy());
    QTRY_COMPARE(mismatch(picture, d.Preview->image(), [](QRgb c) { return plus(c, 50); }), QString());

    // The button: before while it is held down.
    QTest::mousePress(d.CompareButton, Qt::LeftButton);
    QCOMPARE(d.Preview->caption(), QStringLiteral("Before"));
    QCOMPARE(d.Preview->image(), picture);
    QTest::mouseRelease(d.CompareButton, Qt::LeftButton);
    QVERIFY(d.Preview->caption().isEmpty());
    QCOMPARE(mismatch(picture, d.Preview->image(), [](QRgb c) { return plus(c, 50); }), QString());

    // The Space key, held on the filter list.
    d.FilterList->setFocus();
    QTest::keyPress(d.FilterList, Qt::Key_Space);
    QVERIFY(d.Comparing());
    QCOMPARE(d.Preview->image(), picture);
    QTest::keyRelease(d.FilterList, Qt::Key_Space);
    QVERIFY(!d.Comparing());
    // The filter list's selection is unchanged, so the Space press went to compare rather than to
    // the list.
    QCOMPARE(d.SelectedFilter(), QStringLiteral("add")); // the key did not reach the list
}

void EffectsDialogTest::undoRedoInside() {
    Recorder rec;
    TEffectForm d(nullptr, testEngine(rec), dir_.filePath(QStringLiteral("undo.ini")));
    const QImage picture = photo(40, 30);
    d.SetImage(picture);
    d.show();
    // Each apply selects "add", sets the amount and waits until the dialog is no longer working.
    const auto applyAdd = [&](int amount) {
        d.SelectFilter(QStringLiteral("add"));
        d.SetParam(QStringLiteral("amount"), amount);
        d.ApplyFilter();
        QTRY_VERIFY(!d.Working());
    };
    // Compares the dialog's current picture with the starting picture plus `added` on each
    // channel.
    const auto shows = [&](int added) {
        return mismatch(picture, d.Image(), [added](QRgb c) { return plus(c, added); });
    };
    applyAdd(10);
    applyAdd(20);
    // Applying 10 and then 20 gives plus 30. Holding at 255 gives the same result whether the
    // additions are done one at a time or together.
    QCOMPARE(shows(30), QString());
    QVERIFY(d.SelectedFilter().isEmpty()); // an applied filter is not applied twice
    QVERIFY(d.UndoButton->isEnabled() && !d.RedoButton->isEnabled());

    d.UndoButton->click();
    QTRY_VERIFY(!d.Working());
    QCOMPARE(shows(10), QString());
    // The menu's Undo reaches the starting picture, so the dialog counts as unmodified and Undo is
    // disabled.
    d.Undo1->action()->trigger();
    QTRY_VERIFY(!d.Working());
    QVERIFY(!d.Modified());
    QCOMPARE(d.Image(), picture);
    QVERIFY(!d.UndoButton->isEnabled());

    d.RedoButton->click();
    QTRY_VERIFY(!d.Working());
    QCOMPARE(shows(10), QString());
    // A new filter after an undo drops what could have been redone.
    applyAdd(5);
    QCOMPARE(shows(15), QString());
    QVERIFY(!d.RedoButton->isEnabled());
    QCOMPARE(d.History().size(), 2);
}

void EffectsDialogTest::cancelFullSizeApply() {
    Recorder rec;
    TEffectForm d(nullptr, testEngine(rec), dir_.filePath(QStringLiteral("cancel.ini")));
    const QImage picture = photo(300, 200);
    d.SetImage(picture);
    d.show();
    d.SelectFilter(QStringLiteral("crawl"));
    // rec.release is still false, so crawl keeps running until it is cancelled.
    d.ApplyFilter();
    QVERIFY(d.Working());
    QVERIFY(d.CancelButton->isVisible() && d.ProgressBar->isVisible());
    QVERIFY(!d.SaveButton->isEnabled() && !d.FilterList->isEnabled());
    // Waits for a report, so the cancel below lands on a run that has really started.
    QTRY_VERIFY(d.ProgressBar->value() > 0);
    d.CancelButton->click();
    QTRY_VERIFY(!d.Working());
    QVERIFY(!d.Modified());
    QCOMPARE(d.Image(), picture);
    // A cancelled apply adds nothing to the history.
    QCOMPARE(d.History().size(), 0);
    QVERIFY(d.StatusLabel->text().contains(QStringLiteral("Cancelled")));
    QVERIFY(d.SaveButton->isEnabled() && d.FilterList->isEnabled());

    // Escape stops an apply the same way, and leaves the dialog open.
    d.ApplyFilter();
    QTRY_VERIFY(d.ProgressBar->value() > 0);
    QTest::keyClick(&d, Qt::Key_Escape);
    QTRY_VERIFY(!d.Working());
    QVERIFY(!d.Modified());
    QVERIFY(d.isVisible());

    // Once let through, the same filter lands; an Escape that comes too late to stop it keeps the dialog
    // and its work.
    rec.release = true;
    d.ApplyFilter();
    QTRY_VERIFY(!d.Working());
    QVERIFY(d.Modified());
    QTest::keyClick(&d, Qt::Key_Escape);
    QVERIFY(d.isVisible());
    QVERIFY(d.Modified());
}

void EffectsDialogTest::closeBoxDuringApply() {
    Recorder rec;
    // Created on the heap, so the test chooses when the destructor runs: after close() and while
    // the run is still going.
    auto* d = new TEffectForm(nullptr, testEngine(rec), dir_.filePath(QStringLiteral("closing.ini")));
    const QImage picture = photo(300, 200);
    d->SetImage(picture);
    d->show();
    d->SelectFilter(QStringLiteral("crawl"));
    d->ApplyFilter();
    QTRY_VERIFY(rec.running > 0);
    d->close();
    QVERIFY(!d->Modified());
    delete d; // waits for the run, which stops at its next progress report
    // The run left through markCancelled, bringing running back to 0.
    QTRY_COMPARE(rec.running.load(), 0);
}

int main(int argc, char** argv) {
    // The settings file goes to a throw-away folder, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    TApplication application(argc, argv);
    // The forms are created once for the whole run, before qExec starts the test slots.
    CreateVimarForms(application);
    EffectsDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_effectsdialog.moc"
