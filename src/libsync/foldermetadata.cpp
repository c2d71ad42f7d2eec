/*
 * Reads, changes and writes the JSON metadata of an end-to-end encrypted folder. Setup detects the
 * version of the given document and parses it at once, unless a nested folder lacks its keys,
 * which are then first fetched from the top-level folder. Setup reports through setupComplete, on
 * failure too, so _isMetadataValid tells whether the content can be used. Documents before 2.0
 * wrap a key inside the folder's own header and take the legacy paths; from 2.0 on the top-level
 * folder holds the users, their wrapped keys and the key checksums, and nested folders share its
 * key. Separate keys for reading and writing let a document be read with its old key and written
 * with a new one. Writing produces the document and, for the newer format, its signature in the
 * same call.
 */
#include "foldermetadata.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "clientstatusreportingcommon.h"
#include "encryptedfoldermetadatahandler.h"
#include "syncfileitem.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace TDC {

Q_LOGGING_CATEGORY(lcCseMetadata, "cirrane.metadata", QtInfoMsg)

namespace {
    constexpr int metadataKeySize = 16;
    constexpr int metadataNonceSize = 16;

    constexpr char directoryMimeType[] = "httpd/unix-directory";
    constexpr char inodeDirectoryMimeType[] = "inode/directory";

    // A missing member, or one that is not a string, gives an empty string. The parsers therefore
    // test for emptiness rather than for presence.
    QString text(const QJsonObject &object, const char *member)
    {
        return object.value(QLatin1String(member)).toString();
    }

    // JSON string values that hold base64 or other ASCII text. They are read as UTF-8:
    // for ASCII that gives the same bytes as the local 8-bit encoding would.
    QByteArray bytes(const QJsonObject &object, const char *member)
    {
        return text(object, member).toUtf8();
    }

    // QByteArray::fromBase64 skips invalid characters instead of failing, so damaged text shows up
    // only later, as a wrong or empty value.
    QByteArray base64Decoded(const QJsonObject &object, const char *member)
    {
        return QByteArray::fromBase64(bytes(object, member));
    }

    QString base64Text(const QByteArray &data)
    {
        return QString::fromLatin1(data.toBase64());
    }

    // Turns one of the two folder types into the other, so entries read from a document carry a
    // single spelling when they are written again.
    QByteArray readMimeType(const QJsonObject &object)
    {
        const QByteArray mimetype = bytes(object, "mimetype");
        return mimetype == inodeDirectoryMimeType ? QByteArray(directoryMimeType) : mimetype;
    }

    // The metadata document inside the server's reply {"ocs": {"data": {"meta-data": text}}}.
    // The text is taken as UTF-8; the documents are ASCII, so this equals the local
    // 8-bit encoding.
    QJsonDocument documentFromReply(const QByteArray &reply)
    {
        // The document is itself JSON text inside a JSON string, hence two parses. Each missing
        // level yields an empty object, so a malformed reply ends as an empty document and not as
        // an error.
        const QJsonObject data = QJsonDocument::fromJson(reply).object().value(QLatin1String("ocs")).toObject()
                                     .value(QLatin1String("data")).toObject();
        return QJsonDocument::fromJson(text(data, "meta-data").toUtf8());
    }

    // A version member as text: strings unchanged, numbers with one decimal.
    std::optional<QString> versionText(const QJsonValue &value)
    {
        if (value.isString()) {
            return value.toString();
        }
        if (value.isDouble()) {
            return QString::number(value.toDouble(), 'f', 1);
        }
        return std::nullopt;
    }

    // A counter that is a non-negative integer, as a number or as decimal text.
    std::optional<quint64> counterValue(const QJsonValue &value)
    {
        if (value.isDouble()) {
            // toInteger gives the default of -1 for a number that is not whole, so 3.5 and
            // negative values are both refused. A missing member gets to the text branch below and
            // fails there as empty text.
            const qint64 counter = value.toInteger(-1);
            return counter >= 0 ? std::optional<quint64>(quint64(counter)) : std::nullopt;
        }
        bool ok = false;
        const quint64 counter = value.toString().toULongLong(&ok);
        return ok ? std::optional<quint64>(counter) : std::nullopt;
    }

    // Base64 of the SHA-256 hash over the certificate's DER form, used to look up the certificate
    // that a user's metadata key was wrapped for.
    QByteArray certificateFingerprint(const QSslCertificate &certificate)
    {
        return QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toBase64();
    }
} // namespace

// RootEncryptedFolderInfo

RootEncryptedFolderInfo::RootEncryptedFolderInfo()
    : RootEncryptedFolderInfo(makeDefault())
{
}

RootEncryptedFolderInfo::RootEncryptedFolderInfo(const QString &path, const QByteArray &keyForEncryption,
                                                 const QByteArray &keyForDecryption,
                                                 const QSet<QByteArray> &keyChecksums, quint64 counter)
    : _path(path)
    , _keyForEncryption(keyForEncryption)
    , _keyForDecryption(keyForDecryption)
    , _keyChecksums(keyChecksums)
    , _counter(counter)
{
}

// The path "/" without keys. For a nested folder this leads to a fetch of the top-level metadata;
// an empty path would not.
RootEncryptedFolderInfo RootEncryptedFolderInfo::makeDefault()
{
    return RootEncryptedFolderInfo(QStringLiteral("/"));
}

// "/" means that the folder is its own top level. "/a" and "a" are the same folder and give "/",
// while "a/b" below "a" gives "a". The slash is ignored only for the comparison: topLevelPath is
// returned as passed.
QString RootEncryptedFolderInfo::createRootPath(const QString &currentPath, const QString &topLevelPath)
{
    const auto withoutLeadingSlash = [](const QString &path) {
        return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    };
    return withoutLeadingSlash(currentPath) == withoutLeadingSlash(topLevelPath) ? QStringLiteral("/") : topLevelPath;
}

// All three are required. Keys without checksums count as not set, so a nested folder given just
// the keys still fetches the top-level metadata.
bool RootEncryptedFolderInfo::keysSet() const
{
    return !_keyForEncryption.isEmpty() && !_keyForDecryption.isEmpty() && !_keyChecksums.isEmpty();
}

// The format

bool FolderMetadata::EncryptedFile::isDirectory() const
{
    // An empty type means a folder because the newer format stores nothing but a name for folders,
    // and the records read from it have no type.
    return mimetype.isEmpty() || mimetype == inodeDirectoryMimeType || mimetype == directoryMimeType;
}

