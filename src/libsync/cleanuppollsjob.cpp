#include "cleanuppollsjob.h"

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

void CleanupPollsJob::start()
{
    if (_pollInfos.isEmpty()) {
        emit finished();
        deleteLater();
        return;
    }
    // The records stay in the journal for the time polling exists.
    const QString error = tr("Finishing the pending uploads of an earlier sync is not available yet (%1 pending).")
                              .arg(_pollInfos.size());
    qCWarning(lcCleanupPolls) << error;
    emit aborted(error, ErrorCategory::GenericError);
    deleteLater();
}

} // namespace TDC
