#pragma once

#include "httpcredentials.h"

namespace TDC::Test {

// HTTP credentials for tests: asking the user, the programs' business, does nothing.
class HttpTestCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { }
    QSslCertificate clientCertificate() const { return _clientCertificate; }
    QSslKey clientKey() const { return _clientKey; }
};

} // namespace TDC::Test
