// The key part of the end-to-end-encryption API: stored keys, certificate requests
// signed by the server's authority, conflicts and the request header it insists on.
#include "httptestclient.h"
#include "serverfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC::TestServer;

namespace {
// Base of the v1 calls. It ends in a slash so that a resource name can be appended directly; tests
// of v2 spell out their own path.
const QByteArray api = "/ocs/v2.php/apps/end_to_end_encryption/api/v1/";
// For calls without a form body. Leaving it out makes the key calls answer 412, so a test that
// forgets it never reaches the behaviour it wants to check.
const QList<HttpHeaders::Entry> ocsHeader{{"OCS-APIREQUEST", "true"}};
const QList<HttpHeaders::Entry> formHeaders{
    {"OCS-APIREQUEST", "true"}, {"Content-Type", "application/x-www-form-urlencoded"}};

// A level that is missing or is no object turns into an empty object, so an error reply gives an
// empty value that fails the caller's comparison instead of crashing. A body of
// {"ocs":{"data":{"e2e-token":"t"}}} yields {"e2e-token":"t"}.
QJsonObject ocsData(const HttpTestClient::Reply &reply)
{
    return QJsonDocument::fromJson(reply.body)
        .object()
        .value(QStringLiteral("ocs"))
        .toObject()
        .value(QStringLiteral("data"))
        .toObject();
}

// The value has to be encoded because a bare plus sign means a space in a form body and an
// ampersand starts the next field: "a+b/c" for csr becomes csr=a%2Bb%2Fc. The field name is put in
// as it is, so it must be plain letters.
QByteArray form(const QByteArray &field, const QByteArray &value)
{
    return field + '=' + value.toPercentEncoding();
}

// A certificate request for the common name, made by the openssl tool.
QByteArray makeRequest(const QString &commonName)
{
    // Holds the new private key only until the function returns, when the folder is removed with
    // it. The tests need the request alone.
    QTemporaryDir folder;
    QProcess openssl;
    // With no -out option the request goes to standard output, from where it is read below. The
    // -nodes option leaves the key without a passphrase, so the tool doesn't stop to ask for one.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), folder.filePath(QStringLiteral("key.pem")),
                   QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName});
    // Waits at most a minute for the key to be generated. A tool that can't be started leaves the
    // output empty, which the caller notices by the absent BEGIN line.
    openssl.waitForFinished(60000);
    return openssl.readAllStandardOutput();
}
// Whether "openssl verify" accepts the certificate as issued by the authority.
bool opensslVerifies(const QByteArray &authorityPem, const QByteArray &certificatePem)
{
    // Declared before the two files so that it is destroyed after them: the files are closed by
    // the time their folder is removed.
    QTemporaryDir folder;
    QFile authority(folder.filePath(QStringLiteral("ca.pem")));
    QFile certificate(folder.filePath(QStringLiteral("leaf.pem")));
    if (!authority.open(QIODevice::WriteOnly) || !certificate.open(QIODevice::WriteOnly)) {
        return false;
    }
    authority.write(authorityPem);
    certificate.write(certificatePem);
    // QFile buffers what is written, so both files must be closed before the other process starts,
    // or it could read empty or partial certificates.
    authority.close();
    certificate.close();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("verify"), QStringLiteral("-CAfile"), authority.fileName(), certificate.fileName()});
    // The first test fails on a timeout or when the tool can't be started, the second on a crash.
    // Only then does the exit code mean anything, with 0 standing for a chain that verified.
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}
} // namespace

// The tests send real HTTP requests through a client that acts as the user alice, then look at the
// outcome twice where it matters: in the reply and directly in the server's state. Direct access
// to the state also prepares what alice couldn't do herself, such as storing another user's
// certificate. Qt Test calls init() and cleanup() around every test function and every data row,
// so each case runs between its own start and stop of the server.
class TestE2ee : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests, but a start has to give an empty key store:
    // keysAreStoredOnceAndReadBack() expects its first PUT to succeed although
    // certificateRequestsAreSignedAndStored() has already stored a certificate for alice.
    ServerFixture _fixture;

