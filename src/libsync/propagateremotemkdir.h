#pragma once

#include "tandrelpropagator.h"

#include <QNetworkReply>
#include <QPointer>
#include <QVariantMap>

namespace TDC {

class AbstractNetworkJob;
class PropagateUploadEncrypted;

// Creates a folder on the server (MKCOL), reads its permissions and share state back
// and writes its journal record.
class TANDREL_SYNC_EXPORT PropagateRemoteMkdir : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // A file of the same name on the server is deleted first.
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }
    bool deleteExisting() const { return _deleteExisting; }

    bool isLikelyFinishedQuickly() override { return true; }

public slots:
    void start() override;
    void abort(TDC::PropagatorJob::AbortType abortType) override;

private slots:
    void slotDeleteExistingFinished();
    void slotMkdir();
    void slotStartMkcolJob();
    void slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size);
    void slotMkcolJobFinished();
    void slotEncryptFolderFinished(int status, TDC::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);
    void success();

private:
    void finalizeMkColJob(QNetworkReply::NetworkError err, const QString &reasonPhrase, const QString &path);
    void propfindResult(const QVariantMap &result);
    void propfindError(QNetworkReply *reply);

    QPointer<AbstractNetworkJob> _job;
    PropagateUploadEncrypted *_uploadEncryptedHelper = nullptr; // child of this job; for an encrypted parent
    QString _mkcolPath; // the request path of the MKCOL
    bool _deleteExisting = false;
    bool _folderExisted = false; // the MKCOL answered 405
};

} // namespace TDC
