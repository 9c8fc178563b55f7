// The application object: title, help file, the message loop, the terminated flag and the default
// exception handler that every handler the layer dispatches runs inside.
#pragma once

#include "sysutils.h"

#include <QApplication>
#include <QString>
#include <functional>
#include <vector>

class QDialog;
class TForm;
using TObject = QObject;

inline constexpr int HELP_CONTENTS = 3;

class TApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    QString Title;
    QString HelpFile;

    // Creates a form of class T, hidden, and runs its OnCreate handler. The first form created becomes
    // the main form.
    template <class T> void CreateForm(T*& reference) {
        reference = new T();
        registerForm(reference);
    }
    TForm* MainForm() const { return mainForm_; }
    const std::vector<TForm*>& Forms() const { return forms_; }

    // Shows the main form and runs the message loop until the main form closes.
    int Run();
    // Lets every pending event run.
    void ProcessMessages();
    // Set once the main window has closed and the quit has been taken; never reset.
    bool Terminated() const { return terminated_; }
    // What closing the main form does: the flag, and every running loop told to end.
    void Terminate();

    bool HelpCommand(int command, long data);

    // Runs `handler` inside the default exception handler. Returns false when it threw.
    bool Guard(const std::function<void()>& handler);
    // The default exception handler for an exception in flight (call from a catch block).
    void HandleException();
    // Shows an exception's message in a box captioned with Title, a full stop added when it has none.
    void ShowException(const QString& message);

    QApplication& qt() { return *qapp_; }

private:
    void registerForm(TForm* form);

    QApplication* qapp_;
    TForm* mainForm_ = nullptr;
    std::vector<TForm*> forms_;
    bool terminated_ = false;
};

extern TApplication* Application;

// The window a box or dialog opening now belongs to, so that the window manager stacks it above it: the
// modal window that is up (the innermost, when one opened another), else the main form.
QWidget* OwnerOfNewWindow();
// Runs a dialog or box modally above every window of the program, the stay-on-top ones (the image window,
// the movie window) included; its owner, given when it was made, should be OwnerOfNewWindow().
int ExecAboveProgram(QDialog& dialog);

// --- Message boxes: every box the program or the image pack shows goes through here.
enum TMsgBoxFlags { MB_OK = 0, MB_ICONERROR = 0x10, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40 };
struct MessageBoxRequest {
    QString caption;
    QString text;
    int flags = MB_OK;
};
using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;
// Replaces the box for the rest of the run (or until replaced again); an empty hook restores the real box.
void SetMessageBoxHook(MessageBoxHook hook);
// With no modal window up, the input queued meanwhile runs first (a click on Exit among it is taken); once
// the program is ending no box opens and the text goes to stderr instead, and 0 is returned.
int ShowMessageBox(const QString& caption, const QString& text, int flags = MB_OK);
