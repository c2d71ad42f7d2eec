#pragma once

#include "accountstate.h"
#include "syncfileitem.h"

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QNetworkReply;

namespace TDC {

class Folder;

// Opens one server file for local editing once its token was confirmed: finds the sync
// folder that holds it, lists its parent folder on the server, syncs that one item, locks
// the file when the server offers locking and hands the local copy to the desktop. The job
// reports once: a failure is shown and reported with error, an opened file with finished.
class EditLocallyJob : public QObject
{
    Q_OBJECT
public:
    EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent = nullptr);

    // The folder that syncs relPath (relative to the user's server root) for userId, or null.
    static Folder *folderForRelPath(const QString &relPath, const QString &userId);

public slots:
    void startSetup();
    void startEditLocally();

signals:
    void error(const QString &message, const QString &informativeText);
    void finished();
    void callShowError(const QString &message, const QString &informativeText);

private slots:
    void fetchRemoteFileParentInfo();
    void startSyncBeforeOpening();
    void proceedWithSetup();
    void findAfolderAndConstructPaths();
    void showError(const QString &message, const QString &informativeText);
    void slotItemDiscovered(const TDC::SyncFileItemPtr &item);
    void slotItemCompleted(const TDC::SyncFileItemPtr &item);
    void slotLsColJobFinishedWithError(QNetworkReply *reply);
    void slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void processLocalItem();
    void openFile();
    void lockFile(const QString &etag);
    void fileAlreadyLocked();
    void fileLockSuccess(const TDC::SyncFileItemPtr &item);
    void fileLockError(const QString &errorMessage);
    void fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage,
                                   bool success);
    void disconnectFolderSignals();
    void slotFileOpened(bool success);

private:
    bool eraseBlacklistRecordForItem();
    bool parentNeedsSync();
    bool hasValidParentItem() const;
    // Fails the job when the folder went away while it waited; true then.
    bool failWhenFolderGone();
    void failNotFound();
    void failSync();
    // Gives the engine the single-item options and forces a run of the folder; false (after
    // failing) when the folder still cannot sync.
    bool forceSingleItemSync();
    // True for a local file that could run a program when the desktop opens it.
    bool canRunProgram() const;
    QString lockDurationMessage(qint64 lockTime, qint64 lockTimeout) const;
    // Calls endedWithoutItem when the next run of the folder ends before the job stopped waiting.
    void watchForcedRun(const std::function<void()> &endedWithoutItem);
    void disconnectSyncWaits();
    // The job waits for nothing more: neither for a run nor for a lock's answer.
    void stopWaiting();

    bool _restartSyncAfterOpening = false;
    bool _ended = false;
    AccountStatePtr _accountState;
    QString _relPath;
    QString _relativePathToRemoteRoot;
    QString _fileParentPath;
    SyncFileItemPtr _fileParentItem;
    QString _fileName;
    QString _localFilePath;
    QPointer<Folder> _folderForFile;
    QMetaObject::Connection _syncTerminatedConnection;
    // The end of a forced run that did not bring the item the job waits for.
    QMetaObject::Connection _forcedSyncFinishedConnection;
    QList<QMetaObject::Connection> _folderConnections;
};

} // namespace TDC
