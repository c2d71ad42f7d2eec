#include "installlayout.h"

#include "version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace TDC;

namespace {

const QString programFolderName = QStringLiteral(APPLICATION_EXECUTABLE_NAME);

QString cleanPath(const QString &path)
{
    return QDir::cleanPath(path);
}

// The first of the paths that exists; the fallback when none does.
QString firstExisting(const QStringList &paths, const QString &fallback)
{
    for (const QString &path : paths) {
        if (QFileInfo::exists(path)) {
            return path;
        }
    }
    return fallback;
}

} // namespace

InstallLayout::InstallLayout(const QString &programDirectory)
    : _programDirectory(cleanPath(programDirectory))
{
}

InstallLayout InstallLayout::ofRunningProgram()
{
    return InstallLayout(QCoreApplication::applicationDirPath());
}

QString InstallLayout::prefix() const
{
    return cleanPath(_programDirectory + QStringLiteral("/" TDC_INSTALL_BINDIR_TO_PREFIX));
}

QString InstallLayout::dataDirectory() const
{
    return prefix() + QStringLiteral("/" TDC_INSTALL_DATADIR "/") + programFolderName;
}

QString InstallLayout::libraryDirectory() const
{
    return prefix() + QStringLiteral("/" TDC_INSTALL_LIBDIR "/") + programFolderName;
}

QString InstallLayout::pluginDirectory() const
{
    return libraryDirectory() + QStringLiteral("/plugins");
}

QString InstallLayout::systemConfigDirectory() const
{
    // The prefix /usr keeps its configuration in /etc, every other prefix in its own etc/.
    const QString root = prefix() == QLatin1String("/usr") ? QString() : prefix();
    return root + QStringLiteral("/" TDC_INSTALL_SYSCONFDIR "/") + programFolderName;
}

QString InstallLayout::systemExcludeFile() const
{
    const QString name = QStringLiteral("/sync-exclude.lst");
    const QString besideProgram = _programDirectory + name;
    return firstExisting({systemConfigDirectory() + name, dataDirectory() + name, besideProgram}, besideProgram);
}

QString InstallLayout::translationsDirectory() const
{
    return dataDirectory() + QStringLiteral("/i18n");
}

QString InstallLayout::privateLibrary(const QString &fileName) const
{
    const QString name = QLatin1Char('/') + fileName;
    const QString installed = libraryDirectory() + name;
    return firstExisting({installed, _programDirectory + name}, installed);
}

void InstallLayout::addPluginDirectoryToLibraryPaths()
{
    const QString plugins = ofRunningProgram().pluginDirectory();
    if (QFileInfo(plugins).isDir()) {
        QCoreApplication::addLibraryPath(plugins);
    }
}
