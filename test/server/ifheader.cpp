#include "ifheader.h"

#include "davxml.h"

namespace TDC::TestServer {

QList<QByteArray> ifHeaderResourceTags(const QByteArray &ifHeader)
{
    QList<QByteArray> tags;
    int depth = 0;
    for (qsizetype i = 0; i < ifHeader.size(); ++i) {
        const char c = ifHeader.at(i);
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            depth = qMax(0, depth - 1);
        } else if (c == '<') {
            // Outside a list a "<...>" is a resource tag; inside it is a state token.
            const qsizetype end = ifHeader.indexOf('>', i);
            if (end < 0) {
                break;
            }
            if (depth == 0) {
                tags.append(ifHeader.mid(i + 1, end - i - 1));
            }
            i = end;
        }
    }
    return tags;
}

std::optional<HttpResponse> checkIfHeaderNames(const QByteArray &ifHeader, const QByteArray &target)
{
    HttpRequest resource;
    resource.setTarget(target);
    for (const QByteArray &tag : ifHeaderResourceTags(ifHeader)) {
        HttpRequest named;
        named.setTarget(tag);
        if (!named.pathValid || named.segments != resource.segments) {
            return davError(412, QStringLiteral("PreconditionFailed"),
                QStringLiteral("The If header names %1, not the resource of the request")
                    .arg(QString::fromUtf8(tag)));
        }
    }
    return std::nullopt;
}

} // namespace TDC::TestServer
