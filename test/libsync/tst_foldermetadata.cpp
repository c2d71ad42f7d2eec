// The metadata of encrypted folders: documents of versions 1.x and 2.x made here with
// known keys and read the way the server hands them out, tampered and malformed
// documents, changes of entries and users, and the two writers read back, for the
// users alice and bob with software keys.
#include "account.h"
#include "certificateauthority.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "clientstatusreportingdatabase.h"
#include "creds/abstractcredentials.h"
#include "e2eetestuser.h"
#include "fakenetwork.h"
#include "foldermetadata.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "serverfixture.h"
#include "testserver.h"
#include "testutils.h"
#include "theme.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace TDC;
using FolderType = FolderMetadata::FolderType;
using Version = FolderMetadata::MetadataVersion;
using Status = EncryptionStatusEnums::ItemEncryptionStatus;

namespace {
// The spaces matter: legacyChecksum strips them before hashing, while the keychain entry holds the
// phrase as written here.
const QString mnemonic = QStringLiteral("apple banana cherry");
// A fixed 16-byte key, so a test can build a document on its own and open what the client writes
// with innerOf.
const QByteArray folderKey = QByteArray::fromHex("00112233445566778899aabbccddeeff");
// Used for the documents built here. What the client writes has to carry a nonce of its own, which
// everyWriteHasItsOwnNonce checks.
const QByteArray documentNonce = QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100");

QString b64(const QByteArray &data)
{
    return QString::fromLatin1(data.toBase64());
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The server's answer to a metadata request carrying the document.
QByteArray reply(const QJsonObject &document)
{
    // The document is embedded as a text inside the outer JSON, not as a nested object, so a
    // reader has to parse twice.
    const QJsonObject data{{QStringLiteral("meta-data"), QString::fromUtf8(compact(document))}};
    return compact({{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("data"), data}}}});
}

// The document inside a written text.
QJsonObject parsed(const QByteArray &written)
{
    // Text that is not a JSON object gives an empty object, so lookups in it yield undefined
    // values and the comparison that follows fails.
    return QJsonDocument::fromJson(written).object();
}

// The fillers differ by letter, k for key, n for nonce and t for tag, so that two fields swapped
// while reading or writing would show up in the comparisons.
QJsonObject fileEntry(const QString &name, const QString &mimetype = QStringLiteral("text/plain"))
{
    return {{QStringLiteral("filename"), name},
            {QStringLiteral("mimetype"), mimetype},
            {QStringLiteral("key"), b64(QByteArray(16, 'k'))},
            {QStringLiteral("nonce"), b64(QByteArray(16, 'n'))},
            {QStringLiteral("authenticationTag"), b64(QByteArray(16, 't'))}};
}

struct User
{
    QString id;
    TestServer::CertificateAuthority::Leaf leaf;
    AccountPtr account;
};

// A 2.x document as another client would store it.
struct Document2
{
    // The defaults describe a complete and readable document except for the users, so a test
    // changes just the member it is about.
    QString version = QStringLiteral("2.0");
    QByteArray key = folderKey;
    // The client writes the value it read plus one, so 41 leads to 42 in the first write. An
    // undefined value leaves the member out.
    QJsonValue counter = 41;
    QJsonObject files{{QStringLiteral("f1"), fileEntry(QStringLiteral("a.txt"))},
                      {QStringLiteral("f2"), fileEntry(QStringLiteral("b.pdf"), QStringLiteral("application/pdf"))}};
    // Maps the encrypted name on the server to the plain folder name; unlike a file, a folder has
    // no key, nonce or tag here.
    QJsonObject folders{{QStringLiteral("d1"), QStringLiteral("sub")}};
    // Has to contain the SHA-256 of the key in use, or reading is refused. An empty array leaves
    // the member out.
    QJsonArray keyChecksums{QString::fromLatin1(calcSha256(folderKey))};
    // Plain pointers to the users the test class owns. An empty list gives a document without
    // "users", which is the shape of a nested folder.
    QList<const User *> users;
    QJsonObject filedrop;
};
} // namespace

// The server, the keychain and both users are set up once in initTestCase and shared by the tests;
// init only resets what tests change, namely the API version and the stored error reports. A test
// that swaps a user's keys or the random source therefore has to put them back itself. The typical
// path is document2 or document1, then sign, reply and setUp, followed by checks on the
// FolderMetadata object.
class TestFolderMetadata : public QObject
{
    Q_OBJECT

    TestServer::ServerFixture _fixture;
    std::unique_ptr<Test::InMemoryKeychainStore> _keychain;
    User _alice;
    User _bob;

    const TestServer::CertificateAuthority &ca() { return _fixture.state().certificateAuthority(); }
    // Alice's keys do the work in the helpers: sign uses her private key, and wrap borrows her
    // padding mode and engine even when it wraps for bob.
    ClientSideEncryption *e2e() { return _alice.account->e2e(); }

    // Gives the user a certificate from the test authority, places it with its private key and the
    // mnemonic in the keychain, and lets the client initialise itself from there. Returns false
    // when initialisation does not finish in time or ends uninitialised.
    bool makeUser(User &user, const QString &id)
    {
        user.id = id;
        user.leaf = ca().issue({id});
        user.account = Account::create();
        user.account->setUrl(_fixture.server().url());
        user.account->setDavUser(id);
        user.account->setCredentials(new Test::TestCredentials([] { return new Test::MarkingAccessManager; }, id));
        // The entry's name is built from the account's URL, the user id with the suffix, and the
        // account's id. The URL therefore has to be set before this is called, or the client would
        // look under another name.
        const auto put = [&](const char *suffix, const QByteArray &data) {
            const QString key = AbstractCredentials::keychainKey(user.account->url().toString(), id + QLatin1String(suffix),
                                                                 user.account->id(), Theme::instance()->appName());
            _keychain->entries.insert({Theme::instance()->appName(), key}, data);
        };
        put("_e2e-certificate", user.leaf.certificatePem);
        put("_e2e-private", user.leaf.privateKeyPem);
        put("_e2e-mnemonic", mnemonic.toUtf8());
        setApiVersion(user, QStringLiteral("2.0"));
        // The spy exists before initialize is called, and wait counts only signals that arrive
        // while it runs the event loop. The user counts as ready only if isInitialized agrees as
        // well, as the signal alone does not tell success.
        QSignalSpy finished(user.account->e2e(), &ClientSideEncryption::initializationFinished);
        user.account->e2e()->initialize(nullptr);
        return finished.wait(60000) && user.account->e2e()->isInitialized();
    }

