#pragma once

#include "accountfwd.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "tandrelsynclib.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace TDC {

class SyncJournalDb;
class TandrelPropagator;

// Marks a new server folder end-to-end encrypted and uploads its first metadata.
// Encrypted folders are not built yet: start ends in finished with Error and the folder
// stays unencrypted, which the caller reports as a failure.
class TANDREL_SYNC_EXPORT EncryptFolderJob : public QObject
{
    Q_OBJECT

public:
    enum Status {
        Success = 0,
        Error,
    };
    Q_ENUM(Status)

    // path: the folder's server path without its leading "/"; pathNonEncrypted: the
    // item's path in the sync folder.
    EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
                     const QString &pathNonEncrypted, const QString &remoteSyncRootPath, const QByteArray &fileId,
                     TandrelPropagator *propagator = nullptr, const SyncFileItemPtr &item = {},
                     QObject *parent = nullptr);

    void start();
    QString errorString() const { return _errorString; }

signals:
    void finished(int status, TDC::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);

private:
    QString _path;
    QString _errorString;
};

} // namespace TDC
