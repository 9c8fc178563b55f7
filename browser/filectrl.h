// The classic file controls of the directory chooser: a directory list (the open folder, the path down to
// it and its subfolders), a drive list (mounted volumes, linked to a directory list) and a file list (the
// files of a folder under a mask).
#pragma once

#include "application.h"

#include <QComboBox>
#include <QListWidget>
#include <functional>

class TFileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TFileListBox(QWidget* parent);
    // Masks separated by ';' ("*.jpg;*.png"); a change lists again.
    QString Mask() const { return mask_; }
    void SetMask(const QString& mask);
    QString Directory() const { return directory_; }
    void SetDirectory(const QString& directory);
    void SetItemHeight(int height) { itemHeight_ = height; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void relist();
    bool stale_ = false; // listed when next shown
    QString mask_ = QStringLiteral("*.*");
    QString directory_;
    int itemHeight_ = 13;
};

class TDirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* parent);

    // The open folder: without a trailing delimiter, except the root, "/".
    QString Directory() const { return directory_; }
    // Opens `directory`. An empty name opens the current directory of the current drive. A folder that
    // no longer exists opens its nearest existing parent. Throws Exception when the folder cannot be read.
    void SetDirectory(const QString& directory);
    // Opens the current directory of `drive` (a volume root).
    void SetDrive(const QString& drive);
    QString Drive() const { return drive_; }
    void SetItemHeight(int height) { itemHeight_ = height; }

    // Runs inside the application's default exception handler after every change of the open folder.
    std::function<void(TObject* sender)> OnChange;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void openItem(QListWidgetItem* item);
    void fill();
    bool stale_ = false; // filled when next shown
    QString directory_;
    QString drive_;
    int itemHeight_ = 16;
};

class TDriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget* parent);
    TDirectoryListBox* DirList = nullptr;
    QString Drive() const { return drive_; }
    // Picks a drive; the linked directory list opens that drive's current directory. Throws as the
    // directory list does; the drive shown stays the previous one then.
    void SetDrive(const QString& drive);

private:
    void select(const QString& drive);
    QString drive_;
};

// The current directory of a drive: the process's own when it lies on that drive, else the drive's root.
QString DriveCurrentDirectory(const QString& drive);
