#pragma once

#include <QByteArray>
#include <QString>

namespace TDC::TestServer {

// The part of an "If" header that applies to the resource at targetPath (a decoded
// request path such as "/remote.php/dav/files/alice/f.txt"): the untagged lists and
// the lists tagged with a URL of that resource. A lock token presented under the tag
// of another resource does not unlock the target.
QByteArray ifListsForTarget(const QByteArray &ifHeader, const QString &targetPath);

} // namespace TDC::TestServer