FolderMetadata::MetadataVersion FolderMetadata::setupVersionFromExistingMetadata(const QByteArray &metadata)
{
    const QJsonObject document = documentFromReply(metadata).object();
    const QJsonObject inner = document.value(QLatin1String("metadata")).toObject();
    // The legacy format keeps the version inside "metadata", the newer one at the top of the
    // document. The inner one wins when both exist.
    const auto version = inner.contains(QLatin1String("version")) ? versionText(inner.value(QLatin1String("version")))
                                                                  : versionText(document.value(QLatin1String("version")));
    if (version == QLatin1String("1.2")) {
        return MetadataVersion::Version1_2;
    }
    if (version == QLatin1String("2.0") || version == QLatin1String("2")) {
        return MetadataVersion::Version2_0;
    }
    if (version == QLatin1String("2.1")) {
        return MetadataVersion::Version2_1;
    }
    // The fallback for everything else: a document without a version, an empty or unreadable
    // reply, and a version that is not listed above.
    return MetadataVersion::Version1;
}

// A name must be exactly one path component. The names come out of metadata, and a separator or
// ".." in one would point outside the folder it belongs to.
bool FolderMetadata::isOriginalFilenameValid(const QString &originalFilename)
{
    if (originalFilename.isEmpty() || originalFilename == QLatin1String(".") || originalFilename == QLatin1String("..")) {
        return false;
    }
    if (originalFilename.contains(QLatin1Char('/')) || originalFilename.contains(QLatin1Char('\\'))
        || originalFilename.contains(QChar(0))) {
        return false;
    }
    // Catches what the tests above do not: the name must survive path normalisation unchanged, as
    // "/report.txt" does.
    const QString rooted = QLatin1Char('/') + originalFilename;
    return QDir::cleanPath(rooted) == rooted;
}

// Gives the bytes that are signed and verified, so writer and reader must both come through here.
// File drop data and its keys are left out, which means that a change to them does not affect the
// signature. The compact form makes the result independent of the stored document's line breaks
// and indentation.
QByteArray FolderMetadata::prepareMetadataForSignature(const QJsonDocument &fullMetadata)
{
    QJsonObject document = fullMetadata.object();
    document.remove(QLatin1String("filedrop"));
    if (document.contains(QLatin1String("users"))) {
        QJsonArray users;
        for (const QJsonValue &user : document.value(QLatin1String("users")).toArray()) {
            QJsonObject userObject = user.toObject();
            userObject.remove(QLatin1String("encryptedFiledropKey"));
            users.append(userObject);
        }
        document.insert(QLatin1String("users"), users);
    }
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

// Not reversible for every version: 2.0 and 2.1 share a status, and the way back gives 2.0 for it.
EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::fromMedataVersionToItemEncryptionStatus(MetadataVersion version)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (version) {
    case MetadataVersion::Version1:
        return Status::Encrypted;
    case MetadataVersion::Version1_2:
        return Status::EncryptedMigratedV1_2;
    case MetadataVersion::Version2_0:
    case MetadataVersion::Version2_1:
        return Status::EncryptedMigratedV2_0;
    case MetadataVersion::VersionUndefined:
        break;
    }
    return Status::NotEncrypted;
}

FolderMetadata::MetadataVersion
FolderMetadata::fromItemEncryptionStatusToMedataVersion(EncryptionStatusEnums::ItemEncryptionStatus status)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (status) {
    case Status::Encrypted:
        return MetadataVersion::Version1;
    case Status::EncryptedMigratedV1_2:
        return MetadataVersion::Version1_2;
    case Status::EncryptedMigratedV2_0:
        return MetadataVersion::Version2_0;
    case Status::NotEncrypted:
        break;
    }
    return MetadataVersion::VersionUndefined;
}

// Set-up

FolderMetadata::FolderMetadata(const AccountPtr &account, const QString &remoteFolderRoot, const QByteArray &metadata,
                               const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature,
                               FolderType folderType, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _remoteFolderRoot(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteFolderRoot)))
    , _initialMetadata(metadata)
    , _isRootEncryptedFolder(folderType == FolderType::Root)
    , _metadataKeyForEncryption(rootEncryptedFolderInfo._keyForEncryption)
    , _metadataKeyForDecryption(rootEncryptedFolderInfo._keyForDecryption)
    , _keyChecksums(rootEncryptedFolderInfo._keyChecksums)
    , _initialSignature(signature)
{
    // The version has to be known before a fetch starts, since the slot that receives the
    // top-level metadata chooses by it which keys to take.
    _existingMetadataVersion = setupVersionFromExistingMetadata(metadata);
    // The top-level folder gets its key from its own document, and a caller that passed keys or an
    // empty path wants no fetch. Otherwise parsing waits for slotRootE2eeFolderMetadataReceived.
    if (_isRootEncryptedFolder || rootEncryptedFolderInfo.keysSet() || rootEncryptedFolderInfo._path.isEmpty()) {
        initMetadata();
    } else {
        startFetchRootE2eeFolderMetadata(rootEncryptedFolderInfo._path);
    }
}

// Starts an empty document without keys from outside and without a fetch, even for a nested
// folder.
FolderMetadata::FolderMetadata(const AccountPtr &account, const QString &remoteFolderRoot, FolderType folderType)
    : QObject(nullptr)
    , _account(account)
    , _remoteFolderRoot(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteFolderRoot)))
    , _isRootEncryptedFolder(folderType == FolderType::Root)
{
    initEmptyMetadata();
}

FolderMetadata::~FolderMetadata() = default;

bool FolderMetadata::isVersion2AndUp() const
{
    // Relies on the declared order of the enum: a newer version has to compare greater than an
    // older one.
    return _existingMetadataVersion >= MetadataVersion::Version2_0;
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::existingMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_existingMetadataVersion);
}

// Meaningful after encryptedMetadata has succeeded, because that is when _encryptedMetadataVersion
// is set.
EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::encryptedMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_encryptedMetadataVersion);
}

// An existing 1.2 document on an account whose latest version is 2.0 needs an update. An existing
// 2.1 document does not, since the latest version is never given as 2.1.
bool FolderMetadata::encryptedMetadataNeedUpdate() const
{
    return latestSupportedMetadataVersion() > _existingMetadataVersion;
}

double FolderMetadata::apiVersion() const
{
    return _account->capabilities().clientSideEncryptionVersion();
}

