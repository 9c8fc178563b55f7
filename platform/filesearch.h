// Directory search by wildcard mask, and drives: on this platform a drive is a mounted volume, named by
// its root path.
#pragma once

#include <QString>
#include <QStringList>

// Whether `name` matches `mask` ('*' any run, '?' any one character), ignoring case as the classic
// platform's search does.
bool MatchesMask(const QString& name, const QString& mask);

// The names (without directory) of every entry of `directory` that matches `mask`: files, folders,
// hidden entries and links alike, in the order the file system returns them. A folder that cannot be
// searched gives an empty list.
QStringList FindEntries(const QString& directory, const QString& mask);

// The entries of `directory` matching each of `masks`, one list per mask in the masks' order, each in the
// order the file system returns them: one pass over the folder however many masks there are.
QList<QStringList> FindEntries(const QString& directory, const QStringList& masks);

// The roots of the mounted volumes that are ready, in order, each with its trailing delimiter.
QStringList MountedDrives();
// The root of the volume that holds `path` (with its trailing delimiter), or "/" when unknown.
QString DriveOf(const QString& path);
