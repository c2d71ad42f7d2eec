/*
 * Serves the keys, folder locks, metadata and encrypted flags of the end-to-end encryption API.
 * handle() checks the OCS header, serves the key resources, then turns the rest of the path into a
 * folder id and confirms that the user has that folder; the folder methods count on this. Keys and
 * lock state live in _state, the encrypted flag in the user's file tree. A metadata write needs
 * the token from lock(), so a client locks, writes and unlocks, and an aborting unlock brings back
 * what lock() saved. Changes to folder state are callbacks that give 0 or the HTTP status of a
 * refusal.
 */
#include "e2eehandler.h"

#include <QRegularExpression>

#include "ocshandler.h"
#include "serverstate.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace TDC::TestServer {

namespace {
    // These five segments put the API version at index 5 and the resource from index 6 on.
    const QStringList apiPrefix{QStringLiteral("ocs"), QStringLiteral("v2.php"), QStringLiteral("apps"),
        QStringLiteral("end_to_end_encryption"), QStringLiteral("api")};

    // For ocs/v2.php/apps/end_to_end_encryption/api/v1/lock/3 this skips six segments and gives
    // "lock/3".
    QString resource(const HttpRequest &request)
    {
        return request.segments.mid(apiPrefix.size() + 1).join(QLatin1Char('/'));
    }

    HttpResponse notFound(const HttpRequest &request, const QString &message)
    {
        return OcsHandler::reply(request, QJsonArray(), 404, message);
    }

    HttpResponse conflict(const HttpRequest &request, const QString &message)
    {
        return OcsHandler::reply(request, QJsonArray(), 409, message);
    }

    QString text(const QByteArray &pem)
    {
        return QString::fromUtf8(pem);
    }

    // value() yields an empty string when the path is too short, so such a request counts as not
    // v2 instead of reading out of range.
    bool isV2(const HttpRequest &request)
    {
        return request.segments.value(apiPrefix.size()) == QLatin1String("v2");
    }

    HttpResponse refuse(const HttpRequest &request, int status, const QString &message)
    {
        return OcsHandler::reply(request, QJsonArray(), status, message);
    }

    // The token of a metadata write: a header under v2, a query item under v1.
    QByteArray writeToken(const HttpRequest &request)
    {
        return isV2(request) ? request.headers.value("e2e-token")
                             : request.query.queryItemValue(QStringLiteral("e2e-token"), QUrl::FullyDecoded).toUtf8();
    }

    // Depth-first search that tests a folder before its children and skips files. The starting
    // folder itself is not tested, so a search from the root cannot return the root. It walks the
    // tree without locking; the caller must hold the tree's mutex, as folderOfId does.
    std::optional<QStringList> findFolder(FileTree &tree, const QStringList &folder, qint64 id)
    {
        for (const QString &name : tree.children(folder)) {
            const QStringList child = folder + QStringList{name};
            if (!tree.info(child).isDir) {
                continue;
            }
            if (tree.metadata(child).fileId == id) {
                return child;
            }
            if (auto found = findFolder(tree, child, id)) {
                return found;
            }
        }
        return std::nullopt;
    }
} // namespace

bool E2eeHandler::accepts(const HttpRequest &request) const
{
    const QString version = request.segments.value(apiPrefix.size());
    return request.hasPrefix(apiPrefix)
        && (version == QLatin1String("v1") || version == QLatin1String("v2"));
}