// Goes through the encryption status, which has no separate value for 2.1, so the newest result
// possible here is Version2_0.
FolderMetadata::MetadataVersion FolderMetadata::latestSupportedMetadataVersion() const
{
    return fromItemEncryptionStatusToMedataVersion(itemEncryptionStatusFromApiVersion(apiVersion()));
}

void FolderMetadata::reportE2eError() const
{
    _account->reportClientStatus(ClientStatusReportingStatus::E2EeError_GeneralError);
}

void FolderMetadata::finishSetup()
{
    // Defers the signal to the event loop. Setup can finish inside the constructor, when nobody
    // can have connected yet. With this as context, the call is dropped if the object is destroyed
    // first.
    QTimer::singleShot(0, this, &FolderMetadata::emitSetupComplete);
}

void FolderMetadata::emitSetupComplete()
{
    emit setupComplete();
}

// Reached directly from the constructor or after the fetch for a nested folder. setupComplete
// follows in each case, so listeners have to ask whether the metadata is valid.
void FolderMetadata::initMetadata()
{
    if (_initialMetadata.isEmpty()) {
        // This call schedules setupComplete itself; without the return below the signal would be
        // sent twice.
        initEmptyMetadata();
        return;
    }
    qCDebug(lcCseMetadata) << "Setting up existing metadata";
    setupExistingMetadata(_initialMetadata);
    if (_metadataKeyForEncryption.isEmpty() || _metadataKeyForDecryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Failed to setup FolderMetadata. Could not parse/create metadataKey!";
    }
    finishSetup();
}

void FolderMetadata::initEmptyMetadata()
{
    // Below 2.0 a folder has a key of its own and no users, so top-level and nested folders are
    // set up alike.
    if (apiVersion() < 2.0) {
        initEmptyMetadataLegacy();
        return;
    }
    if (_isRootEncryptedFolder) {
        const auto *e2e = _account->e2e();
        const auto type = e2e->useTokenBasedEncryption() ? CertificateType::HardwareCertificate
                                                         : CertificateType::SoftwareCirraneCertificate;
        // The account's own user has to come first: addUser creates the metadata key and its
        // checksum, and a top-level document without users is refused on writing.
        if (!addUser(_account->davUser(), e2e->getCertificate(), type)) {
            qCWarning(lcCseMetadata) << "Empty metadata setup failed. Could not add first user.";
            reportE2eError();
            finishSetup();
            return;
        }
        // Nothing has been encrypted with an older key yet, so reading and writing start with the
        // same one.
        _metadataKeyForDecryption = _metadataKeyForEncryption;
    }
    // A nested folder creates no key here. It uses the one passed in or taken from the top-level
    // folder, and encryptedMetadata gives nothing as long as that key is empty.
    _isMetadataValid = true;
    finishSetup();
}

void FolderMetadata::initEmptyMetadataLegacy()
{
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(metadataKeySize);
    _metadataKeyForDecryption = _metadataKeyForEncryption;
    _isMetadataValid = true;
    finishSetup();
}

