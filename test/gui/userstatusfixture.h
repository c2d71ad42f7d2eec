#pragma once

#include "accountserverfixture.h"

namespace TDC::Test {

// What the test server announces of its user-status API.
struct StatusCapabilities
{
    bool enabled = true;
    bool busy = true;
    bool emoji = true;
};

// Starts the fixture's server with these capabilities and lists alice's account as row 0 of
// the account list, signed out so that only the user-status connector talks to the server.
// The connector's own first fetch has ended and the request log is empty. False (with the
// reason in the log) when the server does not answer.
bool listUserStatusAccount(AccountServerFixture &fixture, const StatusCapabilities &capabilities = {});

} // namespace TDC::Test

Q_DECLARE_METATYPE(TDC::Test::StatusCapabilities)
