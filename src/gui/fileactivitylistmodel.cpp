/*
 * Loads the server's activity list for one local file. The path and the account may arrive in
 * either order: a change of either triggers load(), which returns quietly until both are there.
 * load() finds the sync folder of the path, takes the file id from that folder's journal and asks
 * for a refresh. startFetchJob() builds the request from that stored id.
 */
#include "fileactivitylistmodel.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "networkjobs.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcFileActivityListModel, "cirrane.gui.fileactivitylistmodel", QtInfoMsg)

FileActivityListModel::FileActivityListModel(QObject *parent)
    : ActivityListModel(nullptr, parent)
{
    setDisplayActions(false);
    connect(this, &ActivityListModel::accountStateChanged, this, &FileActivityListModel::load);
}

void FileActivityListModel::setLocalPath(const QString &localPath)
{
    if (_localPath == localPath) {
        return;
    }
    _localPath = localPath;
    emit localPathChanged();
    load();
}

void FileActivityListModel::load()
{
    if (!accountState() || _localPath.isEmpty() || currentlyFetching()) {
        return;
    }
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(_localPath) : nullptr;
    if (!folder) {
        qCWarning(lcFileActivityListModel) << "Invalid folder for localPath:" << _localPath
                                           << "will not load activity list model.";
        return;
    }
    // The extra 1 skips the slash after the folder's path: with the folder "/home/u/Sync" (12
    // characters), "/home/u/Sync/a/b.txt" is cut from position 13 and gives "a/b.txt". This counts
    // on cleanPath() having no slash at its end.
    const QString relativePath = _localPath.mid(folder->cleanPath().length() + 1);
    SyncJournalFileRecord record;
    SyncJournalDb *journal = folder->journalDb();
    // The order matters: the journal pointer is tested before it is used, and the record only
    // after the read. A read can succeed without finding a row, hence the separate isValid().
    if (!journal || !journal->getFileRecord(relativePath, &record) || !record.isValid()) {
        qCWarning(lcFileActivityListModel) << "Invalid file record for path:" << _localPath
                                           << "will not load activity list model.";
        return;
    }
    // Stored before the refresh, because startFetchJob() takes the id from this member and not as
    // an argument.
    _fileId = record.numericFileId().toInt();
    slotRefreshActivity();
}

void FileActivityListModel::startFetchJob()
{
    // -1 is the initial id, so nothing is requested before load() has found a record.
    if (!accountState() || !accountState()->isConnected() || _fileId == -1) {
        return;
    }
    // Set before the request goes out, so that a load() in the meantime returns early.
    setAndRefreshCurrentlyFetching(true);
    auto *job = new JsonApiJob(accountState()->account(), QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity/filter"),
                               this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActivityListModel::activitiesReceived);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("sort"), QStringLiteral("asc"));
    params.addQueryItem(QStringLiteral("object_type"), QStringLiteral("files"));
    params.addQueryItem(QStringLiteral("object_id"), QString::number(_fileId));
    job->addQueryParams(params);
    // One page only. The answer comes oldest first, so a 30-day stop would keep just the
    // oldest activity of any file older than that: the file's list takes them all.
    setDoneFetching(true);
    setHideOldActivities(false);
    job->start();
}

} // namespace TDC