HttpResponse E2eeHandler::handle(HttpRequest &request)
{
    // Comes before the dispatch, so neither a key nor a folder is read or changed without the
    // header.
    if (request.headers.value("OCS-APIREQUEST") != "true") {
        return OcsHandler::reply(request, QJsonArray(), 412, QStringLiteral("CSRF check failed"));
    }
    const QString target = resource(request);
    const QByteArray &method = request.method;
    // A key resource with a method not listed here falls through. It has no second path part, so
    // the id below is empty and the answer is 998.
    if (target == QLatin1String("public-key")) {
        if (method == "GET") {
            return publicKeys(request);
        }
        if (method == "POST") {
            return signRequest(request);
        }
        if (method == "PUT") {
            return storePublicKey(request);
        }
    } else if (target == QLatin1String("private-key")) {
        if (method == "GET") {
            return privateKey(request);
        }
        if (method == "POST") {
            return storePrivateKey(request);
        }
    } else if (target == QLatin1String("server-key") && method == "GET") {
        return serverKey(request);
    }
    const QString resource = target.section(QLatin1Char('/'), 0, 0);
    // The API reads a file id as a number, so the form of the "TD-FileID" header
    // ("00000003crtest0001") names the same folder as the plain "3".
    const QString givenId = target.section(QLatin1Char('/'), 1);
    // The zeros are matched greedily but must leave one digit: "00000003crtest0001" gives "3" and
    // "0" stays "0". An id without leading digits is kept as given and then fails the number check
    // in folderOfId, which leads to 404.
    static const QRegularExpression leadingDigits(QStringLiteral("^0*(\\d+)"));
    const auto digits = leadingDigits.match(givenId);
    const QString fileId = digits.hasMatch() && !givenId.contains(QLatin1Char('/')) ? digits.captured(1) : givenId;
    if (fileId.isEmpty() || fileId.contains(QLatin1Char('/'))) {
        return OcsHandler::reply(request, QJsonArray(), 998, QStringLiteral("Invalid query"));
    }
    // writeMetadata and setEncryptedFlag dereference the result of folderOfId unchecked, and
    // holdsLock uses the tree without a null check. This test is what they rely on, so a new
    // folder operation belongs below it.
    if (!folderOfId(request.user, fileId)) {
        return notFound(request, QStringLiteral("Could not find the folder"));
    }
    if (resource == QLatin1String("lock")) {
        if (method == "POST") {
            return lock(request, fileId);
        }
        if (method == "DELETE") {
            return unlock(request, fileId);
        }
    } else if (resource == QLatin1String("meta-data")) {
        if (method == "GET") {
            return metadata(request, fileId);
        }
        if (method == "POST" || method == "PUT" || method == "DELETE") {
            return writeMetadata(request, fileId);
        }
    } else if (resource == QLatin1String("encrypted") && (method == "PUT" || method == "DELETE")) {
        return setEncryptedFlag(request, fileId);
    }
    return OcsHandler::reply(request, QJsonArray(), 998, QStringLiteral("Invalid query"));
}

// Users without a key are left out of the answer, and 404 is sent only when none of them has one.
// A "users" item that is not a JSON array parses to an empty list and therefore also ends in 404,
// not in the caller's own key.
HttpResponse E2eeHandler::publicKeys(const HttpRequest &request) const
{
    QStringList users{request.user};
    if (request.query.hasQueryItem(QStringLiteral("users"))) {
        const QByteArray list = request.query.queryItemValue(QStringLiteral("users"), QUrl::FullyDecoded).toUtf8();
        users.clear();
        for (const QJsonValue &user : QJsonDocument::fromJson(list).array()) {
            users.append(user.toString());
        }
    }
    QJsonObject keys;
    for (const QString &user : std::as_const(users)) {
        if (const auto key = _state.e2eePublicKey(user)) {
            keys.insert(user, text(*key));
        }
    }
    if (keys.isEmpty()) {
        return notFound(request, QStringLiteral("Could not find the public key, please try again"));
    }
    return OcsHandler::reply(request, QJsonObject{{QStringLiteral("public-keys"), keys}});
}

HttpResponse E2eeHandler::privateKey(const HttpRequest &request) const
{
    const auto key = _state.e2eePrivateKey(request.user);
    if (!key) {
        return notFound(request, QStringLiteral("Could not find the private key of the user"));
    }
    return OcsHandler::reply(request, QJsonObject{{QStringLiteral("private-key"), text(*key)}});
}

HttpResponse E2eeHandler::serverKey(const HttpRequest &request) const
{
    return OcsHandler::reply(
        request, QJsonObject{{QStringLiteral("public-key"), text(_state.certificateAuthority().publicKeyPem())}});
}

HttpResponse E2eeHandler::signRequest(const HttpRequest &request) const
{
    // Refusing here avoids signing a certificate that could not be stored. The result of the store
    // call below is checked as well, so a key that appears in between still gives 409.
    if (_state.e2eePublicKey(request.user)) {
        return conflict(request, QStringLiteral("public key already exists"));
    }
    const QByteArray csr = formField(request, QStringLiteral("csr")).toUtf8();
    const QByteArray certificate = _state.certificateAuthority().signRequest(csr);
    // An empty certificate means the authority did not sign the request; nothing is stored in that
    // case.
    if (certificate.isEmpty()) {
        return OcsHandler::reply(request, QJsonArray(), 400, QStringLiteral("Internal error"));
    }
    if (!_state.storeE2eePublicKey(request.user, certificate)) {
        return conflict(request, QStringLiteral("public key already exists"));
    }
    return OcsHandler::reply(request, QJsonObject{{QStringLiteral("public-key"), text(certificate)}});
}

