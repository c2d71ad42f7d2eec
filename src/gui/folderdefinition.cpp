/*
 * Maps a folder definition to and from the settings group that holds it, and derives the path
 * forms the rest of the program relies on. load() passes both paths through the normalising
 * helpers, while save() writes the fields as they stand, so a definition built elsewhere has to be
 * normalised already. The journal name is computed from the local path, the target path and the
 * account, hence both paths must be set before defaultJournalFileName() is asked.
 */
#include "folderdefinition.h"

#include "abstractcredentials.h"
#include "account.h"
#include "folderman.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSettings>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {
    const QString localPathKey = QStringLiteral("localPath");
    const QString journalPathKey = QStringLiteral("journalPath");
    const QString targetPathKey = QStringLiteral("targetPath");
    const QString pausedKey = QStringLiteral("paused");
    const QString ignoreHiddenFilesKey = QStringLiteral("ignoreHiddenFiles");
    const QString virtualFilesModeKey = QStringLiteral("virtualFilesMode");
    const QString versionKey = QStringLiteral("version");
    const QString navigationPaneClsidKey = QStringLiteral("navigationPaneClsid");
    const QString bookmarkKey = QStringLiteral("securityScopedBookmarkData");
    const QString usePlaceholdersKey = QStringLiteral("usePlaceholders");

    // Deletes the key when empty is set, so a value cleared since the last save does not linger in
    // the file and come back on the next load.
    void setOrRemove(QSettings &settings, const QString &key, const QVariant &value, bool empty)
    {
        if (empty) {
            settings.remove(key);
        } else {
            settings.setValue(key, value);
        }
    }
} // namespace

bool FolderDefinition::load(QSettings &settings, const QString &groupName, FolderDefinition *definition)
{
    definition->alias = FolderMan::unescapeAlias(groupName);
    definition->localPath = settings.value(localPathKey).toString();
    definition->journalPath = settings.value(journalPathKey).toString();
    definition->targetPath = settings.value(targetPathKey).toString();
    definition->paused = settings.value(pausedKey).toBool();
    definition->ignoreHiddenFiles = settings.value(ignoreHiddenFilesKey, true).toBool();
    definition->navigationPaneClsid = settings.value(navigationPaneClsidKey).toUuid();

    definition->virtualFilesMode = Vfs::Off;
    const QString modeName = settings.value(virtualFilesModeKey).toString();
    // Without a mode name the older boolean decides between suffix files and off. An unknown name
    // also ends as off, with a warning, and does not fail the load.
    if (modeName.isEmpty()) {
        if (settings.value(usePlaceholdersKey).toBool()) {
            definition->virtualFilesMode = Vfs::WithSuffix;
            definition->suffixModeUpgradePending = true;
        }
    } else if (const auto mode = Vfs::modeFromString(modeName)) {
        definition->virtualFilesMode = *mode;
    } else {
        qCWarning(lcFolder) << "Unknown virtualFilesMode:" << modeName << "assuming 'off'";
    }

    definition->securityScopedBookmarkData = settings.value(bookmarkKey).toByteArray();

    definition->localPath = normalisedLocalPath(definition->localPath);
    definition->targetPath = normalisedTargetPath(definition->targetPath);
    return true;
}

void FolderDefinition::save(QSettings &settings, const FolderDefinition &definition)
{
    settings.setValue(localPathKey, definition.localPath);
    settings.setValue(journalPathKey, definition.journalPath);
    settings.setValue(targetPathKey, definition.targetPath);
    settings.setValue(pausedKey, definition.paused);
    settings.setValue(ignoreHiddenFilesKey, definition.ignoreHiddenFiles);
    settings.setValue(virtualFilesModeKey, Vfs::modeToString(definition.virtualFilesMode));
    // Both numbers lie within maxSettingsVersion, so the version check in FolderMan lets the
    // definition load again.
    settings.setValue(versionKey, definition.virtualFilesMode == Vfs::WindowsCfApi ? 3 : 2);
    setOrRemove(settings, navigationPaneClsidKey, definition.navigationPaneClsid,
                definition.navigationPaneClsid.isNull());
    setOrRemove(settings, bookmarkKey, definition.securityScopedBookmarkData,
                definition.securityScopedBookmarkData.isEmpty());
}

QString FolderDefinition::normalisedLocalPath(const QString &path)
{
    return Utility::trailingSlashPath(QDir::fromNativeSeparators(path));
}

// One trailing slash is dropped before the leading one is added, so the root survives: "/" becomes
// "" and then "/" again, an empty path becomes "/", and "docs/" becomes "/docs".
QString FolderDefinition::normalisedTargetPath(const QString &path)
{
    QString result = path;
    if (result.endsWith(QLatin1Char('/'))) {
        result.chop(1);
    }
    if (!result.startsWith(QLatin1Char('/'))) {
        result.prepend(QLatin1Char('/'));
    }
    return result;
}

QString FolderDefinition::defaultJournalFileName(const AccountPtr &account) const
{
    // An account without credentials still gets a journal name, built with an empty user.
    const QString user = account->credentials() ? account->credentials()->user() : QString();
    return SyncJournalDb::makeDbName(localPath, account->url(), targetPath, user);
}

QString FolderDefinition::absoluteJournalFilePath() const
{
    // QDir::filePath() returns an absolute journalPath unchanged and puts localPath in front of a
    // relative one.
    return QDir(localPath).filePath(journalPath);
}

} // namespace TDC
