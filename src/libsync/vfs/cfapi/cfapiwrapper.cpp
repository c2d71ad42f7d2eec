/*
 * Wraps the Windows Cloud Files API: it registers and connects sync roots, creates, converts,
 * updates and dehydrates placeholders, and answers the system's callbacks. Functions that change
 * an existing placeholder open a short-lived handle through handleForPath and turn a failing
 * HRESULT into a logged error text. A fetch-data callback runs as a DataFetch, which asks the
 * VfsCfApi object for a hydration job, reads the file from a local socket, passes it on in blocks
 * and finalizes the job. Callbacks get the VfsCfApi as a raw pointer, so they use it directly only
 * under liveLock and after asking isLive.
 */
#include "cfapiwrapper.h"

#include "filesystembase.h"
#include "shellextensionids.h"
#include "syncfileitem.h"
#include "theme.h"
#include "utility.h"
#include "utility_win.h"

#include "hydrationjob.h"
#include "remoteinfo.h"
#include "threadhandover.h"
#include "vfs_cfapi.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QSemaphore>
#include <QTimer>

#include <atomic>

#include <memory>

// The threshold is info, so the qCDebug lines stay silent until a logging rule enables them.
Q_LOGGING_CATEGORY(lcCfApiWrapper, "cirrane.sync.vfs.cfapi.wrapper", QtInfoMsg)

using namespace TDC::Platform;

namespace TDC::CfApiWrapper {

namespace {

    // Holds one subkey per sync root, named provider!SID!account!folder alias.
    // createSyncRootRegistryKeys writes such a subkey under HKEY_LOCAL_MACHINE;
    // deleteSyncRootRegistryKey and isAnySyncRoot find it again by the beginning of that name, so
    // the order of the parts must stay the same in all three.
    const QString syncRootManagerRegKey =
        QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SyncRootManager");

    // The pointer leads into the string's own null-terminated buffer and is valid only while that
    // QString lives unchanged. A text that a structure points to, such as relativePath in
    // createPlaceholderInfo, must therefore be a variable that outlasts the API call.
    LPCWSTR wide(const QString &text)
    {
        return reinterpret_cast<LPCWSTR>(text.utf16());
    }

    // The text the system gives for a failing code.
    QString systemMessage(HRESULT hr)
    {
        return comErrorMessage(hr);
    }

    // Shared text of the checks that refuse a modification time of zero or less before a system
    // call is made.
    QString invalidModTimeError(const QString &path, qint64 modtime)
    {
        return QStringLiteral("Could not update metadata due to invalid modification time for %1: %2")
            .arg(path)
            .arg(modtime);
    }

    // Closer for handles from CreateFileW. handleForPath stores it next to the handle, so that
    // each handle is released by the call that matches how it was opened.
    void closeFileHandle(HANDLE handle)
    {
        CloseHandle(handle);
    }

    // Closer for handles from CfOpenFileWithOplock. These are not ordinary file handles and must
    // go to CfCloseHandle, never to CloseHandle.
    void closeOplockHandle(HANDLE handle)
    {
        CfCloseHandle(handle);
    }

    // The request id of a transfer: its key in lower-case hexadecimal.
    QString requestIdOf(const CF_CALLBACK_INFO *callbackInfo)
    {
        // A fetch and its cancellation derive the id in the same way, which lets the two be
        // matched. A key of 255 becomes "ff". The text is also used to form both socket names.
        return QString::number(static_cast<quint64>(callbackInfo->TransferKey.QuadPart), 16);
    }

    QString localPathOf(const CF_CALLBACK_INFO *callbackInfo)
    {
        // The volume and the path on it come apart: "C:" and "\Sync\a.txt" join to
        // "C:\Sync\a.txt".
        return QString::fromUtf16(callbackInfo->VolumeDosName) + QString::fromUtf16(callbackInfo->NormalizedPath);
    }

    // ProcessInfo can be null, in which case only the client's own process id is logged. With both
    // ids in the log it can be seen whether a request came from the client itself.
    void logRequester(const CF_CALLBACK_INFO *callbackInfo, const char *processLabel, const char *applicationLabel)
    {
        qCInfo(lcCfApiWrapper) << "Desktop client process id:" << QCoreApplication::applicationPid();
        if (callbackInfo->ProcessInfo) {
            qCInfo(lcCfApiWrapper) << processLabel << callbackInfo->ProcessInfo->ProcessId;
            qCInfo(lcCfApiWrapper) << applicationLabel
                                   << QString::fromUtf16(callbackInfo->ProcessInfo->ApplicationId);
        }
    }

    // A request from the client's own process must be refused: it would wait for a job that this
    // same process has to serve. Without ProcessInfo the answer is false, which is why
    // DataFetch::run tests for a missing ProcessInfo before it calls this.
    bool isOwnProcess(const CF_CALLBACK_INFO *callbackInfo)
    {
        return callbackInfo->ProcessInfo
            && qint64(callbackInfo->ProcessInfo->ProcessId) == QCoreApplication::applicationPid();
    }

    // Hands one block to the system or, with an unsuccessful status and a null buffer, reports
    // that the range given by offset and length cannot be delivered. Errors of the two system
    // calls are logged here and not returned.
    void cfApiSendTransferInfo(const CF_CONNECTION_KEY &connectionKey, const CF_TRANSFER_KEY &transferKey,
                               NTSTATUS status, const void *buffer, qint64 offset, qint64 length, qint64 totalLength)
    {
        CF_OPERATION_INFO opInfo {};
        opInfo.StructSize = sizeof(opInfo);
        opInfo.Type = CF_OPERATION_TYPE_TRANSFER_DATA;
        opInfo.ConnectionKey = connectionKey;
        opInfo.TransferKey = transferKey;

        CF_OPERATION_PARAMETERS opParams {};
        opParams.ParamSize = sizeof(opParams);
        opParams.TransferData.Flags = 0;
        opParams.TransferData.CompletionStatus = status;
        opParams.TransferData.Buffer = buffer;
        opParams.TransferData.Offset.QuadPart = offset;
        opParams.TransferData.Length.QuadPart = length;

        const QString key = QString::number(static_cast<quint64>(transferKey.QuadPart), 16);
        const HRESULT hr = CfExecute(&opInfo, &opParams);
        if (FAILED(hr)) {
            qCCritical(lcCfApiWrapper) << "Couldn't send transfer info" << key << ":" << hr << systemMessage(hr);
        }
        // Progress is reported unless the range reaches the end of the file, and the value
        // reported is where the block begins. A block of 8192 bytes at offset 4096 of a 20000-byte
        // file reports 4096 of 20000; one of 3616 bytes at 16384 reaches 20000 and reports
        // nothing.
        if (offset + length != totalLength) {
            LARGE_INTEGER total;
            total.QuadPart = totalLength;
            LARGE_INTEGER completed;
            completed.QuadPart = offset;
            const HRESULT progress = CfReportProviderProgress(connectionKey, transferKey, total, completed);
            if (FAILED(progress)) {
                qCCritical(lcCfApiWrapper) << "Couldn't report provider progress" << key << ":" << progress
                                           << systemMessage(progress);
            }
        }
    }

    // Outcome stored in a placeholder's transferResult, so that success and failure can be told
    // apart entry by entry.
    constexpr qint32 placeholderCreated = 1;
    constexpr qint32 placeholderFailed = 2;

