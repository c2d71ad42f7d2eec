#pragma once

#include "tandrelsynclib.h"

#include "accountfwd.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QString>

#include <memory>

class QJsonDocument;
class QJsonValue;

namespace TDC {

class CertificateInformation;
class EncryptedFolderMetadataHandler;

// The path and keys of the top-level encrypted folder above a folder.
class TANDREL_SYNC_EXPORT RootEncryptedFolderInfo
{
public:
    RootEncryptedFolderInfo();
    explicit RootEncryptedFolderInfo(const QString &path, const QByteArray &keyForEncryption = {},
                                     const QByteArray &keyForDecryption = {},
                                     const QSet<QByteArray> &keyChecksums = {}, quint64 counter = 0);

    // Path "/", no keys, no checksums, counter 0.
    static RootEncryptedFolderInfo makeDefault();
    // "/" when the folder is the top-level folder itself (one leading "/" of each path
    // ignored), otherwise the top-level path as passed.
    static QString createRootPath(const QString &currentPath, const QString &topLevelPath);

    // Both keys and at least one key checksum.
    bool keysSet() const;

    QString _path; // relative to the sync root
    QByteArray _keyForEncryption;
    QByteArray _keyForDecryption;
    QSet<QByteArray> _keyChecksums;
    quint64 _counter = 0;
};

// The metadata of one end-to-end encrypted folder: its entries under their server-side
// names, with plain names and file keys, and for a top-level folder the users who may
// read the folder tree. Documents of versions 1.x and 2.x are read; a set-up always
// ends with setupComplete on a later turn of the event loop, after which isValid()
// tells whether the document was accepted. Changes stay in memory until
// encryptedMetadata() writes the document again.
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

    // One entry of the folder: a file, or a folder when its MIME type is empty or a
    // directory type.
    struct EncryptedFile
    {
        QByteArray encryptionKey;
        QByteArray mimetype;
        QByteArray initializationVector;
        QByteArray authenticationTag;
        QString encryptedFilename;
        QString originalFilename;

        bool isDirectory() const;
    };

    // A user of a top-level folder with the folder's metadata key wrapped for them.
    struct FolderUser
    {
        QString userId;
        QByteArray certificatePem;
        QByteArray encryptedMetadataKey; // base64 text
    };

    // A file someone dropped into the folder for the current user.
    struct FileDropEntry
    {
        QString encryptedFilename;
        QByteArray cipherText; // base64 text
        QByteArray nonce;
        QByteArray authenticationTag;
        QString userId;
        QByteArray fileDropKey;
    };

    // Sets up the folder from the server's metadata reply (empty when the folder has none).
    FolderMetadata(const AccountPtr &account, const QString &remoteFolderRoot, const QByteArray &metadata,
                   const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature,
                   FolderType folderType, QObject *parent = nullptr);
    // New metadata for a folder that has none yet.
    FolderMetadata(const AccountPtr &account, const QString &remoteFolderRoot, FolderType folderType);
    ~FolderMetadata() override;

    bool isValid() const { return _isMetadataValid; }
    QList<EncryptedFile> files() const { return _files; }
    const QSet<QByteArray> &keyChecksums() const { return _keyChecksums; }
    bool isRootEncryptedFolder() const { return _isRootEncryptedFolder; }
    bool isFileDropPresent() const { return !_fileDropEntries.isEmpty(); }
    bool isVersion2AndUp() const;
    QByteArray initialMetadata() const { return _initialMetadata; }
    QByteArray binaryMetadataKeyForEncryption() const { return _metadataKeyForEncryption; }
    QByteArray binaryMetadataKeyForDecryption() const { return _metadataKeyForDecryption; }
    EncryptionStatusEnums::ItemEncryptionStatus existingMetadataEncryptionStatus() const;
    EncryptionStatusEnums::ItemEncryptionStatus encryptedMetadataEncryptionStatus() const;
    // The server allows a newer format than the document read.
    bool encryptedMetadataNeedUpdate() const;

