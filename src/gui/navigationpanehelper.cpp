#include "navigationpanehelper.h"

#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "platform/explorershell.h"
#include "theme.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QUuid>

namespace TDC {

Q_LOGGING_CATEGORY(lcNavPane, "cirrane.gui.folder.navigationpane", QtInfoMsg)

namespace {
    const QString clsidKeys[] = {QStringLiteral("Software\\Classes\\CLSID\\"),
                                 QStringLiteral("Software\\Classes\\Wow6432Node\\CLSID\\")};
    const QString nameSpaceKey =
        QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace");
    const QString newStartPanelKey =
        QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel");
    const QString applicationNameValue = QStringLiteral("ApplicationName");
    // Entries of an earlier build of the program carry this name.
    const QString legacyApplicationName = QStringLiteral("Cirrane");

    QString clsidText(const QUuid &clsid)
    {
        return clsid.toString(QUuid::WithBraces).toLower();
    }

    void setValue(const QString &key, const QString &name, unsigned long type, const QVariant &value)
    {
        Utility::registrySetKeyValue(HKEY_CURRENT_USER, key, name, type, value);
    }

    void writeEntry(const Folder *folder)
    {
        const QString clsid = clsidText(folder->definition().navigationPaneClsid);
        const QString targetPath = QDir::toNativeSeparators(folder->cleanPath());
        qCDebug(lcNavPane) << "Folder" << folder->cleanPath() << "will use shortcutname" << folder->shellDisplayName();
        qCDebug(lcNavPane) << "Explorer Cloud storage provider: saving path" << targetPath << "to CLSID" << clsid;
        for (const QString &clsidKeyBase : clsidKeys) {
            const QString clsidKey = clsidKeyBase + clsid;
            setValue(clsidKey, QString(), REG_SZ, folder->shellDisplayName());
            setValue(clsidKey + QStringLiteral("\\DefaultIcon"), QString(), REG_SZ,
                     QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
            setValue(clsidKey, QStringLiteral("System.IsPinnedToNameSpaceTree"), REG_DWORD, 0x1);
            setValue(clsidKey, QStringLiteral("SortOrderIndex"), REG_DWORD, 0x41);
            setValue(clsidKey + QStringLiteral("\\InProcServer32"), QString(), REG_EXPAND_SZ,
                     QStringLiteral("%systemroot%\\system32\\shell32.dll"));
            setValue(clsidKey + QStringLiteral("\\Instance"), QStringLiteral("CLSID"), REG_SZ,
                     QStringLiteral("{0E5AAE11-A475-4c5b-AB00-C66DE400274E}"));
            setValue(clsidKey + QStringLiteral("\\Instance\\InitPropertyBag"), QStringLiteral("Attributes"), REG_DWORD,
                     0x11);
            setValue(clsidKey + QStringLiteral("\\Instance\\InitPropertyBag"), QStringLiteral("TargetFolderPath"),
                     REG_SZ, targetPath);
            setValue(clsidKey + QStringLiteral("\\ShellFolder"), QStringLiteral("FolderValueFlags"), REG_DWORD, 0x28);
            setValue(clsidKey + QStringLiteral("\\ShellFolder"), QStringLiteral("Attributes"), REG_DWORD,
                     QVariant::fromValue(0xF080004Du));
        }
        const QString entryKey = nameSpaceKey + QLatin1Char('\\') + clsid;
        setValue(entryKey, QString(), REG_SZ, folder->shellDisplayName());
        setValue(newStartPanelKey, clsid, REG_DWORD, 0x1);
        setValue(entryKey, applicationNameValue, REG_SZ, Theme::instance()->appNameGUI());
    }

    void removeEntry(const QUuid &clsid)
    {
        const QString text = clsidText(clsid);
        qCInfo(lcNavPane) << "Explorer Cloud storage provider: now unused, removing own CLSID" << text;
        for (const QString &clsidKeyBase : clsidKeys) {
            Utility::registryDeleteKeyTree(HKEY_CURRENT_USER, clsidKeyBase + text);
        }
        Utility::registryDeleteKeyTree(HKEY_CURRENT_USER, nameSpaceKey + QLatin1Char('\\') + text);
        Utility::registryDeleteKeyValue(HKEY_CURRENT_USER, newStartPanelKey, text);
    }

    // The CLSIDs of the entries that this program wrote, found by their application name.
    QList<QUuid> ownedEntries()
    {
        QList<QUuid> entries;
        if (!Utility::registryKeyExists(HKEY_CURRENT_USER, nameSpaceKey)) {
            return entries;
        }
        const QString appName = Theme::instance()->appNameGUI();
        Utility::registryWalkSubKeys(HKEY_CURRENT_USER, nameSpaceKey, [&](HKEY key, const QString &subKey) {
            const QString name = Utility::registryGetKeyValue(key, subKey, applicationNameValue).toString();
            qCDebug(lcNavPane) << "Searching for user with subKey:" << subKey << "for appName:" << name;
            if (name == appName || name == legacyApplicationName) {
                entries.append(QUuid::fromString(subKey));
                qCDebug(lcNavPane) << "Going to remove:" << subKey;
            }
        });
        return entries;
    }
} // namespace

// Without the Explorer shell nothing reads navigation-pane entries: the option stays off.
NavigationPaneHelper::NavigationPaneHelper(FolderMan *folderMan)
    : _folderMan(folderMan)
    , _showInExplorerNavigationPane(Platform::hasExplorerShell() && ConfigFile().showInExplorerNavigationPane())
{
    _updateCloudStorageRegistryTimer.setSingleShot(true);
    connect(&_updateCloudStorageRegistryTimer, &QTimer::timeout, this, &NavigationPaneHelper::updateCloudStorageRegistry);
    assignClsids();
    scheduleUpdateCloudStorageRegistry();
}

void NavigationPaneHelper::setShowInExplorerNavigationPane(bool show)
{
    show = show && Platform::hasExplorerShell();
    if (_showInExplorerNavigationPane == show) {
        return;
    }
    _showInExplorerNavigationPane = show;
    assignClsids();
    scheduleUpdateCloudStorageRegistry();
}

void NavigationPaneHelper::assignClsids()
{
    for (Folder *folder : _folderMan->map()) {
        folder->setNavigationPaneClsid(_showInExplorerNavigationPane ? QUuid::createUuid() : QUuid());
    }
}

void NavigationPaneHelper::scheduleUpdateCloudStorageRegistry()
{
    if (!_updateCloudStorageRegistryTimer.isActive()) {
        _updateCloudStorageRegistryTimer.start(updateDelay);
    }
}

void NavigationPaneHelper::updateCloudStorageRegistry()
{
    QList<QUuid> unused = ownedEntries();
    if (_showInExplorerNavigationPane) {
        for (const Folder *folder : _folderMan->map()) {
            if (folder->definition().navigationPaneClsid.isNull()) {
                continue;
            }
            unused.removeAll(folder->definition().navigationPaneClsid);
            writeEntry(folder);
        }
    }
    for (const QUuid &clsid : std::as_const(unused)) {
        removeEntry(clsid);
    }
}

} // namespace TDC
