#pragma once

#include "tandrelsynclib.h"

#include "abstractnetworkjob.h"
#include "propagateupload.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QMap>

#include <chrono>
#include <memory>
#include <vector>

namespace TDC {

// One file of a bulk request: its whole content and the headers of its part.
struct TANDREL_SYNC_EXPORT SingleUploadFileData
{
    std::unique_ptr<UploadDevice> _device; // open read-only over the whole file
    QMap<QByteArray, QByteArray> _headers; // sent in ascending order of the names
};

// Sends several files in one multipart/related POST, one part per file. The server
// answers with a JSON object that reports on every file by its "X-File-Path"; the
// receiver of finishedSignal reads it from reply().
class TANDREL_SYNC_EXPORT PutMultiFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> devices,
                    QObject *parent = nullptr);
    ~PutMultiFileJob() override;

    void start() override;
    QString errorString() const override;
    bool finished() override;

    std::chrono::milliseconds msSinceStart() const { return std::chrono::milliseconds(_requestTimer.elapsed()); }

signals:
    void finishedSignal();
    void uploadProgress(qint64 sent, qint64 total);

private:
    QHttpMultiPart _body;
    std::vector<SingleUploadFileData> _devices;
    QString _errorString;
    QUrl _url;
    QElapsedTimer _requestTimer;
};

} // namespace TDC
