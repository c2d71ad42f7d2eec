/*
 * Scans an If header tag by tag and list by list, joining the lists that are untagged or whose
 * tag's decoded path equals the target exactly, trailing slash included.
 */
#include "iftags.h"

#include <QUrl>

namespace TDC::TestServer {

QByteArray ifListsForTarget(const QByteArray &ifHeader, const QString &targetPath)
{
    QByteArray result;
    bool tagApplies = true; // lists before the first tag are untagged
    qsizetype i = 0;
    while (i < ifHeader.size()) {
        const char c = ifHeader.at(i);
        if (c == '<') {
            const qsizetype end = ifHeader.indexOf('>', i);
            if (end < 0) {
                break;
            }
            const QUrl tag = QUrl::fromEncoded(ifHeader.mid(i + 1, end - i - 1));
            tagApplies = tag.path() == targetPath;
            i = end + 1;
        } else if (c == '(') {
            // Jumping to the ")" skips the "<" of lock tokens, which would otherwise be taken for
            // resource tags. An unclosed list runs to the header's end.
            qsizetype end = ifHeader.indexOf(')', i);
            if (end < 0) {
                end = ifHeader.size() - 1;
            }
            if (tagApplies) {
                result += ifHeader.mid(i, end - i + 1);
            }
            i = end + 1;
        } else {
            ++i;
        }
    }
    return result;
}

} // namespace TDC::TestServer