    // Answers a fetch-placeholders request with a list of entries, or with a bare status when the
    // list is empty, as the refusals in cfApiFetchPlaceHolders do. The outcome goes back into
    // placeholders: the system fills in the Result of each entry, and entry i belongs to
    // placeholder i because one entry is built for each in the same order.
    void cfApiSendPlaceholdersTransferInfo(const CF_CONNECTION_KEY &connectionKey, const CF_TRANSFER_KEY &transferKey,
                                           NTSTATUS status, QList<PlaceholderCreateInfo> &placeholders,
                                           qint64 placeholderCount, qint64 placeholderTotalCount)
    {
        std::vector<CF_PLACEHOLDER_CREATE_INFO> entries;
        entries.reserve(size_t(placeholders.size()));
        std::vector<std::u16string> names;
        // Reserving is needed for correctness here. Each entry keeps a pointer into its string,
        // and a short string stores its characters inside the object itself; if the vector grew
        // and moved its strings, the pointers of earlier entries would dangle.
        names.reserve(size_t(placeholders.size()));
        for (const auto &placeholder : std::as_const(placeholders)) {
            const RemoteInfo &remote = placeholder.remoteInfo;
            qCInfo(lcCfApiWrapper) << placeholder.name << "fileId:" << remote.fileId << "fileSize:" << remote.size
                                   << "fileMtime:" << remote.modtime
                                   << "fileResourceType:" << (remote.isDirectory ? "folder" : "file");
            names.push_back(QDir::toNativeSeparators(placeholder.name).toStdU16String());
            CF_PLACEHOLDER_CREATE_INFO entry {};
            entry.RelativeFileName = names.back().c_str();
            LARGE_INTEGER time;
            Utility::UnixTimeToLargeIntegerFiletime(remote.modtime, &time.QuadPart);
            entry.FsMetadata.BasicInfo.CreationTime = time;
            entry.FsMetadata.BasicInfo.LastAccessTime = time;
            entry.FsMetadata.BasicInfo.LastWriteTime = time;
            entry.FsMetadata.BasicInfo.ChangeTime = time;
            entry.FsMetadata.BasicInfo.FileAttributes =
                remote.isDirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
            // A folder gets size 0 whatever the remote reports for it.
            entry.FsMetadata.FileSize.QuadPart = remote.isDirectory ? 0 : remote.size;
            // The file id bytes as they are, as the placeholders of a sync carry them.
            entry.FileIdentity = remote.fileId.constData();
            entry.FileIdentityLength = DWORD(remote.fileId.size());
            entry.Flags = CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
            entries.push_back(entry);
        }

        CF_OPERATION_INFO opInfo {};
        opInfo.StructSize = sizeof(opInfo);
        opInfo.Type = CF_OPERATION_TYPE_TRANSFER_PLACEHOLDERS;
        opInfo.ConnectionKey = connectionKey;
        opInfo.TransferKey = transferKey;

        CF_OPERATION_PARAMETERS opParams {};
        opParams.ParamSize = sizeof(opParams);
        opParams.TransferPlaceholders.Flags = 2; // no population on demand
        opParams.TransferPlaceholders.CompletionStatus = status;
        // Without entries the array and the counts keep the zeros of the initialisation, and the
        // system learns just the flags and the status.
        if (!entries.empty()) {
            opParams.TransferPlaceholders.PlaceholderTotalCount.QuadPart = placeholderTotalCount;
            opParams.TransferPlaceholders.PlaceholderArray = entries.data();
            opParams.TransferPlaceholders.PlaceholderCount = DWORD(placeholderCount);
            opParams.TransferPlaceholders.EntriesProcessed = DWORD(placeholderCount);
        }

        const HRESULT hr = CfExecute(&opInfo, &opParams);
        // When the call as a whole fails, the single results say nothing reliable, so every
        // placeholder counts as failed.
        if (FAILED(hr)) {
            qCCritical(lcCfApiWrapper) << "Couldn't send transfer info, consider placeholders to be invalid"
                                       << " transferKey=" << QString::number(quint64(transferKey.QuadPart), 16)
                                       << " cfExecuteresult=" << hr << " errorMessage=" << systemMessage(hr);
            for (auto &placeholder : placeholders) {
                placeholder.transferResult = placeholderFailed;
            }
            return;
        }
        // The call can succeed although single entries did not, hence the look at each Result.
        for (qsizetype i = 0; i < placeholders.size(); ++i) {
            placeholders[i].transferResult = entries[size_t(i)].Result == S_OK ? placeholderCreated : placeholderFailed;
        }
        qCInfo(lcCfApiWrapper) << "number of processes entries:" << opParams.TransferPlaceholders.EntriesProcessed;
    }

    // One fetch-data request, from the request to the GUI thread to the last block handed to
    // the system. Lives on the callback's stack.
    class DataFetch
    {
    public:
        // Copies the path and the request id out of callbackInfo, since the calls queued to the
        // GUI thread need them as values. The two pointers are kept as they are, which is enough
        // because run() ends before the callback returns.
        DataFetch(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *callbackParameters)
            : _info(callbackInfo)
            , _parameters(callbackParameters)
            , _vfs(static_cast<VfsCfApi *>(callbackInfo->CallbackContext))
            , _path(localPathOf(callbackInfo))
            , _requestId(requestIdOf(callbackInfo))
        {
        }

        // Runs the phases in order: ask for a job, connect both sockets, stream, finalize. Each
        // path that does not end in HydrationJob::Success answers the system with sendFailure, so
        // that the program reading the file gets an error and is not left waiting.
        void run()
        {
            // Without ProcessInfo it cannot be told whether the client itself is reading, so the
            // request is refused, although connectSyncRoot asks the system for this information.
            if (!_info->ProcessInfo) {
                qCCritical(lcCfApiWrapper) << "Callback parameters did not contain required process info required "
                                              "for the implicit hydration check, aborting"
                                           << _path << _requestId;
                sendFailure();
                return;
            }
            qCInfo(lcCfApiWrapper) << "Fetch data requested by process id:" << _info->ProcessInfo->ProcessId;
            qCInfo(lcCfApiWrapper) << "Fetch data requested by application id:"
                                   << QString::fromUtf16(_info->ProcessInfo->ApplicationId);
            if (isOwnProcess(_info)) {
                qCCritical(lcCfApiWrapper) << "implicit hydration triggered by the client itself. Will lead to a "
                                              "deadlock. Cancel"
                                           << _path << _requestId;
                sendFailure();
                return;
            }
            // Refused is taken to mean that there is no job to finalize. NoAnswer is different:
            // the request was queued and a job may still come into being, so that case goes on to
            // finalize with _failed set, which cancels first.
            const Reply reply = requestHydration();
            if (reply == Reply::Refused) {
                sendFailure();
                return;
            }
            // From here on a job may exist: it is finalized whatever happens, or it would
            // stay listed as hydrating and refuse every later request for this file.
            if (reply == Reply::Ready && connectSockets()) {
                stream();
            } else {
                _failed = true;
            }
            if (finalize() != HydrationJob::Success) {
                sendFailure();
            }
        }

    private:
        enum class Reply { Ready, Refused, NoAnswer };

        // Phase 1: asks the GUI thread for a job and waits for its answer.
        Reply requestHydration()
        {
            // NoAnswer stays in place when the time limit or the destruction of the VfsCfApi ends
            // the loop, because neither of them sets reply.
            Reply reply = Reply::NoAnswer;
            QList<QMetaObject::Connection> connections;
            {
                // One hold of the lock covers the liveness check, the connections and the queued
                // call, so the answer of isLive is acted on only while the lock is held.
                const std::lock_guard lock(VfsCfApi::liveLock());
                if (!VfsCfApi::isLive(_vfs)) {
                    qCCritical(lcCfApiWrapper) << "Failed to trigger hydration for" << _path << _requestId;
                    return Reply::Refused;
                }
                _timeouts = _vfs->hydrationTimeouts();
                _socketDirectory = _vfs->hydrationSocketDirectory();
                // The connections come before the queued request: an answer emitted before anyone
                // listened would be lost, and the callback would wait out requestMs. _loop is the
                // context object and lives on this thread, so the slots run here, inside exec(),
                // and can write the local variable reply without a lock.
                connections.append(QObject::connect(_vfs, &VfsCfApi::hydrationRequestReady, &_loop,
                                                    [this, &reply](const QString &id) {
                                                        // The signal carries the id of whichever request was
                                                        // answered, and other fetches may be waiting at the
                                                        // same time, so a foreign id must not end this wait.
                                                        if (id != _requestId) {
                                                            return;
                                                        }
                                                        reply = Reply::Ready;
                                                        qCDebug(lcCfApiWrapper) << "Hydration request ready for"
                                                                                << _path << _requestId;
                                                        _loop.quit();
                                                    }));
                connections.append(QObject::connect(_vfs, &VfsCfApi::hydrationRequestFailed, &_loop,
                                                    [this, &reply](const QString &id) {
                                                        if (id != _requestId) {
                                                            return;
                                                        }
                                                        reply = Reply::Refused;
                                                        qCWarning(lcCfApiWrapper) << "Hydration request failed for"
                                                                                  << _path << _requestId;
                                                        _loop.quit();
                                                    }));
                connections.append(QObject::connect(_vfs, &QObject::destroyed, &_loop, &QEventLoop::quit));
                qCDebug(lcCfApiWrapper) << "Request hydration for" << _path << _requestId;
                // The lambda captures the pointer, the id and the path by value and not this,
                // because it may run after this DataFetch has timed out and left the stack.
                auto *vfs = _vfs;
                const bool queued = QMetaObject::invokeMethod(
                    _vfs, handedOver([vfs, id = _requestId, path = _path] { vfs->requestHydration(id, path); }),
                    Qt::QueuedConnection);
                // A call that was not queued will bring no answer, so there is nothing to wait
                // for.
                if (!queued) {
                    qCCritical(lcCfApiWrapper) << "Failed to trigger hydration for" << _path << _requestId;
                    disconnectAll(connections);
                    return Reply::Refused;
                }
            }
            qCDebug(lcCfApiWrapper) << "Successfully triggered hydration for" << _path << _requestId;
            qCDebug(lcCfApiWrapper) << "Starting event loop 1";
            QTimer limit;
            limit.setSingleShot(true);
            QObject::connect(&limit, &QTimer::timeout, &_loop, &QEventLoop::quit);
            limit.start(_timeouts.requestMs);
            _loop.exec();
            // The slots hold a reference to the local variable reply, so none of them may run once
            // this function has returned.
            disconnectAll(connections);
            qCInfo(lcCfApiWrapper) << "VFS replied for hydration of" << _path << _requestId << "status was:"
                                   << (reply == Reply::Ready);
            if (reply != Reply::Ready) {
                qCCritical(lcCfApiWrapper) << "Failed to trigger hydration for" << _path << _requestId;
            }
            return reply;
        }

