#include "caselookup.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>

namespace TDC::Platform {

QStringList namesEqualIgnoringCase(const QString &path)
{
    const QFileInfo info(path);
    const QString wanted = info.fileName();
    if (wanted.isEmpty()) {
        return {};
    }
    DIR *folder = opendir(QFile::encodeName(info.absolutePath()).constData());
    if (!folder) {
        return {};
    }
    QStringList names;
    while (const dirent *entry = readdir(folder)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.compare(wanted, Qt::CaseInsensitive) == 0) {
            names.append(name);
        }
    }
    closedir(folder);
    return names;
}

} // namespace TDC::Platform
