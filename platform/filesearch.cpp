#include "filesearch.h"

#include <QDir>
#include <QStorageInfo>
#include <dirent.h>

namespace {

// Case folding as QChar's, with ASCII (nearly every character of a file name) done inline: folding
// each character through Qt's tables was most of a big folder's listing time.
inline char16_t folded(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80) return u >= 'A' && u <= 'Z' ? char16_t(u + ('a' - 'A')) : u;
    return c.toCaseFolded().unicode();
}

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
        } else if (m < mask.size() && (mask[m] == QLatin1Char('?') || folded(mask[m]) == folded(name[n]))) {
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
    return FindEntries(directory, QStringList{mask}).constFirst();
}

QList<QStringList> FindEntries(const QString& directory, const QStringList& masks) {
    QList<QStringList> found(masks.size());
    // readdir rather than QDir: no stat per entry, so a folder of ten thousand files lists at once.
    DIR* dir = opendir(QFile::encodeName(directory).constData());
    if (!dir) return found;
    while (const dirent* entry = readdir(dir)) {
        const char* raw = entry->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
        const QString name = QFile::decodeName(raw);
        for (qsizetype m = 0; m < masks.size(); ++m)
            if (MatchesMask(name, masks[m])) found[m].append(name);
    }
    closedir(dir);
    return found;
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