// The steps build on one another: users, signature, metadata key, file drop, decryption, key
// check, entries. _isMetadataValid is set last, so each early return leaves the object unusable,
// whatever was filled in before.
void FolderMetadata::setupExistingMetadata(const QByteArray &metadata)
{
    const auto fail = [this](const char *reason) {
        qCWarning(lcCseMetadata) << reason;
        reportE2eError();
    };
    if (_existingMetadataVersion == MetadataVersion::VersionUndefined) {
        qCWarning(lcCseMetadata) << "Could not setup metadata. Incorrect version" << _existingMetadataVersion;
        reportE2eError();
        return;
    }
    if (_existingMetadataVersion < MetadataVersion::Version2_0) {
        // The legacy writer produces no signature, so a signature beside an old version number is
        // a contradiction and the document is refused.
        if (!_initialSignature.isEmpty()) {
            fail("Could not setup legacy metadata with a V2 signature.");
            return;
        }
        setupExistingMetadataLegacy(metadata);
        return;
    }

    qCDebug(lcCseMetadata) << "Setting up latest metadata version" << _existingMetadataVersion;
    const QJsonDocument document = documentFromReply(metadata);
    const QJsonObject outer = document.object();
    const QJsonArray users = outer.value(QLatin1String("users")).toArray();
    // Top-level folders must have users and nested ones must not. A top-level folder with 0 users
    // compares true with true, a nested one with 2 users false with false, and both are refused.
    if (_isRootEncryptedFolder == users.isEmpty()) {
        qCCritical(lcCseMetadata) << (_isRootEncryptedFolder ? "is root encrypted folder" : "is child encrypted folder")
                                  << "with" << users.size() << "users";
        fail("Could not decrypt metadata key. Users array is invalid!");
        return;
    }
    for (const QJsonValue &user : users) {
        const QJsonObject userObject = user.toObject();
        const FolderUser folderUser{text(userObject, "userId"), bytes(userObject, "certificate"),
                                    bytes(userObject, "encryptedMetadataKey")};
        // Keyed by user id, so a repeated id replaces the earlier entry.
        _folderUsers.insert(folderUser.userId, folderUser);
    }

    if (_isRootEncryptedFolder && !_initialSignature.isEmpty()) {
        QList<QByteArray> certificates;
        for (const FolderUser &user : std::as_const(_folderUsers)) {
            certificates.append(user.certificatePem);
        }
        // Runs before a key from this document is unwrapped. The bytes have to match what
        // encryptedMetadata signs, including the base64 step around the prepared document.
        if (!_account->e2e()->verifySignatureCryptographicMessageSyntax(
                QByteArray::fromBase64(_initialSignature), prepareMetadataForSignature(document).toBase64(),
                certificates)) {
            fail("Could not parse encrypred folder metadata. Failed to verify signature!");
            return;
        }
    }
    // Applies to nested folders too, for which the block above is skipped.
    if (_initialSignature.isEmpty()) {
        fail("Signature is empty");
        return;
    }

    const auto self = _folderUsers.constFind(_account->davUser());
    // A nested folder has no users, so it keeps the keys it was given. A top-level folder without
    // an entry for this account stays without a key and fails further down.
    if (self != _folderUsers.cend()) {
        const QSslCertificate certificate(self->certificatePem, QSsl::Pem);
        // The fingerprint comes from the certificate in the entry, the one the key was wrapped
        // for, and not from the account's current certificate. The unwrapped value is still base64
        // text, hence the decoding around it.
        _metadataKeyForEncryption = QByteArray::fromBase64(
            decryptDataWithPrivateKey(self->encryptedMetadataKey, certificateFingerprint(certificate)));
        _metadataKeyForDecryption = _metadataKeyForEncryption;
    }

    if (!parseFileDropPart(document)) {
        qCWarning(lcCseMetadata) << "Could not parse filedrop part";
        return;
    }
    if (_metadataKeyForEncryption.isEmpty() || _metadataKeyForDecryption.isEmpty()) {
        fail("Could not setup metadata key!");
        return;
    }

    const QJsonObject encrypted = outer.value(QLatin1String("metadata")).toObject();
    _metadataNonce = base64Decoded(encrypted, "nonce");
    const QByteArray cipherField = bytes(encrypted, "ciphertext");
    // The field holds "<cipher text>|<nonce>", both in base64, whose alphabet has no "|". Only the
    // left part is decrypted, as the nonce is read from its own member; a field without "|" is
    // taken whole.
    const qsizetype separator = cipherField.indexOf('|');
    const QByteArray cipherText = QByteArray::fromBase64(separator < 0 ? cipherField : cipherField.left(separator));
    const QByteArray plain = EncryptionHelper::decryptThenUnGzipData(_metadataKeyForDecryption, cipherText, _metadataNonce);
    if (plain.isEmpty()) {
        fail("Could not decrypt cipher text!");
        return;
    }

    const QJsonObject inner = QJsonDocument::fromJson(plain).object();
    const QJsonArray checksums = inner.value(QLatin1String("keyChecksums")).toArray();
    // The writer leaves this list out for nested folders. The checksums taken from the top-level
    // folder must then stay, or the key check below would have nothing to compare with.
    if (!checksums.isEmpty()) {
        _keyChecksums.clear();
        for (const QJsonValue &checksum : checksums) {
            if (!checksum.toString().isEmpty()) {
                _keyChecksums.insert(checksum.toString().toUtf8());
            }
        }
    }
    // The checksums may come from the text just decrypted, so this check cannot be done earlier.
    if (!verifyMetadataKey(_metadataKeyForDecryption)) {
        fail("Could not verify metadataKey!");
        return;
    }
    // A missing or malformed counter leaves _counter as it was and is no reason to refuse the
    // document.
    if (const auto counter = counterValue(inner.value(QLatin1String("counter")))) {
        _counter = *counter;
    }

    const QJsonObject files = inner.value(QLatin1String("files")).toObject();
    const QJsonObject folders = inner.value(QLatin1String("folders")).toObject();
    QList<EncryptedFile> records;
    records.reserve(files.size() + folders.size());
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const EncryptedFile file = parseEncryptedFileFromJson(it.key(), it.value());
        // An empty original name is how the parser reports failure. One bad entry refuses the
        // whole document, because writing back a shortened list would lose that file's key.
        if (file.originalFilename.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted file" << it.key() << "metadata is invalid.";
            reportE2eError();
            return;
        }
        records.append(file);
    }
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        // For a folder the value is just its plain name. The record gets no key and no type, and
        // isDirectory recognises it by the missing type.
        const QString folderName = it.value().toString();
        if (folderName.isEmpty() || !isOriginalFilenameValid(folderName)) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted folder" << it.key()
                                     << (folderName.isEmpty() ? "metadata has an empty file name."
                                                              : "metadata has an invalid file name.");
            reportE2eError();
            return;
        }
        EncryptedFile folder;
        folder.encryptedFilename = it.key();
        folder.originalFilename = folderName;
        records.append(folder);
    }
    // Assigned after every entry has passed, so _files never holds part of a refused document.
    _files = records;
    _isMetadataValid = true;
}

// Serves the regular file list and the decrypted file drop entries alike. A record with an empty
// originalFilename means failure.
FolderMetadata::EncryptedFile FolderMetadata::parseEncryptedFileFromJson(const QString &encryptedFilename,
                                                                         const QJsonValue &fileJson) const
{
    const QJsonObject object = fileJson.toObject();
    const QString filename = text(object, "filename");
    if (filename.isEmpty()) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename << "metadata has an empty file name";
        return {};
    }
    if (!isOriginalFilenameValid(filename)) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename << "metadata has an invalid file name";
        reportE2eError();
        return {};
    }
    EncryptedFile file;
    file.encryptedFilename = encryptedFilename;
    file.originalFilename = filename;
    file.authenticationTag = base64Decoded(object, "authenticationTag");
    file.initializationVector = base64Decoded(object, "initializationVector");
    // convertFileToJsonObject writes this value as "nonce"; the other member name is tried first
    // and wins if both are there.
    if (file.initializationVector.isEmpty()) {
        file.initializationVector = base64Decoded(object, "nonce");
    }
    file.encryptionKey = base64Decoded(object, "key");
    file.mimetype = readMimeType(object);
    return file;
}

// Collects the entries meant for this account's user. Entries for other users are dropped without
// an error, but one that lacks its cipher text, nonce or tag refuses the document, whoever it is
// for.
bool FolderMetadata::parseFileDropPart(const QJsonDocument &document)
{
    const QJsonObject fileDrop = document.object().value(QLatin1String("filedrop")).toObject();
    for (auto it = fileDrop.constBegin(); it != fileDrop.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        // The cipher text stays in base64 until moveFromFileDropToFiles decodes it, while nonce
        // and tag are decoded here. User id and key are filled in below.
        FileDropEntry fileDropEntry{it.key(), bytes(entry, "ciphertext"), base64Decoded(entry, "nonce"),
                                    base64Decoded(entry, "authenticationTag"), {}, {}};
        for (const QJsonValue &user : entry.value(QLatin1String("users")).toArray()) {
            const QJsonObject userObject = user.toObject();
            if (text(userObject, "userId") != _account->davUser()) {
                continue;
            }
            fileDropEntry.userId = text(userObject, "userId");
            fileDropEntry.fileDropKey = QByteArray::fromBase64(decryptDataWithPrivateKey(
                bytes(userObject, "encryptedFiledropKey"), _account->e2e()->certificateSha256Fingerprint()));
            if (fileDropEntry.userId.isEmpty() || fileDropEntry.fileDropKey.isEmpty()) {
                qCWarning(lcCseMetadata) << "Could not parse filedrop data. encryptedFiledropKey decryption failed";
                reportE2eError();
                return false;
            }
            break;
        }
        if (fileDropEntry.cipherText.isEmpty() || fileDropEntry.nonce.isEmpty()
            || fileDropEntry.authenticationTag.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not parse filedrop data. fileDropEntry is invalid for userId"
                                     << fileDropEntry.userId;
            reportE2eError();
            return false;
        }
        // The id was set above only if the entry lists this account's user, so an empty one means
        // that the entry cannot be decrypted here.
        if (!fileDropEntry.userId.isEmpty()) {
            _fileDropEntries.append(fileDropEntry);
        }
    }
    return true;
}

