#include "volume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TDC::Platform {

namespace {
    // Mount points in the mount table write space, tab, newline and backslash as \ooo.
    QString unescapedMountPoint(const QByteArray &field)
    {
        QByteArray result;
        for (qsizetype i = 0; i < field.size(); ++i) {
            if (field[i] == '\\' && i + 3 < field.size()) {
                bool ok = false;
                const int value = field.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    result.append(char(value));
                    i += 3;
                    continue;
                }
            }
            result.append(field[i]);
        }
        return QFile::decodeName(result);
    }

    QString windowsName(const QString &type)
    {
        if (type == QLatin1String("vfat") || type == QLatin1String("msdos") || type == QLatin1String("fat")) {
            return QStringLiteral("FAT");
        }
        if (type == QLatin1String("exfat")) {
            return QStringLiteral("exFAT");
        }
        if (type == QLatin1String("ntfs") || type == QLatin1String("ntfs3")) {
            return QStringLiteral("NTFS");
        }
        return type;
    }

    bool isBelow(const QString &path, const QString &mountPoint)
    {
        return mountPoint == QLatin1String("/") || path == mountPoint
            || path.startsWith(mountPoint + QLatin1Char('/'));
    }

    // The canonical form of the path, or of its nearest existing ancestor.
    QString canonicalPath(const QString &absolutePath)
    {
        QString path = QDir::cleanPath(absolutePath);
        while (true) {
            const QString canonical = QFileInfo(path).canonicalFilePath();
            if (!canonical.isEmpty()) {
                return canonical;
            }
            if (path == QLatin1String("/")) {
                return path;
            }
            path = QFileInfo(path).absolutePath();
        }
    }

    QString &mountTableFile()
    {
        static QString file = QStringLiteral("/proc/self/mountinfo");
        return file;
    }
} // namespace

void setMountTableFile(const QString &path)
{
    mountTableFile() = path.isEmpty() ? QStringLiteral("/proc/self/mountinfo") : path;
}

QString fileSystemName(const QString &absolutePath)
{
    if (!absolutePath.startsWith(QLatin1Char('/'))) {
        return {};
    }
    QFile table(mountTableFile());
    if (!table.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QString path = canonicalPath(absolutePath);
    QString bestMountPoint;
    QString bestType;
    // A line: id, parent id, device, root, mount point, options, optional fields, "-", type...
    // Later lines win over earlier ones with the same mount point (they are mounted on top).
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size()) {
            continue;
        }
        const QString mountPoint = unescapedMountPoint(fields[4]);
        if (isBelow(path, mountPoint) && mountPoint.size() >= bestMountPoint.size()) {
            bestMountPoint = mountPoint;
            bestType = QString::fromUtf8(fields[separator + 1]);
        }
    }
    return windowsName(bestType);
}

} // namespace TDC::Platform