        // Works on the connection handles and never names _vfs, which may have been destroyed by
        // now. For a connection that went with its sender, disconnect just returns false.
        static void disconnectAll(const QList<QMetaObject::Connection> &connections)
        {
            for (const auto &connection : connections) {
                QObject::disconnect(connection);
            }
        }

        // Blocks for up to connectMs. No event loop runs on this thread between the two phases, so
        // the blocking wait is what drives the connection.
        bool connectSocket(QLocalSocket &socket, const QString &serverName)
        {
            socket.connectToServer(serverName, QIODevice::ReadWrite);
            if (!socket.waitForConnected(_timeouts.connectMs)) {
                qCWarning(lcCfApiWrapper) << "Couldn't connect the socket" << serverName << socket.error()
                                          << socket.errorString();
                return false;
            }
            return true;
        }

        // Phase 2, connecting.
        bool connectSockets()
        {
            // If the data socket fails, the cancellation socket is not tried. Both names come from
            // HydrationJob's own functions, fed with the directory copied in requestHydration and
            // the request id.
            return connectSocket(_dataSocket, HydrationJob::dataServerName(_socketDirectory, _requestId))
                && connectSocket(_cancellationSocket,
                                 HydrationJob::cancellationServerName(_socketDirectory, _requestId));
        }

        // Phase 2, streaming, until the job has finished and its data are read to the end.
        void stream()
        {
            // Limits the silence between two arrivals of data, not the whole transfer: each
            // readyRead starts it anew, so a large file may take long as long as it keeps coming.
            QTimer idle;
            idle.setSingleShot(true);
            QObject::connect(&idle, &QTimer::timeout, &_loop, [this] {
                qCWarning(lcCfApiWrapper) << "No data came in time for" << _requestId;
                _failed = true;
                _loop.quit();
            });
            // Cancelling only sets the flag. onData then drops what arrives, and the loop goes on
            // until the job finishes, the connection closes or the idle time runs out.
            QObject::connect(&_cancellationSocket, &QLocalSocket::readyRead, &_loop, [this] {
                _cancelled = true;
                qCCritical(lcCfApiWrapper) << "Hydration canceled for " << _path << _requestId;
            });
            QObject::connect(&_dataSocket, &QLocalSocket::readyRead, &_loop, [this, &idle] {
                idle.start(_timeouts.readMs);
                onData();
            });
            // The job may have finished before this loop listens for it: its closing the data
            // connection ends the streaming as well.
            QObject::connect(&_dataSocket, &QLocalSocket::disconnected, &_loop, &QEventLoop::quit);
            QList<QMetaObject::Connection> connections;
            {
                // The object may have gone while the sockets were connecting, so its liveness is
                // tested again before it is used.
                const std::lock_guard lock(VfsCfApi::liveLock());
                if (!VfsCfApi::isLive(_vfs)) {
                    _failed = true;
                    return;
                }
                connections.append(QObject::connect(_vfs, &VfsCfApi::hydrationRequestFinished, &_loop,
                                                    [this](const QString &id) {
                                                        qCDebug(lcCfApiWrapper) << "Hydration finished for request"
                                                                                << id;
                                                        // Leaving the loop here does not mean that all bytes
                                                        // have been read; readToEnd collects those still on
                                                        // their way.
                                                        if (id == _requestId) {
                                                            _loop.quit();
                                                        }
                                                    }));
                connections.append(QObject::connect(_vfs, &QObject::destroyed, &_loop, [this] {
                    _failed = true;
                    _loop.quit();
                }));
            }
            qCDebug(lcCfApiWrapper) << "Starting event loop 2";
            idle.start(_timeouts.readMs);
            // A connection that closed before the slots above were attached has already emitted
            // disconnected and would not end the loop, which would then run until the idle limit
            // and count as failed. The loop is skipped in that case, and readToEnd takes what is
            // buffered.
            if (_dataSocket.state() == QLocalSocket::ConnectedState) {
                _loop.exec();
            }
            disconnectAll(connections);
            // readToEnd uses waitForReadyRead, which emits readyRead itself. Disconnecting first
            // leaves readToEnd as the only caller of onData and keeps the idle timer out of it.
            QObject::disconnect(&_dataSocket, nullptr, &_loop, nullptr);
            QObject::disconnect(&_cancellationSocket, nullptr, &_loop, nullptr);
            readToEnd();
            handOverRest();
        }

        // The job's end can be signalled before the last bytes have been read.
        void readToEnd()
        {
            // Each round has three cases: buffered bytes are processed, a closed connection with
            // nothing left ends the reading, and otherwise it waits up to readMs. If the wait
            // fails because the connection closed, the next round sees that state and still
            // collects the bytes that came before the close. Only silence on an open connection is
            // a failure.
            while (!_cancelled && !_failed) {
                if (_dataSocket.bytesAvailable() > 0) {
                    onData();
                    continue;
                }
                if (_dataSocket.state() != QLocalSocket::ConnectedState) {
                    return;
                }
                if (!_dataSocket.waitForReadyRead(_timeouts.readMs)
                    && _dataSocket.state() == QLocalSocket::ConnectedState) {
                    qCWarning(lcCfApiWrapper) << "No data came in time for" << _requestId;
                    _failed = true;
                }
            }
        }

        // The last, unaligned block; a file that did not arrive whole is given up.
        void handOverRest()
        {
            // _incomplete stays false here: a failure already makes finalize cancel the job, and
            // after a cancellation the status that the job reports decides.
            if (_cancelled || _failed) {
                return;
            }
            const qint64 fileSize = _info->FileSize.QuadPart;
            // The bytes sent and the bytes held back must make up the file exactly. If 10000 bytes
            // came in one piece, 8192 were sent and 1808 are held, which adds up, so the last 1808
            // go out at offset 8192. If only 9000 came, 8192 + 808 falls short and nothing more is
            // sent. An empty file gives 0 = 0 and needs no block.
            if (_dataOffset + _protrudingData.size() != fileSize) {
                qCWarning(lcCfApiWrapper) << "Hydration of" << _path << _requestId << "got"
                                          << _dataOffset + _protrudingData.size() << "bytes of" << fileSize;
                _incomplete = true;
                return;
            }
            if (!_protrudingData.isEmpty()) {
                qCDebug(lcCfApiWrapper) << "Send remaining protruding data. Size:" << _protrudingData.size();
                // A length that is no multiple of 4096 is accepted only because this block ends
                // where the file ends.
                sendData(_protrudingData);
                _protrudingData.clear();
            }
        }

        // Data handler: hands over every whole 4096-byte block, keeps the rest.
        void onData()
        {
            // The bytes stay unread in the socket. The same flag keeps readToEnd from looping over
            // them.
            if (_cancelled) {
                qCDebug(lcCfApiWrapper) << "Don't transfer data because request" << _requestId << "was cancelled";
                return;
            }
            const QByteArray received = _dataSocket.readAll();
            // A wake-up without data is treated as a broken stream: the system gets the failure at
            // once, and _failed makes finalize cancel the job. quit() matters when this runs
            // inside the loop; readToEnd stops because of _failed.
            if (received.isEmpty()) {
                qCWarning(lcCfApiWrapper) << "Unexpected empty data received" << _requestId;
                sendFailure();
                _protrudingData.clear();
                _failed = true;
                _loop.quit();
                return;
            }
            // The bytes held from the previous arrival go in front, since they precede the new
            // ones in the file. 100 held bytes and 5000 new ones make 5100: 4096 are sent and 1004
            // are held for the next call.
            QByteArray data = _protrudingData + received;
            _protrudingData.clear();
            // Fewer than 4096 bytes contain no whole block; going on would send a block of length
            // 0.
            if (data.size() < blockAlignment) {
                _protrudingData = data;
                return;
            }
            const qsizetype aligned = data.size() - data.size() % blockAlignment;
            // The tail must be copied out before truncate cuts it off.
            _protrudingData = data.mid(aligned);
            data.truncate(aligned);
            sendData(data);
        }

        // _dataOffset is where the next block belongs in the file. It starts at 0 and grows by
        // exactly the bytes handed over, so blocks must go out in the order in which they came.
        // handOverRest also uses it to tell whether the file is complete.
        void sendData(const QByteArray &data)
        {
            cfApiSendTransferInfo(_info->ConnectionKey, _info->TransferKey, STATUS_SUCCESS, data.constData(),
                                  _dataOffset, data.size(), _info->FileSize.QuadPart);
            _dataOffset += data.size();
        }

