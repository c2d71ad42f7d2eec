#pragma once

#include "abstractnetworkjob.h"
#include "tandrelpropagator.h"

#include <QMap>
#include <QPointer>
#include <QUrl>

namespace TDC {

class PropfindJob;

// A WebDAV MOVE of one server path (below the WebDAV root) or of a full URL to the
// destination, an absolute server path. The move of a path never replaces what is at the
// destination ("Overwrite: F": the server answers 412 when something is there); the move
// of a URL sends the headers it is given. Completion: finishedSignal, after which the job
// deletes itself.
class TANDREL_SYNC_EXPORT MoveJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    MoveJob(const AccountPtr &account, const QString &path, const QString &destination, QObject *parent = nullptr);
    MoveJob(const AccountPtr &account, const QUrl &url, const QString &destination,
            const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent = nullptr);

    void start() override;

signals:
    void finishedSignal();

private:
    bool finished() override;

    QString _destination;
    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

// Moves a file or folder on the server as it was moved locally, then its journal record.
class TANDREL_SYNC_EXPORT PropagateRemoteMove : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // A folder move changes the paths of everything below it; a file moved out of a folder
    // that moves too in this run runs alone, so that the two moves never cross on the server.
    JobParallelism parallelism() const override;

    // Rewrites the selective-sync black list below a moved folder. False when the list
    // could not be read.
    static bool adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to);

public slots:
    void start() override;
    void abort(TDC::PropagatorJob::AbortType abortType) override;

private slots:
    void slotMoveJobFinished();
    void finalize();

private:
    // Suffix-mode virtual files: the local name the move starts from. False when the job
    // finished with an error.
    bool prepareSuffixRename(QString &remoteSource, QString &remoteDestination);
    // The server answered 404: the source is gone there, perhaps to the destination.
    void settleVanishedSource();
    void keepNameOfVanishedSource();
    void restoreLocalName(SyncFileItem::Status status);
    // The server answered 412: the destination is taken.
    void keepTakenDestination();
    // The server answered 409: the destination's folder is not there.
    void keepNameWhereItsFolderIsGone();

    QPointer<MoveJob> _job;
    QPointer<PropfindJob> _destinationCheck;
};

} // namespace TDC
