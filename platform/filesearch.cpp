#include "filesearch.h"

#include <QDir>
#include <QStorageInfo>
#include <dirent.h>

namespace {

QString withDelimiter(QString path) {
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

} // namespace

bool MatchesMask(const QString& name, const QString& mask) {
    // Iterative wildcard match with one backtrack point: linear for the masks a user types.
    qsizetype n = 0, m = 0, starM = -1, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == QLatin1Char('*')) {
            starM = m++;
            starN = n;
        } else if (m < mask.size() &&
                   (mask[m] == QLatin1Char('?') || mask[m].toCaseFolded() == name[n].toCaseFolded())) {
            ++m;
            ++n;
        } else if (starM >= 0) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == QLatin1Char('*'))
        ++m;
    return m == mask.size();
}

QStringList FindEntries(const QString& directory, const QString& mask) {
    QStringList names;
    // readdir rather than QDir: no stat per entry, so a folder of ten thousand files lists at once.
    DIR* dir = opendir(QFile::encodeName(directory).constData());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        if (MatchesMask(name, mask)) names.append(name);
    }
    closedir(dir);
    return names;
}

QStringList MountedDrives() {
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady()) continue;
        const QString root = withDelimiter(volume.rootPath());
        if (!roots.contains(root)) roots.append(root);
    }
    std::sort(roots.begin(), roots.end());
    if (!roots.contains(QStringLiteral("/"))) roots.prepend(QStringLiteral("/"));
    return roots;
}

QString DriveOf(const QString& path) {
    const QStorageInfo volume(path.isEmpty() ? QStringLiteral("/") : path);
    return volume.isValid() ? withDelimiter(volume.rootPath()) : QStringLiteral("/");
}
