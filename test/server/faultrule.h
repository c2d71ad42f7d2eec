#pragma once

#include "httpmessage.h"

#include <QRegularExpression>
#include <QUrl>

#include <functional>

namespace TDC::TestServer {

// A rule that changes how the server answers the requests it matches.
// Without a status the request is handled as usual and the other fields
// change the real answer; with a status the server answers with it instead.
struct FaultRule
{
    QByteArray method; // empty or "*" matches every method
    QString pathGlob = QStringLiteral("*"); // on the decoded path; "*" also crosses "/", "?" is one character
    int status = 0;
    QList<HttpHeaders::Entry> headers; // added to the answer; each "Set-Cookie" is a line of its own
    QByteArray body; // replaces the body of the answer when status is set
    int delayMs = 0; // the request is handled and answered this much later
    int trickleMs = 0; // the answer body goes out in pieces of trickleBytes, this far apart
    qint64 trickleBytes = 1;
    qint64 dropAfterRequestBytes = -1; // close the connection after this many body bytes came in
    qint64 dropAfterResponseBytes = -1; // close the connection after this many bytes of the answer went out
    qint64 truncateBodyAt = -1; // announce the whole body, send only this many bytes, then close
    // The real answer's body is this many bytes shorter (negative) or longer (positive,
    // padded with "x"), and its Content-Length says so.
    qint64 resizeBodyBy = 0;
    // Where the answer to a PROPFIND puts the listed folder's own response (the server puts
    // it first): in the middle is after half of the other responses, rounded up.
    enum class OwnEntry { First, Middle, Last, Missing };
    OwnEntry ownEntry = OwnEntry::First;
    // Forms of an answer that other servers, or a proxy in front of this one, send: every
    // "/..." href of a multistatus as a full URL on base, every ETag (the "ETag" header, the
    // getetag property) as a weak validator. What the server compares stays as it is.
    QUrl absoluteHrefsOn;
    bool weakEtags = false;
    int times = -1; // how often the rule applies; -1 is every time, 1 is one-shot
    std::function<void(const HttpRequest &)> hook; // run on the server thread when the rule applies

    bool matches(const QByteArray &requestMethod, const QString &path) const;
};

QRegularExpression globToRegularExpression(const QString &glob);

// The answer in the forms that rule asks for (FaultRule::absoluteHrefsOn, weakEtags).
void applyReplyForms(HttpResponse &response, const FaultRule &rule);

// The multistatus body with its first response (the listed folder's own) moved or left out.
QByteArray placeOwnEntry(const QByteArray &multistatus, FaultRule::OwnEntry where);

} // namespace TDC::TestServer