        // Phase 3: the GUI thread finalizes the job; a file that did not arrive whole is
        // cancelled first, which restores the placeholder. Waits a bounded time.
        int finalize()
        {
            // Held by a shared_ptr on both threads, because finalize can give up waiting while the
            // queued call is still to run; the lambda's own reference then keeps the semaphore and
            // the status alive for it.
            struct Answer
            {
                QSemaphore done;
                std::atomic<int> status { HydrationJob::Error };
            };
            auto answer = std::make_shared<Answer>();
            {
                const std::lock_guard lock(VfsCfApi::liveLock());
                auto *vfs = _vfs;
                // Evaluated on the callback's thread and passed on by value, so that the GUI
                // thread does not read members of this object.
                const bool giveUp = _incomplete || _failed;
                // The order matters: isLive is asked first, and nothing is queued when the object
                // has gone.
                const bool queued = VfsCfApi::isLive(_vfs)
                    && QMetaObject::invokeMethod(
                        _vfs,
                        handedOver([vfs, answer, giveUp, id = _requestId, path = _path] {
                            if (giveUp) {
                                vfs->cancelHydration(id, path);
                            }
                            // The status is stored before release(), so whoever gets past
                            // tryAcquire reads the final value.
                            answer->status = vfs->finalizeHydrationJob(id);
                            answer->done.release();
                        }),
                        Qt::QueuedConnection);
                if (!queued) {
                    qCCritical(lcCfApiWrapper) << "Failed to finalize hydration job for" << _path << _requestId;
                    return HydrationJob::Error;
                }
            }
            QElapsedTimer waited;
            waited.start();
            // Waits in slices of 50 ms and not once for the whole time: if _vfs is destroyed, its
            // queued call is dropped and nobody releases the semaphore, which the liveness test
            // notices after about one slice. The lock is taken only between slices and is free
            // while this thread waits, so the GUI thread can get it.
            while (!answer->done.tryAcquire(1, finalizePollMs)) {
                const std::lock_guard lock(VfsCfApi::liveLock());
                if (!VfsCfApi::isLive(_vfs) || waited.hasExpired(_timeouts.finalizeMs)) {
                    qCCritical(lcCfApiWrapper) << "Failed to finalize hydration job for" << _path << _requestId;
                    return HydrationJob::Error;
                }
            }
            return answer->status;
        }

        // Reports the range that the system asked for as undeliverable. It uses the required
        // offset and length and not _dataOffset, because the request as a whole has failed,
        // however many blocks went out before.
        void sendFailure()
        {
            cfApiSendTransferInfo(_info->ConnectionKey, _info->TransferKey, STATUS_UNSUCCESSFUL, nullptr,
                                  _parameters->FetchData.RequiredFileOffset.QuadPart,
                                  _parameters->FetchData.RequiredLength.QuadPart, _info->FileSize.QuadPart);
        }

        // The system takes data only in multiples of 4 KB, apart from a block that reaches the end
        // of the file. onData and handOverRest divide the stream accordingly.
        static constexpr qsizetype blockAlignment = 4096;
        static constexpr int finalizePollMs = 50;

        const CF_CALLBACK_INFO *_info;
        const CF_CALLBACK_PARAMETERS *_parameters;
        // Not owned, and it can be destroyed while the fetch is running. Dereference it on this
        // thread only under VfsCfApi::liveLock() and after isLive() has said yes.
        VfsCfApi *_vfs;
        const QString _path;
        const QString _requestId;
        // Filled in requestHydration under the lock, together with _socketDirectory, so that later
        // phases need not ask _vfs again.
        VfsCfApi::HydrationTimeouts _timeouts;
        QString _socketDirectory;
        // Serves both waits, one after the other. It belongs to the callback's thread and, as the
        // context of the connections, brings their slots to that thread.
        QEventLoop _loop;
        QLocalSocket _dataSocket;
        QLocalSocket _cancellationSocket;
        // Stops the transfer but leaves the outcome to the job. _failed and _incomplete, in
        // contrast, make finalize cancel the job before it is finalized.
        bool _cancelled = false;
        bool _failed = false;
        bool _incomplete = false;
        qint64 _dataOffset = 0;
        // Bytes received but not yet sent. Between two calls of onData there are fewer than 4096
        // of them.
        QByteArray _protrudingData;
    };

    // The whole transfer runs before this returns, so the system's thread stays occupied during
    // the hydration. The DataFetch is a temporary that lives just as long as run().
    void cfApiFetchDataCallback(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *callbackParameters)
    {
        qCDebug(lcCfApiWrapper) << "Fetch data callback called. File size:" << callbackInfo->FileSize.QuadPart;
        qCInfo(lcCfApiWrapper) << "Desktop client process id:" << QCoreApplication::applicationPid();
        DataFetch(callbackInfo, callbackParameters).run();
    }

    // Does not reach into the DataFetch that it cancels. It queues cancelHydration under the id
    // both derive from the transfer key, while the fetch listens on its own sockets for what
    // follows. The lambda holds copies, since callbackInfo is not to be used after the callback
    // has returned.
    void cfApiCancelFetchData(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *)
    {
        const QString path = localPathOf(callbackInfo);
        qCInfo(lcCfApiWrapper) << "Cancel fetch data of" << path;
        logRequester(callbackInfo, "Cancel fetch data requested by process id:",
                     "Cancel fetch data requested by application id:");
        const QString requestId = requestIdOf(callbackInfo);
        auto *vfs = static_cast<VfsCfApi *>(callbackInfo->CallbackContext);
        const std::lock_guard lock(VfsCfApi::liveLock());
        const bool queued = VfsCfApi::isLive(vfs)
            && QMetaObject::invokeMethod(
                vfs, handedOver([vfs, requestId, path] { vfs->cancelHydration(requestId, path); }), Qt::QueuedConnection);
        if (!queued) {
            qCCritical(lcCfApiWrapper) << "Failed to cancel hydration for" << path << requestId;
        }
    }

    // Common body of the four callbacks that do nothing but write to the log.
    void logCallback(const CF_CALLBACK_INFO *callbackInfo, const char *label, const char *processLabel,
                     const char *applicationLabel)
    {
        qCDebug(lcCfApiWrapper) << label << localPathOf(callbackInfo) << requestIdOf(callbackInfo);
        logRequester(callbackInfo, processLabel, applicationLabel);
    }

    void cfApiNotifyFileOpenCompletion(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *)
    {
        logCallback(callbackInfo, "Open file completion:", "Open file completed by process id:",
                    "Open file completed by application id:");
    }

    void cfApiNotifyFileCloseCompletion(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *)
    {
        logCallback(callbackInfo, "Close file completion:", "Close file completion by process id:",
                    "Close file completion by application id:");
    }

    void cfApiValidateData(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *)
    {
        logCallback(callbackInfo, "Validate data:", "Validate data requested by process id:",
                    "Validate data requested by application id:");
    }

    void cfApiCancelFetchPlaceHolders(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *)
    {
        logCallback(callbackInfo, "Cancel fetch placeholder:", "Cancel fetch placeholder requested by process id:",
                    "Cancel fetch placeholder requested by application id:");
    }

    // Whether path is root or lies below it.
    bool isInside(const QString &path, const QString &root)
    {
        // The slash matters: with the root C:/Sync, the path C:/Sync/a is inside but C:/Sync2 is
        // not, although it begins with the same letters. An empty root contains nothing.
        return !root.isEmpty() && (path == root || path.startsWith(root + QLatin1Char('/')));
    }

    void cfApiFetchPlaceHolders(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *callbackParameters)
    {
        const QString path = localPathOf(callbackInfo);
        const QString requestId = requestIdOf(callbackInfo);
        qCDebug(lcCfApiWrapper) << "Fetch placeholders callback called. File size:" << callbackInfo->FileSize.QuadPart;
        qCDebug(lcCfApiWrapper) << "Desktop client proccess id:" << QCoreApplication::applicationPid();
        if (callbackInfo->ProcessInfo) {
            qCDebug(lcCfApiWrapper) << "Fetch placeholders requested by proccess id:"
                                    << callbackInfo->ProcessInfo->ProcessId;
            qCDebug(lcCfApiWrapper) << "Fetch placeholders requested by application id:"
                                    << QString::fromUtf16(callbackInfo->ProcessInfo->ApplicationId);
        }
        qCDebug(lcCfApiWrapper) << "Fetch placeholders requested for path" << path;
        if (callbackParameters && callbackParameters->FetchPlaceholders.Pattern) {
            qCDebug(lcCfApiWrapper) << "Fetch placeholders requested with pattern:"
                                    << QString::fromUtf16(callbackParameters->FetchPlaceholders.Pattern);
        }

        QList<PlaceholderCreateInfo> none;
        // Refused for the same reason as in DataFetch::run. The empty list makes the answer a bare
        // failure status.
        if (isOwnProcess(callbackInfo)) {
            qCCritical(lcCfApiWrapper) << "implicit hydration triggered by the client itself. Will lead to a deadlock. "
                                          "Cancel"
                                       << path << requestId;
            cfApiSendPlaceholdersTransferInfo(callbackInfo->ConnectionKey, callbackInfo->TransferKey,
                                              STATUS_UNSUCCESSFUL, none, 0, 0);
            return;
        }
        auto *vfs = static_cast<VfsCfApi *>(callbackInfo->CallbackContext);
        QString rootPath;
        {
            // rootPath stays empty when the object has gone, and isInside then turns the request
            // down. params() is read under the lock because it belongs to that object.
            const std::lock_guard lock(VfsCfApi::liveLock());
            if (VfsCfApi::isLive(vfs)) {
                rootPath = QFileInfo(vfs->params().localPath).canonicalFilePath();
            }
        }
        // Both paths are made canonical so that links, dot segments and separators cannot make one
        // place look like two. canonicalFilePath gives an empty text for a path that does not
        // exist, and such a request is turned down as well.
        const QString requestPath = QFileInfo(path).canonicalFilePath();
        if (!isInside(requestPath, rootPath)) {
            qCCritical(lcCfApiWrapper) << "wrong path" << requestPath << rootPath;
            cfApiSendPlaceholdersTransferInfo(callbackInfo->ConnectionKey, callbackInfo->TransferKey,
                                              STATUS_UNSUCCESSFUL, none, 0, 0);
            return;
        }
        // The root is populated in full when it is registered: there is nothing to add here.
        qCInfo(lcCfApiWrapper) << "call for finalizeNewPlaceholders succeeded";
    }

