#pragma once

#include "encryptedfoldermetadatahandler.h"
#include "syncfileitem.h"
#include "tandrelsynclib.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace TDC {

class TandrelPropagator;

// The steps shared by the deletes inside end-to-end encrypted folders: fetching the
// folder's metadata, one DELETE under the folder's lock token and its evaluation,
// unlocking and failing. Every DELETE asks the server to skip its trash bin. The outcome
// is one finished(success); errorString() and networkError() keep the first error.
class TANDREL_SYNC_EXPORT BasePropagateRemoteDeleteEncrypted : public QObject
{
    Q_OBJECT

public:
    BasePropagateRemoteDeleteEncrypted(TandrelPropagator *propagator, const SyncFileItemPtr &item,
                                       QObject *parent);
    ~BasePropagateRemoteDeleteEncrypted() override;

    virtual void start() = 0;

    QNetworkReply::NetworkError networkError() const { return _networkError; }
    QString errorString() const { return _errorString; }
    // Whether the server holds what this run did not see (a new or changed entry), so that
    // it was kept; the next run is to look at it.
    bool foundUnseen() const { return _foundUnseen; }

signals:
    void finished(bool success);

protected slots:
    virtual void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode);
    virtual void slotFetchMetadataJobFinished(int statusCode, const QString &message) = 0;
    virtual void slotUpdateMetadataJobFinished(int statusCode, const QString &message) = 0;
    void slotDeleteRemoteItemFinished();

protected:
    // path: relative to the sync root.
    void fetchMetadataForPath(const QString &path);
    QSharedPointer<FolderMetadata> folderMetadata() const;
    QByteArray folderToken() const;
    // ifMatchEtag: the version to delete (none: whatever the server has).
    void deleteRemoteItem(const QString &path, const QByteArray &ifMatchEtag);
    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result);
    void taskFailed();
    // Fails the task because the server holds what this run did not see; text says what.
    void refuseUnseen(const QString &text);
    // A DELETE of deleteRemoteItem refused because the version it named is gone (412).
    virtual void deleteRefused();
    void keepFirstNetworkError(QNetworkReply::NetworkError error);
    void keepFirstErrorString(const QString &errorString);
    bool isTaskFailed() const { return _isTaskFailed; }
    // Removes the journal records of path (of all below it when recursively) and commits.
    void deleteJournalRecord(const QString &path, bool recursively);

    QPointer<TandrelPropagator> _propagator;
    SyncFileItemPtr _item;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;

private:
    bool _isTaskFailed = false;
    bool _foundUnseen = false;
    QNetworkReply::NetworkError _networkError = QNetworkReply::NoError;
    QString _errorString;
};

} // namespace TDC
