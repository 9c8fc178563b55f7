#include "application.h"

#include "accessibility.h"
#include "forms.h"
#include "help.h"
#include "unpaintededge.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

TApplication* Application = nullptr;

namespace {

// Qt must never see an exception unwind through its event loop. Handlers the layer dispatches are guarded
// one by one; this catches whatever else a widget's event handler lets escape.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            if (Application) Application->HandleException();
            return false;
        }
    }
};

MessageBoxHook& messageBoxHook() {
    static MessageBoxHook hook;
    return hook;
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : qapp_(new GuardedApplication(argc, argv)) {
    Application = this;
    // Closing a secondary window must not end the program; only the main form does.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Vimar"));
    InstallAccessibleRoles();
    platform::fillUnpaintedEdges();
}

TApplication::~TApplication() {
    // Forms are top-level widgets without a parent: delete them before the QApplication goes.
    for (auto it = forms_.rbegin(); it != forms_.rend(); ++it)
        delete *it;
    forms_.clear();
    delete qapp_;
    Application = nullptr;
}

void TApplication::registerForm(TForm* form) {
    forms_.push_back(form);
    if (!mainForm_) mainForm_ = form;
    form->DoCreate();
}

int TApplication::Run() {
    if (terminated_) return 0;
    if (mainForm_) mainForm_->Show();
    return terminated_ ? 0 : qapp_->exec();
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::Terminate() {
    terminated_ = true;
    // Ends the main loop and every nested loop (modal forms, message boxes) once control returns to them.
    QCoreApplication::exit(0);
}

bool TApplication::HelpCommand(int command, long data) {
    return InvokeHelp(HelpRequest{HelpFile, command, data, mainForm_});
}

bool TApplication::Guard(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (...) {
        HandleException();
        return false;
    }
}

void TApplication::HandleException() {
    try {
        throw;
    } catch (const EAbort&) {
        // The silent abort: nothing to show.
    } catch (const Exception& e) {
        ShowException(e.Message());
    } catch (const std::exception& e) {
        ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown exception"));
    }
}

void TApplication::ShowException(const QString& message) {
    QString text = message;
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
    ShowMessageBox(Title, text, MB_ICONERROR);
}

QWidget* OwnerOfNewWindow() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return Application ? Application->MainForm() : nullptr;
}

void SetMessageBoxHook(MessageBoxHook hook) {
    messageBoxHook() = std::move(hook);
}

int ShowMessageBox(const QString& caption, const QString& text, int flags) {
    if (Application) {
        // A box throws away every click aimed at a window it blocks. A command that was busy without
        // reporting (converting a picture before writing it, say) has clicks queued behind it; a click on
        // Exit among them would be lost and the program left open, waiting on a box nobody expects. So the
        // input that waited runs first. Only with no modal window up: then the failing command is one of
        // the main window's, and the queued input is what its progress reports would have let run anyway;
        // above a modal window the main window cannot be reached, and its own handlers are not made to be
        // re-entered halfway.
        // Until nothing is left, within a bound: a click read from the display while the command was busy
        // can take more than one pass to reach its button.
        // The round trip to the display first: input the system holds for a program that was busy may
        // not have been read from the connection yet, and would then still come after the box.
        if (!QApplication::activeModalWidget()) {
            QGuiApplication::sync();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        }
        // Once the program is ending, a box would hold it open until answered (and Qt runs no new loop
        // after a quit, so it would only flash). The message still goes somewhere a user may look.
        if (Application->Terminated()) {
            std::fprintf(stderr, "%s: %s\n",
                         qPrintable(QFileInfo(QCoreApplication::applicationFilePath()).fileName()),
                         qPrintable(text));
            return 0;
        }
    }
    if (messageBoxHook()) return messageBoxHook()(MessageBoxRequest{caption, text, flags});
    QMessageBox box(flags == MB_ICONERROR         ? QMessageBox::Critical
                    : flags == MB_ICONWARNING     ? QMessageBox::Warning
                    : flags == MB_ICONINFORMATION ? QMessageBox::Information
                                                  : QMessageBox::NoIcon,
                    caption, text, QMessageBox::Ok, OwnerOfNewWindow());
    return ExecAboveProgram(box);
}

int ExecAboveProgram(QDialog& dialog) {
    // A dialog hidden behind the stay-on-top image window where they overlap would leave the user facing
    // a program that no longer answers. Stay-on-top alone is not enough when a modal window is up, which
    // is on top too: the manager keeps a window above the one it belongs to, hence the owner.
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return dialog.exec();
}
