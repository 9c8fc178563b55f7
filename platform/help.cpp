#include "help.h"

#include "application.h"
#include "forms.h"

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

// One help window per owner, reused by later requests as the system help engine does. A frame of its own
// around the text, so that a screen reader announces it as a window by its title and still reads the text.
QPointer<TForm> helpWindow;
QPointer<QTextBrowser> helpText;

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
        helpWindow = new TForm(TFormKind::Frame, request.owner);
        helpWindow->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(helpWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        helpText = new QTextBrowser(helpWindow);
        helpText->setOpenExternalLinks(false);
        layout->addWidget(helpText);
        helpWindow->resize(640, 560);
    }
    helpWindow->SetCaption(QStringLiteral("%1 Help").arg(QFileInfo(path).completeBaseName()));
    helpText->setSearchPaths({QFileInfo(path).absolutePath()});
    helpText->setHtml(html);
    helpText->moveCursor(QTextCursor::Start); // the contents are at the top
    helpWindow->Show();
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
