#include "encryptfolderjob.h"

#include <QLoggingCategory>
#include <QMetaObject>

namespace TDC {

Q_LOGGING_CATEGORY(lcEncryptFolderJob, "cirrane.sync.encryptfolder", QtInfoMsg)

EncryptFolderJob::EncryptFolderJob(const AccountPtr &, SyncJournalDb *, const QString &path, const QString &,
                                   const QString &, const QByteArray &, TandrelPropagator *, const SyncFileItemPtr &,
                                   QObject *parent)
    : QObject(parent)
    , _path(path)
{
}

void EncryptFolderJob::start()
{
    _errorString = tr("End-to-end encryption is not available yet: %1 cannot be encrypted").arg(_path);
    qCWarning(lcEncryptFolderJob) << _errorString;
    QMetaObject::invokeMethod(
        this, [this] { emit finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted); },
        Qt::QueuedConnection);
}

} // namespace TDC