    static void setApiVersion(const User &user, const QString &version)
    {
        // Replaces the whole capabilities map, so calls differ in the API version alone. That
        // version decides what the client writes: with "1.2" even metadata read from a 2.0
        // document goes out through the legacy writer, as failedWritesGiveNothing shows.
        user.account->setCapabilities(
            {{QStringLiteral("end-to-end-encryption"),
              QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), version}}},
             {QStringLiteral("security_guard"), QVariantMap{{QStringLiteral("diagnostics"), true}}}});
    }

    // The metadata key wrapped for the certificate as the folder's users carry it.
    QByteArray wrap(const QByteArray &data, const QByteArray &certificatePem)
    {
        // Only the certificate is needed to wrap, so the same function serves any recipient,
        // including one whose key alice cannot unwrap.
        const CertificateInformation certificate(FolderMetadata::CertificateType::SoftwareCirraneCertificate, {},
                                                 QSslCertificate(certificatePem));
        // A failed wrap gives an empty text, which then stands in the document like a wrapped key.
        return EncryptionHelper::encryptStringAsymmetric(certificate, e2e()->paddingMode(), *e2e(), data).value_or("");
    }

    // Builds the document from the inside out: the inner JSON is zipped and encrypted under the
    // key, then placed in the readable envelope with version, users and file drops. The result is
    // unsigned, and it must be signed after the last change that is meant to count.
    QJsonObject document2(const Document2 &contents)
    {
        QJsonObject inner{{QStringLiteral("files"), contents.files}, {QStringLiteral("folders"), contents.folders}};
        // Other types than a number go in unchanged, which lets counters_data store texts,
        // negatives and fractions.
        if (!contents.counter.isUndefined()) {
            inner.insert(QStringLiteral("counter"), contents.counter);
        }
        if (!contents.keyChecksums.isEmpty()) {
            inner.insert(QStringLiteral("keyChecksums"), contents.keyChecksums);
        }
        QByteArray tag;
        // The call fills in the tag, so it has to come before the envelope that stores the tag.
        const QByteArray encrypted = EncryptionHelper::gzipThenEncryptData(contents.key, compact(inner), documentNonce, tag);
        // The nonce appears twice, once behind the "|" at the end of the cipher text and once as
        // its own member. cipherTextWithoutNonceSuffix shows that the member alone is enough for
        // reading.
        QJsonObject document{
            {QStringLiteral("metadata"),
             QJsonObject{{QStringLiteral("ciphertext"), QString(b64(encrypted) + QLatin1Char('|') + b64(documentNonce))},
                         {QStringLiteral("nonce"), b64(documentNonce)},
                         {QStringLiteral("authenticationTag"), b64(tag)}}},
            {QStringLiteral("version"), contents.version}};
        QJsonArray users;
        // One metadata key for all listed users, wrapped separately for each certificate.
        for (const User *user : contents.users) {
            users.append(QJsonObject{
                {QStringLiteral("userId"), user->id},
                {QStringLiteral("certificate"), QString::fromUtf8(user->leaf.certificatePem)},
                {QStringLiteral("encryptedMetadataKey"), QString::fromLatin1(wrap(contents.key, user->leaf.certificatePem))}});
        }
        if (!users.isEmpty()) {
            document.insert(QStringLiteral("users"), users);
        }
        if (!contents.filedrop.isEmpty()) {
            document.insert(QStringLiteral("filedrop"), contents.filedrop);
        }
        return document;
    }

    // The base64 signature alice's client sends with the document.
    QByteArray sign(const QJsonObject &document)
    {
        // What is signed is the base64 of the prepared JSON, and the signature is encoded in
        // base64 again. Changing a signed part afterwards makes the client stop at the signature
        // check, so tests aimed at a later check sign the changed document anew.
        return e2e()->generateSignatureCryptographicMessageSyntax(
                        FolderMetadata::prepareMetadataForSignature(QJsonDocument(document)).toBase64())
            .toBase64();
    }

    // A file-drop entry for the users, holding the file entry under its own key.
    QJsonObject fileDropEntry(const QJsonObject &file, const QList<const User *> &users, const QByteArray &key)
    {
        // Pairs the user id with the certificate, in the order given. The drop has its own key,
        // separate from the folder's, so an entry can be addressed to bob without alice being able
        // to open it.
        QList<QPair<QString, QByteArray>> recipients;
        for (const User *user : users) {
            recipients.append({user->id, user->leaf.certificatePem});
        }
        return Test::fileDropEntry(file, recipients, key, *e2e());
    }

    // The legacy checksum over the stored "metadataKey" text and the entries' names.
    static QByteArray legacyChecksum(QStringList names, const QByteArray &metadataKey)
    {
        // The order of the input is part of the format: the phrase without spaces, the encrypted
        // names in sorted order, then the wrapped key as text. For server2 and server1 the hash
        // runs over "applebananacherry", "server1", "server2" and the key text, and comes out as
        // hex.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(QString(mnemonic).remove(QLatin1Char(' ')).toUtf8());
        names.sort();
        for (const QString &name : std::as_const(names)) {
            hash.addData(name.toUtf8());
        }
        hash.addData(metadataKey);
        return hash.result().toHex();
    }

    // A 1.x document: entries each encrypted under the key; for 1.2 the key wrapped as
    // base64(base64(key)) in "metadataKey", for older ones in "metadataKeys".
    QJsonObject document1(const QJsonValue &version, const QMap<QString, QJsonObject> &entries,
                          const QByteArray &key = folderKey)
    {
        // Each entry is encrypted on its own under the metadata key, while its initialization
        // vector and tag stand beside it in clear. They belong to the file's content, and
        // legacyDocuments expects them back unchanged.
        QJsonObject files;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            files.insert(it.key(), QJsonObject{{QStringLiteral("encrypted"),
                                                QString::fromLatin1(EncryptionHelper::encryptStringSymmetric(key, compact(*it)))},
                                               {QStringLiteral("initializationVector"), b64(QByteArray(16, 'n'))},
                                               {QStringLiteral("authenticationTag"), b64(QByteArray(16, 't'))}});
        }
        QJsonObject header{{QStringLiteral("version"), version}};
        // Going through QVariant makes the number 1.2 and the text "1.2" look alike, while the
        // header keeps the type the caller passed.
        if (version.toVariant().toString().startsWith(QLatin1String("1.2"))) {
            // Kept in a variable because the checksum covers this very text; the stored key and
            // the hashed one have to be identical.
            const QByteArray wrapped = wrap(key.toBase64().toBase64(), _alice.leaf.certificatePem);
            header.insert(QStringLiteral("metadataKey"), QString::fromLatin1(wrapped));
            header.insert(QStringLiteral("checksum"), QString::fromLatin1(legacyChecksum(entries.keys(), wrapped)));
        } else {
            // The member last in name order holds the folder's key; an older one another key.
            header.insert(QStringLiteral("metadataKeys"),
                          QJsonObject{{QStringLiteral("1"), QString::fromLatin1(wrap(QByteArray(16, 'o').toBase64(), _alice.leaf.certificatePem))},
                                      {QStringLiteral("2"), QString::fromLatin1(wrap(key.toBase64(), _alice.leaf.certificatePem))}});
        }
        QJsonObject document{{QStringLiteral("metadata"), header}};
        if (!files.isEmpty()) {
            document.insert(QStringLiteral("files"), files);
        }
        return document;
    }

    // Has no nonce or tag inside, unlike fileEntry, because document1 places them next to the
    // encrypted text.
    static QJsonObject legacyEntry(const QString &name, const QString &mimetype = QStringLiteral("text/plain"))
    {
        return {{QStringLiteral("filename"), name},
                {QStringLiteral("key"), b64(QByteArray(16, 'k'))},
                {QStringLiteral("mimetype"), mimetype}};
    }

    // Sets the metadata up and waits for its one setupComplete.
    static std::unique_ptr<FolderMetadata> setUp(const User &user, const QByteArray &serverReply,
                                                 const QByteArray &signature, FolderType type = FolderType::Root,
                                                 const RootEncryptedFolderInfo &info = RootEncryptedFolderInfo::makeDefault())
    {
        // The spy can only be attached once the constructor has returned, so setupComplete has to
        // be delivered later from the event loop. A signal sent during construction would go
        // unseen and end in the timeout.
        auto metadata = std::make_unique<FolderMetadata>(user.account, QStringLiteral("/"), serverReply, info, signature, type);
        QSignalSpy complete(metadata.get(), &FolderMetadata::setupComplete);
        if (!complete.wait(10000)) {
            return {};
        }
        // One more round of the event loop lets a second setupComplete arrive, so that it is
        // counted below.
        QTest::qWait(0);
        // A null pointer means no signal or more than one. A refused document still gives an
        // object, one whose isValid is false, which is why the tests check the pointer and the
        // validity separately.
        return complete.size() == 1 ? std::move(metadata) : nullptr;
    }

    // Alice's top-level folder, read from a document she signed.
    std::unique_ptr<FolderMetadata> readAsAlice(Document2 contents = {})
    {
        // Overwrites whatever users the caller set, so the listed user, the signer and the reader
        // are the same person.
        contents.users = {&_alice};
        const QJsonObject document = document2(contents);
        return setUp(_alice, reply(document), sign(document));
    }

    // The inner document of a written 2.x document under the key.
    static QJsonObject innerOf(const QByteArray &written, const QByteArray &key)
    {
        // Opens the written text with the given key and without FolderMetadata, so the writer is
        // not checked by its own reader. Only the part before the "|" is cipher text.
        const QJsonObject encrypted = parsed(written).value(QStringLiteral("metadata")).toObject();
        const QByteArray cipher = QByteArray::fromBase64(encrypted.value(QStringLiteral("ciphertext")).toString().section(QLatin1Char('|'), 0, 0).toLatin1());
        const QByteArray nonce = QByteArray::fromBase64(encrypted.value(QStringLiteral("nonce")).toString().toLatin1());
        return QJsonDocument::fromJson(EncryptionHelper::decryptThenUnGzipData(key, cipher, nonce)).object();
    }

    // Adds up the counts of the general encryption errors recorded for alice's account, since one
    // record can stand for several occurrences. init empties the records, so the number belongs to
    // the running test or data row.
    quint64 reports()
    {
        quint64 count = 0;
        const ClientStatusReportingDatabase database(_alice.account.data());
        for (const auto &record : database.getClientStatusReportingRecords()) {
            if (record._name == "E2EeError.General") {
                count += record._count;
            }
        }
        return count;
    }

    // Gives texts such as "f1=a.txt" in the order of files(), so one comparison covers the
    // mapping, the number of entries and their order.
    static QStringList plainNames(const FolderMetadata &metadata)
    {
        QStringList names;
        for (const auto &file : metadata.files()) {
            names.append(file.encryptedFilename + QLatin1Char('=') + file.originalFilename);
        }
        return names;
    }