    // One table for every connection.
    const CF_CALLBACK_REGISTRATION cfApiCallbacks[] = {
        { CF_CALLBACK_TYPE_FETCH_DATA, cfApiFetchDataCallback },
        { CF_CALLBACK_TYPE_CANCEL_FETCH_DATA, cfApiCancelFetchData },
        { CF_CALLBACK_TYPE_NOTIFY_FILE_OPEN_COMPLETION, cfApiNotifyFileOpenCompletion },
        { CF_CALLBACK_TYPE_NOTIFY_FILE_CLOSE_COMPLETION, cfApiNotifyFileCloseCompletion },
        { CF_CALLBACK_TYPE_VALIDATE_DATA, cfApiValidateData },
        { CF_CALLBACK_TYPE_FETCH_PLACEHOLDERS, cfApiFetchPlaceHolders },
        { CF_CALLBACK_TYPE_CANCEL_FETCH_PLACEHOLDERS, cfApiCancelFetchPlaceHolders },
        { CF_CALLBACK_TYPE_NONE, nullptr },
    };

    // The user record of the calling thread's effective token; null on failure.
    std::unique_ptr<TOKEN_USER, Utility::LocalFreeDeleter> getCurrentTokenInformation()
    {
        // This is a pseudo-handle for the thread's impersonation token or, without one, the
        // process token. It needs no CloseHandle.
        const HANDLE token = GetCurrentThreadEffectiveToken();
        DWORD tokenInfoSize = 0;
        // Asks for the size first. With a null buffer the call is expected to fail with
        // ERROR_INSUFFICIENT_BUFFER and to fill in tokenInfoSize; success or another error means
        // that no usable size was obtained.
        if (GetTokenInformation(token, TokenUser, nullptr, 0, &tokenInfoSize)
            || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            qCCritical(lcCfApiWrapper) << "GetTokenInformation for token size has failed with error" << GetLastError();
            return {};
        }
        std::unique_ptr<TOKEN_USER, Utility::LocalFreeDeleter> tokenInfo(
            static_cast<TOKEN_USER *>(std::malloc(tokenInfoSize)));
        // The record and the SID that its User.Sid points to share this one allocation, so the SID
        // can be used only while the returned pointer is held.
        if (!GetTokenInformation(token, TokenUser, tokenInfo.get(), tokenInfoSize, &tokenInfoSize)) {
            qCCritical(lcCfApiWrapper) << "GetTokenInformation failed with error" << GetLastError();
            return {};
        }
        return tokenInfo;
    }

    QString syncRootKey(const QString &syncRootId)
    {
        return syncRootManagerRegKey + QLatin1Char('\\') + syncRootId;
    }

    struct RegistryRow
    {
        QString subKey;
        QString valueName;
        unsigned long type;
        QVariant value;
    };

    // Writes the values as a whole or not at all: at the first row that fails, the key and
    // everything already written below it are deleted again and false is returned. An empty SID
    // ends it before anything is written, since both the key's name and a value name contain the
    // SID.
    bool createSyncRootRegistryKeys(const QString &providerName, const QString &folderAlias,
                                    const QString &navigationPaneClsid, const QString &displayName,
                                    const QString &accountDisplayName, const QString &syncRootPath)
    {
        const QString windowsSid = retrieveWindowsSid();
        if (windowsSid.isEmpty()) {
            qCWarning(lcCfApiWrapper) << "Failed to set Registry keys for shell integration, as windowsSid is empty. "
                                         "Progress bar will not work.";
            return false;
        }

        // Provider P, SID S-1-5-21, account me and alias 1 give P!S-1-5-21!me!1. All four values
        // go into one arg() call, which replaces them in a single pass, so a percent sign in an
        // account name is not taken for a place marker.
        const QString syncRootId =
            QStringLiteral("%1!%2!%3!%4").arg(providerName, windowsSid, accountDisplayName, folderAlias);
        const QString key = syncRootKey(syncRootId);
        // The sync root's path is stored in this subkey with the user's SID as the value name.
        // deleteSyncRootRegistryKey reads it back to tell the folders of one account apart.
        const QString userSyncRootsKey = key + QStringLiteral("\\UserSyncRoots\\");
        qCDebug(lcCfApiWrapper) << "syncRootPath" << syncRootPath << " will use DisplayNameResource" << displayName;

        const QList<RegistryRow> rows = {
            { key, QStringLiteral("Flags"), REG_DWORD,
              QVariant(syncRootFlags(Theme::instance()->enforceVirtualFilesSyncFolder())) },
            { key, QStringLiteral("DisplayNameResource"), REG_EXPAND_SZ, displayName },
            { key, QStringLiteral("IconResource"), REG_EXPAND_SZ,
              QString(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + QStringLiteral(",0")) },
            { userSyncRootsKey, windowsSid, REG_SZ, syncRootPath },
            { key, QStringLiteral("CustomStateHandler"), REG_SZ,
              QLatin1String(ShellExtensionIds::customStateHandlerClassId) },
            { key, QStringLiteral("ThumbnailProvider"), REG_SZ,
              QLatin1String(ShellExtensionIds::thumbnailHandlerClassId) },
            { key, QStringLiteral("NamespaceCLSID"), REG_SZ, navigationPaneClsid },
        };
        for (const RegistryRow &row : rows) {
            if (!Utility::registrySetKeyValue(HKEY_LOCAL_MACHINE, row.subKey, row.valueName, row.type, row.value)) {
                qCWarning(lcCfApiWrapper)
                    << "Failed to set Registry keys for shell integration. Progress bar will not work.";
                Utility::registryDeleteKeyTree(HKEY_LOCAL_MACHINE, key);
                return false;
            }
            qCDebug(lcCfApiWrapper) << "Registering keys - subKey:" << row.subKey << " - valueName:" << row.valueName
                                    << " - type:" << row.type << " - value:" << row.value.toString();
        }
        qCInfo(lcCfApiWrapper) << "Successfully set Registry keys for shell integration at:" << key
                               << ". Progress bar will work.";
        return true;
    }

    bool deleteSyncRootRegistryKey(const QString &syncRootPath, const QString &providerName,
                                   const QString &accountDisplayName)
    {
        // Without the manager key there is nothing to delete, which counts as success.
        if (!Utility::registryKeyExists(HKEY_LOCAL_MACHINE, syncRootManagerRegKey)) {
            return true;
        }
        const QString windowsSid = retrieveWindowsSid();
        if (windowsSid.isEmpty()) {
            qCWarning(lcCfApiWrapper) << "Failed to delete Registry key for shell integration on path" << syncRootPath
                                      << ". Because windowsSid is empty.";
            return false;
        }

        // Every folder alias of the account matches; the stored path picks the folder.
        const QString prefix = QStringLiteral("%1!%2!%3").arg(providerName, windowsSid, accountDisplayName);
        // Stays true when no subkey matches, so removing an entry that does not exist is no error.
        bool result = true;
        Utility::registryWalkSubKeys(HKEY_LOCAL_MACHINE, syncRootManagerRegKey, [&](HKEY, const QString &subKey) {
            if (!subKey.startsWith(prefix)) {
                return;
            }
            const QString key = syncRootKey(subKey);
            const QVariant storedPath = Utility::registryGetKeyValue(
                HKEY_LOCAL_MACHINE, key + QStringLiteral("\\UserSyncRoots\\"), windowsSid);
            // The comparison is exact, so syncRootPath must be spelled as it was at registration,
            // including separators and case.
            if (storedPath.toString() == syncRootPath) {
                result = Utility::registryDeleteKeyTree(HKEY_LOCAL_MACHINE, key);
            }
        });
        return result;
    }

    // The pin state a new placeholder gets: online-only inside an online-only folder, else inherited.
    Result<void, QString> setDefaultPinState(const QString &path)
    {
        // Only the direct parent folder is asked. If it is no placeholder or has another pin
        // state, the new placeholder inherits.
        const QFileInfo info(path);
        const auto parentInfo = findPlaceholderInfo(QDir::toNativeSeparators(info.absolutePath()));
        const auto state = parentInfo && parentInfo->PinState == CF_PIN_STATE_UNPINNED ? PinState::OnlineOnly
                                                                                       : PinState::Inherited;
        if (!setPinState(QDir::toNativeSeparators(info.absoluteFilePath()), state, NoRecurse)) {
            return QStringLiteral("Couldn't set the default inherit pin state");
        }
        return {};
    }

