#pragma once

#include "tandrelsynclib.h"

#include "accountfwd.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

namespace TDC {

// The keys of the top-level encrypted folder above a nested one.
class TANDREL_SYNC_EXPORT RootEncryptedFolderInfo
{
public:
    RootEncryptedFolderInfo(const QString &path, const QByteArray &keyForEncryption = {},
                            const QByteArray &keyForDecryption = {}, const QSet<QByteArray> &keyChecksums = {},
                            quint64 counter = 0)
        : _path(path)
        , _keyForEncryption(keyForEncryption)
        , _keyForDecryption(keyForDecryption)
        , _keyChecksums(keyChecksums)
        , _counter(counter)
    {
    }

    QString _path; // relative to the sync root
    QByteArray _keyForEncryption;
    QByteArray _keyForDecryption;
    QSet<QByteArray> _keyChecksums;
    quint64 _counter = 0;
};

// The metadata of one end-to-end encrypted folder. Decrypting metadata is not built
// yet: a new object reports setupComplete on the next turn of the event loop and is
// never valid, so no encrypted name is ever taken for a name in clear.
class TANDREL_SYNC_EXPORT FolderMetadata : public QObject
{
    Q_OBJECT
public:
    enum class FolderType {
        Nested = 0,
        Root = 1,
    };
    Q_ENUM(FolderType)

    enum class MetadataVersion {
        VersionUndefined = -1,
        Version1 = 0,
        Version1_2 = 1,
        Version2_0 = 2,
        Version2_1 = 3,
    };
    Q_ENUM(MetadataVersion)

    // Where the private key of a user's certificate lives.
    enum class CertificateType {
        SoftwareCirraneCertificate = 0,
        HardwareCertificate = 1,
    };
    Q_ENUM(CertificateType)

    // One file's entry in its folder's encryption metadata.
    struct EncryptedFile
    {
        QByteArray encryptionKey;
        QByteArray mimetype;
        QByteArray initializationVector;
        QByteArray authenticationTag;
        QString encryptedFilename;
        QString originalFilename;
    };

    FolderMetadata(const AccountPtr &account, const QString &remotePath, const QByteArray &metadata,
                   const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature,
                   FolderType folderType, QObject *parent = nullptr)
        : QObject(parent)
    {
        Q_UNUSED(account)
        Q_UNUSED(remotePath)
        Q_UNUSED(metadata)
        Q_UNUSED(rootEncryptedFolderInfo)
        Q_UNUSED(signature)
        Q_UNUSED(folderType)
        QMetaObject::invokeMethod(this, &FolderMetadata::setupComplete, Qt::QueuedConnection);
    }

    bool isValid() const { return false; }
    bool isFileDropPresent() const { return false; }
    bool encryptedMetadataNeedUpdate() const { return false; }
    EncryptionStatusEnums::ItemEncryptionStatus existingMetadataEncryptionStatus() const
    {
        return EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    QVector<EncryptedFile> files() const { return {}; }

    // The version of metadata in the server's JSON text; undefined until reading it is built.
    static MetadataVersion setupVersionFromExistingMetadata(const QByteArray &metadata)
    {
        Q_UNUSED(metadata)
        return MetadataVersion::VersionUndefined;
    }

signals:
    void setupComplete();
};

} // namespace TDC
