#include "openfiles.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TDC::Platform {

namespace {
    Optional<quint32> processIdOf(const char *name)
    {
        const QByteArray text(name);
        bool ok = false;
        const quint32 id = text.toUInt(&ok);
        return ok ? Optional<quint32>(id) : Optional<quint32>();
    }

    bool holdsFile(quint32 processId, const struct stat &file)
    {
        const QByteArray folder = "/proc/" + QByteArray::number(processId) + "/fd";
        DIR *dir = opendir(folder.constData());
        if (!dir) {
            return false;
        }
        bool found = false;
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            struct stat target {};
            // stat follows the descriptor's link to the open file itself.
            const QByteArray descriptor = folder + '/' + QByteArray(entry->d_name);
            if (stat(descriptor.constData(), &target) == 0 && target.st_dev == file.st_dev
                && target.st_ino == file.st_ino) {
                found = true;
                break;
            }
        }
        closedir(dir);
        return found;
    }
} // namespace

Optional<QList<ProcessRecord>> processesHoldingFile(const QString &path)
{
    struct stat file {};
    if (stat(QFile::encodeName(path).constData(), &file) != 0) {
        return {};
    }
    DIR *proc = opendir("/proc");
    if (!proc) {
        return {};
    }
    QList<ProcessRecord> records;
    while (const dirent *entry = readdir(proc)) {
        const auto processId = processIdOf(entry->d_name);
        if (!processId) {
            continue;
        }
        // The start time is taken before the scan, so that a process that ends and whose id is
        // taken by another one in between does not pass as the same.
        const auto startTime = processStartTime(*processId);
        if (startTime && holdsFile(*processId, file)) {
            records.append({ *processId, *startTime });
        }
    }
    closedir(proc);
    return records;
}

Optional<quint64> processStartTime(quint32 processId)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray line = stat.readAll();
    // The command name in parentheses may hold anything, spaces and parentheses too; the
    // fields after it are separated by single spaces. The start time is field 22 of the line,
    // the 20th after the name.
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0) {
        return {};
    }
    const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
    if (fields.size() < 20) {
        return {};
    }
    bool ok = false;
    const quint64 startTime = fields[19].toULongLong(&ok);
    return ok ? Optional<quint64>(startTime) : Optional<quint64>();
}

Optional<QString> processImagePath(quint32 processId)
{
    const QByteArray link = "/proc/" + QByteArray::number(processId) + "/exe";
    char buffer[PATH_MAX];
    const ssize_t size = readlink(link.constData(), buffer, sizeof(buffer));
    if (size <= 0 || size == ssize_t(sizeof(buffer))) {
        return {};
    }
    return QFile::decodeName(QByteArray(buffer, size));
}

} // namespace TDC::Platform