    bool addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType);
    bool removeUser(const QString &userId);
    void updateSelfCertificate();
    bool moveFromFileDropToFiles();

    // The document to upload (indented JSON), or empty on failure.
    QByteArray encryptedMetadata();
    // Base64 signature of the last 2.x document written.
    QByteArray metadataSignature() const { return _metadataSignature; }
    // The counter the next 2.x document carries.
    quint64 newCounter() const { return _counter + 1; }

    static MetadataVersion setupVersionFromExistingMetadata(const QByteArray &metadata);
    static bool isOriginalFilenameValid(const QString &originalFilename);
    // The bytes whose base64 text is signed: the document without "filedrop" and without
    // each user's "encryptedFiledropKey", compact.
    static QByteArray prepareMetadataForSignature(const QJsonDocument &fullMetadata);
    static EncryptionStatusEnums::ItemEncryptionStatus fromMedataVersionToItemEncryptionStatus(MetadataVersion version);
    static MetadataVersion fromItemEncryptionStatusToMedataVersion(EncryptionStatusEnums::ItemEncryptionStatus status);

public slots:
    bool addEncryptedFile(const TDC::FolderMetadata::EncryptedFile &file);
    bool removeEncryptedFile(const QString &originalFilename);
    void removeAllEncryptedFiles();

signals:
    void setupComplete();

private slots:
    void initMetadata();
    void initEmptyMetadata();
    void initEmptyMetadataLegacy();
    void setupExistingMetadata(const QByteArray &metadata);
    void setupExistingMetadataLegacy(const QByteArray &metadata);
    void startFetchRootE2eeFolderMetadata(const QString &path);
    void slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message);
    void updateUsersEncryptedMetadataKey();
    void createNewMetadataKeyForEncryption();
    void emitSetupComplete();

private:
    MetadataVersion latestSupportedMetadataVersion() const;
    double apiVersion() const;
    void reportE2eError() const;
    void finishSetup();

    bool parseFileDropPart(const QJsonDocument &document);
    EncryptedFile parseEncryptedFileFromJson(const QString &encryptedFilename, const QJsonValue &fileJson) const;
    QByteArray decryptDataWithPrivateKey(const QByteArray &data, const QByteArray &certificateFingerprint) const;
    bool verifyMetadataKey(const QByteArray &metadataKey) const;
    bool readLegacyFiles(const QJsonObject &files);

    QByteArray encryptDataWithPublicKey(const QByteArray &data, const CertificateInformation &certificate) const;
    QJsonObject convertFileToJsonObject(const EncryptedFile *encryptedFile) const;
    QByteArray encryptedMetadataLegacy();
    QByteArray computeMetadataKeyChecksum(const QByteArray &encryptedMetadataKey) const;
    bool checkMetadataKeyChecksum(const QByteArray &encryptedMetadataKey, const QByteArray &checksum) const;

    AccountPtr _account;
    QString _remoteFolderRoot;
    QByteArray _initialMetadata;
    bool _isRootEncryptedFolder = false;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QByteArray _metadataNonce;
    QSet<QByteArray> _keyChecksums;
    QJsonObject _fileDrop;
    QHash<QString, FolderUser> _folderUsers;
    quint64 _counter = 0;
    MetadataVersion _existingMetadataVersion = MetadataVersion::VersionUndefined;
    MetadataVersion _encryptedMetadataVersion = MetadataVersion::VersionUndefined;
    QByteArray _metadataSignature;
    QByteArray _initialSignature;
    QList<EncryptedFile> _files;
    QList<FileDropEntry> _fileDropEntries;
    bool _isMetadataValid = false;
    std::unique_ptr<EncryptedFolderMetadataHandler> _rootMetadataHandler;
};

} // namespace TDC

Q_DECLARE_METATYPE(TDC::FolderMetadata::EncryptedFile)
