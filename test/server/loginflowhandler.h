#pragma once

#include "handler.h"

namespace TDC::TestServer {

// The browser login (login flow v2): "/index.php/login/v2" hands out a login address and a
// poll token; "/index.php/login/v2/poll" answers 404 until the test approves the token on the
// server's state, then once with the server address, the login name and the app password.
class LoginFlowHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    bool isPublic(const HttpRequest &) const override { return true; }
    HttpResponse handle(HttpRequest &request) override;

    // The id in the login address of the flow with pollToken: derived from the token, which it
    // does not give away.
    static QString loginPageId(const QString &pollToken);

private:
    HttpResponse startFlow();
    HttpResponse poll(const HttpRequest &request);
};

} // namespace TDC::TestServer