private slots:
    void initTestCase()
    {
        // Comes before anything that could touch settings or databases, so the user's own folders
        // stay out of the tests.
        Test::isolateUserFolders();
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        _fixture.state().addUser(QStringLiteral("bob"), "bobsecret");
        // Every client request goes as alice: her keys on the server confirm bob's keychain too.
        const auto stored = ca().issue({});
        QVERIFY(_fixture.state().storeE2eePublicKey(QStringLiteral("alice"), stored.certificatePem));
        QVERIFY(_fixture.state().storeE2eePrivateKey(QStringLiteral("alice"), "blob"));
        // makeUser writes into this store and the client reads from it during initialisation, so
        // it has to exist first.
        _keychain = std::make_unique<Test::InMemoryKeychainStore>();
        QVERIFY(makeUser(_alice, QStringLiteral("alice")));
        QVERIFY(makeUser(_bob, QStringLiteral("bob")));
    }

    // Runs before each data row as well. Tests may leave the API version at 1.2 or lower, and
    // leftover reports would spoil the counts that are compared exactly.
    void init()
    {
        setApiVersion(_alice, QStringLiteral("2.0"));
        setApiVersion(_bob, QStringLiteral("2.0"));
        QVERIFY(ClientStatusReportingDatabase(_alice.account.data()).deleteClientStatusReportingRecords());
    }

    void cleanupTestCase()
    {
        // The accounts go first, while the keychain store and the server they were set up with
        // still exist.
        _alice.account.clear();
        _bob.account.clear();
        _keychain.reset();
        _fixture.stop();
    }

    // The format's rules

    void versionRule_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<Version>("version");
        // The version can stand inside "metadata" or at the top of the document; the two lambdas
        // build one place each.
        const auto inner = [](const QJsonValue &version) {
            return reply({{QStringLiteral("metadata"), QJsonObject{{QStringLiteral("version"), version}}}});
        };
        const auto outer = [](const QJsonValue &version) { return reply({{QStringLiteral("version"), version}}); };
        QTest::newRow("text 2") << inner(QStringLiteral("2")) << Version::Version2_0;
        QTest::newRow("number 2") << inner(2) << Version::Version2_0;
        QTest::newRow("text 2.1") << inner(QStringLiteral("2.1")) << Version::Version2_1;
        QTest::newRow("number 1.2") << inner(1.2) << Version::Version1_2;
        QTest::newRow("text 1.1") << inner(QStringLiteral("1.1")) << Version::Version1;
        QTest::newRow("text 1.0") << inner(QStringLiteral("1.0")) << Version::Version1;
        // A number of the first generation that is not 1.2, and a major version that is not known,
        // both fall back to Version1. Such a document then takes the legacy path and is refused
        // there if its keys are missing.
        QTest::newRow("number 1.7") << inner(1.7) << Version::Version1;
        QTest::newRow("text 3.0") << inner(QStringLiteral("3.0")) << Version::Version1;
        // The inner member decides as soon as it is present, even when its type is of no use; the
        // outer "2.0" is not consulted.
        QTest::newRow("inner boolean hides outer") << reply({{QStringLiteral("metadata"), QJsonObject{{QStringLiteral("version"), true}}},
                                                             {QStringLiteral("version"), QStringLiteral("2.0")}})
                                                   << Version::Version1;
        QTest::newRow("outer text 2.0") << outer(QStringLiteral("2.0")) << Version::Version2_0;
        QTest::newRow("outer number 2") << outer(2) << Version::Version2_0;
        QTest::newRow("outer number 2.1") << outer(2.1) << Version::Version2_1;
        // Missing, unreadable and empty input all give Version1 and not VersionUndefined, so the
        // rule has an answer for whatever the server sends.
        QTest::newRow("missing") << reply({}) << Version::Version1;
        QTest::newRow("no JSON") << QByteArray("<html>") << Version::Version1;
        QTest::newRow("empty reply") << QByteArray() << Version::Version1;
    }
    void versionRule()
    {
        QFETCH(QByteArray, document);
        QTEST(FolderMetadata::setupVersionFromExistingMetadata(document), "version");
    }

    void versionsAndStatuses()
    {
        // Both 2.x versions share one status, so the way back is not exact: 2.1 becomes
        // EncryptedMigratedV2_0, and that status becomes Version2_0 again.
        const QList<std::pair<Version, Status>> table{{Version::VersionUndefined, Status::NotEncrypted},
                                                      {Version::Version1, Status::Encrypted},
                                                      {Version::Version1_2, Status::EncryptedMigratedV1_2},
                                                      {Version::Version2_0, Status::EncryptedMigratedV2_0},
                                                      {Version::Version2_1, Status::EncryptedMigratedV2_0}};
        for (const auto &[version, status] : table) {
            QCOMPARE(FolderMetadata::fromMedataVersionToItemEncryptionStatus(version), status);
        }
        QCOMPARE(FolderMetadata::fromItemEncryptionStatusToMedataVersion(Status::EncryptedMigratedV2_0), Version::Version2_0);
        QCOMPARE(FolderMetadata::fromItemEncryptionStatusToMedataVersion(Status::EncryptedMigratedV1_2), Version::Version1_2);
        QCOMPARE(FolderMetadata::fromItemEncryptionStatusToMedataVersion(Status::Encrypted), Version::Version1);
        QCOMPARE(FolderMetadata::fromItemEncryptionStatusToMedataVersion(Status::NotEncrypted), Version::VersionUndefined);
        // The enum has to stay registered with the meta-object system for its values to be turned
        // into names.
        QCOMPARE(QMetaEnum::fromType<Version>().valueToKey(int(Version::Version2_1)), "Version2_1");
    }

    // A decrypted name becomes a single path component, so separators of both kinds, the two dot
    // names, an empty name and an embedded NUL are refused. Only the exact names "." and ".." are
    // meant: "..a" and ".hidden" pass.
    void nameRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
        // Put together from pieces so that the NUL really is in the middle of the string and "b"
        // follows it.
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
        QTest::newRow("dot dot a") << QStringLiteral("..a") << true;
        QTest::newRow("hidden") << QStringLiteral(".hidden") << true;
        QTest::newRow("space inside") << QStringLiteral("my file.txt") << true;
        QTest::newRow("unicode") << QStringLiteral("Résumé ✓.odt") << true;
    }
    void nameRule()
    {
        QFETCH(QString, name);
        QTEST(FolderMetadata::isOriginalFilenameValid(name), "valid");
    }

    // A folder that is its own top-level folder gets "/" as the root, and a leading slash on
    // either side makes no difference. Otherwise the top-level path comes back as it was given:
    // "a/b" under "/a" gives "/a".
    void rootPaths_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("topLevel");
        QTest::addColumn<QString>("root");
        QTest::newRow("leading slash on current") << QStringLiteral("/a/b") << QStringLiteral("a/b") << QStringLiteral("/");
        QTest::newRow("leading slash on top") << QStringLiteral("a/b") << QStringLiteral("/a/b") << QStringLiteral("/");
        QTest::newRow("below") << QStringLiteral("a/b") << QStringLiteral("/a") << QStringLiteral("/a");
        // Paths are compared with case, so a/B is not the top-level folder a/b itself.
        QTest::newRow("case differs") << QStringLiteral("a/B") << QStringLiteral("a/b") << QStringLiteral("a/b");
    }
    void rootPaths()
    {
        QFETCH(QString, current);
        QFETCH(QString, topLevel);
        QTEST(RootEncryptedFolderInfo::createRootPath(current, topLevel), "root");
    }

    void rootInfoKeys()
    {
        // keysSet is true only with both keys and at least one checksum. A nested folder relies on
        // this to tell usable keys from a bare path, for which the top-level metadata would have
        // to be fetched.
        const RootEncryptedFolderInfo byDefault;
        QCOMPARE(byDefault._path, QStringLiteral("/"));
        QVERIFY(!byDefault.keysSet());
        QCOMPARE(byDefault._counter, 0u);
        QVERIFY(!RootEncryptedFolderInfo(QStringLiteral("a"), folderKey, folderKey).keysSet());
        QVERIFY(!RootEncryptedFolderInfo(QStringLiteral("a"), folderKey, {}, {"sum"}).keysSet());
        QVERIFY(RootEncryptedFolderInfo(QStringLiteral("a"), folderKey, folderKey, {"sum"}).keysSet());
    }

    void directoryRecords()
    {
        FolderMetadata::EncryptedFile record;
        // An empty type counts as a directory. 2.x documents store no type for folders, so this is
        // how their entries are recognised after reading.
        for (const char *mimetype : {"", "inode/directory", "httpd/unix-directory"}) {
            record.mimetype = mimetype;
            QVERIFY(record.isDirectory());
        }
        record.mimetype = "text/plain";
        QVERIFY(!record.isDirectory());
    }

    // Only what the folder's users sign: file drops and their keys are left out.
    void signatureInput()
    {
        const QJsonObject plain{{QStringLiteral("version"), QStringLiteral("2.0")},
                                {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("nonce"), QStringLiteral("n")}}}};
        // The exact bytes matter, because they are what gets signed: compact JSON with the members
        // in name order, so that writer and reader arrive at the same input.
        QCOMPARE(FolderMetadata::prepareMetadataForSignature(QJsonDocument(plain)),
                 QByteArray(R"({"metadata":{"nonce":"n"},"version":"2.0"})"));

        QJsonObject withUsers = plain;
        withUsers.insert(QStringLiteral("users"), QJsonArray{QJsonObject{{QStringLiteral("userId"), QStringLiteral("alice")}}});
        // Someone who may only drop files cannot sign for the folder's users. Adding a drop or its
        // wrapped key must therefore leave the signed bytes the same, and the signature already
        // stored stays valid.
        QJsonObject withDrops = withUsers;
        withDrops.insert(QStringLiteral("filedrop"), QJsonObject{{QStringLiteral("x"), QJsonObject{}}});
        withDrops.insert(QStringLiteral("users"), QJsonArray{QJsonObject{{QStringLiteral("userId"), QStringLiteral("alice")},
                                                                         {QStringLiteral("encryptedFiledropKey"), QStringLiteral("k")}}});
        QCOMPARE(FolderMetadata::prepareMetadataForSignature(QJsonDocument(withDrops)),
                 FolderMetadata::prepareMetadataForSignature(QJsonDocument(withUsers)));
        // The user list itself does stay in the signed part, so changing the members needs a new
        // signature.
        QVERIFY(FolderMetadata::prepareMetadataForSignature(QJsonDocument(withUsers)).contains("\"users\":[{\"userId\":\"alice\"}]"));
    }

    // New folders

    void emptyTopLevelFolderGetsTheCurrentUser()
    {
        // An empty reply stands for a folder that has no metadata on the server yet: the client
        // makes a key and enters the current user.
        auto metadata = setUp(_alice, {}, {});
        QVERIFY(metadata && metadata->isValid());
        const QByteArray key = metadata->binaryMetadataKeyForEncryption();
        QCOMPARE(key.size(), 16);
        // With no older key to read with, both keys are the same from the start. They part only
        // when a change of users makes a new key for encryption.
        QCOMPARE(metadata->binaryMetadataKeyForDecryption(), key);
        QCOMPARE(metadata->keyChecksums(), QSet<QByteArray>{calcSha256(key)});
        QVERIFY(metadata->files().isEmpty());

        const QByteArray written = metadata->encryptedMetadata();
        const QJsonArray users = parsed(written).value(QStringLiteral("users")).toArray();
        QCOMPARE(users.size(), 1);
        QCOMPARE(users.first()[QStringLiteral("userId")].toString(), QStringLiteral("alice"));
        // The expected text also goes through QSslCertificate, because the client writes its own
        // PEM rendering, which need not match the authority's text byte for byte.
        QCOMPARE(users.first()[QStringLiteral("certificate")].toString().toUtf8(), QSslCertificate(_alice.leaf.certificatePem).toPem());
        // metadataSignature belongs to the latest write, so it is asked for after
        // encryptedMetadata.
        auto read = setUp(_alice, reply(parsed(written)), metadata->metadataSignature());
        QVERIFY(read && read->isValid());
        QCOMPARE(read->binaryMetadataKeyForDecryption(), key);
    }

    void emptyFolderBelowApi2GetsARandomKey()
    {
        // Below 2.0 there are neither users nor key checksums. The folder still gets a random
        // 16-byte key, which the legacy writer wraps for the current user.
        setApiVersion(_alice, QStringLiteral("1.2"));
        auto metadata = setUp(_alice, {}, {});
        QVERIFY(metadata && metadata->isValid());
        QCOMPARE(metadata->binaryMetadataKeyForEncryption().size(), 16);
        QCOMPARE(metadata->binaryMetadataKeyForDecryption(), metadata->binaryMetadataKeyForEncryption());
        QVERIFY(metadata->keyChecksums().isEmpty());
        QVERIFY(!metadata->encryptedMetadata().contains("users"));
    }

    // Documents of version 2

    void topLevelFolderRoundTrip_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("2.0") << QStringLiteral("2.0");
        QTest::newRow("2.1") << QStringLiteral("2.1");
    }
    void topLevelFolderRoundTrip()
    {
        QFETCH(QString, version);
        // Document and server agree on the version here, so nothing needs an update and the
        // written document has to name that same version.
        setApiVersion(_alice, version);
        Document2 contents;
        contents.version = version;
        auto read = readAsAlice(contents);
        QVERIFY(read && read->isValid());
        QVERIFY(read->isVersion2AndUp());
        QVERIFY(!read->encryptedMetadataNeedUpdate());
        QCOMPARE(read->existingMetadataEncryptionStatus(), Status::EncryptedMigratedV2_0);
        // The stored 41 plus one.
        QCOMPARE(read->newCounter(), 42u);
        QCOMPARE(read->binaryMetadataKeyForDecryption(), folderKey);
        // Files come first and folders after them, whatever their names.
        QCOMPARE(plainNames(*read), (QStringList{"f1=a.txt", "f2=b.pdf", "d1=sub"}));
        const auto files = read->files();
        QCOMPARE(files.at(1).mimetype, QByteArray("application/pdf"));
        QCOMPARE(files.at(1).encryptionKey, QByteArray(16, 'k'));
        QCOMPARE(files.at(1).initializationVector, QByteArray(16, 'n'));
        QCOMPARE(files.at(1).authenticationTag, QByteArray(16, 't'));
        QVERIFY(files.at(2).isDirectory() && files.at(2).encryptionKey.isEmpty());

        const QByteArray written = read->encryptedMetadata();
        QVERIFY(written.contains("\n    \"")); // indented
        QCOMPARE(parsed(written).value(QStringLiteral("version")).toString(), version);
        QCOMPARE(read->encryptedMetadataEncryptionStatus(), Status::EncryptedMigratedV2_0);
        const QJsonObject inner = innerOf(written, folderKey);
        QCOMPARE(inner.value(QStringLiteral("counter")).toInteger(), 42);
        QCOMPARE(inner.value(QStringLiteral("folders")).toObject(), contents.folders);
        QCOMPARE(inner.value(QStringLiteral("keyChecksums")).toArray(), contents.keyChecksums);
        // Checks the signature directly against alice's certificate, over the same prepared base64
        // text the sign helper uses.
        QVERIFY(e2e()->verifySignatureCryptographicMessageSyntax(
            QByteArray::fromBase64(read->metadataSignature()),
            FolderMetadata::prepareMetadataForSignature(QJsonDocument::fromJson(written)).toBase64(),
            {_alice.leaf.certificatePem}));

        auto again = setUp(_alice, reply(parsed(written)), read->metadataSignature());
        QVERIFY(again && again->isValid());
        // The first write stored 42, so whoever reads it continues with 43.
        QCOMPARE(again->newCounter(), 43u);
        QCOMPARE(plainNames(*again), plainNames(*read));
        QCOMPARE(again->files().at(1).encryptionKey, QByteArray(16, 'k'));
        QCOMPARE(again->files().at(0).initializationVector, QByteArray(16, 'n'));
    }

    // The metadata key stays the same between the two writes, so the nonce has to change or one
    // key and nonce pair would serve for two texts.
    void everyWriteHasItsOwnNonce()
    {
        auto read = readAsAlice();
        QVERIFY(read && read->isValid());
        const QJsonObject first = parsed(read->encryptedMetadata()).value(QStringLiteral("metadata")).toObject();
        const QByteArray second = read->encryptedMetadata();
        const QJsonObject secondMetadata = parsed(second).value(QStringLiteral("metadata")).toObject();
        QVERIFY(first[QStringLiteral("ciphertext")] != secondMetadata[QStringLiteral("ciphertext")]);
        QVERIFY(first[QStringLiteral("nonce")] != secondMetadata[QStringLiteral("nonce")]);
        QCOMPARE(QByteArray::fromBase64(secondMetadata[QStringLiteral("nonce")].toString().toLatin1()).size(), 16);
        QVERIFY(secondMetadata[QStringLiteral("ciphertext")].toString().endsWith(QLatin1Char('|') + secondMetadata[QStringLiteral("nonce")].toString()));
        // Still 42 after the second write: the counter comes from the document that was read, and
        // writing again does not raise it.
        QCOMPARE(innerOf(second, folderKey).value(QStringLiteral("counter")).toInteger(), 42);
    }

    // The counter read decides the next one; what is no counter counts as none.
    void counters_data()
    {
        QTest::addColumn<QJsonValue>("counter");
        QTest::addColumn<quint64>("next");
        QTest::newRow("41") << QJsonValue(41) << quint64(42);
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << quint64(1);
        QTest::newRow("decimal text") << QJsonValue(QStringLiteral("41")) << quint64(42);
        // 2 to the power of 52 and its successor are both exact in a double, which is how JSON
        // numbers are held, so nothing is lost to rounding.
        QTest::newRow("large") << QJsonValue(qint64(1) << 52) << quint64((quint64(1) << 52) + 1);
        // Negative numbers, fractions and texts that are not wholly decimal are taken as 0, so the
        // next counter is 1, as if the member were missing. The document itself remains readable.
        QTest::newRow("negative") << QJsonValue(-5) << quint64(1);
        QTest::newRow("fraction") << QJsonValue(4.5) << quint64(1);
        QTest::newRow("garbage text") << QJsonValue(QStringLiteral("4x")) << quint64(1);
    }
    void counters()
    {
        QFETCH(QJsonValue, counter);
        Document2 contents;
        contents.counter = counter;
        auto read = readAsAlice(contents);
        QVERIFY(read && read->isValid());
        QTEST(read->newCounter(), "next");
    }

    void cipherTextWithoutNonceSuffix()
    {
        Document2 contents;
        contents.users = {&_alice};
        QJsonObject document = document2(contents);
        QJsonObject encrypted = document.value(QStringLiteral("metadata")).toObject();
        encrypted.insert(QStringLiteral("ciphertext"), encrypted.value(QStringLiteral("ciphertext")).toString().section(QLatin1Char('|'), 0, 0));
        document.insert(QStringLiteral("metadata"), encrypted);
        // Signed after the change, so that the signature check passes and the reading of the
        // shortened cipher text is what gets tested.
        auto read = setUp(_alice, reply(document), sign(document));
        QVERIFY(read && read->isValid());
        QCOMPARE(read->files().size(), 3);
    }

    // Every document that cannot be trusted or read is refused with its reason.
    void refusedDocuments_data()
    {
        // The rows are built and signed right here, which works because initTestCase has already
        // given alice and bob their keys by the time data functions run.
        QTest::addColumn<QByteArray>("serverReply");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<bool>("nested");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("reportCount"); // one per refusal, one more for a key that did not unwrap or a name refused in the entry

        Document2 root;
        root.users = {&_alice};
        const QJsonObject document = document2(root);
        const QString badSignature = QStringLiteral("Could not parse encrypred folder metadata. Failed to verify signature!");

        QJsonObject changed = document;
        QJsonObject encrypted = changed.value(QStringLiteral("metadata")).toObject();
        QString cipherText = encrypted.value(QStringLiteral("ciphertext")).toString();
        // Exchanges one character for another from the base64 alphabet, A for B and anything else
        // for A. The text is sure to differ and still decodes, so only the signature of the
        // unchanged document can give it away.
        cipherText[20] = cipherText.at(20) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        encrypted.insert(QStringLiteral("ciphertext"), cipherText);
        changed.insert(QStringLiteral("metadata"), encrypted);
        QTest::newRow("changed byte") << reply(changed) << sign(document) << false << badSignature << 1;
        // Bob's signature is sound in itself, but he is not among the document's users, and only
        // their certificates count.
        QTest::newRow("signed by a non-user") << reply(document)
                                              << _bob.account->e2e()->generateSignatureCryptographicMessageSyntax(
                                                     FolderMetadata::prepareMetadataForSignature(QJsonDocument(document)).toBase64()).toBase64()
                                              << false << badSignature << 1;
        QTest::newRow("signature garbage") << reply(document) << QByteArray("bm90IGEgc2lnbmF0dXJl") << false << badSignature << 1;
        QTest::newRow("no signature") << reply(document) << QByteArray() << false << QStringLiteral("Signature is empty") << 1;

        Document2 nested;
        const QJsonObject nestedDocument = document2(nested);
        QTest::newRow("nested, no signature") << reply(nestedDocument) << QByteArray() << true << QStringLiteral("Signature is empty") << 1;
        const QString badUsers = QStringLiteral("Could not decrypt metadata key. Users array is invalid!");
        // Users belong to top-level folders only. Listed on a nested folder they are an error,
        // just as their absence is one at the top level in the next row.
        QTest::newRow("users on a nested folder") << reply(document) << sign(document) << true << badUsers << 1;
        QTest::newRow("top level without users") << reply(nestedDocument) << sign(nestedDocument) << false << badUsers << 1;

        // Listed and signed by bob, so the signature holds; the refusal comes from the later step
        // that looks for the current user's wrapped key.
        Document2 bobOnly;
        bobOnly.users = {&_bob};
        const QJsonObject bobDocument = document2(bobOnly);
        QTest::newRow("current user not listed") << reply(bobDocument)
                                                 << _bob.account->e2e()->generateSignatureCryptographicMessageSyntax(
                                                        FolderMetadata::prepareMetadataForSignature(QJsonDocument(bobDocument)).toBase64()).toBase64()
                                                 << false << QStringLiteral("Could not setup metadata key!") << 1;

        QJsonObject foreignKey = document;
        QJsonArray users = foreignKey.value(QStringLiteral("users")).toArray();
        QJsonObject alice = users.first().toObject();
        // Alice is listed, but her key was wrapped for bob's certificate, so her private key
        // cannot open it. Two reports are expected: one for the failed unwrapping and one for the
        // refusal.
        alice.insert(QStringLiteral("encryptedMetadataKey"), QString::fromLatin1(wrap(folderKey, _bob.leaf.certificatePem)));
        users.replace(0, alice);
        foreignKey.insert(QStringLiteral("users"), users);
        QTest::newRow("key wrapped for someone else") << reply(foreignKey) << sign(foreignKey) << false
                                                      << QStringLiteral("ERROR. Could not decrypt the metadata key") << 2;

        // Signs after the change, so the signature and the key are in order and the row reaches
        // the content check it is named after.
        const auto row = [&](const char *name, Document2 contents, const QString &warning, int reportCount = 1) {
            contents.users = {&_alice};
            const QJsonObject built = document2(contents);
            QTest::newRow(name) << reply(built) << sign(built) << false << warning << reportCount;
        };
        Document2 contents;
        contents.keyChecksums = {QString::fromLatin1(calcSha256(QByteArray(16, 'x')))};
        row("key not among the checksums", contents, QStringLiteral("Could not verify metadataKey!"));
        // Back to the defaults, or the change made for the previous row would decide this one too.
        contents = {};
        contents.folders = {{QStringLiteral("d1"), QString()}};
        row("folder with an empty name", contents, QStringLiteral("Could not setup metadata. Encrypted folder \"d1\" metadata has an empty file name."));
        contents.folders = {{QStringLiteral("d1"), QStringLiteral("..")}};
        row("folder named ..", contents, QStringLiteral("Could not setup metadata. Encrypted folder \"d1\" metadata has an invalid file name."));
        contents = {};
        contents.files.insert(QStringLiteral("f3"), fileEntry(QStringLiteral("a/b")));
        // The name check inside the entry reports once and the refusal of the document once more.
        // The empty name in the row after next is refused without the extra report.
        row("file name with a slash", contents, QStringLiteral("Could not setup metadata. Encrypted file \"f3\" metadata is invalid."), 2);
        contents = {};
        contents.files.insert(QStringLiteral("f3"), fileEntry(QString()));
        row("file with an empty name", contents, QStringLiteral("Could not setup metadata. Encrypted file \"f3\" metadata is invalid."));
        contents = {};
        // Addressed to bob alone, yet it makes the document invalid for alice too: the form of a
        // drop entry is checked for listed users other than the reader as well.
        QJsonObject drop = fileDropEntry(fileEntry(QStringLiteral("x")), {&_bob}, QByteArray(16, 'q'));
        drop.insert(QStringLiteral("nonce"), QString());
        contents.filedrop = {{QStringLiteral("drop"), drop}};
        row("file drop without nonce for another user", contents,
            QStringLiteral("Could not parse filedrop data. fileDropEntry is invalid for userId"));

        QJsonObject garbage = document;
        encrypted = garbage.value(QStringLiteral("metadata")).toObject();
        // Well-formed base64 over filler bytes, signed again, so that only the decryption can
        // fail.
        encrypted.insert(QStringLiteral("ciphertext"), b64(QByteArray(64, 'g')));
        garbage.insert(QStringLiteral("metadata"), encrypted);
        QTest::newRow("cipher text that does not decrypt") << reply(garbage) << sign(garbage) << false
                                                           << QStringLiteral("Could not decrypt cipher text!") << 1;

        // Legacy documents carry no signature. One that arrives with a signature is refused even
        // though its content is fine, so the two formats cannot be mixed.
        const QJsonObject legacy = document1(1.2, {{QStringLiteral("f1"), legacyEntry(QStringLiteral("a.txt"))}});
        QTest::newRow("legacy document with a signature") << reply(legacy) << sign(legacy) << false
                                                          << QStringLiteral("Could not setup legacy metadata with a V2 signature.") << 1;
        contents = {};
        // Version 3.0 falls back to the legacy path and fails there for want of the old key
        // members. The signature is left empty because the legacy path refuses a non-empty one
        // before it looks for keys.
        contents.version = QStringLiteral("3.0");
        contents.users = {&_alice};
        const QJsonObject unknown = document2(contents);
        QTest::newRow("unknown version") << reply(unknown) << QByteArray() << false
                                         << QStringLiteral("Could not migrate. No metadata keys found!") << 1;
        QTest::newRow("no JSON") << QByteArray("<html>") << QByteArray() << false
                                 << QStringLiteral("Could not migrate. No metadata keys found!") << 1;
    }
    void refusedDocuments()
    {
        QFETCH(QByteArray, serverReply);
        QFETCH(QByteArray, signature);
        QFETCH(bool, nested);
        QFETCH(QString, warning);
        QFETCH(int, reportCount);
        // What a caller hands down for a nested folder: the top-level path, one key for both
        // directions and its checksum.
        const RootEncryptedFolderInfo keys(QStringLiteral("top"), folderKey, folderKey, {calcSha256(folderKey)});
        // Created before setUp, since the warnings are logged while the document is being read.
        Test::LogCapture log;
        auto metadata = setUp(_alice, serverReply, signature, nested ? FolderType::Nested : FolderType::Root,
                              nested ? keys : RootEncryptedFolderInfo::makeDefault());
        QVERIFY(metadata);
        QVERIFY(!metadata->isValid());
        QVERIFY2(log.hasWarning(warning), qPrintable(warning));
        // Counted before the write attempt below, so the number covers the reading alone.
        QCOMPARE(reports(), quint64(reportCount));
        // A refused document must not be written back. The text is empty, so what could not be
        // read is not overwritten with a partial version.
        QVERIFY(metadata->encryptedMetadata().isEmpty());
        QVERIFY(log.hasWarning(QStringLiteral("Could not encrypt non-initialized metadata!")));
    }

    // Nested folders

    void nestedFolderWithTheTopLevelKeys()
    {
        const RootEncryptedFolderInfo keys(QStringLiteral("top"), folderKey, folderKey, {calcSha256(folderKey)});
        const QJsonObject document = document2({});
        // With the keys handed in, the client has no reason to ask the server, so the number of
        // recorded requests must not move.
        const auto requestsBefore = _fixture.state().requests().size();
        auto read = setUp(_alice, reply(document), sign(document), FolderType::Nested, keys);
        QVERIFY(read && read->isValid());
        QCOMPARE(_fixture.state().requests().size(), requestsBefore);
        QCOMPARE(plainNames(*read), (QStringList{"f1=a.txt", "f2=b.pdf", "d1=sub"}));
        // Users are managed on the top-level folder. Nested folders use its key, so adding or
        // removing someone here is turned down.
        QVERIFY(!read->addUser(QStringLiteral("bob"), QSslCertificate(_bob.leaf.certificatePem), FolderMetadata::CertificateType::SoftwareCirraneCertificate));
        QVERIFY(!read->removeUser(QStringLiteral("bob")));

        const QByteArray written = read->encryptedMetadata();
        // Neither users nor key checksums are written for a nested folder; a reader gets both from
        // the top-level folder's metadata.
        QVERIFY(!parsed(written).contains(QStringLiteral("users")));
        QVERIFY(!innerOf(written, folderKey).contains(QStringLiteral("keyChecksums")));
        auto again = setUp(_alice, reply(parsed(written)), read->metadataSignature(), FolderType::Nested, keys);
        QVERIFY(again && again->isValid());
        QCOMPARE(again->newCounter(), 43u);
    }

    // A nested folder without its keys asks the server for the top-level folder's metadata;
    // when that cannot be had, the folder is refused, and a new one cannot be written.
    void nestedFolderWithoutKeys()
    {
        const QJsonObject document = document2({});
        Test::LogCapture log;
        // Empties the record so that the PROPFIND looked for below must stem from this setup.
        _fixture.state().clearRequests();
        // Only the path is known. The client looks the top-level folder up on the server, which
        // has no such folder and answers 404, and without a key the document cannot be opened.
        auto read = setUp(_alice, reply(document), sign(document), FolderType::Nested, RootEncryptedFolderInfo(QStringLiteral("top")));
        QVERIFY(read && !read->isValid());
        QVERIFY(log.hasWarning(QStringLiteral("Could not fetch root folder metadata 404")));
        const auto listings = _fixture.state().requests();
        QVERIFY(std::any_of(listings.cbegin(), listings.cend(), [](const TestServer::RecordedRequest &request) {
            return request.method == "PROPFIND" && request.path.endsWith(QLatin1String("/top"));
        }));
        QVERIFY(log.hasWarning(QStringLiteral("Could not setup metadata key!")));

        // A new folder has nothing to read, so its setup counts as valid even without a key. The
        // lack shows only on writing, which gives an empty text.
        auto fresh = setUp(_alice, {}, {}, FolderType::Nested, RootEncryptedFolderInfo(QStringLiteral("top")));
        QVERIFY(fresh && fresh->isValid());
        QVERIFY(fresh->encryptedMetadata().isEmpty());
        QVERIFY(log.hasWarning(QStringLiteral("Encrypting metadata failed! Empty metadata key!")));
    }

    void keyChecksumsMustBeWritten()
    {
        Document2 contents;
        // The member is left out altogether. Reading tolerates that, but a top-level folder is not
        // written without checksums, because readers compare the key with them.
        contents.keyChecksums = {};
        auto read = readAsAlice(contents);
        QVERIFY(read && read->isValid());
        Test::LogCapture log;
        QVERIFY(read->encryptedMetadata().isEmpty());
        QVERIFY(log.hasWarning(QStringLiteral("Empty keyChecksums while shouldn't be empty!")));
    }

    void needsUpdate_data()
    {
        QTest::addColumn<QString>("documentVersion");
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<bool>("needsUpdate");
        QTest::newRow("1.2 on 2.0") << QStringLiteral("1.2") << QStringLiteral("2.0") << true;
        QTest::newRow("1.0 on 1.2") << QStringLiteral("1.0") << QStringLiteral("1.2") << true;
        QTest::newRow("1.2 on 1.2") << QStringLiteral("1.2") << QStringLiteral("1.2") << false;
        // Only an older document is lifted to the server's version; a newer one is left as it is
        // and never lowered.
        QTest::newRow("2.1 on 2.0") << QStringLiteral("2.1") << QStringLiteral("2.0") << false;
        QTest::newRow("1.0 below 1.0") << QStringLiteral("1.0") << QStringLiteral("0.9") << false;
    }
    void needsUpdate()
    {
        QFETCH(QString, documentVersion);
        QFETCH(QString, apiVersion);
        setApiVersion(_alice, apiVersion);
        // The document consists of a version and nothing else. No validity is asked for here,
        // because the need for an update follows from the version alone.
        auto metadata = setUp(_alice, reply({{QStringLiteral("version"), documentVersion}}), {});
        QVERIFY(metadata);
        QTEST(metadata->encryptedMetadataNeedUpdate(), "needsUpdate");
    }

    // Documents of version 1

    void legacyDocuments_data()
    {
        QTest::addColumn<QByteArray>("serverReply");
        QTest::addColumn<Status>("status");
        // The map orders by key, so e1 is written and hashed before e2 although it is given
        // second, and the expected names follow that order.
        const QMap<QString, QJsonObject> entries{{QStringLiteral("e2"), legacyEntry(QStringLiteral("b.txt"))},
                                                 {QStringLiteral("e1"), legacyEntry(QStringLiteral("dir"), QStringLiteral("inode/directory"))}};
        // Of the two wrapped keys the one under "2", last in name order, opens the entries. Taking
        // "1" would give a key of filler bytes that decrypts nothing.
        QTest::newRow("1.0, two keys") << reply(document1(QStringLiteral("1.0"), entries)) << Status::Encrypted;
        QTest::newRow("1.1") << reply(document1(1.1, entries)) << Status::Encrypted;
        QTest::newRow("1.2 as number") << reply(document1(1.2, entries)) << Status::EncryptedMigratedV1_2;
        QTest::newRow("1.2 as text") << reply(document1(QStringLiteral("1.2"), entries)) << Status::EncryptedMigratedV1_2;
        // The checksum came with 1.2. A 1.1 document with a wrong value in that member has to be
        // read as if the member were not there.
        QJsonObject unchecked = document1(1.1, entries);
        QJsonObject header = unchecked.value(QStringLiteral("metadata")).toObject();
        header.insert(QStringLiteral("checksum"), QStringLiteral("00"));
        unchecked.insert(QStringLiteral("metadata"), header);
        QTest::newRow("1.1 ignores a wrong checksum") << reply(unchecked) << Status::Encrypted;
    }
    void legacyDocuments()
    {
        QFETCH(QByteArray, serverReply);
        // Brings the server down to the legacy format; init has set 2.0.
        setApiVersion(_alice, QStringLiteral("1.2"));
        auto read = setUp(_alice, serverReply, {});
        QVERIFY(read && read->isValid());
        QTEST(read->existingMetadataEncryptionStatus(), "status");
        QVERIFY(!read->isVersion2AndUp());
        QCOMPARE(read->binaryMetadataKeyForDecryption(), folderKey);
        // Reading makes no new key: the one found in the document is used for writing as well.
        QCOMPARE(read->binaryMetadataKeyForEncryption(), folderKey);
        QCOMPARE(plainNames(*read), (QStringList{"e1=dir", "e2=b.txt"}));
        // The entry says "inode/directory". The reader turns this older form into the type used
        // for folders elsewhere, so callers meet one spelling.
        QCOMPARE(read->files().at(0).mimetype, QByteArray("httpd/unix-directory"));
        QCOMPARE(read->files().at(1).encryptionKey, QByteArray(16, 'k'));
        QCOMPARE(read->files().at(1).initializationVector, QByteArray(16, 'n'));
    }

    void refusedLegacyDocuments_data()
    {
        QTest::addColumn<QByteArray>("serverReply");
        QTest::addColumn<QString>("warning");
        const QMap<QString, QJsonObject> entries{{QStringLiteral("e1"), legacyEntry(QStringLiteral("a.txt"))}};
        QJsonObject wrongChecksum = document1(1.2, entries);
        QJsonObject header = wrongChecksum.value(QStringLiteral("metadata")).toObject();
        // Correct in form and computed over the right key text, but for the name "other" instead
        // of e1, as if the list of entries had been exchanged.
        header.insert(QStringLiteral("checksum"), QString::fromLatin1(legacyChecksum({QStringLiteral("other")}, header.value(QStringLiteral("metadataKey")).toString().toLatin1())));
        wrongChecksum.insert(QStringLiteral("metadata"), header);
        QTest::newRow("1.2 with a checksum of other entries") << reply(wrongChecksum)
                                                              << QStringLiteral("Failed to validate checksum for legacy metadata!");
        QJsonObject noKey = document1(1.2, entries);
        header = noKey.value(QStringLiteral("metadata")).toObject();
        // The header keeps its version and checksum, so the document is still recognised as 1.2
        // and fails at the missing key.
        header.remove(QStringLiteral("metadataKey"));
        noKey.insert(QStringLiteral("metadata"), header);
        QTest::newRow("1.2 without its key") << reply(noKey) << QStringLiteral("Could not setup existing metadata with missing metadataKeys!");
        QTest::newRow("1.2 entry without a name")
            << reply(document1(1.2, {{QStringLiteral("e1"), legacyEntry(QString())}}))
            << QStringLiteral("Could not setup legacy metadata. Encrypted file \"e1\" metadata has an empty file name.");
        QTest::newRow("1.2 entry named ..")
            << reply(document1(1.2, {{QStringLiteral("e1"), legacyEntry(QStringLiteral(".."))}}))
            << QStringLiteral("Could not setup legacy metadata. Encrypted file \"e1\" metadata has an invalid file name.");
        QJsonObject otherKey = document1(1.1, entries);
        // The header with folderKey stays while the entries come from a document made with another
        // key. They cannot be decrypted, no name is obtained, and so the message speaks of an
        // empty file name.
        otherKey.insert(QStringLiteral("files"), document1(1.1, entries, QByteArray(16, 'z')).value(QStringLiteral("files")));
        QTest::newRow("1.1 entry under another key")
            << reply(otherKey) << QStringLiteral("Could not setup legacy metadata. Encrypted file \"e1\" metadata has an empty file name.");
    }
    void refusedLegacyDocuments()
    {
        QFETCH(QByteArray, serverReply);
        QFETCH(QString, warning);
        setApiVersion(_alice, QStringLiteral("1.2"));
        Test::LogCapture log;
        auto read = setUp(_alice, serverReply, {});
        QVERIFY(read && !read->isValid());
        QVERIFY2(log.hasWarning(warning), qPrintable(warning));
        // One report for the refused document, whichever entry or header member caused it.
        QCOMPARE(reports(), quint64(1));
    }

    // What a 1.2 server gets is read back by this client, and the key is layered as
    // documents already stored there carry it.
    void legacyRoundTrip()
    {
        setApiVersion(_alice, QStringLiteral("1.2"));
        // This constructor takes no server reply and prepares a new folder; setupComplete still
        // arrives through the event loop, so it is awaited as in setUp.
        FolderMetadata created(_alice.account, QStringLiteral("/remote/"), FolderType::Root);
        QSignalSpy complete(&created, &FolderMetadata::setupComplete);
        QVERIFY(complete.wait());
        QVERIFY(created.isValid());
        const QByteArray key = created.binaryMetadataKeyForEncryption();
        // The members in order are key, type, initialization vector, tag, encrypted name and plain
        // name. The vector is filled with "i", so it can be told from the key when it is read
        // back.
        QVERIFY(created.addEncryptedFile({QByteArray(16, 'k'), "text/plain", QByteArray(16, 'i'), QByteArray(16, 't'),
                                          QStringLiteral("server1"), QStringLiteral("notes.txt")}));
        QVERIFY(created.addEncryptedFile({{}, "httpd/unix-directory", {}, {}, QStringLiteral("server2"), QStringLiteral("photos")}));

        const QByteArray written = created.encryptedMetadata();
        const QJsonObject document = parsed(written);
        const QJsonObject header = document.value(QStringLiteral("metadata")).toObject();
        // Written as a JSON number and not as a text, although the reader accepts both.
        QVERIFY(header.value(QStringLiteral("version")).isDouble());
        QCOMPARE(header.value(QStringLiteral("version")).toDouble(), 1.2);
        QVERIFY(!document.contains(QStringLiteral("users")));
        QVERIFY(!document.contains(QStringLiteral("filedrop")));
        QVERIFY(created.metadataSignature().isEmpty());
        QCOMPARE(created.encryptedMetadataEncryptionStatus(), Status::EncryptedMigratedV1_2);
        const QByteArray metadataKey = header.value(QStringLiteral("metadataKey")).toString().toLatin1();
        const auto unwrapped = EncryptionHelper::decryptStringAsymmetric(e2e()->getCertificateInformation(), e2e()->paddingMode(), *e2e(), metadataKey);
        QVERIFY(unwrapped);
        // One decoding of the unwrapped text must leave base64(base64(key)), the same layers
        // document1 puts into its 1.2 documents.
        QCOMPARE(QByteArray::fromBase64(*unwrapped), key.toBase64().toBase64());
        // The names are passed in reverse on purpose; sorting inside the checksum makes the order
        // irrelevant, and the key text is taken from the written header.
        QCOMPARE(header.value(QStringLiteral("checksum")).toString().toLatin1(),
                 legacyChecksum({QStringLiteral("server2"), QStringLiteral("server1")}, metadataKey));

        auto read = setUp(_alice, reply(document), {});
        QVERIFY(read && read->isValid());
        QCOMPARE(read->binaryMetadataKeyForDecryption(), key);
        QCOMPARE(plainNames(*read), (QStringList{"server1=notes.txt", "server2=photos"}));
        QCOMPARE(read->files().at(0).initializationVector, QByteArray(16, 'i'));
    }

    void legacyFileDropIsCarried()
    {
        setApiVersion(_alice, QStringLiteral("1.2"));
        QJsonObject document = document1(1.2, {{QStringLiteral("e1"), legacyEntry(QStringLiteral("a.txt"))}});
        const QJsonObject fileDrop{{QStringLiteral("dropped"), QJsonObject{{QStringLiteral("encrypted"), QStringLiteral("x")}}}};
        document.insert(QStringLiteral("filedrop"), fileDrop);
        auto read = setUp(_alice, reply(document), {});
        QVERIFY(read && read->isValid());
        // The legacy format cannot move such entries to the files, so none are announced as
        // present. They are kept as opaque JSON and written back unchanged, so writing does not
        // lose them.
        QVERIFY(!read->isFileDropPresent());
        QCOMPARE(parsed(read->encryptedMetadata()).value(QStringLiteral("filedrop")).toObject(), fileDrop);
    }

    // File drops

    void fileDrops()
    {
        Document2 contents;
        // drop1 can be opened by both users, drop2 by bob alone, so alice has exactly one entry to
        // take over.
        contents.filedrop = {{QStringLiteral("drop1"), fileDropEntry(fileEntry(QStringLiteral("dropped.txt")), {&_bob, &_alice}, QByteArray(16, 'q'))},
                         {QStringLiteral("drop2"), fileDropEntry(fileEntry(QStringLiteral("for-bob.txt")), {&_bob}, QByteArray(16, 'r'))}};
        auto read = readAsAlice(contents);
        QVERIFY(read && read->isValid());
        QVERIFY(read->isFileDropPresent());
        // Two files and one folder: reading alone does not add the dropped entries, that takes the
        // explicit move.
        QCOMPARE(read->files().size(), 3);
        QVERIFY(read->moveFromFileDropToFiles());
        QVERIFY(!read->isFileDropPresent());
        QCOMPARE(plainNames(*read).last(), QStringLiteral("drop1=dropped.txt"));
        // Nothing is left to move, and the call says so with false.
        QVERIFY(!read->moveFromFileDropToFiles());
        QVERIFY(!read->encryptedMetadata().contains("filedrop"));

        contents.filedrop.remove(QStringLiteral("drop1"));
        auto other = readAsAlice(contents);
        QVERIFY(other && other->isValid());
        // The remaining drop is for bob alone, so for alice there is none present.
        QVERIFY(!other->isFileDropPresent());
    }

    void fileDropsMoveOnlyWhenAllDo()
    {
        Document2 contents;
        QJsonObject broken = fileDropEntry(fileEntry(QStringLiteral("second.txt")), {&_alice}, QByteArray(16, 'r'));
        // Replaces the cipher text by filler bytes that decode well but do not decrypt under the
        // entry's key.
        broken.insert(QStringLiteral("ciphertext"), b64(QByteArray(40, 'g')));
        contents.filedrop = {{QStringLiteral("drop1"), fileDropEntry(fileEntry(QStringLiteral("first.txt")), {&_alice}, QByteArray(16, 'q'))},
                         {QStringLiteral("drop2"), broken}};
        auto read = readAsAlice(contents);
        QVERIFY(read && read->isValid());
        Test::LogCapture log;
        QVERIFY(!read->moveFromFileDropToFiles());
        QVERIFY(log.hasWarning(QStringLiteral("Could not decrypt filedrop metadata.")));
        // drop1 comes first in name order and is already among the files when drop2 fails. The
        // result is false and the drops stay marked as present, so a caller has to go by the
        // return value and not by the list of files.
        QCOMPARE(plainNames(*read).last(), QStringLiteral("drop1=first.txt"));
        QVERIFY(read->isFileDropPresent());

        // With an empty type the entry would pass for a directory, see directoryRecords, so a drop
        // without one is turned down instead of being added.
        QJsonObject noType = fileEntry(QStringLiteral("untyped"));
        noType.remove(QStringLiteral("mimetype"));
        contents.filedrop = {{QStringLiteral("drop1"), fileDropEntry(noType, {&_alice}, QByteArray(16, 'q'))}};
        auto second = readAsAlice(contents);
        QVERIFY(second && second->isValid());
        QVERIFY(!second->moveFromFileDropToFiles());
        QVERIFY(log.hasWarning(QStringLiteral("Could parse filedrop metadata. mimetype is empty for file \"untyped\"")));
        QCOMPARE(second->files().size(), 3);
    }

    // Entries

    void entries()
    {
        auto metadata = setUp(_alice, {}, {});
        QVERIFY(metadata && metadata->isValid());
        const auto record = [](const char *server, const char *plain) {
            return FolderMetadata::EncryptedFile{QByteArray(16, 'k'), "text/plain", {}, {},
                                                 QString::fromLatin1(server), QString::fromLatin1(plain)};
        };
        QVERIFY(metadata->addEncryptedFile(record("s1", "a")));
        QVERIFY(metadata->addEncryptedFile(record("s2", "b")));
        QVERIFY(metadata->addEncryptedFile(record("s3", "A")));
        // The plain name identifies an entry. Adding "a" again drops s1 and appends s4 at the end,
        // while "A" differs in case and stays on its own.
        QVERIFY(metadata->addEncryptedFile(record("s4", "a")));
        QCOMPARE(plainNames(*metadata), (QStringList{"s2=b", "s3=A", "s4=a"}));

        Test::LogCapture log;
        QVERIFY(!metadata->addEncryptedFile(record("s5", "x/y")));
        QVERIFY(log.hasWarning(QStringLiteral("Could not add encrypted file with invalid original file name.")));
        // One report for the refused name; the list is unchanged and none of the earlier entries
        // is touched.
        QCOMPARE(reports(), 1u);
        QCOMPARE(metadata->files().size(), 3);

        bool removed = false;
        // Called by name through the meta-object system, so the method has to stay invokable that
        // way and keep its bool result.
        QVERIFY(QMetaObject::invokeMethod(metadata.get(), "removeEncryptedFile", Q_RETURN_ARG(bool, removed), Q_ARG(QString, QStringLiteral("b"))));
        QVERIFY(removed);
        QVERIFY(!metadata->removeEncryptedFile(QStringLiteral("b")));
        metadata->removeAllEncryptedFiles();
        QVERIFY(metadata->files().isEmpty());

        // Text that is no JSON gives an invalid object, and entries cannot be added to it even
        // when they are fine themselves.
        auto invalid = setUp(_alice, QByteArray("<html>"), {});
        QVERIFY(invalid && !invalid->isValid());
        QVERIFY(!invalid->addEncryptedFile(record("s1", "a")));
        QVERIFY(log.hasWarning(QStringLiteral("Could not add encrypted file to non-initialized metadata!")));
    }

    // Users

    void sharingWithAnotherUser()
    {
        auto read = readAsAlice();
        QVERIFY(read && read->isValid());

        // A new member brings a new key for encryption. The key for decryption stays the one of
        // the document that was read, because the stored document is still encrypted under it.
        QVERIFY(read->addUser(QStringLiteral("bob"), QSslCertificate(_bob.leaf.certificatePem),
                              FolderMetadata::CertificateType::SoftwareCirraneCertificate));
        const QByteArray sharedKey = read->binaryMetadataKeyForEncryption();
        QVERIFY(sharedKey != folderKey);
        QCOMPARE(read->binaryMetadataKeyForDecryption(), folderKey);
        // The checksum of the new key is added and the old one is kept, here folderKey's and
        // sharedKey's.
        QCOMPARE(read->keyChecksums().size(), 2);
        const QByteArray shared = read->encryptedMetadata();
        QCOMPARE(parsed(shared).value(QStringLiteral("users")).toArray().size(), 2);
        QCOMPARE(innerOf(shared, sharedKey).value(QStringLiteral("keyChecksums")).toArray().size(), 2);

        // Bob checks alice's signature against the users in the document and unwraps the shared
        // key with his own private key.
        auto bobReads = setUp(_bob, reply(parsed(shared)), read->metadataSignature());
        QVERIFY(bobReads && bobReads->isValid());
        QCOMPARE(bobReads->binaryMetadataKeyForDecryption(), sharedKey);
        QCOMPARE(plainNames(*bobReads), plainNames(*read));

        // Removal makes another key. Without that, a former member who kept sharedKey could go on
        // reading later versions.
        QVERIFY(read->removeUser(QStringLiteral("bob")));
        const QByteArray afterRemoval = read->encryptedMetadata();
        QVERIFY(read->binaryMetadataKeyForEncryption() != sharedKey);
        // The count goes on to three: folderKey, the key shared with bob and the one made for his
        // removal.
        QCOMPARE(read->keyChecksums().size(), 3);
        Test::LogCapture log;
        // The signature is still alice's and holds, but bob has no entry with a wrapped key any
        // more, so his setup ends there.
        auto bobLocked = setUp(_bob, reply(parsed(afterRemoval)), read->metadataSignature());
        QVERIFY(bobLocked && !bobLocked->isValid());
        QVERIFY(log.hasWarning(QStringLiteral("Could not setup metadata key!")));
        auto aliceStill = setUp(_alice, reply(parsed(afterRemoval)), read->metadataSignature());
        QVERIFY(aliceStill && aliceStill->isValid());
        QCOMPARE(aliceStill->binaryMetadataKeyForDecryption(), read->binaryMetadataKeyForEncryption());

        // Removing someone who is no user still makes a new key.
        const QByteArray before = read->binaryMetadataKeyForEncryption();
        QVERIFY(read->removeUser(QStringLiteral("carol")));
        QVERIFY(read->binaryMetadataKeyForEncryption() != before);
    }

    void refusedUsers()
    {
        // Covers the reasons for refusing a change of users: an empty id, a null certificate and
        // an expired one. The comparison at the end shows that a refused change does not make a
        // new key.
        auto metadata = setUp(_alice, {}, {});
        QVERIFY(metadata && metadata->isValid());
        const QByteArray key = metadata->binaryMetadataKeyForEncryption();
        Test::LogCapture log;
        QVERIFY(!metadata->addUser(QString(), QSslCertificate(_bob.leaf.certificatePem), FolderMetadata::CertificateType::SoftwareCirraneCertificate));
        QVERIFY(!metadata->addUser(QStringLiteral("bob"), QSslCertificate(), FolderMetadata::CertificateType::SoftwareCirraneCertificate));
        QVERIFY(log.hasWarning(QStringLiteral("user certificate is invalid")));
        const auto expired = ca().issue({QStringLiteral("bob"), -30, -1});
        // The certificate loads properly, unlike the null one above. It is refused at the later
        // step that checks whether something can be encrypted for it, and so with another message.
        QVERIFY(!metadata->addUser(QStringLiteral("bob"), QSslCertificate(expired.certificatePem), FolderMetadata::CertificateType::HardwareCertificate));
        QVERIFY(log.hasWarning(QStringLiteral("certificate of share receiver user cannot encrypt")));
        QVERIFY(!metadata->removeUser(QString()));
        QVERIFY(log.hasWarning(QStringLiteral("Could not remove a folder user. Invalid userId.")));
        QCOMPARE(metadata->binaryMetadataKeyForEncryption(), key);
    }

    // The document names the certificate the user has now.
    void selfCertificateIsRenewed()
    {
        auto read = readAsAlice();
        QVERIFY(read && read->isValid());
        const auto renewed = ca().issue({});
        // Certificate and private key change together, because the client signs with one and
        // readers verify with the other.
        e2e()->setCertificate(QSslCertificate(renewed.certificatePem));
        e2e()->setPrivateKey(renewed.privateKeyPem);
        const QByteArray written = read->encryptedMetadata();
        // Put back before the first check: a failing QVERIFY leaves the function at once, and the
        // tests that follow share alice's account.
        e2e()->setCertificate(QSslCertificate(_alice.leaf.certificatePem));
        e2e()->setPrivateKey(_alice.leaf.privateKeyPem);
        QVERIFY(!written.isEmpty());
        const QJsonObject user = parsed(written).value(QStringLiteral("users")).toArray().first().toObject();
        QCOMPARE(user.value(QStringLiteral("certificate")).toString().toUtf8(), QSslCertificate(renewed.certificatePem).toPem());
    }

    // A document that could not be encrypted, signed or given its key is not handed out
    // for upload: every reader would refuse it.
    void failedWritesGiveNothing()
    {
        auto read = readAsAlice();
        QVERIFY(read && read->isValid());
        Test::LogCapture log;
        // With no random bytes there can be no fresh nonce, and the writer has to give up instead
        // of going on with a predictable one.
        EncryptionHelper::setRandomSource([](unsigned char *, int) { return false; });
        const QByteArray withoutNonce = read->encryptedMetadata();
        // The random source is global, so the normal one returns before a check can end the test.
        // The swapped key and certificate below are put back in the same way.
        EncryptionHelper::setRandomSource({});
        QVERIFY(withoutNonce.isEmpty());
        QVERIFY(log.hasWarning(QStringLiteral("Encrypting metadata failed! Could not encrypt the metadata.")));

        e2e()->setPrivateKey({});
        const QByteArray withoutSignature = read->encryptedMetadata();
        e2e()->setPrivateKey(_alice.leaf.privateKeyPem);
        QVERIFY(withoutSignature.isEmpty());
        QVERIFY(log.hasWarning(QStringLiteral("Encrypting metadata failed! Could not sign the metadata.")));
        QVERIFY(read->metadataSignature().isEmpty());
        // One report for each failed write so far, the missing nonce and the missing signature.
        QCOMPARE(reports(), quint64(2));

        // From here the same object is written in the legacy format, which is not signed but needs
        // the certificate to wrap the key.
        setApiVersion(_alice, QStringLiteral("1.2"));
        e2e()->setCertificate(QSslCertificate());
        const QByteArray withoutKey = read->encryptedMetadata();
        e2e()->setCertificate(QSslCertificate(_alice.leaf.certificatePem));
        QVERIFY(withoutKey.isEmpty());
        QVERIFY(log.hasWarning(QStringLiteral("Metadata generation failed! Could not wrap the metadata key.")));
        // A failed write leaves no lasting mark: with the certificate back, the same object writes
        // again.
        QVERIFY(!read->encryptedMetadata().isEmpty());
    }

    // Neither keys nor what the documents hold in clear reach the log.
    void logsHoldNoSecrets()
    {
        Test::LogCapture log;
        auto read = readAsAlice();
        QVERIFY(read && read->isValid());
        // Adding a user makes a new key, and the write that follows wraps, encrypts and signs. The
        // log is thus searched after these steps and not only after a plain read.
        QVERIFY(read->addUser(QStringLiteral("bob"), QSslCertificate(_bob.leaf.certificatePem), FolderMetadata::CertificateType::SoftwareCirraneCertificate));
        QVERIFY(!read->encryptedMetadata().isEmpty());
        setApiVersion(_alice, QStringLiteral("1.2"));
        // An entry with an empty name makes the setup fail, so the messages of a refusal are
        // searched too.
        auto legacy = setUp(_alice, reply(document1(1.2, {{QStringLiteral("e1"), legacyEntry(QString())}})), {});
        QVERIFY(legacy && !legacy->isValid());
        const QByteArray fileKey = QByteArray(16, 'k');
        // Keys are looked for in the forms they would take in a text: base64 for all of them and
        // hex for the folder's key. The plain file names and the mnemonic are searched as they
        // are.
        const QStringList secrets{b64(folderKey), QString::fromLatin1(folderKey.toHex()), b64(fileKey),
                                  b64(read->binaryMetadataKeyForEncryption()), QStringLiteral("a.txt"), QStringLiteral("b.pdf"), mnemonic};
        // With an empty log the loops below would find nothing to object to and prove nothing.
        QVERIFY(!log.messages().isEmpty());
        for (const auto &message : log.messages()) {
            for (const QString &secret : secrets) {
                QVERIFY2(!message.text.contains(secret), qPrintable(message.category + QLatin1String(": ") + message.text));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestFolderMetadata)
#include "tst_foldermetadata.moc"
