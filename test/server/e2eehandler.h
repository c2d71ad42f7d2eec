#pragma once

#include "handler.h"

namespace TDC::TestServer {

// The key part of the end-to-end-encryption API below
// /ocs/v2.php/apps/end_to_end_encryption/api/v1/ (and v2/):
// - GET "public-key": the user's certificate, or those of the users named by the
//   "users" query item (a JSON array of ids); GET "private-key"; GET "server-key";
// - POST "public-key" (form field "csr"): the request signed by the server's
//   authority, stored and returned; POST "private-key" (field "privateKey");
//   PUT "public-key" (field "publicKey"): 409 when the user has one already;
// - 404 when nothing is stored, 412 without "OCS-APIREQUEST: true".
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
};

} // namespace TDC::TestServer
