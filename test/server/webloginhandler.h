#pragma once

#include "handler.h"

namespace TDC::TestServer {

// The login pages a browser sees. "/index.php/login/flow" is the embedded login: its form,
// posted with a user's name and password, answers with a redirect to the callback
// "cr://login/server:<server>&user:<login>&password:<new app password>" (login and password
// percent-encoded); a wrong password shows the form again. "/index.php/login/v2/flow/<id>" is
// the page of a browser login (login flow v2): its form, posted with a valid name and password,
// approves the flow as ServerState::approveLoginFlow does. A POST to
// "/index.php/apps/terms_of_service/accept" with a valid name and password (the form of the start
// page) signs the terms for that user.
class WebLoginHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    bool isPublic(const HttpRequest &) const override { return true; }
    HttpResponse handle(HttpRequest &request) override;

private:
    HttpResponse embeddedLogin(const HttpRequest &request);
    HttpResponse browserLogin(const HttpRequest &request);
    HttpResponse acceptTerms(const HttpRequest &request);
};

} // namespace TDC::TestServer
