#pragma once

#include "handler.h"

namespace TDC::TestServer {

// "GET /remote.php/dav/avatars/<user>/<size>.png": a square PNG of the asked size (1 to 512) in
// a colour made from the user's name, for a user the server knows; 404 for any other user or size.
// The web form "GET /index.php/avatar/<user>/<size>" answers the same without a login, as the
// pictures that notifications name are loaded by image elements that send no credentials.
class AvatarHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    bool isPublic(const HttpRequest &request) const override;
    HttpResponse handle(HttpRequest &request) override;

    // A single-colour PNG image of size by size pixels.
    static QByteArray solidPng(int size, quint32 rgb);
};

} // namespace TDC::TestServer
