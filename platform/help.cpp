#include "help.h"

#include "application.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {
HelpHook& hook() {
    static HelpHook h;
    return h;
}

// One help window per owner, reused by later requests as the system help engine does.
QPointer<QTextBrowser> helpWindow;

bool showHelp(const HelpRequest& request) {
    const QString path = LocateHelpFile(request.helpFile);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        ShowMessageBox(QStringLiteral("Help"),
                       QStringLiteral("Cannot open the help file %1.").arg(request.helpFile), MB_ICONERROR);
        return false;
    }
    const QString html = QString::fromUtf8(file.readAll());
    if (!helpWindow) {
        helpWindow = new QTextBrowser(request.owner);
        helpWindow->setWindowFlags(Qt::Window);
        helpWindow->setAttribute(Qt::WA_DeleteOnClose);
        helpWindow->setOpenExternalLinks(false);
        helpWindow->resize(640, 560);
    }
    helpWindow->setWindowTitle(QStringLiteral("%1 Help").arg(QFileInfo(path).completeBaseName()));
    helpWindow->setSearchPaths({QFileInfo(path).absolutePath()});
    helpWindow->setHtml(html);
    helpWindow->moveCursor(QTextCursor::Start); // the contents are at the top
    helpWindow->show();
    helpWindow->raise();
    helpWindow->activateWindow();
    return true;
}
} // namespace

void SetHelpHook(HelpHook h) {
    hook() = std::move(h);
}

QString LocateHelpFile(const QString& helpFile) {
    if (helpFile.isEmpty()) return {};
    const QFileInfo info(helpFile);
    if (info.isAbsolute()) return info.isFile() ? helpFile : QString();
    for (const QString& dir : {QCoreApplication::applicationDirPath(), QDir::currentPath()}) {
        const QFileInfo candidate(QDir(dir), helpFile);
        if (candidate.isFile()) return candidate.absoluteFilePath();
    }
    return {};
}

bool InvokeHelp(const HelpRequest& request) {
    if (hook()) return hook()(request);
    if (request.command != HELP_CONTENTS) return false;
    return showHelp(request);
}
