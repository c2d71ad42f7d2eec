#include "folderfixture.h"

#include "account.h"
#include "accountmanager.h"
#include "configfile.h"
#include "filedetails.h"
#include "guitestsupport.h"
#include "logger.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace TDC::Test {

bool FolderFixture::start(QString *error)
{
    if (!localDir.isValid() || !server.start(error)) {
        return false;
    }
    server.account->setCapabilities(server.server.state().capabilities().toVariantMap());
    state = server.quietState();
    state->setState(AccountState::Connected);
    return true;
}

FolderDefinition FolderFixture::definition(const QString &alias, const QString &target) const
{
    FolderDefinition definition;
    definition.alias = alias;
    definition.localPath = localPath();
    definition.targetPath = target;
    definition.journalPath = definition.defaultJournalFileName(server.account);
    return definition;
}

std::unique_ptr<Folder> FolderFixture::makeFolder(const FolderDefinition &definition, std::unique_ptr<Vfs> vfs) const
{
    return std::make_unique<Folder>(definition, state.data(), vfs ? std::move(vfs) : std::make_unique<VfsOff>());
}

bool FolderFixture::runSync(Folder &folder)
{
    QSignalSpy finished(&folder, &Folder::syncFinished);
    folder.startSync();
    return finished.wait(60000);
}

bool waitForSubFolders(const FolderStatusModel &model, const QModelIndex &index, int rows)
{
    return QTest::qWaitFor(
        [&] {
            return model.rowCount(index) == rows
                && model.rowKind(model.index(0, 0, index)) == FolderStatusModel::SubFolderRow;
        },
        30000);
}

bool FolderFixture::clearTrees() const
{
    return QDir(localPath()).removeRecursively() && QDir().mkpath(localPath())
        && QDir(serverRoot()).removeRecursively() && QDir().mkpath(serverRoot());
}

Folder *addManagedFolder(AccountState *state, const QString &root, const QString &alias, const QString &target,
                         bool ignoreHiddenFiles)
{
    FolderDefinition definition;
    definition.alias = alias;
    definition.localPath = root + QLatin1Char('/') + alias + QLatin1Char('/');
    definition.targetPath = target;
    definition.ignoreHiddenFiles = ignoreHiddenFiles;
    QDir().mkpath(definition.localPath);
    return FolderMan::instance()->addFolder(state, definition);
}

bool changeRecord(Folder *folder, const QString &path, const std::function<void(SyncJournalFileRecord &)> &change)
{
    SyncJournalFileRecord record;
    if (!folder->journalDb()->getFileRecord(path, &record) || !record.isValid()) {
        return false;
    }
    change(record);
    return bool(folder->journalDb()->setFileRecord(record));
}

AccountState *addConnectedAccount(const AccountPtr &account)
{
    AccountState *state = AccountManager::instance()->addAccount(account);
    state->setState(AccountState::Connected);
    return state;
}

bool startFolderProcess(std::unique_ptr<FolderMan> *folderMan, std::unique_ptr<FolderFixture> *fixture,
                        AccountState **state, QString *error)
{
    *folderMan = setUpFolderProcess();
    *fixture = std::make_unique<FolderFixture>();
    if (!(*fixture)->start(error)) {
        return false;
    }
    *state = addConnectedAccount((*fixture)->server.account);
    return true;
}

SyncJournalFileRecord syncedRecord(const QString &path, VorelEnums::ItemType type)
{
    SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._type = type;
    record._inode = 1;
    record._etag = "e";
    record._fileId = "1";
    record._modtime = QDateTime::currentSecsSinceEpoch();
    return record;
}

void setFileDetailsFolder(Folder *folder)
{
    if (!folder) {
        FileDetails::setFolderLookup({});
        return;
    }
    FileDetails::setFolderLookup(
        [folder](const QString &path) { return path.startsWith(folder->path()) ? folder : nullptr; });
}

std::unique_ptr<FolderMan> setUpFolderProcess()
{
    isolateGuiUserFolders();
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(50);
    Logger::instance();
    QDir().mkpath(ConfigFile().configPath());
    return std::make_unique<FolderMan>();
}

bool writeUserExcludeList(const QStringList &patterns)
{
    const QString path = ConfigFile().configPath() + QStringLiteral("sync-exclude.lst");
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write((patterns.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) > 0;
}

} // namespace TDC::Test
