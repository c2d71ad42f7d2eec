#pragma once

#include "httpmessage.h"

#include <optional>

namespace TDC::TestServer {

// The resources that the tagged lists of an "If" header name ("<url> (...)"), as they
// were written; untagged lists name none.
QList<QByteArray> ifHeaderResourceTags(const QByteArray &ifHeader);

// A 412 answer when a tagged list of the "If" header names another resource than
// target (a request target or URL): its conditions, lock tokens included, are then
// not submitted for target.
std::optional<HttpResponse> checkIfHeaderNames(const QByteArray &ifHeader, const QByteArray &target);

} // namespace TDC::TestServer
