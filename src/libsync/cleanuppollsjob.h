#pragma once

#include "tandrelsynclib.h"

#include "account.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>

namespace TDC {

class Vfs;

// Finishes, before a run, the uploads of an earlier run whose server-side assembly was
// still pending (the journal's poll records), one poll at a time, and records their
// results. Deletes itself after finished or aborted.
class TANDREL_SYNC_EXPORT CleanupPollsJob : public QObject
{
    Q_OBJECT

public:
    CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath,
                    const QSharedPointer<Vfs> &vfs, QObject *parent);

    void start();

signals:
    void finished();
    void aborted(const QString &error, TDC::ErrorCategory category);

private slots:
    void slotPollFinished();

private:
    QList<SyncJournalDb::PollInfo> _pollInfos;
    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _localPath;
    QSharedPointer<Vfs> _vfs;
};

} // namespace TDC
