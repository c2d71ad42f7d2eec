/*
 * Walks an If header once, tracking the nesting of parentheses and whether the latest resource tag
 * names the wanted path, and copies the lists that apply.
 */
#include "ifheader.h"

#include <QUrl>

namespace TDC::TestServer {

namespace {
    QString withoutTrailingSlash(QString path)
    {
        while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        return path;
    }
} // namespace

QByteArray ifListsFor(const QByteArray &ifHeader, const QString &resourcePath)
{
    const QString wanted = withoutTrailingSlash(resourcePath);
    QByteArray lists;
    bool applies = true; // lists before any tag are untagged
    int depth = 0;
    for (qsizetype i = 0; i < ifHeader.size(); ++i) {
        const char c = ifHeader.at(i);
        // Only a "<" outside parentheses opens a resource tag; inside a list it belongs to a lock
        // token.
        if (depth == 0 && c == '<') {
            const qsizetype end = ifHeader.indexOf('>', i);
            if (end < 0) {
                break;
            }
            const QUrl tag(QString::fromUtf8(ifHeader.mid(i + 1, end - i - 1)), QUrl::StrictMode);
            // A tag governs all lists up to the next tag. For "/a", "</a/> (<t1>) </b> (<t2>)"
            // yields "(<t1>)".
            applies = tag.isValid() && withoutTrailingSlash(tag.path(QUrl::FullyDecoded)) == wanted;
            i = end;
            continue;
        }
        if (c == '(') {
            ++depth;
        }
        if (depth > 0 && applies) {
            lists.append(c);
        }
        if (c == ')' && depth > 0) {
            --depth;
        }
    }
    return lists;
}

} // namespace TDC::TestServer
