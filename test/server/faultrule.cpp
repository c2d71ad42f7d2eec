/*
 * Decides whether a fault rule applies to a request and rewrites finished answers into the forms a
 * rule asks for. Multistatus bodies are edited as text, not parsed, so the rewriting depends on
 * the exact "d:" tags the server writes.
 */
#include "faultrule.h"

#include <utility>

namespace TDC::TestServer {

QRegularExpression globToRegularExpression(const QString &glob)
{
    // Literal text is escaped in runs: one character at a time would split the surrogate
    // pairs of characters outside the basic plane.
    QString pattern;
    QString literal;
    for (const QChar c : glob) {
        if (c != QLatin1Char('*') && c != QLatin1Char('?')) {
            literal += c;
            continue;
        }
        // Flushes the literal run and empties it for the next one: "a*.t?" becomes "a", ".*",
        // "\.t" and ".".
        pattern += QRegularExpression::escape(std::exchange(literal, {}));
        pattern += c == QLatin1Char('*') ? QLatin1String(".*") : QLatin1String(".");
    }
    pattern += QRegularExpression::escape(literal);
    // Anchoring makes the glob cover the whole path, so "a*" does not match "ba".
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

QByteArray placeOwnEntry(const QByteArray &multistatus, FaultRule::OwnEntry where)
{
    static const QByteArray open = "<d:response>";
    static const QByteArray close = "</d:response>";
    const qsizetype first = multistatus.indexOf(open);
    if (first < 0 || where == FaultRule::OwnEntry::First) {
        return multistatus;
    }
    QByteArrayList responses;
    qsizetype end = first;
    for (qsizetype from = first; from >= 0; from = multistatus.indexOf(open, end)) {
        end = multistatus.indexOf(close, from);
        // A response without its closing tag gives the body back unchanged instead of a partly
        // reordered one.
        if (end < 0) {
            return multistatus;
        }
        end += close.size();
        responses.append(multistatus.mid(from, end - from));
    }
    const QByteArray own = responses.takeFirst();
    if (where == FaultRule::OwnEntry::Middle) {
        // With three other responses the index is (3 + 1) / 2 = 2, so the own entry follows the
        // second; with none it is 0.
        responses.insert((responses.size() + 1) / 2, own);
    } else if (where == FaultRule::OwnEntry::Last) {
        responses.append(own);
    }
    // Missing matches neither branch above, so the entry taken out is not put back. The text
    // before the first response and after the last is kept.
    return multistatus.left(first) + responses.join('\n') + multistatus.mid(end);
}

void applyReplyForms(HttpResponse &response, const FaultRule &rule)
{
    const bool multistatus = response.status == 207;
    if (rule.weakEtags) {
        const QByteArray etag = response.headers.value("ETag");
        // Leaves out a missing ETag and one that is already weak.
        if (etag.startsWith('"')) {
            response.headers.set("ETag", "W/" + etag);
        }
        if (multistatus) {
            // The lookahead skips values that already start with W/, so the prefix is not doubled.
            static const QRegularExpression property(QStringLiteral("(<d:getetag>)(?!W/)"));
            response.body = QString::fromUtf8(response.body).replace(property, QStringLiteral("\\1W/")).toUtf8();
        }
    }
    if (rule.absoluteHrefsOn.isValid() && multistatus) {
        // Without its path the base ends at the host or port, and the href's own leading slash
        // continues it.
        const QByteArray base = rule.absoluteHrefsOn.adjusted(QUrl::RemovePath).toEncoded();
        response.body.replace("<d:href>/", QByteArray("<d:href>" + base + "/"));
    }
}

bool FaultRule::matches(const QByteArray &requestMethod, const QString &path) const
{
    if (!method.isEmpty() && method != "*" && method.compare(requestMethod, Qt::CaseInsensitive) != 0) {
        return false;
    }
    return globToRegularExpression(pathGlob).match(path).hasMatch();
}

} // namespace TDC::TestServer