    // All four times from the modification time, the attributes and the size.
    CF_FS_METADATA fsMetadata(qint64 modtime, qint64 size, DWORD attributes)
    {
        CF_FS_METADATA metadata {};
        auto &basic = metadata.BasicInfo;
        Utility::UnixTimeToLargeIntegerFiletime(modtime, &basic.CreationTime.QuadPart);
        // One conversion serves all four times, because the modification time is the only one
        // passed in.
        basic.LastAccessTime = basic.LastWriteTime = basic.ChangeTime = basic.CreationTime;
        basic.FileAttributes = attributes;
        metadata.FileSize.QuadPart = size;
        return metadata;
    }

    // The system's creation entry of one placeholder; the name must outlive the entry.
    CF_PLACEHOLDER_CREATE_INFO creationEntry(LPCWSTR relativeName, qint64 modtime, qint64 size,
                                             const QByteArray &fileId, bool isDirectory)
    {
        // The entry points into fileId as well as into the name, so the caller's byte array must
        // stay unchanged until the API call has returned.
        CF_PLACEHOLDER_CREATE_INFO entry {};
        entry.RelativeFileName = relativeName;
        entry.FsMetadata = fsMetadata(modtime, size, FILE_ATTRIBUTE_NORMAL);
        entry.FileIdentity = fileId.constData();
        entry.FileIdentityLength = fileId.size();
        entry.Flags = CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
        // Folders differ in three ways: the system is told not to ask for their entries on demand,
        // they carry the directory attribute in place of the normal one, and their size is 0
        // whatever was passed in.
        if (isDirectory) {
            entry.Flags |= CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION;
            entry.FsMetadata.BasicInfo.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
            entry.FsMetadata.FileSize.QuadPart = 0;
        }
        return entry;
    }

    // Extends the error of a failed conversion or update for a path that the system cannot place.
    QString createErrorMessageForPlaceholderUpdateAndCreate(const QString &path, const QString &message)
    {
        // Separators are unified first so that one test is enough. C:\Sync\#a turns into
        // C:/Sync/#a and gets the longer message; C:\Sync\a#b does not match and keeps the plain
        // one.
        const QString slashPath = QDir::fromNativeSeparators(path);
        // "/#" begins a segment with '#'.
        if (!slashPath.contains(QStringLiteral("/#"))) {
            return message;
        }
        qCInfo(lcCfApiWrapper) << "Failed to create/update a placeholder for path" << path
                               << "that has a leading '#'.";
        return message + QStringLiteral(": ")
            + QObject::tr("Paths beginning with '#' character are not supported in VFS mode.");
    }

    // The error of a failed conversion or update, logged with the system's message.
    QString placeholderChangeFailed(const QString &path, const QString &message, HRESULT hr,
                                    const QString &replacesPath = QString())
    {
        // The caller gets only the wording. The system's text for hr goes to the log, together
        // with the replaced path if there is one.
        const QString error = createErrorMessageForPlaceholderUpdateAndCreate(path, message);
        qCWarning(lcCfApiWrapper) << error << path << ":" << systemMessage(hr) << replacesPath;
        return error;
    }

    // Chooses how much updatePlaceholderState writes. AllFileMetadata passes times and size and so
    // needs a positive modification time; OnlyMarkInSync passes neither, and the time is not
    // checked.
    enum class CfApiUpdateMetadataType {
        OnlyMarkInSync = 0,
        AllFileMetadata = 1,
    };

