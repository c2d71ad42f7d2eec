#pragma once

#include "accountserverfixture.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "folderstatusmodel.h"
#include "syncjournalfilerecord.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace TDC::Test {

// A folder of alice's account on the test server: a local temporary directory, a connected
// account state that knows the server's capabilities, and definitions and folders on it.
struct FolderFixture
{
    AccountServerFixture server;
    AccountStatePtr state;
    QTemporaryDir localDir;

    // False (with the reason in error) when the server does not start.
    bool start(QString *error);

    QString localPath() const { return localDir.path() + QLatin1Char('/'); }
    QString serverRoot() const { return server.server.userRoot(QStringLiteral("alice")); }
    // A definition of the local directory paired with target, with its default journal name.
    FolderDefinition definition(const QString &alias = QStringLiteral("docs"),
                                const QString &target = QStringLiteral("/")) const;
    std::unique_ptr<Folder> makeFolder(const FolderDefinition &definition, std::unique_ptr<Vfs> vfs = {}) const;
    // Starts a run through Folder::startSync and waits for the folder's syncFinished.
    static bool runSync(Folder &folder);
    // Empties the local directory and alice's server tree.
    bool clearTrees() const;
};

// A folder of the folder manager for state at a new local directory below root (named after
// alias), synced with target on the server.
Folder *addManagedFolder(AccountState *state, const QString &root, const QString &alias, const QString &target,
                         bool ignoreHiddenFiles = false);

// Changes the journal record of folder's path with change; false when it has none or the
// write fails.
bool changeRecord(Folder *folder, const QString &path, const std::function<void(SyncJournalFileRecord &)> &change);

// Waits until index of model lists rows sub-folders; while the listing is on its way the one
// row below index is the loading line.
bool waitForSubFolders(const FolderStatusModel &model, const QModelIndex &index, int rows);

// The account in the account manager, marked connected.
AccountState *addConnectedAccount(const AccountPtr &account);

// A journal record of a synced item at path, as a sync leaves it (inode 1, etag "e", file id "1",
// changed now), for the tests to complete.
SyncJournalFileRecord syncedRecord(const QString &path, VorelEnums::ItemType type);

// The file details find folder for the paths below it; null leaves the lookup to the folder
// manager again.
void setFileDetailsFolder(Folder *folder);

// Sets this test process up for folders: private user folders, the program's data folder, a
// short minimum file age, the folder manager and the logger (its message handler goes in now,
// before any log capture).
std::unique_ptr<FolderMan> setUpFolderProcess();

// What a folder test's initTestCase sets up, in this order: the process for folders, a folder
// fixture on a started test server, and alice's account marked connected. False (with the
// reason in error) when the server does not start.
bool startFolderProcess(std::unique_ptr<FolderMan> *folderMan, std::unique_ptr<FolderFixture> *fixture,
                        AccountState **state, QString *error);

// The same kept together for a test's members.
struct FolderProcess
{
    std::unique_ptr<FolderMan> folderMan;
    std::unique_ptr<FolderFixture> fixture;
    AccountState *state = nullptr;

    bool start(QString *error) { return startFolderProcess(&folderMan, &fixture, &state, error); }
};

// The user's exclude list in the configuration folder; the patterns, one a line.
bool writeUserExcludeList(const QStringList &patterns);

} // namespace TDC::Test
