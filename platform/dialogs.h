// Open and save dialogs taking the classic "Description|patterns|..." filter strings.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

struct FileDialogFilter {
    QString description;
    QStringList patterns; // "*.jpg", ... (empty entries of the classic string dropped)
};

// Splits a classic filter string into its entries.
QList<FileDialogFilter> ParseFilter(const QString& filter);

struct FileDialogRequest {
    bool save = false;
    QList<FileDialogFilter> filters;
    int filterIndex = 1; // 1-based, as the classic dialogs count
    QString fileName;    // the name proposed
};
struct FileDialogAnswer {
    QString fileName;
    int filterIndex = 1;
};
// The one seam of the file dialogs: a hook answers instead of a person (nullopt = cancelled).
using FileDialogHook = std::function<std::optional<FileDialogAnswer>(const FileDialogRequest&)>;
void SetFileDialogHook(FileDialogHook hook);

class TOpenDialog {
public:
    explicit TOpenDialog(QWidget* owner, bool save = false) : owner_(owner), save_(save) {}
    virtual ~TOpenDialog() = default;

    QString Filter;
    int FilterIndex = 1;
    QString FileName;

    // Runs the dialog; true when the user confirmed a name, which FileName then holds. Names of files that
    // do not exist are accepted; the save dialog asks nothing before overwriting and adds no extension.
    bool Execute();

private:
    QWidget* owner_;
    bool save_;
};

class TSaveDialog : public TOpenDialog {
public:
    explicit TSaveDialog(QWidget* owner) : TOpenDialog(owner, true) {}
};
