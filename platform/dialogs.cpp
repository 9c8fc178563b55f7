#include "dialogs.h"

#include "application.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace {
FileDialogHook& hook() {
    static FileDialogHook h;
    return h;
}

// "*.jpg" -> "*.[jJ][pP][gG]": users of the classic platform expect patterns to match in any case.
QString caseInsensitive(const QString& pattern) {
    QString out;
    for (QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            out += c;
    }
    return out;
}

QString qtFilter(const FileDialogFilter& f) {
    QStringList patterns;
    for (const QString& p : f.patterns)
        patterns << caseInsensitive(p);
    return f.description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// The 1-based entry the user left selected. With the details hidden, Qt gives back the filter as the box
// showed it, the description alone, rather than the string it was given; either is recognised.
int chosenFilter(const QString& selected, const QStringList& filters,
                 const QList<FileDialogFilter>& entries) {
    const qsizetype whole = filters.indexOf(selected);
    if (whole >= 0) return int(whole) + 1;
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (entries[i].description == selected.trimmed()) return int(i) + 1;
    return 0; // none: the caller keeps the one it had
}

std::optional<FileDialogAnswer> runQtDialog(QWidget* owner, const FileDialogRequest& request) {
    QFileDialog dialog(owner);
    // Qt's own dialog, so that it looks and behaves the same on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // The classic descriptions already say what they match; the expanded patterns would only confuse.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (request.save) dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    QStringList filters;
    for (const FileDialogFilter& f : request.filters)
        filters << qtFilter(f);
    dialog.setNameFilters(filters);
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
        dialog.selectNameFilter(filters.at(request.filterIndex - 1));
    const QFileInfo proposed(request.fileName);
    if (!request.fileName.isEmpty() && !request.fileName.contains(QLatin1Char('*'))) {
        if (proposed.isAbsolute()) dialog.setDirectory(proposed.absolutePath());
        dialog.selectFile(proposed.fileName());
    }
    if (ExecAboveProgram(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return FileDialogAnswer{dialog.selectedFiles().constFirst(),
                            chosenFilter(dialog.selectedNameFilter(), filters, request.filters)};
}
} // namespace

QList<FileDialogFilter> ParseFilter(const QString& filter) {
    QList<FileDialogFilter> result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        FileDialogFilter f;
        f.description = parts[i];
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
            f.patterns << p.trimmed();
        result << f;
    }
    return result;
}

void SetFileDialogHook(FileDialogHook h) {
    hook() = std::move(h);
}

bool TOpenDialog::Execute() {
    FileDialogRequest request{save_, ParseFilter(Filter), FilterIndex, FileName};
    // Opened from inside a modal window, the dialog must stand above that window, not behind it.
    QWidget* owner = QApplication::activeModalWidget() ? OwnerOfNewWindow() : owner_;
    const std::optional<FileDialogAnswer> answer = hook() ? hook()(request) : runQtDialog(owner, request);
    if (!answer) return false;
    FileName = answer->fileName;
    if (answer->filterIndex >= 1) FilterIndex = answer->filterIndex;
    return true;
}