// Reports a failure and returns empty data, so callers only test for emptiness. The fingerprint
// selects which certificate's private key is used.
QByteArray FolderMetadata::decryptDataWithPrivateKey(const QByteArray &data, const QByteArray &certificateFingerprint) const
{
    auto *e2e = _account->e2e();
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(
        e2e->getCertificateInformationByFingerprint(certificateFingerprint), e2e->paddingMode(), *e2e, data);
    if (!decrypted) {
        qCWarning(lcCseMetadata) << "ERROR. Could not decrypt the metadata key";
        reportE2eError();
        return {};
    }
    return *decrypted;
}

bool FolderMetadata::verifyMetadataKey(const QByteArray &metadataKey) const
{
    // Legacy documents carry no key checksums and are guarded by computeMetadataKeyChecksum
    // instead.
    if (_existingMetadataVersion < MetadataVersion::Version2_0) {
        return true;
    }
    if (metadataKey.size() < metadataKeySize) {
        return false;
    }
    // Only the first metadataKeySize bytes are hashed, so a 32-byte key is checked by its first
    // 16. An empty list accepts a key that is long enough.
    return _keyChecksums.isEmpty() || _keyChecksums.contains(calcSha256(metadataKey.left(metadataKeySize)));
}

// Finds the key, decrypts the entries and then checks the checksum. As in the newer format,
// _isMetadataValid is set at the very end.
void FolderMetadata::setupExistingMetadataLegacy(const QByteArray &metadata)
{
    const auto fail = [this](const char *reason) {
        qCWarning(lcCseMetadata) << reason;
        reportE2eError();
    };
    qCDebug(lcCseMetadata) << "Setting up legacy existing metadata version" << _existingMetadataVersion << "of"
                           << metadata.size() << "bytes";
    const QJsonDocument document = documentFromReply(metadata);
    const QJsonObject header = document.object().value(QLatin1String("metadata")).toObject();
    const QByteArray ownFingerprint = _account->e2e()->certificateSha256Fingerprint();

    // The stored "metadataKey" is the RSA-wrapped text base64(base64(key)), so the
    // unwrapped base64 text is decoded three times.
    _metadataKeyForDecryption.clear();
    const QByteArray metadataKey = bytes(header, "metadataKey");
    if (!metadataKey.isEmpty()) {
        const QByteArray unwrapped = decryptDataWithPrivateKey(metadataKey, ownFingerprint);
        if (!unwrapped.isEmpty()) {
            _metadataKeyForDecryption = QByteArray::fromBase64(QByteArray::fromBase64(QByteArray::fromBase64(unwrapped)));
        }
    }
    // Only Version1 has the older "metadataKeys" object to fall back on. A 1.2 document whose key
    // cannot be unwrapped fails below.
    if (_metadataKeyForDecryption.isEmpty() && _existingMetadataVersion == MetadataVersion::Version1) {
        qCDebug(lcCseMetadata) << "Migrating from" << _existingMetadataVersion << "to"
                               << latestSupportedMetadataVersion();
        const QJsonObject metadataKeys = header.value(QLatin1String("metadataKeys")).toObject();
        if (metadataKeys.isEmpty()) {
            fail("Could not migrate. No metadata keys found!");
            return;
        }
        // QJsonObject keeps its members sorted by name, so of the keys "0", "1" and "2" this takes
        // "2". The check above makes sure that there is a last element.
        const QByteArray lastKey = (metadataKeys.constEnd() - 1).value().toString().toUtf8();
        const QByteArray unwrapped = decryptDataWithPrivateKey(lastKey, ownFingerprint);
        if (!unwrapped.isEmpty()) {
            // These entries have one base64 layer fewer than "metadataKey", hence two decodings
            // instead of three.
            _metadataKeyForDecryption = QByteArray::fromBase64(QByteArray::fromBase64(unwrapped));
        }
    }
    if (_metadataKeyForDecryption.isEmpty()) {
        fail("Could not setup existing metadata with missing metadataKeys!");
        return;
    }
    // A key is already set when the top-level folder is on the newer format. It must be kept: the
    // old key reads this document and the top-level key encrypts the next one.
    if (_metadataKeyForEncryption.isEmpty()) {
        _metadataKeyForEncryption = _metadataKeyForDecryption;
    }

    const QByteArray checksum = bytes(header, "checksum");
    // Kept unparsed, so that the next write can put it back unchanged.
    _fileDrop = document.object().value(QLatin1String("filedrop")).toObject();
    // Has to come before the checksum test, since the checksum covers the encrypted names
    // collected in _files.
    if (!readLegacyFiles(document.object().value(QLatin1String("files")).toObject())) {
        return;
    }
    // Version1 is exempt from the checksum test. For the others, the key is passed in the wrapped
    // form found in the document, just as it was hashed on writing.
    if (_existingMetadataVersion != MetadataVersion::Version1 && !checkMetadataKeyChecksum(metadataKey, checksum)) {
        qCWarning(lcCseMetadata) << "Failed to validate checksum for legacy metadata!"
                                 << "checksum comparison failed"
                                 << "server value" << checksum << "client value"
                                 << computeMetadataKeyChecksum(metadataKey);
        reportE2eError();
        return;
    }
    _isMetadataValid = true;
}

bool FolderMetadata::readLegacyFiles(const QJsonObject &files)
{
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        // The name, key and type are inside the encrypted text; tag and initialization vector
        // stand beside it in the clear. A failed decryption leaves an empty object and is caught
        // by the test for an empty name.
        const QByteArray plain = EncryptionHelper::decryptStringSymmetric(_metadataKeyForDecryption, bytes(entry, "encrypted"));
        const QJsonObject decrypted = QJsonDocument::fromJson(plain).object();
        EncryptedFile file;
        file.encryptedFilename = it.key();
        file.originalFilename = text(decrypted, "filename");
        // Only the server-side name is logged: the decrypted entry holds the file's key.
        if (file.originalFilename.isEmpty() || !isOriginalFilenameValid(file.originalFilename)) {
            qCWarning(lcCseMetadata) << "Could not setup legacy metadata. Encrypted file" << it.key()
                                     << (file.originalFilename.isEmpty() ? "metadata has an empty file name."
                                                                         : "metadata has an invalid file name.");
            reportE2eError();
            return false;
        }
        file.authenticationTag = base64Decoded(entry, "authenticationTag");
        file.initializationVector = base64Decoded(entry, "initializationVector");
        file.encryptionKey = base64Decoded(decrypted, "key");
        file.mimetype = readMimeType(decrypted);
        // Entries go straight into _files, so a later bad entry leaves the earlier ones there
        // while _isMetadataValid stays unset.
        _files.append(file);
    }
    return true;
}