// An existing key is not replaced: a false result from the store call becomes 409. On success the
// key is sent back as it was received.
HttpResponse E2eeHandler::storePrivateKey(const HttpRequest &request) const
{
    const QString key = formField(request, QStringLiteral("privateKey"));
    if (key.isEmpty()) {
        return OcsHandler::reply(request, QJsonArray(), 400, QStringLiteral("Internal error"));
    }
    if (!_state.storeE2eePrivateKey(request.user, key.toUtf8())) {
        return conflict(request, QStringLiteral("private key already exists"));
    }
    return OcsHandler::reply(request, QJsonObject{{QStringLiteral("private-key"), key}});
}

HttpResponse E2eeHandler::storePublicKey(const HttpRequest &request) const
{
    const QString key = formField(request, QStringLiteral("publicKey"));
    if (key.isEmpty()) {
        return OcsHandler::reply(request, QJsonArray(), 400, QStringLiteral("Internal error"));
    }
    if (!_state.storeE2eePublicKey(request.user, key.toUtf8())) {
        return conflict(request, QStringLiteral("public key already exists"));
    }
    return OcsHandler::reply(request, QJsonObject{{QStringLiteral("public-key"), key}});
}

// Takes the tree's mutex itself and releases it on return. Callers that need the mutex afterwards,
// such as setEncryptedFlag, call this first so that it is not taken twice.
std::optional<QStringList> E2eeHandler::folderOfId(const QString &user, const QString &fileId) const
{
    bool isNumber = false;
    const qint64 id = fileId.toLongLong(&isNumber);
    FileTree *tree = _state.files(user);
    if (!isNumber || !tree) {
        return std::nullopt;
    }
    const std::lock_guard lock(tree->mutex());
    return findFolder(*tree, {}, id);
}

bool E2eeHandler::holdsLock(const QString &user, const QStringList &folder, const QByteArray &token) const
{
    // An unlocked folder has an empty lockToken, so without this test a request with no token
    // would match every unlocked folder.
    if (token.isEmpty()) {
        return false;
    }
    FileTree *tree = _state.files(user);
    const std::lock_guard lock(tree->mutex());
    // Walks from the folder up to its topmost ancestor: for a/b/c it tries a/b/c, then a/b, then
    // a. A lock on a parent thus covers the writes below it. The root is not tried.
    for (qsizetype length = folder.size(); length > 0; --length) {
        // The plain decimal form is the key lock() stored the state under, since handle() strips
        // leading zeros and any suffix from the id.
        const QString id = QString::number(tree->metadata(folder.mid(0, length)).fileId);
        if (_state.e2eeFolder(id).lockToken == token) {
            return true;
        }
    }
    return false;
}

HttpResponse E2eeHandler::lock(const HttpRequest &request, const QString &fileId) const
{
    const QByteArray counterHeader = request.headers.value("X-CR-E2EE-COUNTER");
    bool counterValid = true;
    const quint64 counter = counterHeader.toULongLong(&counterValid);
    // The counter is compared only for a v2 request that sends the header. Otherwise the stored
    // counter stays unchanged and a failed number conversion has no effect.
    const bool checksCounter = isV2(request) && !counterHeader.isEmpty();
    const QByteArray token = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const int refusal = _state.changeE2eeFolder(fileId, [&](E2eeFolder &folder) {
        // Both refusals come before the first assignment, so a refused lock leaves the folder as
        // it was. A folder that is already locked answers 423 whatever the counter says.
        if (!folder.lockToken.isEmpty()) {
            return 423;
        }
        // The counter must rise strictly: with 5 stored, 5 is refused and 6 is accepted. Text that
        // is not a number is refused too.
        if (checksCounter && (!counterValid || counter <= folder.counter)) {
            return 403;
        }
        // Saves the state for an aborting unlock. The counter has to be saved before the new one
        // is assigned, or an abort would restore the raised value.
        folder.metadataAtLock = folder.metadata;
        folder.signatureAtLock = folder.signature;
        folder.counterAtLock = folder.counter;
        if (checksCounter) {
            folder.counter = counter;
        }
        folder.lockToken = token;
        return 0;
    });
    if (refusal == 423) {
        return refuse(request, 423, QStringLiteral("File already locked"));
    }
    if (refusal == 403) {
        return refuse(request, 403, QStringLiteral("Counter is not higher than the stored one"));
    }
    return OcsHandler::reply(request, QJsonObject{{QStringLiteral("e2e-token"), QString::fromUtf8(token)}});
}

