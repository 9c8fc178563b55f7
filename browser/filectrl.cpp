#include "filectrl.h"

#include "collation.h"
#include "filesearch.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStyle>

namespace {

QString withoutDelimiter(const QString& path) {
    return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

} // namespace

QString DriveCurrentDirectory(const QString& drive) {
    const QString cwd = QDir::currentPath();
    return DriveOf(cwd) == drive ? cwd : withoutDelimiter(drive);
}

// ---------------------------------------------------------------- file list

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent) {
    setAccessibleName(QStringLiteral("Files"));
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void TFileListBox::SetMask(const QString& mask) {
    mask_ = mask;
    relist();
}

void TFileListBox::SetDirectory(const QString& directory) {
    directory_ = directory;
    relist();
}

void TFileListBox::showEvent(QShowEvent* event) {
    if (stale_) relist();
    QListWidget::showEvent(event);
}

void TFileListBox::relist() {
    // A hidden list waits until it is shown: the chooser made at start-up is never shown, and listing the
    // current folder for it cost a folder of twenty thousand pictures a third of a second of start-up.
    stale_ = !isVisible();
    clear();
    if (stale_ || directory_.isEmpty()) return;
    QStringList names;
    const QStringList masks = mask_.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QDir dir(directory_);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        for (const QString& mask : masks)
            if (MatchesMask(name, mask)) {
                names.append(name);
                break;
            }
    }
    SortForUser(names);
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(name, this);
        item->setSizeHint(QSize(0, itemHeight_));
    }
}

// ---------------------------------------------------------------- directory list

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent) {
    setAccessibleName(QStringLiteral("Folders"));
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { Application->Guard([&] { openItem(item); }); });
    directory_ = QDir::currentPath();
    drive_ = DriveOf(directory_);
    fill();
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event) {
    // Enter opens the highlighted folder here, as the classic control does, instead of reaching the
    // form's default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Application->Guard([&] { openItem(currentItem()); });
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void TDirectoryListBox::openItem(QListWidgetItem* item) {
    if (item) SetDirectory(item->data(Qt::UserRole).toString());
}

void TDirectoryListBox::SetDrive(const QString& drive) {
    SetDirectory(DriveCurrentDirectory(drive));
}

void TDirectoryListBox::SetDirectory(const QString& directory) {
    QString path = directory.isEmpty() ? DriveCurrentDirectory(drive_) : directory;
    path = QDir::cleanPath(QDir(path).absolutePath());
    // A folder removed since it was last open (the browser's own, typically) opens at the nearest
    // parent that still exists, so the user is never locked out of choosing another.
    while (!QFileInfo(path).isDir() && path != QLatin1String("/"))
        path = QFileInfo(path).path();
    if (!QDir(path).isReadable())
        throw Exception(QStringLiteral("Cannot open folder %1").arg(QDir::toNativeSeparators(path)));
    const bool changed = path != directory_;
    directory_ = path;
    drive_ = DriveOf(path);
    fill();
    if (changed && OnChange) Application->Guard([&] { OnChange(this); });
}

void TDirectoryListBox::showEvent(QShowEvent* event) {
    if (stale_) fill();
    QListWidget::showEvent(event);
}

void TDirectoryListBox::fill() {
    // Hidden, the list waits until shown, as the file list does: the current folder may hold thousands.
    stale_ = !isVisible();
    clear();
    if (stale_) return;
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    auto add = [&](const QString& label, const QString& path, int depth, const QIcon& icon) {
        auto* item = new QListWidgetItem(icon, QString(depth * 2, QLatin1Char(' ')) + label, this);
        item->setData(Qt::UserRole, path);
        item->setSizeHint(QSize(0, itemHeight_));
        return item;
    };
    // The path down to the open folder, then its subfolders one level deeper.
    QStringList parts = directory_.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    add(QStringLiteral("/"), QStringLiteral("/"), 0, open);
    QString path;
    QListWidgetItem* current = item(0);
    for (int i = 0; i < parts.size(); ++i) {
        path += QLatin1Char('/') + parts[i];
        current = add(parts[i], path, i + 1, open);
    }
    QStringList subfolders = QDir(directory_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    SortForUser(subfolders);
    const QString base = directory_ == QLatin1String("/") ? QString() : directory_;
    for (const QString& name : subfolders)
        add(name, base + QLatin1Char('/') + name, int(parts.size()) + 1, closed);
    setCurrentItem(current);
}

// ---------------------------------------------------------------- drive list

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
    setAccessibleName(QStringLiteral("Drives"));
    for (const QString& root : MountedDrives())
        addItem(style()->standardIcon(QStyle::SP_DriveHDIcon), root, root);
    drive_ = DriveOf(QDir::currentPath());
    select(drive_);
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QString drive = itemData(index).toString();
        if (!Application->Guard([&] { SetDrive(drive); })) select(drive_);
    });
}

void TDriveComboBox::select(const QString& drive) {
    int index = findData(drive);
    if (index < 0) {
        addItem(style()->standardIcon(QStyle::SP_DriveHDIcon), drive, drive);
        index = count() - 1;
    }
    setCurrentIndex(index);
}

void TDriveComboBox::SetDrive(const QString& drive) {
    if (drive == drive_) return;
    if (DirList) DirList->SetDrive(drive); // throws before anything here changes
    drive_ = drive;
    select(drive);
}