// SHA-256 over the mnemonic without spaces, the sorted encrypted names and the wrapped key, in
// that order, as hex. Reader and writer share this method, and changing the order or the form of a
// part would make stored documents fail.
QByteArray FolderMetadata::computeMetadataKeyChecksum(const QByteArray &encryptedMetadataKey) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QString(_account->e2e()->getMnemonic()).remove(QLatin1Char(' ')).toUtf8());
    QStringList names;
    for (const EncryptedFile &file : _files) {
        names.append(file.encryptedFilename);
    }
    // Sorted so that the result does not depend on the order in which files were added.
    std::sort(names.begin(), names.end());
    for (const QString &name : std::as_const(names)) {
        hash.addData(name.toUtf8());
    }
    hash.addData(encryptedMetadataKey);
    return hash.result().toHex();
}

bool FolderMetadata::checkMetadataKeyChecksum(const QByteArray &encryptedMetadataKey, const QByteArray &checksum) const
{
    return computeMetadataKeyChecksum(encryptedMetadataKey) == checksum;
}

// The key of a nested folder comes from its top-level folder.

void FolderMetadata::startFetchRootE2eeFolderMetadata(const QString &path)
{
    // Held in a member because the reply arrives later and the slot reads the result from this
    // object.
    _rootMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _account, Utility::trailingSlashPath(_remoteFolderRoot) + path, _remoteFolderRoot, nullptr, QStringLiteral("/"));
    connect(_rootMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            &FolderMetadata::slotRootE2eeFolderMetadataReceived);
    _rootMetadataHandler->fetchMetadata(RootEncryptedFolderInfo::makeDefault(),
                                        EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

// A failed fetch does not end the setup: initMetadata still runs, so that setupComplete is sent. A
// newer document then fails for want of a key, while a legacy one can still be read with the key
// in its own header.
void FolderMetadata::slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCWarning(lcCseMetadata) << "Could not fetch root folder metadata" << statusCode << message;
        reportE2eError();
    }
    const auto rootMetadata = _rootMetadataHandler->folderMetadata();
    if (statusCode == 200 && rootMetadata && rootMetadata->isValid() && rootMetadata->isVersion2AndUp()) {
        _metadataKeyForEncryption = rootMetadata->binaryMetadataKeyForEncryption();
        // The top-level key can read this document only if it is in the newer format. For a legacy
        // one just the encryption key is taken, and setupExistingMetadataLegacy finds the old key
        // for reading.
        if (isVersion2AndUp()) {
            _metadataKeyForDecryption = rootMetadata->binaryMetadataKeyForDecryption();
            _keyChecksums = rootMetadata->keyChecksums();
        }
    }
    initMetadata();
}

// Changes

bool FolderMetadata::addEncryptedFile(const EncryptedFile &file)
{
    // Adding to a document that was not fully read could later overwrite the stored one with an
    // incomplete list.
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file to non-initialized metadata!";
        return false;
    }
    if (!isOriginalFilenameValid(file.originalFilename)) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file with invalid original file name.";
        reportE2eError();
        return false;
    }
    // Adding a name again replaces its entry, so the new encrypted name and key take over. That
    // there was no earlier entry is the normal case, hence the ignored result.
    removeEncryptedFile(file.originalFilename);
    _files.append(file);
    return true;
}

// Looks the entry up by its plain name, not by the encrypted one, and returns false when there is
// none.
bool FolderMetadata::removeEncryptedFile(const QString &originalFilename)
{
    const auto it = std::find_if(_files.begin(), _files.end(), [&originalFilename](const EncryptedFile &file) {
        return file.originalFilename == originalFilename;
    });
    if (it == _files.end()) {
        return false;
    }
    _files.erase(it);
    return true;
}

void FolderMetadata::removeAllEncryptedFiles()
{
    _files.clear();
}

void FolderMetadata::createNewMetadataKeyForEncryption()
{
    // A nested folder uses the top-level folder's key; one of its own could not be unwrapped, as
    // nested documents hold no users.
    if (!_isRootEncryptedFolder) {
        return;
    }
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(metadataKeySize);
    if (!_metadataKeyForEncryption.isEmpty()) {
        // Checksums of earlier keys stay in the set, so documents still encrypted with an older
        // key go on passing verifyMetadataKey. The key for decryption is left alone too, and
        // callers have to wrap the new key for the users again.
        _keyChecksums.insert(calcSha256(_metadataKeyForEncryption));
    }
}

// Counterpart of decryptDataWithPrivateKey with the same convention: a failure is reported and
// comes back as empty data.
QByteArray FolderMetadata::encryptDataWithPublicKey(const QByteArray &data, const CertificateInformation &certificate) const
{
    auto *e2e = _account->e2e();
    const auto encrypted = EncryptionHelper::encryptStringAsymmetric(certificate, e2e->paddingMode(), *e2e, data);
    if (!encrypted) {
        qCWarning(lcCseMetadata) << "fail to encryptDataWithPublicKey";
        reportE2eError();
        return {};
    }
    return *encrypted;
}

// Adding a user changes the metadata key, so the key of each existing user is wrapped anew and the
// document has to be written again. If a precondition fails, key and users stay as they were.
bool FolderMetadata::addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add a folder user to a non top level folder.";
        return false;
    }
    const CertificateInformation certificateInformation(certificateType, {}, certificate);
    if (userId.isEmpty() || certificate.isNull() || !certificateInformation.canEncrypt()) {
        qCWarning(lcCseMetadata) << "Could not add a folder user. Invalid userId or certificate." << userId
                                 << (certificate.isNull() ? "user certificate is invalid" : "user certificate is valid")
                                 << (certificateInformation.canEncrypt() ? "certificate of share receiver user can encrypt"
                                                                         : "certificate of share receiver user cannot encrypt");
        return false;
    }
    createNewMetadataKeyForEncryption();
    // An existing entry with this id is replaced. The value wrapped here remains in place if the
    // update below cannot wrap the key for this user.
    _folderUsers.insert(userId, FolderUser{userId, certificate.toPem(),
                                           encryptDataWithPublicKey(_metadataKeyForEncryption, certificateInformation)});
    updateUsersEncryptedMetadataKey();
    return true;
}

