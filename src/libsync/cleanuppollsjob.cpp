/*
 * Works through the poll records that the constructor read from the journal, with start and
 * slotPollFinished calling each other until the list is empty. A fatal poll result or a failed
 * metadata write ends the loop early with aborted. The object has to be on the heap, because
 * either ending schedules its deletion.
 */
#include "cleanuppollsjob.h"

#include "asserts.h"
#include "propagateupload.h"
#include "tandrelpropagator.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcCleanupPolls, "cirrane.sync.propagator.cleanuppolls", QtInfoMsg)

CleanupPollsJob::CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath,
                                 const QSharedPointer<Vfs> &vfs, QObject *parent)
    : QObject(parent)
    , _pollInfos(journal->getPollInfos())
    , _account(std::move(account))
    , _journal(journal)
    , _localPath(localPath)
    , _vfs(vfs)
{
}

// Serves as the entry point and as the loop step; each call takes one record off the list, so only
// one poll runs at a time.
void CleanupPollsJob::start()
{
    if (_pollInfos.isEmpty()) {
        emit finished();
        // Deferred because this can run inside the object's own slot.
        deleteLater();
        return;
    }

    const SyncJournalDb::PollInfo info = _pollInfos.takeFirst();
    SyncFileItemPtr item(new SyncFileItem);
    item->_file = info._file;
    item->_modtime = info._modtime;
    item->_size = info._fileSize;
    auto *job = new PollJob(_account, info._url, item, _journal, _localPath, this);
    connect(job, &PollJob::finishedSignal, this, &CleanupPollsJob::slotPollFinished);
    job->start();
}

void CleanupPollsJob::slotPollFinished()
{
    auto *job = qobject_cast<PollJob *>(sender());
    ENFORCE(job, "the poll clean-up hears only its own poll jobs");
    const SyncFileItemPtr item = job->_item;

    if (item->_status == SyncFileItem::FatalError) {
        emit aborted(item->_errorString, ErrorCategory::GenericError);
        deleteLater();
        return;
    }
    // An error that is not fatal costs only this file: it is logged and the next record follows.
    if (item->_status != SyncFileItem::Success) {
        qCWarning(lcCleanupPolls) << "There was an error with file " << item->_file << item->_errorString;
    } else {
        const auto result = TandrelPropagator::staticUpdateMetadata(*item, _localPath, _vfs.data(), _journal,
                                                                    Vfs::AllMetadata);
        if (!result) {
            qCWarning(lcCleanupPolls) << "database error";
            item->_status = SyncFileItem::FatalError;
            item->_errorString = tr("Error writing metadata to the database");
            emit aborted(item->_errorString, ErrorCategory::GenericError);
            deleteLater();
            return;
        }
        // Reached only after the metadata was written; on a database error the stored upload info
        // is left as it was.
        _journal->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    }
    start();
}

} // namespace TDC