    // Remembers the pin state, updates the placeholder and puts the pin state back. When the file
    // replaces another, the state is read from the placeholder at replacesPath, while the update
    // and the restored state go to path.
    Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderState(const QString &path,
                                                                            const SyncFileItem &item,
                                                                            const QString &replacesPath,
                                                                            CfApiUpdateMetadataType updateType)
    {
        const bool allMetadata = updateType == CfApiUpdateMetadataType::AllFileMetadata;
        if (allMetadata && item._modtime <= 0) {
            return invalidModTimeError(path, item._modtime);
        }

        const auto info = findPlaceholderInfo(replacesPath.isEmpty() ? path : replacesPath);
        // A path that is no placeholder is an error here; creating or converting one is left to
        // other functions.
        if (!info) {
            return QStringLiteral("Can't update non existing placeholder info");
        }
        const auto previousPinState = cfPinStateToPinState(info->PinState);

        // Attributes 0 leave the file's own unchanged.
        const CF_FS_METADATA metadata = fsMetadata(item._modtime, item._size, 0);
        qCInfo(lcCfApiWrapper) << "updatePlaceholderState" << path << item._modtime;

        DWORD flags = CF_UPDATE_FLAG_MARK_IN_SYNC;
        if (item.isDirectory() && !item.isEncrypted()) {
            flags |= CF_UPDATE_FLAG_ENABLE_ON_DEMAND_POPULATION;
        }

        // The inner block closes the handle before setPinState opens the path anew.
        HRESULT hr;
        {
            const auto handle = handleForPath(path);
            // A null metadata pointer leaves times and size as they are. The file id is written in
            // both modes.
            hr = CfUpdatePlaceholder(handle.get(), allMetadata ? &metadata : nullptr, item._fileId.constData(),
                                     item._fileId.size(), nullptr, 0, flags, nullptr, nullptr);
        }
        if (FAILED(hr)) {
            return placeholderChangeFailed(path, QStringLiteral("Couldn't update placeholder info"), hr, replacesPath);
        }

        if (!setPinState(path, previousPinState, NoRecurse)) {
            return QStringLiteral("Couldn't restore pin state");
        }
        return Vfs::ConvertToPlaceholderResult::Ok;
    }

} // namespace

PlaceHolderInfo::PlaceHolderInfo(const std::vector<char> &buffer)
    : _data(buffer)
{
}

// The buffer holds the bytes that CfGetPlaceholderInfo wrote, which begin with this structure. The
// pointer leads into _data, so it must not be kept beyond this object, and it is meaningful only
// if findPlaceholderInfo found a placeholder.
const CF_PLACEHOLDER_BASIC_INFO *PlaceHolderInfo::get() const
{
    return reinterpret_cast<const CF_PLACEHOLDER_BASIC_INFO *>(_data.data());
}

// Reads the record without testing for it, so call it only on an object that was found to hold
// placeholder info, as convertToPlaceholder does.
Optional<PinState> PlaceHolderInfo::pinState() const
{
    return cfPinStateToPinState(get()->PinState);
}

// Together with pinStateToCfPinState this maps five states one to one, so a state that is read,
// kept and written back does not change; updatePlaceholderState depends on that. A value unknown
// to the switch becomes Inherited.
PinState cfPinStateToPinState(CF_PIN_STATE state)
{
    switch (state) {
    case CF_PIN_STATE_UNSPECIFIED:
        return PinState::Unspecified;
    case CF_PIN_STATE_PINNED:
        return PinState::AlwaysLocal;
    case CF_PIN_STATE_UNPINNED:
        return PinState::OnlineOnly;
    case CF_PIN_STATE_EXCLUDED:
        return PinState::Excluded;
    case CF_PIN_STATE_INHERIT:
        break;
    }
    return PinState::Inherited;
}

// The inverse of cfPinStateToPinState for the five named states. A value outside them comes out as
// excluded, not as inherited.
CF_PIN_STATE pinStateToCfPinState(PinState state)
{
    switch (state) {
    case PinState::Inherited:
        return CF_PIN_STATE_INHERIT;
    case PinState::AlwaysLocal:
        return CF_PIN_STATE_PINNED;
    case PinState::OnlineOnly:
        return CF_PIN_STATE_UNPINNED;
    case PinState::Unspecified:
        return CF_PIN_STATE_UNSPECIFIED;
    case PinState::Excluded:
        break;
    }
    return CF_PIN_STATE_EXCLUDED;
}

// ChildrenOnly leaves the item itself alone and changes just what lies below it, whereas Recurse
// does both.
CF_SET_PIN_FLAGS pinRecurseModeToCfSetPinFlags(SetPinRecurseMode mode)
{
    switch (mode) {
    case NoRecurse:
        return CF_SET_PIN_FLAG_NONE;
    case Recurse:
        return CF_SET_PIN_FLAG_RECURSE;
    case ChildrenOnly:
        break;
    }
    return CF_SET_PIN_FLAG_RECURSE_ONLY;
}

// Empty when the token or its text form cannot be obtained. Callers must test for that, since
// registry names built without the SID would belong to no user.
QString retrieveWindowsSid()
{
    const auto tokenInfo = getCurrentTokenInformation();
    if (!tokenInfo) {
        return QString();
    }
    LPWSTR sidText = nullptr;
    if (!ConvertSidToStringSidW(tokenInfo->User.Sid, &sidText)) {
        return QString();
    }
    // The system allocated the text and it must be released with LocalFree, so it is copied into a
    // QString first.
    const QString sid = QString::fromUtf16(sidText);
    LocalFree(sidText);
    return sid;
}

// The value ends up as Flags in the sync root's registry key. 0x22 is bit 5 (0x20) plus bit 1
// (0x2).
quint32 syncRootFlags(bool enforceVirtualFilesSyncFolder)
{
    // Bit 1 always; bit 5 lets the user turn virtual files off unless they are enforced.
    return enforceVirtualFilesSyncFolder ? 0x2 : 0x22;
}

// The registry comes first, then the API call, and only the latter decides the result. The path is
// stored as given, and unregisterSyncRoot needs the same spelling to find the entry again.
Result<void, QString> registerSyncRoot(const QString &path, const QString &providerName,
                                       const QString &providerVersion, const QString &folderAlias,
                                       const QString &navigationPaneClsid, const QString &displayName,
                                       const QString &accountDisplayName)
{
    // The registry entries only feed the file manager; the sync root works without them.
    if (!createSyncRootRegistryKeys(providerName, folderAlias, navigationPaneClsid, displayName,
                                    accountDisplayName, path)) {
        qCWarning(lcCfApiWrapper) << "Failed to create the registry key for path:" << path;
    }

    CF_SYNC_REGISTRATION info {};
    info.StructSize = sizeof(info);
    info.ProviderName = wide(providerName);
    info.ProviderVersion = wide(providerVersion);
    info.SyncRootIdentity = nullptr;
    info.SyncRootIdentityLength = 0;
    info.FileIdentity = nullptr;
    info.FileIdentityLength = 0;

    // With full hydration the system waits for a file's whole content before it completes a read,
    // which fits DataFetch, as that delivers from byte 0 to the end. ALWAYS_FULL population
    // declares that the entries of the sync root are all present locally, so the system need not
    // ask for a folder's entries.
    CF_SYNC_POLICIES policies {};
    policies.StructSize = sizeof(policies);
    policies.Hydration.Primary = CF_HYDRATION_POLICY_FULL;
    policies.Hydration.Modifier = 0;
    policies.Population.Primary = CF_POPULATION_POLICY_ALWAYS_FULL;
    policies.Population.Modifier = 0;
    policies.InSync = CF_INSYNC_POLICY_PRESERVE_INSYNC_FOR_SYNC_ENGINE;
    policies.HardLink = CF_HARDLINK_POLICY_NONE;
    policies.PlaceholderManagement = CF_PLACEHOLDER_MANAGEMENT_POLICY_DEFAULT;

    // The update flag lets a sync root that is already registered be registered again with new
    // values; without it the call would fail in that case.
    const HRESULT hr = CfRegisterSyncRoot(wide(path), &info, &policies, CF_REGISTER_FLAG_UPDATE);
    if (FAILED(hr)) {
        return systemMessage(hr);
    }
    return {};
}

// The registry entry goes first, but a failure there is only logged: the API call is made in any
// case and alone decides the result.
Result<void, QString> unregisterSyncRoot(const QString &path, const QString &providerName,
                                         const QString &accountDisplayName)
{
    if (!deleteSyncRootRegistryKey(path, providerName, accountDisplayName)) {
        qCWarning(lcCfApiWrapper) << "Failed to delete the registry key for path:" << path;
    }
    const HRESULT hr = CfUnregisterSyncRoot(wide(path));
    if (FAILED(hr)) {
        return systemMessage(hr);
    }
    return {};
}

// Tells whether a folder of this account is registered for the current user. It also returns false
// when the SID cannot be read, so false alone does not prove that there is none.
bool isAnySyncRoot(const QString &providerName, const QString &accountDisplayName)
{
    const QString windowsSid = retrieveWindowsSid();
    if (windowsSid.isEmpty()) {
        qCWarning(lcCfApiWrapper) << "Could not retrieve Windows Sid.";
        return false;
    }
    // The trailing "!" keeps an account whose name begins with this one's apart.
    const QString prefix = QStringLiteral("%1!%2!%3!").arg(providerName, windowsSid, accountDisplayName);
    if (!Utility::registryKeyExists(HKEY_LOCAL_MACHINE, syncRootManagerRegKey)) {
        return false;
    }
    // The walk visits further subkeys after a match; the || keeps a match from being overwritten
    // by them.
    bool found = false;
    Utility::registryWalkSubKeys(HKEY_LOCAL_MACHINE, syncRootManagerRegKey, [&](HKEY, const QString &subKey) {
        found = found || subKey.startsWith(prefix);
    });
    return found;
}

// The callbacks get context back as CallbackContext and cast it to VfsCfApi without a check, so
// nothing else may be passed. It is not owned here. The returned key is what disconnectSyncRoot
// needs later.
Result<CF_CONNECTION_KEY, QString> connectSyncRoot(const QString &path, VfsCfApi *context)
{
    // The callbacks rely on these flags: isOwnProcess compares the process info, and localPathOf
    // puts the full path behind the volume. The third flag makes the system itself reject
    // hydration set off by this process, which the callbacks test for as well.
    constexpr DWORD connectFlags = CF_CONNECT_FLAG_REQUIRE_PROCESS_INFO | CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH
        | CF_CONNECT_FLAG_BLOCK_SELF_IMPLICIT_HYDRATION;
    CF_CONNECTION_KEY key {};
    // No count is passed, so the table must end with its CF_CALLBACK_TYPE_NONE entry.
    const HRESULT hr = CfConnectSyncRoot(wide(path), cfApiCallbacks, context, connectFlags, &key);
    if (FAILED(hr)) {
        return systemMessage(hr);
    }
    return key;
}

Result<void, QString> disconnectSyncRoot(CF_CONNECTION_KEY key)
{
    const HRESULT hr = CfDisconnectSyncRoot(key);
    if (FAILED(hr)) {
        const QString error = Utility::formatWinError(hr);
        qCWarning(lcCfApiWrapper) << "Disconnecting sync root failed" << error;
        return error;
    }
    return {};
}

// Opens a path for the Cloud Files calls. The result is empty for an empty or missing path and
// when opening fails, with a log entry in each case. Folders and files are opened in different
// ways, so the FileHandle carries the close function that fits.
FileHandle handleForPath(const QString &path)
{
    if (path.isEmpty()) {
        qCWarning(lcCfApiWrapper) << "empty path";
        return {};
    }
    if (!FileSystem::fileExists(path)) {
        qCWarning(lcCfApiWrapper) << "does not exist" << path;
        return {};
    }

    if (FileSystem::isDir(path)) {
        HANDLE handle = nullptr;
        const HRESULT hr = CfOpenFileWithOplock(wide(path), CF_OPEN_FILE_FLAG_NONE, &handle);
        if (SUCCEEDED(hr)) {
            return { handle, &closeOplockHandle };
        }
        qCWarning(lcCfApiWrapper) << "Could not open handle for " << path << " result: " << systemMessage(hr);
    } else if (FileSystem::isFile(path)) {
        const QString longPath = FileSystem::longWinPath(path);
        const HANDLE handle =
            CreateFileW(wide(longPath), 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // CreateFileW reports failure as INVALID_HANDLE_VALUE and not as null; in the folder
        // branch the HRESULT decides.
        if (handle != INVALID_HANDLE_VALUE) {
            return { handle, &closeFileHandle };
        }
        qCCritical(lcCfApiWrapper) << "Could not CreateFile for longpath:" << longPath
                                   << "with error:" << GetLastError();
    }
    qCWarning(lcCfApiWrapper) << "no handle was created";
    return {};
}

// The result is empty when the path does not exist, cannot be opened or is no placeholder; callers
// test the object to find out. An ordinary file yields ERROR_NOT_A_CLOUD_FILE, an expected answer
// that is not logged.
PlaceHolderInfo findPlaceholderInfo(const QString &path)
{
    // Tested here although handleForPath does so too, which spares a warning for a path that
    // simply does not exist.
    if (!FileSystem::fileExists(path)) {
        return {};
    }
    const auto handle = handleForPath(path);
    if (!handle) {
        return {};
    }

    // The record ends with the file identity, whose length varies, so the buffer is larger than
    // the structure and is cut afterwards to the size that the system reports.
    constexpr DWORD bufferSize = 512;
    std::vector<char> buffer(bufferSize, 0);
    DWORD actualSize = 0;
    const HRESULT hr =
        CfGetPlaceholderInfo(handle.get(), CF_PLACEHOLDER_INFO_BASIC, buffer.data(), bufferSize, &actualSize);
    if (SUCCEEDED(hr)) {
        buffer.resize(actualSize);
        return PlaceHolderInfo(buffer);
    }
    if (hr != HRESULT_FROM_WIN32(ERROR_NOT_A_CLOUD_FILE)) {
        qCWarning(lcCfApiWrapper) << "Failed to retrieve placeholder info:" << Utility::formatWinError(hr);
    }
    return {};
}

// The returned error names no cause. The state, the path, the recurse mode and the system's
// message are in the log, so a caller that ignores the result, as dehydratePlaceholder does, still
// leaves a trace.
Result<Vfs::ConvertToPlaceholderResult, QString> setPinState(const QString &path, PinState state,
                                                             SetPinRecurseMode mode)
{
    HRESULT hr;
    {
        const auto handle = handleForPath(path);
        hr = CfSetPinState(handle.get(), pinStateToCfPinState(state), pinRecurseModeToCfSetPinFlags(mode), nullptr);
    }
    if (FAILED(hr)) {
        qCWarning(lcCfApiWrapper) << "Couldn't set pin state" << state << "for" << path << "with recurse mode" << mode
                                  << ":" << systemMessage(hr);
        return QStringLiteral("Couldn't set pin state");
    }
    return Vfs::ConvertToPlaceholderResult::Ok;
}

// A path without placeholder info counts as in sync, since it has no state that says otherwise.
// This includes a path that does not exist.
bool isPlaceHolderInSync(const QString &path)
{
    const auto info = findPlaceholderInfo(path);
    if (!info) {
        return true;
    }
    return info->InSyncState == CF_IN_SYNC_STATE_IN_SYNC;
}

bool isSparseFile(const QString &path)
{
    // A path whose attributes cannot be read has every bit set; it is no placeholder.
    const DWORD attributes = GetFileAttributesW(wide(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
}

Result<void, QString> createPlaceholderInfo(const QString &path, qint64 modtime, qint64 size,
                                            const QByteArray &fileId)
{
    if (modtime <= 0) {
        return invalidModTimeError(path, modtime);
    }

    // The API takes the folder and the bare name apart: C:\Sync\a\b.txt is passed as C:\Sync\a and
    // b.txt. relativePath is a variable of its own because the entry points to its characters.
    const QFileInfo fileInfo(path);
    const QString localBasePath = QDir::toNativeSeparators(fileInfo.path());
    const QString relativePath = fileInfo.fileName();
    CF_PLACEHOLDER_CREATE_INFO entry = creationEntry(wide(relativePath), modtime, size, fileId, fileInfo.isDir());

    qCDebug(lcCfApiWrapper) << "CfCreatePlaceholders" << path << modtime;
    const HRESULT hr = CfCreatePlaceholders(wide(localBasePath), &entry, 1, CF_CREATE_FLAG_NONE, nullptr);
    if (FAILED(hr)) {
        qCWarning(lcCfApiWrapper) << "Couldn't create placeholder info for" << path << ":" << systemMessage(hr);
        return QStringLiteral("Couldn't create placeholder info");
    }
    // This has to come last, because the path can be opened for a pin state only after the
    // placeholder exists.
    return setDefaultPinState(path);
}

// Creates the placeholders of one folder with a single system call. An item with a modification
// time of zero or less is skipped with a warning and does not fail the others.
Result<void, QString> createPlaceholdersInfo(const QString &localBasePath, const QList<PlaceholdersInfo> &itemsInfo)
{
    // Lists just the items that got an entry, so that skipped ones get no pin state below. The
    // pointers lead into itemsInfo, which is not changed meanwhile.
    QList<const PlaceholdersInfo *> kept;
    std::vector<CF_PLACEHOLDER_CREATE_INFO> entries;
    for (const PlaceholdersInfo &itemInfo : itemsInfo) {
        if (itemInfo.modtime <= 0) {
            qCWarning(lcCfApiWrapper) << "Skip invalid modtime file: " << itemInfo.name << "modtime:" << itemInfo.modtime;
            continue;
        }
        kept.append(&itemInfo);
        entries.push_back(creationEntry(itemInfo.nativeName.c_str(), itemInfo.modtime, itemInfo.size, itemInfo.fileId,
                                        itemInfo.fileInfo.isDir()));
    }

    DWORD processed = 0;
    const HRESULT hr =
        CfCreatePlaceholders(wide(localBasePath), entries.data(), entries.size(), CF_CREATE_FLAG_NONE, &processed);
    if (FAILED(hr)) {
        qCWarning(lcCfApiWrapper) << "Couldn't create placeholders info" << ":" << systemMessage(hr)
                                  << "number of placeholders created:" << processed;
        // The returned error covers the whole batch; the Result of each entry shows in the log
        // which ones were the cause.
        for (const auto &entry : entries) {
            qCWarning(lcCfApiWrapper) << QString::fromUtf16(entry.RelativeFileName) << systemMessage(entry.Result);
        }
        return QStringLiteral("Couldn't create placeholder info");
    }

    // Stops at the first pin state that cannot be set. The placeholders themselves remain.
    for (const PlaceholdersInfo *itemInfo : std::as_const(kept)) {
        if (const auto pinned = setDefaultPinState(localBasePath + QDir::separator() + itemInfo->name); !pinned) {
            return pinned;
        }
    }
    return {};
}

// The content of the file stays in place: unlike the conversion in dehydratePlaceholder, this one
// passes no dehydrate flag. The pin state is set only after the conversion has succeeded.
Result<Vfs::ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &path, const SyncFileItem &item,
                                                                      const QString &replacesPath)
{
    // The identity is the file id as UTF-16 text with its terminator.
    const QString fileIdentity = QString::fromUtf8(item._fileId);
    // A file id of 10 characters gives (10 + 1) * 2 = 22 bytes, as a WCHAR has two bytes on
    // Windows.
    quint64 identitySize = (quint64(fileIdentity.size()) + 1) * sizeof(WCHAR);
    const DWORD identityLength = Utility::convertSizeToDWORD(identitySize);
    const DWORD flags = item.isDirectory() ? CF_CONVERT_FLAG_MARK_IN_SYNC | CF_CONVERT_FLAG_ALWAYS_FULL
                                           : CF_CONVERT_FLAG_MARK_IN_SYNC;

    HRESULT hr;
    {
        const auto handle = handleForPath(path);
        hr = CfConvertToPlaceholder(handle.get(), fileIdentity.utf16(), identityLength, flags, nullptr, nullptr);
    }
    if (FAILED(hr)) {
        return placeholderChangeFailed(path, QStringLiteral("Couldn't convert to placeholder"), hr);
    }

    // A file that replaces a placeholder keeps that placeholder's pin state.
    if (!replacesPath.isEmpty()) {
        if (const auto replacedInfo = findPlaceholderInfo(replacesPath)) {
            return setPinState(path, *replacedInfo.pinState(), NoRecurse);
        }
    }
    // Also reached when replacesPath is given but holds no placeholder.
    return setPinState(path, PinState::Inherited, NoRecurse);
}

// Two ways lead to a file without local content: an ordinary file is converted and dehydrated in
// one call, while an existing placeholder is first set to online-only and then dehydrated. Both
// store the file id as plain bytes and mark the file in sync. modtime is only checked, not
// written.
Result<Vfs::ConvertToPlaceholderResult, QString> dehydratePlaceholder(const QString &path, qint64 modtime,
                                                                      qint64 size, const QByteArray &fileId)
{
    if (modtime <= 0) {
        return invalidModTimeError(path, modtime);
    }

    if (!findPlaceholderInfo(path)) {
        HRESULT hr;
        {
            const auto handle = handleForPath(path);
            hr = CfConvertToPlaceholder(handle.get(), fileId.constData(), fileId.size(),
                                        CF_CONVERT_FLAG_MARK_IN_SYNC | CF_CONVERT_FLAG_DEHYDRATE, nullptr, nullptr);
        }
        if (FAILED(hr)) {
            return placeholderChangeFailed(path, QStringLiteral("Couldn't convert to placeholder"), hr);
        }
        return Vfs::ConvertToPlaceholderResult::Ok;
    }

    // A pinned file cannot lose its content; a failure here is logged by setPinState.
    setPinState(path, PinState::OnlineOnly, NoRecurse);

    // One range that starts at 0 and is size bytes long covers the whole content, provided that
    // size is the file's length.
    CF_FILE_RANGE dehydrationRange {};
    dehydrationRange.StartingOffset.QuadPart = 0;
    dehydrationRange.Length.QuadPart = size;
    HRESULT hr;
    {
        const auto handle = handleForPath(path);
        hr = CfUpdatePlaceholder(handle.get(), nullptr, fileId.constData(), fileId.size(), &dehydrationRange, 1,
                                 CF_UPDATE_FLAG_MARK_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE, nullptr, nullptr);
    }
    if (FAILED(hr)) {
        return placeholderChangeFailed(path, QStringLiteral("Couldn't update placeholder info"), hr);
    }
    return Vfs::ConvertToPlaceholderResult::Ok;
}

// Needs a positive item._modtime; otherwise an error comes back before the placeholder is touched.
Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderInfo(const QString &path, const SyncFileItem &item,
                                                                       const QString &replacesPath)
{
    return updatePlaceholderState(path, item, replacesPath, CfApiUpdateMetadataType::AllFileMetadata);
}

// Writes no times and no size, so item._modtime may be zero here.
Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &path,
                                                                             const SyncFileItem &item,
                                                                             const QString &replacesPath)
{
    return updatePlaceholderState(path, item, replacesPath, CfApiUpdateMetadataType::OnlyMarkInSync);
}

} // namespace TDC::CfApiWrapper