bool FolderMetadata::removeUser(const QString &userId)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add remove folder user from a non top level folder.";
        return false;
    }
    if (userId.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not remove a folder user. Invalid userId.";
        return false;
    }
    // The change of key is what shuts the removed user out of later documents. It happens for an
    // unknown id as well, and the result is then still true.
    createNewMetadataKeyForEncryption();
    // The entry has to go before the update below, which wraps the new key for everyone still in
    // the list.
    _folderUsers.remove(userId);
    updateUsersEncryptedMetadataKey();
    return true;
}

void FolderMetadata::updateUsersEncryptedMetadataKey()
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not update folder users in a non top level folder.";
        return;
    }
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not update folder users with empty metadataKey!";
        return;
    }
    for (FolderUser &user : _folderUsers) {
        const CertificateInformation certificate(CertificateType::SoftwareCirraneCertificate, {},
                                                 QSslCertificate(user.certificatePem, QSsl::Pem));
        const QByteArray wrapped = encryptDataWithPublicKey(_metadataKeyForEncryption, certificate);
        // A user whose certificate cannot encrypt keeps the previous wrapped key, and the others
        // are still updated.
        if (wrapped.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not update folder users with empty encryptedMetadataKey!";
            continue;
        }
        user.encryptedMetadataKey = wrapped;
    }
}

// Must run before updateUsersEncryptedMetadataKey, so that the account's own key is wrapped for
// its current certificate and not for an earlier one.
void FolderMetadata::updateSelfCertificate()
{
    const QByteArray certificatePem = _account->e2e()->getCertificate().toPem();
    for (FolderUser &user : _folderUsers) {
        if (user.userId == _account->davUser()) {
            user.certificatePem = certificatePem;
        }
    }
}

// Returns true if entries were moved; false means that there were none or that one failed. Entries
// before the failing one are then already in _files, but a repeated call replaces them by name and
// creates no duplicates.
bool FolderMetadata::moveFromFileDropToFiles()
{
    if (_fileDropEntries.isEmpty()) {
        return false;
    }
    for (const FileDropEntry &entry : std::as_const(_fileDropEntries)) {
        const QByteArray plain = EncryptionHelper::decryptThenUnGzipData(
            entry.fileDropKey, QByteArray::fromBase64(entry.cipherText), entry.nonce);
        if (plain.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not decrypt filedrop metadata.";
            reportE2eError();
            return false;
        }
        const EncryptedFile file =
            parseEncryptedFileFromJson(entry.encryptedFilename, QJsonDocument::fromJson(plain).object());
        if (file.originalFilename.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. Encrypted file" << entry.encryptedFilename
                                     << "metadata is invalid";
            reportE2eError();
            return false;
        }
        // isDirectory takes an empty type for a folder, and such an entry would be written by name
        // alone, losing the file's key.
        if (file.mimetype.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. mimetype is empty for file"
                                     << file.originalFilename;
            reportE2eError();
            return false;
        }
        if (!addEncryptedFile(file)) {
            return false;
        }
    }
    // Both forms must go together: the parsed entries, so that they are not moved again, and the
    // raw object, so that the next write does not store them beside the regular files.
    _fileDropEntries.clear();
    _fileDrop = QJsonObject();
    return true;
}

// Writing

QJsonObject FolderMetadata::convertFileToJsonObject(const EncryptedFile *encryptedFile) const
{
    // An empty object means failure; a null pointer and an invalid name both lead here.
    if (!encryptedFile || !isOriginalFilenameValid(encryptedFile->originalFilename)) {
        qCWarning(lcCseMetadata) << "Metadata generation failed. Invalid original file name.";
        return {};
    }
    return {
        {QStringLiteral("key"), base64Text(encryptedFile->encryptionKey)},
        {QStringLiteral("filename"), encryptedFile->originalFilename},
        {QStringLiteral("mimetype"), QString::fromUtf8(encryptedFile->mimetype)},
        {QStringLiteral("nonce"), base64Text(encryptedFile->initializationVector)},
        {QStringLiteral("authenticationTag"), base64Text(encryptedFile->authenticationTag)},
    };
}

