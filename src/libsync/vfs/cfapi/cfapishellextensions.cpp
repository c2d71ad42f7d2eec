/*
 * Registers the shell-extension library as COM classes in the current user's part of the registry
 * and takes that registration away again. Registration first checks that the library file exists,
 * then gathers the values as rows and writes them in order. Both directions build their keys with
 * the same two helpers, so they address the same places.
 */
#include "cfapishellextensions.h"

#include "filesystembase.h"
#include "shellextensionids.h"
#include "utility_win.h"

#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcCfApi)

namespace TDC::cfapi {

namespace {
    const QString classesKey = QStringLiteral("Software\\Classes\\");

    QString appIdKey()
    {
        return classesKey + QStringLiteral("AppID\\") + QLatin1String(ShellExtensionIds::appId);
    }

    QString classKey(const char *classId)
    {
        return classesKey + QStringLiteral("CLSID\\") + QLatin1String(classId);
    }

    // One COM class the library offers; each entry of the table below gets the same four registry
    // rows.
    struct Handler
    {
        const char *name;
        const char *classId;
    };

    const Handler handlers[] = {
        { ShellExtensionIds::thumbnailHandlerName, ShellExtensionIds::thumbnailHandlerClassId },
        { ShellExtensionIds::customStateHandlerName, ShellExtensionIds::customStateHandlerClassId },
    };

    struct Row
    {
        QString key;
        QString valueName;
        QString value;
    };
} // namespace

bool registerShellExtension()
{
    const QString libraryPath = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                                                         + QLatin1String(ShellExtensionIds::libraryFileName));
    if (!FileSystem::fileExists(libraryPath)) {
        qCWarning(lcCfApi) << "Register CfAPI shell extensions failed. Dll does not exist in "
                           << QCoreApplication::applicationDirPath();
        return false;
    }

    // An empty surrogate runs the library in the system's default surrogate process.
    QList<Row> rows = {
        { appIdKey(), QString(), QLatin1String(ShellExtensionIds::appIdDisplayName) },
        { appIdKey(), QStringLiteral("DllSurrogate"), QString() },
    };
    // Two handlers append eight rows to the two of the application id, ten in all. The AppID value
    // ties each class to the surrogate entry.
    for (const Handler &handler : handlers) {
        const QString key = classKey(handler.classId);
        const QString serverKey = key + QStringLiteral("\\InprocServer32");
        rows.append({ key, QStringLiteral("AppID"), QLatin1String(ShellExtensionIds::appId) });
        rows.append({ key, QString(), QLatin1String(handler.name) });
        rows.append({ serverKey, QString(), libraryPath });
        rows.append({ serverKey, QStringLiteral("ThreadingModel"), QStringLiteral("Apartment") });
    }

    // Stops at the first failed write; rows written before it stay in the registry.
    for (const Row &row : std::as_const(rows)) {
        if (!Utility::registrySetKeyValue(HKEY_CURRENT_USER, row.key, row.valueName, REG_SZ, row.value)) {
            return false;
        }
    }
    return true;
}

void unregisterShellExtensions()
{
    const QStringList keys = {
        appIdKey(),
        classKey(ShellExtensionIds::customStateHandlerClassId),
        classKey(ShellExtensionIds::thumbnailHandlerClassId),
    };
    // Deleting the tree of a class key takes its InprocServer32 subkey along.
    for (const QString &key : keys) {
        if (Utility::registryKeyExists(HKEY_CURRENT_USER, key)) {
            Utility::registryDeleteKeyTree(HKEY_CURRENT_USER, key);
        }
    }
}

} // namespace TDC::cfapi