HttpResponse E2eeHandler::unlock(const HttpRequest &request, const QString &fileId) const
{
    const QByteArray token = request.headers.value("e2e-token");
    const bool abort = request.query.queryItemValue(QStringLiteral("abort")) == QLatin1String("true");
    // A folder that is not locked gives 404 before the token is compared. This also keeps an empty
    // token from matching the empty lockToken.
    const int refusal = _state.changeE2eeFolder(fileId, [&](E2eeFolder &folder) {
        if (folder.lockToken.isEmpty()) {
            return 404;
        }
        if (folder.lockToken != token) {
            return 403;
        }
        // Undoes all writes made under the lock. With counter 5 stored and a lock taken with 6, an
        // abort returns to 5, so 6 can be used again. Metadata first created under the lock
        // disappears, because the saved value was empty.
        if (abort) {
            folder.metadata = folder.metadataAtLock;
            folder.signature = folder.signatureAtLock;
            folder.counter = folder.counterAtLock;
        }
        // From here on holdsLock no longer accepts the token, for this folder or for those below
        // it.
        folder.lockToken.clear();
        return 0;
    });
    if (refusal != 0) {
        return refuse(request, refusal,
                      refusal == 404 ? QStringLiteral("File not locked") : QStringLiteral("Wrong lock token"));
    }
    return OcsHandler::reply(request, QJsonArray());
}

// Reading takes no lock token. The metadata, the signature and the check for existence all use the
// one folder value fetched here.
HttpResponse E2eeHandler::metadata(const HttpRequest &request, const QString &fileId) const
{
    const E2eeFolder folder = _state.e2eeFolder(fileId);
    if (!folder.metadata) {
        return notFound(request, QStringLiteral("Could not find metadata for folder"));
    }
    HttpResponse response =
        OcsHandler::reply(request, QJsonObject{{QStringLiteral("meta-data"), QString::fromUtf8(*folder.metadata)}});
    if (isV2(request)) {
        response.headers.set("X-CR-E2EE-SIGNATURE", folder.signature);
    }
    return response;
}

HttpResponse E2eeHandler::writeMetadata(const HttpRequest &request, const QString &fileId) const
{
    const QByteArray &method = request.method;
    // DELETE sends its token as a header under both versions; only POST and PUT under v1 use the
    // query item.
    const QByteArray token = method == "DELETE" ? request.headers.value("e2e-token") : writeToken(request);
    if (!holdsLock(request.user, *folderOfId(request.user, fileId), token)) {
        return refuse(request, 403, QStringLiteral("You are not allowed to edit the file, make sure to first lock it, "
                                                   "and then send the right token"));
    }
    const QByteArray document = formField(request, QStringLiteral("metaData")).toUtf8();
    // Storing an empty document would make the folder count as having metadata, since existence is
    // judged by the optional and not by its content.
    if (method != "DELETE" && document.isEmpty()) {
        return refuse(request, 400, QStringLiteral("Missing metadata"));
    }
    // A v1 write has no signature and stores an empty one, which replaces a signature left by an
    // earlier v2 write.
    const QByteArray signature = isV2(request) ? request.headers.value("X-CR-E2EE-SIGNATURE") : QByteArray();
    const int refusal = _state.changeE2eeFolder(fileId, [&](E2eeFolder &folder) {
        const bool exists = folder.metadata.has_value();
        if (method == "POST" && exists) {
            return 409;
        }
        // Reached by PUT and DELETE, which both need existing metadata.
        if (method != "POST" && !exists) {
            return 404;
        }
        // Only the metadata and signature go. The lock and counter stay, so the client still has
        // to unlock, and an abort can bring the deleted metadata back.
        if (method == "DELETE") {
            folder.metadata.reset();
            folder.signature.clear();
            return 0;
        }
        folder.metadata = document;
        folder.signature = signature;
        return 0;
    });
    if (refusal == 409) {
        return conflict(request, QStringLiteral("Metadata-file already exists"));
    }
    if (refusal == 404) {
        return notFound(request, QStringLiteral("Could not find metadata for folder"));
    }
    return OcsHandler::reply(request, QJsonObject{{QStringLiteral("meta-data"), QString::fromUtf8(document)}});
}

// PUT and DELETE differ only in the value written, so repeating either leaves the flag unchanged.
HttpResponse E2eeHandler::setEncryptedFlag(const HttpRequest &request, const QString &fileId) const
{
    const QStringList folder = *folderOfId(request.user, fileId);
    const bool marks = request.method == "PUT";
    FileTree *tree = _state.files(request.user);
    const std::lock_guard lock(tree->mutex());
    tree->updateMetadata(folder, [marks](EntryMetadata &entry) { entry.encrypted = marks; });
    return OcsHandler::reply(request, QJsonArray());
}

} // namespace TDC::TestServer