// Returns the document, or empty data on failure. The signature and _encryptedMetadataVersion
// change only at the end of a successful run, so read them after this call and only when it
// returned something.
QByteArray FolderMetadata::encryptedMetadata()
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not encrypt non-initialized metadata!";
        return {};
    }
    // The server's API version decides the format, not the version that was read. This is how an
    // older document is migrated when it is written.
    if (itemEncryptionStatusFromApiVersion(apiVersion()) != EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0) {
        return encryptedMetadataLegacy();
    }
    if (_isRootEncryptedFolder && _folderUsers.isEmpty() && _existingMetadataVersion < MetadataVersion::Version2_0) {
        createNewMetadataKeyForEncryption();
    }
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Encrypting metadata failed! Empty metadata key!";
        return {};
    }
    if (_isRootEncryptedFolder) {
        // The certificate comes first, because the wrapping in the next call uses the certificates
        // stored in the entries.
        updateSelfCertificate();
        updateUsersEncryptedMetadataKey();
    }

    QJsonObject files;
    QJsonObject folders;
    for (const EncryptedFile &file : std::as_const(_files)) {
        // Called for folders too: the object itself is not needed there, but an invalid name still
        // stops the writing.
        const QJsonObject entry = convertFileToJsonObject(&file);
        if (entry.isEmpty()) {
            qCWarning(lcCseMetadata) << "Metadata generation failed for file" << file.encryptedFilename;
            return {};
        }
        if (file.isDirectory()) {
            folders.insert(file.encryptedFilename, file.originalFilename);
        } else {
            files.insert(file.encryptedFilename, entry);
        }
    }

    QJsonArray checksums;
    if (_isRootEncryptedFolder) {
        for (const QByteArray &checksum : std::as_const(_keyChecksums)) {
            checksums.append(QString::fromLatin1(checksum));
        }
    }
    // The list stays empty for a nested folder, which passes. A top-level folder with an empty
    // list compares true with true and is refused, as its key could not be checked by readers.
    if (_isRootEncryptedFolder == checksums.isEmpty()) {
        qCWarning(lcCseMetadata) << "Empty keyChecksums while shouldn't be empty!";
        return {};
    }

    QJsonObject inner{
        {QStringLiteral("counter"), QJsonValue(qint64(newCounter()))},
        {QStringLiteral("files"), files},
        {QStringLiteral("folders"), folders},
    };
    if (!checksums.isEmpty()) {
        inner.insert(QStringLiteral("keyChecksums"), checksums);
    }

    // Drawn anew for each document, since the key can stay the same from one write to the next.
    const QByteArray nonce = EncryptionHelper::generateRandom(metadataNonceSize);
    QByteArray tag;
    const QByteArray encrypted = EncryptionHelper::gzipThenEncryptData(
        _metadataKeyForEncryption, QJsonDocument(inner).toJson(QJsonDocument::Compact), nonce, tag);
    if (nonce.isEmpty() || encrypted.isEmpty()) {
        qCWarning(lcCseMetadata) << "Encrypting metadata failed! Could not encrypt the metadata.";
        reportE2eError();
        return {};
    }

    // The nonce is stored twice, behind the "|" in the cipher text field and in its own member,
    // and setupExistingMetadata uses the latter. The version is written as text with one decimal,
    // such as "2.0".
    QJsonObject outer{
        {QStringLiteral("metadata"),
         QJsonObject{
             {QStringLiteral("ciphertext"), QString(base64Text(encrypted) + QLatin1Char('|') + base64Text(nonce))},
             {QStringLiteral("nonce"), base64Text(nonce)},
             {QStringLiteral("authenticationTag"), base64Text(tag)},
         }},
        {QStringLiteral("version"), QString::number(apiVersion(), 'f', 1)},
    };

    QJsonArray users;
    if (_isRootEncryptedFolder) {
        for (const FolderUser &user : std::as_const(_folderUsers)) {
            users.append(QJsonObject{
                {QStringLiteral("userId"), user.userId},
                {QStringLiteral("certificate"), QString::fromUtf8(user.certificatePem)},
                {QStringLiteral("encryptedMetadataKey"), QString::fromUtf8(user.encryptedMetadataKey)},
            });
        }
    }
    // The same rule that the reader applies to "users": a document breaking it would be refused on
    // the next setup, so it is not produced at all.
    if (_isRootEncryptedFolder == users.isEmpty()) {
        qCWarning(lcCseMetadata) << "Empty folderUsers while shouldn't be empty!";
        return {};
    }
    if (!users.isEmpty()) {
        outer.insert(QStringLiteral("users"), users);
    }
    if (!_fileDrop.isEmpty()) {
        outer.insert(QStringLiteral("filedrop"), _fileDrop);
    }

    const QJsonDocument document(outer);
    // The document has to be complete by now, because a later change to its users or metadata
    // would not match the signature. The indented layout returned below does no harm, as the
    // signature covers the compact form.
    const QByteArray signature = _account->e2e()->generateSignatureCryptographicMessageSyntax(
        prepareMetadataForSignature(document).toBase64());
    if (signature.isEmpty()) {
        qCWarning(lcCseMetadata) << "Encrypting metadata failed! Could not sign the metadata.";
        reportE2eError();
        return {};
    }
    // Stored as base64, the form in which the constructor takes a signature.
    _metadataSignature = signature.toBase64();
    _encryptedMetadataVersion = latestSupportedMetadataVersion();
    return document.toJson(QJsonDocument::Indented);
}

QByteArray FolderMetadata::encryptedMetadataLegacy()
{
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Empty metadata key!";
        reportE2eError();
        return {};
    }
    // The same layering the reader expects: the RSA plain text is base64(base64(key)),
    // which is how documents already stored on servers carry it.
    auto *e2e = _account->e2e();
    const QByteArray wrapped = encryptDataWithPublicKey(_metadataKeyForEncryption.toBase64().toBase64(),
                                                        e2e->getCertificateInformation());
    if (wrapped.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Could not wrap the metadata key.";
        return {};
    }

    QJsonObject files;
    for (const EncryptedFile &file : std::as_const(_files)) {
        if (!isOriginalFilenameValid(file.originalFilename)) {
            qCWarning(lcCseMetadata) << "Metadata generation failed. Invalid original file name for encrypted file"
                                     << file.encryptedFilename;
            reportE2eError();
            return {};
        }
        // The parts to be hidden: key, name and type. The initialization vector and the tag are
        // added in the clear below, where readLegacyFiles expects them.
        const QJsonObject plain{
            {QStringLiteral("key"), base64Text(file.encryptionKey)},
            {QStringLiteral("filename"), file.originalFilename},
            {QStringLiteral("mimetype"), QString::fromUtf8(file.mimetype)},
        };
        const QByteArray encrypted = EncryptionHelper::encryptStringSymmetric(
            _metadataKeyForEncryption, QJsonDocument(plain).toJson(QJsonDocument::Compact));
        if (encrypted.isEmpty()) {
            qCWarning(lcCseMetadata) << "Metadata generation failed!";
            reportE2eError();
            return {};
        }
        // The encrypted text is inserted as it is, without another base64 step, and
        // readLegacyFiles hands it to the decryption unchanged.
        files.insert(file.encryptedFilename, QJsonObject{
                                                 {QStringLiteral("encrypted"), QString::fromLatin1(encrypted)},
                                                 {QStringLiteral("initializationVector"), base64Text(file.initializationVector)},
                                                 {QStringLiteral("authenticationTag"), base64Text(file.authenticationTag)},
                                             });
    }

    // The version is written as a number inside "metadata", where the version check looks first.
    // The checksum has to use the very wrapped text stored next to it, because the reader hashes
    // that member.
    QJsonObject document{
        {QStringLiteral("metadata"),
         QJsonObject{
             {QStringLiteral("version"), apiVersion()},
             {QStringLiteral("metadataKey"), QString::fromLatin1(wrapped)},
             {QStringLiteral("checksum"), QString::fromLatin1(computeMetadataKeyChecksum(wrapped))},
         }},
    };
    // Left out when empty; the reader sees a missing member as an empty object.
    if (!files.isEmpty()) {
        document.insert(QStringLiteral("files"), files);
    }
    if (!_fileDrop.isEmpty()) {
        document.insert(QStringLiteral("filedrop"), _fileDrop);
    }
    // Set on success only. This format has no signature, so _metadataSignature is not touched.
    _encryptedMetadataVersion = latestSupportedMetadataVersion();
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

} // namespace TDC
