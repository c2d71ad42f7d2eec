/*
 * Tests an upload's path against the rule's glob, translated on each call.
 */
#include "bulkreplyrule.h"

#include "faultrule.h"

namespace TDC::TestServer {

bool BulkReplyRule::matches(const QString &filePath) const
{
    return globToRegularExpression(pathGlob).match(filePath).hasMatch();
}

} // namespace TDC::TestServer
