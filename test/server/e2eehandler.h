#pragma once

#include "handler.h"

#include <QStringList>

#include <optional>

namespace TDC::TestServer {

// The key part of the end-to-end-encryption API below
// /ocs/v2.php/apps/end_to_end_encryption/api/v1/ (and v2/):
// - GET "public-key": the user's certificate, or those of the users named by the
//   "users" query item (a JSON array of ids); GET "private-key"; GET "server-key";
// - POST "public-key" (form field "csr"): the request signed by the server's
//   authority, stored and returned; POST "private-key" (field "privateKey");
//   PUT "public-key" (field "publicKey"): 409 when the user has one already;
// - 404 when nothing is stored, 412 without "OCS-APIREQUEST: true".
// The folder part, on folders of the user's files named by their file id:
// - POST "lock/<id>": one lock per folder (423 for a second one); under v2 a
//   "X-CR-E2EE-COUNTER" must exceed the stored counter (403 otherwise); answers the
//   token as "e2e-token". DELETE "lock/<id>" with that token ("e2e-token" header)
//   unlocks; with "abort=true" the metadata is restored as it was at the lock;
// - GET "meta-data/<id>" (the signature as "X-CR-E2EE-SIGNATURE" under v2), POST
//   (only where none exists, 409 otherwise), PUT (only where one exists, 404
//   otherwise) with the form field "metaData", DELETE: every write needs the token of a
//   lock on the folder or a folder above it (header under v2, query item under v1);
// - PUT and DELETE "encrypted/<id>" set and clear the folder's encrypted flag.
class E2eeHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    HttpResponse handle(HttpRequest &request) override;

private:
    HttpResponse publicKeys(const HttpRequest &request) const;
    HttpResponse privateKey(const HttpRequest &request) const;
    HttpResponse serverKey(const HttpRequest &request) const;
    HttpResponse signRequest(const HttpRequest &request) const;
    HttpResponse storePrivateKey(const HttpRequest &request) const;
    HttpResponse storePublicKey(const HttpRequest &request) const;
    HttpResponse lock(const HttpRequest &request, const QString &fileId) const;
    HttpResponse unlock(const HttpRequest &request, const QString &fileId) const;
    HttpResponse metadata(const HttpRequest &request, const QString &fileId) const;
    HttpResponse writeMetadata(const HttpRequest &request, const QString &fileId) const;
    HttpResponse setEncryptedFlag(const HttpRequest &request, const QString &fileId) const;
    // The folder of the user's files with that id, or none.
    std::optional<QStringList> folderOfId(const QString &user, const QString &fileId) const;
    // Whether token is the lock token of the folder or of a folder above it.
    bool holdsLock(const QString &user, const QStringList &folder, const QByteArray &token) const;
};

} // namespace TDC::TestServer