private slots:
    void init() { QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString())); }

    // A failing QCOMPARE or QVERIFY returns from the test function at once, so the server is
    // stopped here and not at the end of each test.
    void cleanup() { _fixture.stop(); }

    void nothingStoredIsNotFound()
    {
        auto client = _fixture.client();
        for (const QByteArray resource : {"public-key", "private-key"}) {
            const auto reply = client.request("GET", api + resource + "?format=json", {}, ocsHeader);
            QCOMPARE(reply.status, 404);
            // The status is also repeated inside the OCS envelope, and a client may read it from
            // there, so both places are checked.
            QVERIFY(reply.body.contains("\"statuscode\":404"));
        }
    }

    void requestsWithoutTheOcsHeaderAreRefused()
    {
        auto client = _fixture.client();
        QCOMPARE(client.request("GET", api + "server-key?format=json").status, 412);
        // Apart from the absent OCS header this is a proper form request, so the 412 can only come
        // from that header.
        QCOMPARE(client.request("POST", api + "private-key?format=json", form("privateKey", "blob"),
                                {{"Content-Type", "application/x-www-form-urlencoded"}})
                     .status,
                 412);
        // Shows that the refusal comes before the key is stored, not merely in the reply.
        QVERIFY(!_fixture.state().e2eePrivateKey(QStringLiteral("alice")));
    }

    // The signed certificate carries the request's subject and key, is issued by the
    // authority whose key "server-key" gives, and is stored as the user's.
    void certificateRequestsAreSignedAndStored()
    {
        const QByteArray csr = makeRequest(QStringLiteral("alice"));
        // Stops here with a clear cause when the openssl tool is absent or fails, rather than at a
        // confusing 400 from the server.
        QVERIFY(csr.startsWith("-----BEGIN CERTIFICATE REQUEST-----"));
        auto client = _fixture.client();
        const auto signedReply = client.request("POST", api + "public-key?format=json", form("csr", csr), formHeaders);
        QCOMPARE(signedReply.status, 200);
        // Compared as text, not parsed, so this also pins the compact layout and the order of the
        // members in "meta".
        QVERIFY(signedReply.body.startsWith("{\"ocs\":{\"meta\":{\"message\":\"OK\",\"status\":\"ok\",\"statuscode\":200}"));
        const QByteArray pem = ocsData(signedReply).value(QStringLiteral("public-key")).toString().toUtf8();
        const QSslCertificate certificate(pem);
        QVERIFY(!certificate.isNull());
        QCOMPARE(certificate.subjectInfo(QSslCertificate::CommonName), QStringList{QStringLiteral("alice")});

        const auto serverKey = client.request("GET", api + "server-key?format=json", {}, ocsHeader);
        QCOMPARE(serverKey.status, 200);
        // The server sends a bare PEM public key. QSslKey can't be left to find out its kind, so
        // algorithm, encoding and type are all given.
        const QSslKey authorityKey(ocsData(serverKey).value(QStringLiteral("public-key")).toString().toUtf8(),
                                   QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
        QVERIFY(!authorityKey.isNull());
        // The authority's certificate is taken from the state, since "server-key" gives only its
        // key. Comparing the two keys ties what clients are told to the authority that really
        // signs.
        const QSslCertificate authority(_fixture.state().certificateAuthority().certificatePem());
        QCOMPARE(authority.publicKey(), authorityKey);
        QCOMPARE(certificate.issuerDisplayName(), authority.subjectDisplayName());
        // Matching issuer names prove nothing about the signature, so an independent tool checks
        // that too.
        QVERIFY(opensslVerifies(authority.toPem(), pem));

        const auto stored = client.request("GET", api + "public-key?format=json", {}, ocsHeader);
        QCOMPARE(stored.status, 200);
        // A GET without a "users" item returns the caller's own certificate, here with exactly the
        // text that the signing reply carried.
        QCOMPARE(ocsData(stored).value(QStringLiteral("public-keys")).toObject().value(QStringLiteral("alice")),
                 QJsonValue(QString::fromUtf8(pem)));
        // The same request a second time is a conflict: a stored certificate is neither replaced
        // nor signed anew.
        QCOMPARE(client.request("POST", api + "public-key?format=json", form("csr", csr), formHeaders).status, 409);
    }

    void garbageRequestIsRefused()
    {
        auto client = _fixture.client();
        // The text is no PEM request. Its plus sign and slash travel encoded, and the server must
        // answer 400 and leave alice without a certificate.
        QCOMPARE(client.request("POST", api + "public-key?format=json", form("csr", "a+b/c"), formHeaders).status,
                 400);
        QVERIFY(!_fixture.state().e2eePublicKey(QStringLiteral("alice")));
    }

    void keysAreStoredOnceAndReadBack()
    {
        auto client = _fixture.client();
        // The bars and equals signs travel as %7C and %3D and must come back as the same bytes,
        // because the server is to treat the value as opaque.
        const QByteArray blob = "Y2lwaGVy|aXY=|c2FsdA==";
        QCOMPARE(client.request("POST", api + "private-key?format=json", form("privateKey", blob), formHeaders).status,
                 200);
        QCOMPARE(client.request("POST", api + "private-key?format=json", form("privateKey", "other"), formHeaders)
                     .status,
                 409);
        // Read after the refused second POST, so the comparison below proves both that the blob
        // was stored and that "other" didn't overwrite it.
        const auto privateKey = client.request("GET", api + "private-key?format=json", {}, ocsHeader);
        QCOMPARE(ocsData(privateKey).value(QStringLiteral("private-key")).toString().toUtf8(), blob);

        // PUT stores a finished certificate where POST has one signed. This text has the PEM frame
        // but no real certificate inside, so the 200 also shows that the server doesn't parse what
        // it is given.
        const QByteArray certificate = "-----BEGIN CERTIFICATE-----\nTOKEN\n-----END CERTIFICATE-----\n";
        QCOMPARE(client.request("PUT", api + "public-key?format=json", form("publicKey", certificate), formHeaders)
                     .status,
                 200);
        QCOMPARE(client.request("PUT", api + "public-key?format=json", form("publicKey", "again"), formHeaders).status,
                 409);
        QCOMPARE(_fixture.state().e2eePublicKey(QStringLiteral("alice")), certificate);
        const auto recorded = _fixture.state().requests();
        // A refused request is logged as well, with its form fields decoded. The last entry is the
        // second PUT, because reading the state directly sends no request.
        QCOMPARE(recorded.last().formField(QStringLiteral("publicKey")), QStringLiteral("again"));
    }

    // Another user's certificates by a "users" list; users without one are left out.
    void publicKeysOfOtherUsers()
    {
        // Stored through the state because the client can only act as alice.
        QVERIFY(_fixture.state().storeE2eePublicKey(QStringLiteral("bob"), "bob's certificate"));
        QVERIFY(_fixture.state().storeE2eePublicKey(QStringLiteral("carol"), "carol's certificate"));
        auto client = _fixture.client();
        // The list is a JSON array that has to be encoded to fit into a URL: ["bob","dave"]
        // becomes %5B%22bob%22%2C%22dave%22%5D.
        const QByteArray users = QByteArray("[\"bob\",\"dave\"]").toPercentEncoding();
        const auto reply = client.request("GET", api + "public-key?format=json&users=" + users, {}, ocsHeader);
        QCOMPARE(reply.status, 200);
        const QJsonObject keys = ocsData(reply).value(QStringLiteral("public-keys")).toObject();
        // Carol has a certificate but wasn't asked for, and dave was asked for but has none, which
        // leaves bob alone.
        QCOMPARE(keys.keys(), QStringList{QStringLiteral("bob")});
        QCOMPARE(keys.value(QStringLiteral("bob")).toString(), QStringLiteral("bob's certificate"));

        const QByteArray nobody = QByteArray("[\"dave\"]").toPercentEncoding();
        // When none of the named users has a certificate the answer is 404, not an empty object.
        QCOMPARE(client.request("GET", api + "public-key?format=json&users=" + nobody, {}, ocsHeader).status, 404);
    }

    void bothApiVersionsAnswer()
    {
        _fixture.state().setEndToEndEncryption(true, QStringLiteral("2.0"));
        auto client = _fixture.client();
        // Sent without the OCS header on purpose or not, it is answered all the same: the 412 rule
        // is checked only for the encryption calls.
        const auto capabilities = client.request("GET", "/ocs/v1.php/cloud/capabilities?format=json");
        QVERIFY(capabilities.body.contains("\"end-to-end-encryption\":{\"api-version\":\"2.0\",\"enabled\":true}"));
        // The server announces 2.0 here; that the v1 path answers is shown by the tests that use
        // the shorter base path.
        QCOMPARE(client.request("GET", "/ocs/v2.php/apps/end_to_end_encryption/api/v2/server-key?format=json", {},
                                ocsHeader)
                     .status,
                 200);
    }

    // A POST without a body of its own sends its query as a form body: the form's fields
    // count as parameters beside the query's, and the query's win.
    void formFieldsCountAsParameters()
    {
        // The folder is made straight on disk. Asking for its metadata afterwards gives the file
        // id by which the lock calls address it.
        QVERIFY(QDir(_fixture.files()).mkpath(QStringLiteral("enc")));
        const QByteArray id = QByteArray::number(_fixture.state().files(QStringLiteral("alice"))->metadata({QStringLiteral("enc")}).fileId);
        const QByteArray lock = "/ocs/v2.php/apps/end_to_end_encryption/api/v2/lock/" + id;
        auto client = _fixture.client();
        // The query is empty and the format stands only in the body. ocsData() can find a token
        // below only if that field was taken as a parameter, since it reads nothing but JSON.
        const auto locked = client.request("POST", lock, "format=json", formHeaders);
        QCOMPARE(locked.status, 200);
        QVERIFY(!ocsData(locked).value(QStringLiteral("e2e-token")).toString().isEmpty());
        // Here query and body disagree. The XML reply shows that the query won, and the 423 comes
        // from the lock taken just before, which is still held.
        const auto again = client.request("POST", lock + "?format=xml", "format=json", formHeaders);
        QCOMPARE(again.status, 423);
        QVERIFY(again.body.startsWith("<?xml"));
    }

    // The folder part: one lock per folder with a rising counter, writes only under the
    // lock's token (header under v2, query item under v1, also for folders below), store
    // only where none exists and update only where one does, and an abort that restores
    // the metadata as it was when the lock was taken.
    void foldersChangeOnlyUnderTheirLock()
    {
        QVERIFY(QDir(_fixture.files()).mkpath(QStringLiteral("enc/sub")));
        const QByteArray id = QByteArray::number(_fixture.state().files(QStringLiteral("alice"))->metadata({QStringLiteral("enc")}).fileId);
        const QByteArray subId = QByteArray::number(
            _fixture.state().files(QStringLiteral("alice"))->metadata({QStringLiteral("enc"), QStringLiteral("sub")}).fileId);
        const QByteArray v2 = "/ocs/v2.php/apps/end_to_end_encryption/api/v2/";
        auto client = _fixture.client();
        const auto withHeaders = [](QList<HttpHeaders::Entry> extra) { return formHeaders + extra; };

        // Before a document has been stored there is nothing to read, even though the folder
        // itself exists.
        QCOMPARE(client.request("GET", v2 + "meta-data/" + id + "?format=json", {}, ocsHeader).status, 404);
        QCOMPARE(client.request("POST", v2 + "lock/999999?format=json", {}, ocsHeader).status, 404);
        // The counter sent here becomes the mark that later locks must pass: below, another 3 is
        // refused and 4 is accepted.
        const auto locked = client.request("POST", v2 + "lock/" + id + "?format=json", {},
                                           withHeaders({{"X-CR-E2EE-COUNTER", "3"}}));
        QCOMPARE(locked.status, 200);
        const QByteArray token = ocsData(locked).value(QStringLiteral("e2e-token")).toString().toUtf8();
        QVERIFY(!token.isEmpty());
        QCOMPARE(client.request("POST", v2 + "lock/" + id + "?format=json", {}, ocsHeader).status, 423);

        // Under v2 this is a header name, while the v1 call further down puts the same name into
        // the query.
        const QByteArray v2Token = "e2e-token";
        // The next three calls separate the reasons for a refusal. A wrong token gives 403; the
        // right token with PUT gives 404 as there is nothing to update, which also shows that the
        // refused POST stored nothing; the right token with POST then stores the document.
        QCOMPARE(client.request("POST", v2 + "meta-data/" + id + "?format=json", form("metaData", "doc"),
                                withHeaders({{v2Token, "wrong"}})).status, 403);
        QCOMPARE(client.request("PUT", v2 + "meta-data/" + id + "?format=json", form("metaData", "doc"),
                                withHeaders({{v2Token, token}})).status, 404);
        QCOMPARE(client.request("POST", v2 + "meta-data/" + id + "?format=json", form("metaData", "doc"),
                                withHeaders({{v2Token, token}, {"X-CR-E2EE-SIGNATURE", "sig"}})).status, 200);
        QCOMPARE(client.request("POST", v2 + "meta-data/" + id + "?format=json", form("metaData", "again"),
                                withHeaders({{v2Token, token}})).status, 409);
        // Under v1 the token is a query item; the lock of the folder above covers the sub-folder.
        QCOMPARE(client.request("POST", api + "meta-data/" + subId + "?format=json&e2e-token=" + token,
                                form("metaData", "sub doc"), formHeaders).status, 200);
        // Releasing the lock without the abort item keeps the changes made under it, as the read
        // that follows confirms.
        QCOMPARE(client.request("DELETE", v2 + "lock/" + id, {}, withHeaders({{v2Token, token}})).status, 200);

        const auto read = client.request("GET", v2 + "meta-data/" + id + "?format=json", {}, ocsHeader);
        QCOMPARE(ocsData(read).value(QStringLiteral("meta-data")).toString(), QStringLiteral("doc"));
        QCOMPARE(read.headers.value("X-CR-E2EE-SIGNATURE"), QByteArray("sig"));
        // The signature belongs to v2 only: the same document read through v1 comes without that
        // header.
        QVERIFY(!client.request("GET", api + "meta-data/" + id + "?format=json", {}, ocsHeader)
                     .headers.contains("X-CR-E2EE-SIGNATURE"));

        // The counter must rise; an aborted change leaves the metadata as it was.
        QCOMPARE(client.request("POST", v2 + "lock/" + id + "?format=json", {},
                                withHeaders({{"X-CR-E2EE-COUNTER", "3"}})).status, 403);
        const auto relocked = client.request("POST", v2 + "lock/" + id + "?format=json", {},
                                             withHeaders({{"X-CR-E2EE-COUNTER", "4"}}));
        const QByteArray second = ocsData(relocked).value(QStringLiteral("e2e-token")).toString().toUtf8();
        // The PUT that got 404 earlier succeeds now because a document exists.
        QCOMPARE(client.request("PUT", v2 + "meta-data/" + id + "?format=json", form("metaData", "changed"),
                                withHeaders({{v2Token, second}})).status, 200);
        // An abort needs the token too. The refused one must leave the lock in place, or the abort
        // with the right token right after it couldn't succeed.
        QCOMPARE(client.request("DELETE", v2 + "lock/" + id + "?abort=true", {}, withHeaders({{v2Token, "wrong"}})).status,
                 403);
        QCOMPARE(client.request("DELETE", v2 + "lock/" + id + "?abort=true", {}, withHeaders({{v2Token, second}})).status,
                 200);
        // The text "changed" was stored under the second lock and is gone again. The dereference
        // relies on a document being present, which the first round made sure of.
        QCOMPARE(*_fixture.state().e2eeFolder(QString::fromLatin1(id)).metadata, QByteArray("doc"));
        // The abort released the lock as well, so even the right token finds nothing left to
        // release.
        QCOMPARE(client.request("DELETE", v2 + "lock/" + id, {}, withHeaders({{v2Token, second}})).status, 404);

        // The encrypted flag lives beside the folder's other metadata.
        QCOMPARE(client.request("PUT", v2 + "encrypted/" + id, {}, ocsHeader).status, 200);
        QVERIFY(_fixture.state().files(QStringLiteral("alice"))->metadata({QStringLiteral("enc")}).encrypted);
        QCOMPARE(client.request("DELETE", v2 + "encrypted/" + id, {}, ocsHeader).status, 200);
        QVERIFY(!_fixture.state().files(QStringLiteral("alice"))->metadata({QStringLiteral("enc")}).encrypted);
    }

    // While a client holds a folder's lock, files inside it, also in folders below it, are
    // written, made and deleted only with that lock's token; writes elsewhere need none.
    void writesInsideALockedFolderNeedItsToken_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        // Empty means that no header is sent, "lock" is swapped for the real token by the test
        // function, and other text is sent as it is. The rows are built before any lock exists, so
        // the real token can't be put in here.
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<int>("status");
        for (const QByteArray path : {QByteArray("enc/"), QByteArray("enc/sub/")}) {
            // A missing and a wrong token both give 423 for file access, unlike the metadata
            // calls, where a wrong token gives 403.
            QTest::addRow("PUT in %s without token", path.constData()) << QByteArray("PUT") << path + "new" << QByteArray() << 423;
            QTest::addRow("PUT in %s, wrong token", path.constData()) << QByteArray("PUT") << path + "new" << QByteArray("wrong") << 423;
            QTest::addRow("PUT in %s with token", path.constData()) << QByteArray("PUT") << path + "new" << QByteArray("lock") << 201;
        }
        QTest::newRow("MKCOL without token") << QByteArray("MKCOL") << QByteArray("enc/dir") << QByteArray() << 423;
        QTest::newRow("MKCOL with token") << QByteArray("MKCOL") << QByteArray("enc/dir") << QByteArray("lock") << 201;
        QTest::newRow("DELETE without token") << QByteArray("DELETE") << QByteArray("enc/sub/old") << QByteArray() << 423;
        QTest::newRow("DELETE with token") << QByteArray("DELETE") << QByteArray("enc/sub/old") << QByteArray("lock") << 204;
        // The folder "enc" is locked in this row too, so it shows that the lock doesn't spill over
        // to its siblings.
        QTest::newRow("PUT outside") << QByteArray("PUT") << QByteArray("plain/new") << QByteArray() << 201;
    }
    void writesInsideALockedFolderNeedItsToken()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, token);
        QFETCH(int, status);
        const QByteArray davRoot = "/remote.php/dav/files/alice/";
        QVERIFY(QDir(_fixture.files()).mkpath(QStringLiteral("enc/sub")));
        QVERIFY(QDir(_fixture.files()).mkpath(QStringLiteral("plain")));
        // The file to delete is created on disk and before the lock is taken, so that preparing it
        // needs no token.
        QFile old(_fixture.files() + QStringLiteral("/enc/sub/old"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        const QByteArray id = QByteArray::number(_fixture.state().files(QStringLiteral("alice"))->metadata({QStringLiteral("enc")}).fileId);
        auto client = _fixture.client();
        const auto locked = client.request("POST", "/ocs/v2.php/apps/end_to_end_encryption/api/v2/lock/" + id + "?format=json",
                                           {}, formHeaders + QList<HttpHeaders::Entry>{{"X-CR-E2EE-COUNTER", "1"}});
        QCOMPARE(locked.status, 200);
        const QByteArray lockToken = ocsData(locked).value(QStringLiteral("e2e-token")).toString().toUtf8();

        QList<HttpHeaders::Entry> headers;
        // Without a token the header is left out altogether; an empty header value would be a
        // different case.
        if (!token.isEmpty()) {
            headers.append({"e2e-token", token == "lock" ? lockToken : token});
        }
        QCOMPARE(client.request(method, davRoot + path, method == "PUT" ? QByteArray("data") : QByteArray(), headers).status,
                 status);
        const bool written = status < 400;
        // A refused request must leave the disk untouched, and DELETE turns the expectation round.
        // PUT with 423 gives false != false, so no file; PUT with 201 gives true. DELETE with 423
        // gives false != true, so "old" is still there; DELETE with 204 gives true != true, so it
        // is gone.
        QCOMPARE(QFileInfo::exists(_fixture.files() + QLatin1Char('/') + QString::fromUtf8(path)), written != (method == "DELETE"));
    }

    // A file drop by another user: its entry joins the "filedrop" object of the stored
    // document, beside earlier drops, and leaves the rest and the signature as they were;
    // there is nothing to drop into without a document, nor while a client holds the lock.
    void fileDropsJoinTheStoredMetadata()
    {
        QVERIFY(QDir(_fixture.files()).mkpath(QStringLiteral("enc")));
        const QString id = QString::number(_fixture.state().files(QStringLiteral("alice"))->metadata({QStringLiteral("enc")}).fileId);
        const QJsonObject first{{QStringLiteral("ciphertext"), QStringLiteral("c1")}};
        const QJsonObject second{{QStringLiteral("ciphertext"), QStringLiteral("c2")}};
        QVERIFY(!_fixture.state().addE2eeFileDrop(id, QStringLiteral("d1"), first));

        // Changes the folder's record directly, which allows states that can't be relied on
        // through the API, such as metadata that is no JSON.
        _fixture.state().changeE2eeFolder(id, [](E2eeFolder &folder) {
            folder.metadata = QByteArray("not a document");
        });
        QVERIFY(!_fixture.state().addE2eeFileDrop(id, QStringLiteral("d1"), first));
        // The document is valid from here on, so the next refusal can only be due to the lock
        // token. Clearing that token further down is all it takes to let the same drop in.
        _fixture.state().changeE2eeFolder(id, [](E2eeFolder &folder) {
            folder.metadata = QByteArray(R"({"metadata":{"ciphertext":"x"},"version":"2.0"})");
            folder.signature = "sig";
            folder.lockToken = "held";
        });
        QVERIFY(!_fixture.state().addE2eeFileDrop(id, QStringLiteral("d1"), first));
        _fixture.state().changeE2eeFolder(id, [](E2eeFolder &folder) { folder.lockToken.clear(); });
        QVERIFY(_fixture.state().addE2eeFileDrop(id, QStringLiteral("d1"), first));
        QVERIFY(_fixture.state().addE2eeFileDrop(id, QStringLiteral("d2"), second));

        const auto read = _fixture.client().request(
            "GET", "/ocs/v2.php/apps/end_to_end_encryption/api/v2/meta-data/" + id.toLatin1() + "?format=json", {},
            ocsHeader);
        QCOMPARE(read.status, 200);
        QCOMPARE(read.headers.value("X-CR-E2EE-SIGNATURE"), QByteArray("sig"));
        // The document arrives as a JSON string inside the JSON reply, so it has to be parsed a
        // second time.
        const QJsonObject document =
            QJsonDocument::fromJson(ocsData(read).value(QStringLiteral("meta-data")).toString().toUtf8()).object();
        // Objects compare by content, not by the order of their members. The extra brackets keep
        // the commas in the braces from splitting the macro's arguments.
        QCOMPARE(document.value(QStringLiteral("filedrop")).toObject(),
                 (QJsonObject{{QStringLiteral("d1"), first}, {QStringLiteral("d2"), second}}));
        QCOMPARE(document.value(QStringLiteral("metadata")).toObject(),
                 (QJsonObject{{QStringLiteral("ciphertext"), QStringLiteral("x")}}));
        QCOMPARE(document.value(QStringLiteral("version")).toString(), QStringLiteral("2.0"));
    }
};

// Runs the tests with a core application, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestE2ee)
#include "tst_e2ee.moc"
