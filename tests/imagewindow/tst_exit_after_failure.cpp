// Exit pressed while a save was busy, and the save then fails: the click, still queued, is taken before the
// failure's box would open, so no box holds the program open; the failure's message goes to stderr. One
// case to a process: a quit cannot be taken back.
#include "application.h"
#include "dialogs.h"
#include "startup.h"
#include "uvimar.h"
#include "uvimarchild.h"

#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>
#include <cstdio>
#include <optional>
#include <unistd.h>

class ExitAfterFailureTest : public QObject {
    Q_OBJECT

private slots:
    void queuedExitIsTakenBeforeTheFailuresBox() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString picture = dir.filePath(QStringLiteral("picture.png"));
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(qRgb(40, 120, 200));
        QVERIFY(image.save(picture));
        // A folder that does not exist: the save fails as it opens its file, right after its first report.
        const QString target = dir.filePath(QStringLiteral("gone/picture.png"));

        QStringList answers{picture, target};
        SetFileDialogHook([&](const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
            if (answers.isEmpty()) return std::nullopt;
            return FileDialogAnswer{answers.takeFirst(), 1};
        });
        QList<MessageBoxRequest> boxes;
        SetMessageBoxHook([&](const MessageBoxRequest& box) {
            boxes << box;
            return 1;
        });
        Frame->Show();
        QVERIFY(QTest::qWaitForWindowExposed(Frame));
        Frame->Open1->Click();
        QVERIFY(Child->Visible());
        QVERIFY(boxes.isEmpty());

        // The user presses Exit while the save works: the click waits in the queue behind the report that
        // the save makes as it begins, whose own pump has already run.
        const auto handler = Child->PMultiImage1->OnProgress;
        bool clicked = false;
        Child->PMultiImage1->OnProgress = [&](std::int16_t p, const QString& m, bool& cancel) {
            handler(p, m, cancel);
            if (clicked) return;
            clicked = true;
            QWidget* exit = Frame->SpeedButton4;
            const QPointF at(exit->width() / 2.0, exit->height() / 2.0);
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QCoreApplication::postEvent(
                    exit, new QMouseEvent(type, at, exit->mapToGlobal(at), Qt::LeftButton,
                                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                          Qt::NoModifier));
        };

        // What the program writes on stderr meanwhile.
        QTemporaryFile err;
        QVERIFY(err.open());
        std::fflush(stderr);
        const int saved = dup(2);
        dup2(err.handle(), 2);
        Frame->SaveAs1->Click();
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        Child->PMultiImage1->OnProgress = handler;

        QVERIFY(clicked);
        QVERIFY(Application->Terminated()); // the click was taken before the box...
        QCOMPARE(boxes.size(), 0);          // ...and no box opened after it
        QFile log(err.fileName());          // afresh: the writes moved the shared offset behind err's back
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray written = log.readAll();
        QVERIFY2(written.contains("Cannot save " + target.toLocal8Bit() + ": The folder"),
                 written.constData());
    }
};

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    CreateVimarForms(application);
    ExitAfterFailureTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exit_after_failure.moc"
