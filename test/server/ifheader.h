#pragma once

#include <QByteArray>
#include <QString>

namespace TDC::TestServer {

// The lists of an If header that speak of the resource at resourcePath (a decoded absolute
// path): the untagged lists, and the lists whose resource tag names that path (an absolute
// URL or an absolute path, percent-encoded; a trailing "/" does not count). Lock tokens in
// lists tagged with another resource are not submitted for this one.
QByteArray ifListsFor(const QByteArray &ifHeader, const QString &resourcePath);

} // namespace TDC::TestServer
