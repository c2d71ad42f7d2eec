#pragma once

#include "accountfwd.h"
#include "vfs.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

class QSettings;

namespace TDC {

// The stored description of one sync folder: which local directory is paired with which server
// path of an account, where its journal lives, and its options. Stored below
// "Accounts/<id>/<group>/<escaped alias>" in the settings file.
class FolderDefinition
{
public:
    // The highest stored "version" of a definition that is still read.
    static constexpr int maxSettingsVersion = 13;

    QString alias;
    QString localPath; // "/" separators, trailing "/"
    QString journalPath; // relative to localPath, or absolute
    QString targetPath; // leading "/", no trailing "/"; the server root is "/"
    bool paused = false;
    bool ignoreHiddenFiles = true;
    Vfs::Mode virtualFilesMode = Vfs::Off;
    QUuid navigationPaneClsid;
    // Loaded from a legacy definition with placeholders; never stored.
    bool suffixModeUpgradePending = false;
    QByteArray securityScopedBookmarkData; // carried through unchanged

    // Fills definition from the group settings is positioned in; never fails.
    static bool load(QSettings &settings, const QString &groupName, FolderDefinition *definition);
    // Writes definition into the group settings is positioned in; the caller syncs.
    static void save(QSettings &settings, const FolderDefinition &definition);

    static QString normalisedLocalPath(const QString &path);
    static QString normalisedTargetPath(const QString &path);

    // ".sync_" followed by 12 hex digits and ".db", from this folder's paths and the account.
    QString defaultJournalFileName(const AccountPtr &account) const;
    QString absoluteJournalFilePath() const;
};

} // namespace TDC
