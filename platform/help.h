// The help engine: opens a help file at its contents in a help window owned by the main window.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

struct HelpRequest {
    QString helpFile; // as the application holds it: a bare name is looked for beside the program
    int command = 0;
    long data = 0;
    QWidget* owner = nullptr;
};
// The one seam of the help engine; an empty hook restores the real one.
using HelpHook = std::function<bool(const HelpRequest&)>;
void SetHelpHook(HelpHook hook);
bool InvokeHelp(const HelpRequest& request);

// Where the engine finds a help file name: absolute as is, a bare name beside the program, then in the
// current folder. Empty when there is no such file.
QString LocateHelpFile(const QString& helpFile);
