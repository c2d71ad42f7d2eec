#pragma once

#include <QString>
#include <QStringList>

namespace TDC::TestServer {

// Changes how a bulk upload answers for the files it matches, by their "X-File-Path".
struct BulkReplyRule
{
    enum Action {
        Store, // store the file; the member can be reshaped below
        Omit, // neither store the file nor mention it in the answer
        Fail, // do not store the file; the member is {"error": true, "message": message}
    };

    QString pathGlob = QStringLiteral("*"); // on the "X-File-Path" value, as in FaultRule
    Action action = Store;
    QString message = QStringLiteral("Scripted failure");
    // Store: when set, the new ETag is reported only under this key ("TD-ETag", "ETag"
    // or "etag") instead of under "TD-ETag" and "etag".
    QString etagKey;
    QStringList dropKeys; // Store: keys removed from the member ("error", "fileid"...)
    int times = -1; // how often the rule applies; -1 is every time, 1 is one-shot

    bool matches(const QString &filePath) const;
};

} // namespace TDC::TestServer
