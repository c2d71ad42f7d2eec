#include "keychainscope.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace TDC {

namespace {
    QString &configurationFolder()
    {
        static QString folder;
        return folder;
    }

    // The absolute path of a folder, through links where it exists.
    QString resolvedFolder(const QString &path)
    {
        const QFileInfo info(path);
        const QString canonical = info.canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    }
} // namespace

void setKeychainConfigurationFolder(const QString &folder)
{
    configurationFolder() = folder;
}

QString keychainConfigurationFolder()
{
    return configurationFolder();
}

QString keychainScope(const QString &configFolder)
{
    if (configFolder.isEmpty()) {
        return {};
    }
    const QString folder = resolvedFolder(configFolder);
    if (folder == resolvedFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))) {
        return {};
    }
    const QByteArray hash = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(hash.toHex().left(16));
}

} // namespace TDC
