#include "cfapi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace TDC::Platform {

namespace {

    enum class HandleKind { File, Oplock };

    struct OpenHandle
    {
        QString path;
        HandleKind kind;
    };

    struct InjectedFailure
    {
        HRESULT code;
        int skip;
    };

    // The user's SID is this fixed prefix and the uid.
    struct StandInSid
    {
        quint32 uid;
    };

    // One callback the stand-in runs on its own thread, with everything the callback reads.
    struct CallbackRun
    {
        QString path;
        qint64 fileSize = 0;
        std::u16string normalizedPath;
        std::u16string applicationId;
        std::u16string volumeName;
        CF_PROCESS_INFO processInfo {};
        CF_CALLBACK_INFO info {};
        CF_CALLBACK_PARAMETERS parameters {};
        std::shared_future<void> done;
        std::thread thread;
    };

    struct Store
    {
        std::mutex mutex;
        QHash<qint64, std::shared_ptr<CallbackRun>> runs;
        QHash<QString, qint64> reportedSizes;
        QList<CfApiStandIn::Transfer> transfers;
        QList<CfApiStandIn::Progress> progress;
        qint64 nextTransferKey = 0x7a0001;
        QHash<QString, CfApiStandIn::Placeholder> placeholders;
        QHash<QString, CfApiStandIn::SyncRoot> syncRoots;
        QHash<qint64, CfApiStandIn::Connection> connections;
        QHash<quintptr, OpenHandle> handles;
        QHash<QString, InjectedFailure> failures;
        QList<CfApiStandIn::Call> calls;
        QList<CF_OPERATION_INFO> operations;
        QList<CF_OPERATION_PARAMETERS> operationParameters;
        qint64 nextConnectionKey = 0x5eed0001;
        quintptr nextHandle = 0x1000;
    };

    Store &store()
    {
        static Store instance;
        return instance;
    }

    thread_local DWORD lastError = ERROR_SUCCESS;

    QString cleanPath(const QString &path)
    {
        return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    }

    QString fromWide(LPCWSTR text)
    {
        return text ? QString::fromUtf16(text) : QString();
    }

    // The injected failure of function, if this call is the one to fail. Called with the lock held.
    Optional<HRESULT> takeFailure(Store &s, const QString &function)
    {
        const auto it = s.failures.find(function);
        if (it == s.failures.end()) {
            return {};
        }
        if (it->skip > 0) {
            --it->skip;
            return {};
        }
        const HRESULT code = it->code;
        s.failures.erase(it);
        return code;
    }

    // The path of an open handle; empty for an unknown one.
    QString handlePath(Store &s, HANDLE handle)
    {
        const auto it = s.handles.constFind(reinterpret_cast<quintptr>(handle));
        return it == s.handles.cend() ? QString() : it->path;
    }

    HANDLE openHandle(Store &s, const QString &path, HandleKind kind)
    {
        const quintptr value = s.nextHandle++;
        s.handles.insert(value, OpenHandle { cleanPath(path), kind });
        return reinterpret_cast<HANDLE>(value);
    }

    bool closeHandle(Store &s, HANDLE handle, HandleKind kind)
    {
        const auto it = s.handles.find(reinterpret_cast<quintptr>(handle));
        if (it == s.handles.end() || it->kind != kind) {
            return false;
        }
        s.handles.erase(it);
        return true;
    }

    // The registered sync root that holds path (or is path); empty when there is none.
    QString syncRootOf(const Store &s, const QString &path)
    {
        for (auto it = s.syncRoots.cbegin(); it != s.syncRoots.cend(); ++it) {
            if (path == it.key() || path.startsWith(it.key() + QLatin1Char('/'))) {
                return it.key();
            }
        }
        return QString();
    }

    quint64 inodeOf(const QString &path)
    {
        struct stat sb;
        return ::stat(QFile::encodeName(path).constData(), &sb) == 0 ? sb.st_ino : 0;
    }

    // Replaces the content of a file by a hole of the same size, as dehydration does.
    bool makeSparse(const QString &path, qint64 size)
    {
        const QByteArray name = QFile::encodeName(path);
        return ::truncate(name.constData(), 0) == 0 && ::truncate(name.constData(), size) == 0;
    }

    void markSparse(CfApiStandIn::Placeholder &placeholder, const QString &path)
    {
        placeholder.attributes |= FILE_ATTRIBUTE_SPARSE_FILE;
        placeholder.sparseInode = inodeOf(path);
    }

    // The placeholder's attributes as the file at path has them now.
    DWORD currentAttributes(CfApiStandIn::Placeholder &placeholder, const QString &path)
    {
        if ((placeholder.attributes & FILE_ATTRIBUTE_SPARSE_FILE) && placeholder.sparseInode != inodeOf(path)) {
            placeholder.attributes &= ~FILE_ATTRIBUTE_SPARSE_FILE;
        }
        return placeholder.attributes;
    }

    // FILETIME (100-ns steps since 1601) to Unix seconds.
    qint64 unixTime(const LARGE_INTEGER &filetime)
    {
        return filetime.QuadPart / 10000000LL - 11644473600LL;
    }

    bool setModTime(const QString &path, qint64 seconds)
    {
        struct timeval times[2] = { { seconds, 0 }, { seconds, 0 } };
        return ::utimes(QFile::encodeName(path).constData(), times) == 0;
    }

    void recordCall(Store &s, const char *function, const QString &path, DWORD flags, LPCVOID identity = nullptr,
                    DWORD identityLength = 0, QList<CF_FILE_RANGE> ranges = {})
    {
        const QByteArray identityBytes =
            identity ? QByteArray(static_cast<const char *>(identity), identityLength) : QByteArray();
        s.calls.append({ QLatin1String(function), path, flags, identityBytes, std::move(ranges) });
    }

    // Creates one entry below base; its code.
    HRESULT createOne(Store &s, const QString &base, const CF_PLACEHOLDER_CREATE_INFO &entry)
    {
        const QString path = cleanPath(base + QLatin1Char('/') + fromWide(entry.RelativeFileName));
        const bool isDir = entry.FsMetadata.BasicInfo.FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        // A folder placeholder may take over a folder that is there already; nothing else
        // replaces an item.
        const QFileInfo existing(path);
        if (existing.exists() && !(isDir && existing.isDir())) {
            return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        }
        if (isDir) {
            if (!existing.exists() && !QDir().mkdir(path)) {
                return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
            }
        } else {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || !file.resize(entry.FsMetadata.FileSize.QuadPart)) {
                return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
            }
        }
        setModTime(path, unixTime(entry.FsMetadata.BasicInfo.LastWriteTime));

        CfApiStandIn::Placeholder placeholder;
        placeholder.identity = QByteArray(static_cast<const char *>(entry.FileIdentity), entry.FileIdentityLength);
        if (entry.Flags & CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC) {
            placeholder.inSyncState = CF_IN_SYNC_STATE_IN_SYNC;
        }
        if (!isDir) {
            markSparse(placeholder, path);
        }
        s.placeholders.insert(path, placeholder);
        recordCall(s, "CfCreatePlaceholders", path, entry.Flags, entry.FileIdentity, entry.FileIdentityLength);
        return S_OK;
    }

    void setPin(CfApiStandIn::Placeholder &placeholder, CF_PIN_STATE state)
    {
        placeholder.pinState = state;
        placeholder.attributes &= ~(FILE_ATTRIBUTE_PINNED | FILE_ATTRIBUTE_UNPINNED);
        if (state == CF_PIN_STATE_PINNED) {
            placeholder.attributes |= FILE_ATTRIBUTE_PINNED;
        } else if (state == CF_PIN_STATE_UNPINNED) {
            placeholder.attributes |= FILE_ATTRIBUTE_UNPINNED;
        }
    }

    const QHash<HRESULT, QString> &systemMessages()
    {
        static const QHash<HRESULT, QString> messages = {
            { E_FAIL, QStringLiteral("Unspecified error") },
            { HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), QStringLiteral("The system cannot find the file specified.") },
            { HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), QStringLiteral("The system cannot find the path specified.") },
            { HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), QStringLiteral("Access is denied.") },
            { E_HANDLE, QStringLiteral("The handle is invalid.") },
            { E_INVALIDARG, QStringLiteral("The parameter is incorrect.") },
            { HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
              QStringLiteral("The data area passed to a system call is too small.") },
            { HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
              QStringLiteral("Cannot create a file when that file already exists.") },
            { HRESULT_FROM_WIN32(ERROR_MORE_DATA), QStringLiteral("More data is available.") },
            { HRESULT_FROM_WIN32(ERROR_NOT_A_CLOUD_FILE), QStringLiteral("The file is not a cloud file.") },
            { HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_ALREADY_CONNECTED),
              QStringLiteral("The cloud sync root is already connected with another cloud sync provider.") },
            { HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_INVALID_REQUEST), QStringLiteral("The cloud operation is invalid.") },
            { HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT),
              QStringLiteral("The operation is only supported on files under a cloud sync root.") },
        };
        return messages;
    }

} // namespace

HRESULT CfRegisterSyncRoot(LPCWSTR syncRootPath, const CF_SYNC_REGISTRATION *registration,
                           const CF_SYNC_POLICIES *policies, DWORD registerFlags)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    if (const auto failure = takeFailure(s, QStringLiteral("CfRegisterSyncRoot"))) {
        return *failure;
    }
    if (!registration || !policies || registration->StructSize != sizeof(CF_SYNC_REGISTRATION)
        || policies->StructSize != sizeof(CF_SYNC_POLICIES)) {
        return E_INVALIDARG;
    }
    const QString path = cleanPath(fromWide(syncRootPath));
    if (!QFileInfo(path).isDir()) {
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    const bool known = s.syncRoots.contains(path);
    if (known && !(registerFlags & CF_REGISTER_FLAG_UPDATE)) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    }
    // The root folder of a sync root is a placeholder of its own, with a pin state.
    if (!s.placeholders.contains(path)) {
        s.placeholders.insert(path, CfApiStandIn::Placeholder());
    }
    CfApiStandIn::SyncRoot &root = s.syncRoots[path];
    root.providerName = fromWide(registration->ProviderName);
    root.providerVersion = fromWide(registration->ProviderVersion);
    root.policies = *policies;
    root.registerFlags = registerFlags;
    ++root.registrations;
    return S_OK;
}

HRESULT CfUnregisterSyncRoot(LPCWSTR syncRootPath)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    if (const auto failure = takeFailure(s, QStringLiteral("CfUnregisterSyncRoot"))) {
        return *failure;
    }
    const QString path = cleanPath(fromWide(syncRootPath));
    if (!s.syncRoots.remove(path)) {
        return HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT);
    }
    s.placeholders.remove(path);
    s.connections.removeIf([&path](const auto &it) { return it.value().syncRootPath == path; });
    return S_OK;
}

namespace {

    // The find data of a path, as a listing of the folder would give it: the attributes
    // and, for a placeholder, the cloud reparse tag.
    bool findDataOfStore(const QString &path, WIN32_FIND_DATAW *findData)
    {
        const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(path.utf16()));
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return false;
        }
        findData->dwFileAttributes = attributes;
        findData->dwReserved0 = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? IO_REPARSE_TAG_CLOUD : 0;
        return true;
    }

} // namespace

HRESULT CfConnectSyncRoot(LPCWSTR syncRootPath, const CF_CALLBACK_REGISTRATION *callbackTable,
                          LPCVOID callbackContext, DWORD connectFlags, CF_CONNECTION_KEY *connectionKey)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    if (const auto failure = takeFailure(s, QStringLiteral("CfConnectSyncRoot"))) {
        return *failure;
    }
    if (!callbackTable || !connectionKey) {
        return E_INVALIDARG;
    }
    const QString path = cleanPath(fromWide(syncRootPath));
    if (!s.syncRoots.contains(path)) {
        return HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT);
    }
    for (const auto &connection : std::as_const(s.connections)) {
        if (connection.syncRootPath == path) {
            return HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_ALREADY_CONNECTED);
        }
    }
    const qint64 key = s.nextConnectionKey++;
    s.connections.insert(key, { path, callbackTable, callbackContext, connectFlags });
    connectionKey->Internal = key;
    // From now on the local directory reader lists this store's placeholders as such.
    setFindDataReader(&findDataOfStore);
    return S_OK;
}

HRESULT CfDisconnectSyncRoot(CF_CONNECTION_KEY connectionKey)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    if (const auto failure = takeFailure(s, QStringLiteral("CfDisconnectSyncRoot"))) {
        return *failure;
    }
    return s.connections.remove(connectionKey.Internal) ? S_OK : E_INVALIDARG;
}

HRESULT CfCreatePlaceholders(LPCWSTR baseDirectoryPath, CF_PLACEHOLDER_CREATE_INFO *placeholderArray,
                             DWORD placeholderCount, DWORD createFlags, DWORD *entriesProcessed)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    if (entriesProcessed) {
        *entriesProcessed = 0;
    }
    if (const auto failure = takeFailure(s, QStringLiteral("CfCreatePlaceholders"))) {
        for (DWORD i = 0; i < placeholderCount; ++i) {
            placeholderArray[i].Result = *failure;
        }
        return *failure;
    }
    const QString base = cleanPath(fromWide(baseDirectoryPath));
    if (!QFileInfo(base).isDir()) {
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    if (syncRootOf(s, base).isEmpty()) {
        return HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT);
    }
    HRESULT answer = S_OK;
    for (DWORD i = 0; i < placeholderCount; ++i) {
        CF_PLACEHOLDER_CREATE_INFO &entry = placeholderArray[i];
        entry.Result = createOne(s, base, entry);
        if (entriesProcessed) {
            ++*entriesProcessed;
        }
        if (FAILED(entry.Result) && SUCCEEDED(answer)) {
            answer = entry.Result;
            if (createFlags & CF_CREATE_FLAG_STOP_ON_ERROR) {
                break;
            }
        }
    }
    return answer;
}

HRESULT CfGetPlaceholderInfo(HANDLE fileHandle, CF_PLACEHOLDER_INFO_CLASS infoClass, void *infoBuffer,
                             DWORD infoBufferLength, DWORD *returnedLength)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    if (returnedLength) {
        *returnedLength = 0;
    }
    if (const auto failure = takeFailure(s, QStringLiteral("CfGetPlaceholderInfo"))) {
        return *failure;
    }
    const QString path = handlePath(s, fileHandle);
    if (path.isEmpty()) {
        return E_HANDLE;
    }
    if (infoClass != CF_PLACEHOLDER_INFO_BASIC || !infoBuffer) {
        return E_INVALIDARG;
    }
    const auto it = s.placeholders.constFind(path);
    if (it == s.placeholders.cend()) {
        return HRESULT_FROM_WIN32(ERROR_NOT_A_CLOUD_FILE);
    }

    const DWORD headerSize = offsetof(CF_PLACEHOLDER_BASIC_INFO, FileIdentity);
    QByteArray bytes(headerSize, '\0');
    auto *info = reinterpret_cast<CF_PLACEHOLDER_BASIC_INFO *>(bytes.data());
    info->PinState = it->pinState;
    info->InSyncState = it->inSyncState;
    info->FileId.QuadPart = static_cast<qint64>(inodeOf(path));
    info->SyncRootFileId.QuadPart = static_cast<qint64>(inodeOf(syncRootOf(s, path)));
    info->FileIdentityLength = it->identity.size();
    bytes.append(it->identity);

    const DWORD copied = qMin<DWORD>(bytes.size(), infoBufferLength);
    std::memcpy(infoBuffer, bytes.constData(), copied);
    if (returnedLength) {
        *returnedLength = copied;
    }
    return copied < DWORD(bytes.size()) ? HRESULT_FROM_WIN32(ERROR_MORE_DATA) : S_OK;
}

HRESULT CfSetPinState(HANDLE fileHandle, CF_PIN_STATE pinState, DWORD pinFlags, OVERLAPPED *)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    if (const auto failure = takeFailure(s, QStringLiteral("CfSetPinState"))) {
        return *failure;
    }
    const QString path = handlePath(s, fileHandle);
    if (path.isEmpty()) {
        return E_HANDLE;
    }
    const auto own = s.placeholders.find(path);
    if (own == s.placeholders.end()) {
        return HRESULT_FROM_WIN32(ERROR_NOT_A_CLOUD_FILE);
    }
    recordCall(s, "CfSetPinState", path, pinFlags);
    if (!(pinFlags & CF_SET_PIN_FLAG_RECURSE_ONLY)) {
        setPin(*own, pinState);
    }
    if (pinFlags & (CF_SET_PIN_FLAG_RECURSE | CF_SET_PIN_FLAG_RECURSE_ONLY)) {
        const QString below = path + QLatin1Char('/');
        for (auto it = s.placeholders.begin(); it != s.placeholders.end(); ++it) {
            if (it.key().startsWith(below)) {
                setPin(*it, pinState);
            }
        }
    }
    return S_OK;
}

HRESULT CfConvertToPlaceholder(HANDLE fileHandle, LPCVOID fileIdentity, DWORD fileIdentityLength,
                               DWORD convertFlags, USN *, OVERLAPPED *)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    if (const auto failure = takeFailure(s, QStringLiteral("CfConvertToPlaceholder"))) {
        return *failure;
    }
    const QString path = handlePath(s, fileHandle);
    if (path.isEmpty()) {
        return E_HANDLE;
    }
    if (syncRootOf(s, path).isEmpty()) {
        return HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT);
    }
    const QFileInfo info(path);
    if ((convertFlags & CF_CONVERT_FLAG_DEHYDRATE) && info.isFile() && !makeSparse(path, info.size())) {
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    recordCall(s, "CfConvertToPlaceholder", path, convertFlags, fileIdentity, fileIdentityLength);
    CfApiStandIn::Placeholder &placeholder = s.placeholders[path];
    placeholder.identity = QByteArray(static_cast<const char *>(fileIdentity), fileIdentityLength);
    if (convertFlags & CF_CONVERT_FLAG_MARK_IN_SYNC) {
        placeholder.inSyncState = CF_IN_SYNC_STATE_IN_SYNC;
    }
    if (convertFlags & CF_CONVERT_FLAG_DEHYDRATE && info.isFile()) {
        markSparse(placeholder, path);
    }
    return S_OK;
}

HRESULT CfUpdatePlaceholder(HANDLE fileHandle, const CF_FS_METADATA *fsMetadata, LPCVOID fileIdentity,
                            DWORD fileIdentityLength, const CF_FILE_RANGE *dehydrateRangeArray,
                            DWORD dehydrateRangeCount, DWORD updateFlags, USN *, OVERLAPPED *)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    if (const auto failure = takeFailure(s, QStringLiteral("CfUpdatePlaceholder"))) {
        return *failure;
    }
    const QString path = handlePath(s, fileHandle);
    if (path.isEmpty()) {
        return E_HANDLE;
    }
    const auto it = s.placeholders.find(path);
    if (it == s.placeholders.end()) {
        return HRESULT_FROM_WIN32(ERROR_NOT_A_CLOUD_FILE);
    }
    QList<CF_FILE_RANGE> ranges(dehydrateRangeArray, dehydrateRangeArray + dehydrateRangeCount);
    recordCall(s, "CfUpdatePlaceholder", path, updateFlags, fileIdentity, fileIdentityLength, ranges);

    const QFileInfo info(path);
    if ((updateFlags & CF_UPDATE_FLAG_DEHYDRATE) && info.isFile()) {
        if (!makeSparse(path, info.size())) {
            return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        }
        markSparse(*it, path);
    }
    if (fsMetadata) {
        setModTime(path, unixTime(fsMetadata->BasicInfo.LastWriteTime));
    }
    if (fileIdentity) {
        it->identity = QByteArray(static_cast<const char *>(fileIdentity), fileIdentityLength);
    }
    if (updateFlags & CF_UPDATE_FLAG_MARK_IN_SYNC) {
        it->inSyncState = CF_IN_SYNC_STATE_IN_SYNC;
    }
    return S_OK;
}

HRESULT CfOpenFileWithOplock(LPCWSTR filePath, DWORD, HANDLE *protectedHandle)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    *protectedHandle = INVALID_HANDLE_VALUE;
    if (const auto failure = takeFailure(s, QStringLiteral("CfOpenFileWithOplock"))) {
        return *failure;
    }
    const QString path = fromWide(filePath);
    if (!QFileInfo::exists(path)) {
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    *protectedHandle = openHandle(s, path, HandleKind::Oplock);
    return S_OK;
}

void CfCloseHandle(HANDLE fileHandle)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    closeHandle(s, fileHandle, HandleKind::Oplock);
}

namespace {

    // Writes a block of a transfer into its file; a block that reaches the end fills the
    // placeholder, which stops being sparse. Called with the lock held.
    HRESULT transferData(Store &s, const CF_OPERATION_INFO &opInfo, const CF_OPERATION_PARAMETERS &opParams)
    {
        const auto &data = opParams.TransferData;
        s.transfers.append({ opInfo.TransferKey.QuadPart, data.CompletionStatus, data.Offset.QuadPart,
                             data.Length.QuadPart });
        const auto run = s.runs.value(opInfo.TransferKey.QuadPart);
        if (!run) {
            return HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_INVALID_REQUEST);
        }
        if (data.CompletionStatus != STATUS_SUCCESS) {
            return S_OK;
        }
        if (!data.Buffer || data.Offset.QuadPart < 0 || data.Length.QuadPart < 0
            || data.Offset.QuadPart + data.Length.QuadPart > run->fileSize) {
            return E_INVALIDARG;
        }
        const int fd = ::open(QFile::encodeName(run->path).constData(), O_WRONLY);
        if (fd < 0) {
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        // Filling a placeholder is no change of the file: its times stay as they were.
        struct stat before {};
        const bool timesKnown = ::fstat(fd, &before) == 0;
        const auto *bytes = static_cast<const char *>(data.Buffer);
        qint64 written = 0;
        while (written < data.Length.QuadPart) {
            const ssize_t n = ::pwrite(fd, bytes + written, size_t(data.Length.QuadPart - written),
                                       off_t(data.Offset.QuadPart + written));
            if (n <= 0) {
                break;
            }
            written += n;
        }
        const struct timespec times[2] = { before.st_atim, before.st_mtim };
        const bool timesKept = timesKnown && ::futimens(fd, times) == 0;
        ::close(fd);
        if (written != data.Length.QuadPart || !timesKept) {
            return E_FAIL;
        }
        if (data.Offset.QuadPart + data.Length.QuadPart == run->fileSize) {
            const auto it = s.placeholders.find(cleanPath(run->path));
            if (it != s.placeholders.end()) {
                it->attributes &= ~FILE_ATTRIBUTE_SPARSE_FILE;
            }
        }
        return S_OK;
    }

    // Records the entries and answers each: this root is populated in full, nothing is created.
    HRESULT transferPlaceholders(CF_OPERATION_PARAMETERS &opParams)
    {
        auto &data = opParams.TransferPlaceholders;
        for (DWORD i = 0; i < data.PlaceholderCount; ++i) {
            data.PlaceholderArray[i].Result = E_FAIL;
        }
        data.EntriesProcessed = data.PlaceholderCount;
        return S_OK;
    }

} // namespace

HRESULT CfExecute(const CF_OPERATION_INFO *opInfo, CF_OPERATION_PARAMETERS *opParams)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    if (const auto failure = takeFailure(s, QStringLiteral("CfExecute"))) {
        return *failure;
    }
    if (!opInfo || !opParams || !s.connections.contains(opInfo->ConnectionKey.Internal)) {
        return E_INVALIDARG;
    }
    s.operations.append(*opInfo);
    s.operationParameters.append(*opParams);
    switch (opInfo->Type) {
    case CF_OPERATION_TYPE_TRANSFER_DATA:
        return transferData(s, *opInfo, *opParams);
    case CF_OPERATION_TYPE_TRANSFER_PLACEHOLDERS:
        return transferPlaceholders(*opParams);
    default:
        return S_OK;
    }
}

HRESULT CfReportProviderProgress(CF_CONNECTION_KEY connectionKey, CF_TRANSFER_KEY transferKey,
                                 LARGE_INTEGER providerProgressTotal, LARGE_INTEGER providerProgressCompleted)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    if (const auto failure = takeFailure(s, QStringLiteral("CfReportProviderProgress"))) {
        return *failure;
    }
    if (!s.connections.contains(connectionKey.Internal)) {
        return E_INVALIDARG;
    }
    s.progress.append({ transferKey.QuadPart, providerProgressTotal.QuadPart, providerProgressCompleted.QuadPart });
    return S_OK;
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD, DWORD, SECURITY_ATTRIBUTES *, DWORD creationDisposition, DWORD, HANDLE)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    if (const auto failure = takeFailure(s, QStringLiteral("CreateFileW"))) {
        lastError = static_cast<DWORD>(*failure);
        return INVALID_HANDLE_VALUE;
    }
    const QString path = fromWide(fileName);
    if (creationDisposition != OPEN_EXISTING) {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    if (!QFileInfo::exists(path)) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    return openHandle(s, path, HandleKind::File);
}

BOOL CloseHandle(HANDLE handle)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    if (!closeHandle(s, handle, HandleKind::File)) {
        lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    return 1;
}

DWORD GetFileAttributesW(LPCWSTR fileName)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    const QString path = fromWide(fileName);
    const QFileInfo info(path);
    if (!info.exists()) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_FILE_ATTRIBUTES;
    }
    const DWORD type = info.isDir() ? FILE_ATTRIBUTE_DIRECTORY : 0;
    const auto it = s.placeholders.find(cleanPath(path));
    const DWORD cloud = it == s.placeholders.end() ? 0 : currentAttributes(*it, path);
    const DWORD attributes = type | cloud;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetLastError()
{
    return lastError;
}

HANDLE GetCurrentThreadEffectiveToken()
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-6));
}

BOOL GetTokenInformation(HANDLE tokenHandle, TOKEN_INFORMATION_CLASS infoClass, void *tokenInformation,
                         DWORD tokenInformationLength, DWORD *returnLength)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    if (const auto failure = takeFailure(s, QStringLiteral("GetTokenInformation"))) {
        lastError = static_cast<DWORD>(*failure);
        return 0;
    }
    if (tokenHandle != GetCurrentThreadEffectiveToken() || infoClass != TokenUser || !returnLength) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    // The SID follows the record in the same buffer.
    const DWORD needed = sizeof(TOKEN_USER) + sizeof(StandInSid);
    *returnLength = needed;
    if (!tokenInformation || tokenInformationLength < needed) {
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    auto *user = static_cast<TOKEN_USER *>(tokenInformation);
    auto *sid = reinterpret_cast<StandInSid *>(user + 1);
    sid->uid = ::getuid();
    user->User.Sid = sid;
    user->User.Attributes = 0;
    return 1;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR *stringSid)
{
    Store &s = store();
    const std::lock_guard lock(s.mutex);
    if (const auto failure = takeFailure(s, QStringLiteral("ConvertSidToStringSidW"))) {
        lastError = static_cast<DWORD>(*failure);
        return 0;
    }
    if (!sid || !stringSid) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    const QString text = QStringLiteral("S-1-5-21-0-0-0-%1").arg(static_cast<const StandInSid *>(sid)->uid);
    auto *copy = static_cast<LPWSTR>(std::calloc(text.size() + 1, sizeof(WCHAR)));
    std::memcpy(copy, text.utf16(), text.size() * sizeof(WCHAR));
    *stringSid = copy;
    return 1;
}

HLOCAL LocalFree(HLOCAL memory)
{
    std::free(memory);
    return nullptr;
}

QString comErrorMessage(HRESULT hr)
{
    const auto it = systemMessages().constFind(hr);
    if (it != systemMessages().cend()) {
        return *it;
    }
    const auto code = static_cast<quint32>(hr);
    if (code >= 0x80040201u && code <= 0x8004FFFFu) {
        return QStringLiteral("IDispatch error #%1").arg(code - 0x80040200u);
    }
    return QStringLiteral("Unknown error 0x%1").arg(QString::number(code, 16).toUpper());
}

namespace CfApiStandIn {

    Optional<Placeholder> placeholder(const QString &path)
    {
        Store &s = store();
        const std::lock_guard lock(s.mutex);
        const auto it = s.placeholders.find(cleanPath(path));
        if (it == s.placeholders.end()) {
            return {};
        }
        currentAttributes(*it, path);
        return *it;
    }

    Optional<SyncRoot> syncRoot(const QString &path)
    {
        Store &s = store();
        const std::lock_guard lock(s.mutex);
        const auto it = s.syncRoots.constFind(cleanPath(path));
        return it == s.syncRoots.cend() ? Optional<SyncRoot>() : *it;
    }

    Optional<Connection> connection(CF_CONNECTION_KEY key)
    {
        Store &s = store();
        const std::lock_guard lock(s.mutex);
        const auto it = s.connections.constFind(key.Internal);
        return it == s.connections.cend() ? Optional<Connection>() : *it;
    }

    QList<Call> calls()
    {
        Store &s = store();
        const std::lock_guard lock(s.mutex);
        return s.calls;
    }

    QList<CF_OPERATION_INFO> executedOperations()
    {
        Store &s = store();
        const std::lock_guard lock(s.mutex);
        return s.operations;
    }

    QList<CF_OPERATION_PARAMETERS> executedParameters()
    {
        Store &s = store();
        const std::lock_guard lock(s.mutex);
        return s.operationParameters;
    }

    QList<Transfer> transfers(qint64 transferKey)
    {
        Store &s = store();
        const std::lock_guard lock(s.mutex);
        QList<Transfer> found;
        for (const auto &transfer : std::as_const(s.transfers)) {
            if (transfer.transferKey == transferKey) {
                found.append(transfer);
            }
        }
        return found;
    }

    QList<Progress> progressReports(qint64 transferKey)
    {
        Store &s = store();
        const std::lock_guard lock(s.mutex);
        QList<Progress> found;
        for (const auto &report : std::as_const(s.progress)) {
            if (report.transferKey == transferKey) {
                found.append(report);
            }
        }
        return found;
    }

    qint64 fireCallback(CF_CALLBACK_TYPE type, const QString &path, DWORD pid, bool withProcessInfo,
                        qint64 transferKey)
    {
        Store &s = store();
        const std::lock_guard lock(s.mutex);
        auto run = std::make_shared<CallbackRun>();
        run->path = cleanPath(path);
        CF_CALLBACK callback = nullptr;
        for (auto it = s.connections.cbegin(); it != s.connections.cend() && !callback; ++it) {
            if (run->path != it->syncRootPath && !run->path.startsWith(it->syncRootPath + QLatin1Char('/'))) {
                continue;
            }
            for (auto *entry = it->callbackTable; entry && entry->Type != CF_CALLBACK_TYPE_NONE; ++entry) {
                if (entry->Type == type) {
                    callback = entry->Callback;
                    run->info.ConnectionKey.Internal = it.key();
                    run->info.CallbackContext = const_cast<void *>(it->callbackContext);
                }
            }
        }
        if (!callback) {
            return 0;
        }
        const qint64 key = transferKey ? transferKey : s.nextTransferKey++;
        run->fileSize = s.reportedSizes.value(run->path, QFileInfo(run->path).size());
        run->normalizedPath = run->path.toStdU16String();
        run->applicationId = QStringLiteral("/usr/bin/program-%1").arg(pid).toStdU16String();
        run->processInfo.StructSize = sizeof(CF_PROCESS_INFO);
        run->processInfo.ProcessId = pid;
        run->processInfo.ApplicationId = run->applicationId.c_str();
        run->processInfo.ImagePath = run->applicationId.c_str();
        run->info.StructSize = sizeof(CF_CALLBACK_INFO);
        run->info.VolumeDosName = run->volumeName.c_str();
        run->info.NormalizedPath = run->normalizedPath.c_str();
        run->info.FileSize.QuadPart = run->fileSize;
        run->info.TransferKey.QuadPart = key;
        run->info.RequestKey.QuadPart = key;
        run->info.ProcessInfo = withProcessInfo ? &run->processInfo : nullptr;
        run->parameters.ParamSize = sizeof(CF_CALLBACK_PARAMETERS);
        run->parameters.FetchData.RequiredFileOffset.QuadPart = 0;
        run->parameters.FetchData.RequiredLength.QuadPart = run->fileSize;
        std::promise<void> finished;
        run->done = finished.get_future().share();
        run->thread = std::thread([run, callback, finished = std::move(finished)]() mutable {
            callback(&run->info, &run->parameters);
            finished.set_value();
        });
        if (type == CF_CALLBACK_TYPE_FETCH_DATA) {
            s.runs.insert(key, run);
        } else {
            run->thread.detach();
        }
        return key;
    }

    qint64 simulateOpen(const QString &path, DWORD pid, bool withProcessInfo)
    {
        return fireCallback(CF_CALLBACK_TYPE_FETCH_DATA, path, pid, withProcessInfo);
    }

    void simulateCancel(qint64 transferKey)
    {
        QString path;
        DWORD pid = 0;
        {
            Store &s = store();
            const std::lock_guard lock(s.mutex);
            const auto run = s.runs.value(transferKey);
            if (!run) {
                return;
            }
            path = run->path;
            pid = run->processInfo.ProcessId;
        }
        fireCallback(CF_CALLBACK_TYPE_CANCEL_FETCH_DATA, path, pid, true, transferKey);
    }

    bool waitForCallback(qint64 transferKey, int timeoutMs)
    {
        std::shared_ptr<CallbackRun> run;
        {
            Store &s = store();
            const std::lock_guard lock(s.mutex);
            run = s.runs.value(transferKey);
        }
        if (!run || run->done.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
            return false;
        }
        Store &s = store();
        const std::lock_guard lock(s.mutex);
        if (run->thread.joinable()) {
            run->thread.join();
        }
        return true;
    }

    Optional<Transfer> finalAnswer(qint64 transferKey)
    {
        const auto all = transfers(transferKey);
        return all.isEmpty() ? Optional<Transfer>() : all.last();
    }

    void setReportedFileSize(const QString &path, qint64 size)
    {
        Store &s = store();
        const std::lock_guard lock(s.mutex);
        s.reportedSizes.insert(cleanPath(path), size);
    }

    int openHandles()
    {
        Store &s = store();
        const std::lock_guard lock(s.mutex);
        return s.handles.size();
    }

    void failCall(const QString &function, HRESULT code, int skip)
    {
        Store &s = store();
        const std::lock_guard lock(s.mutex);
        s.failures.insert(function, { code, skip });
    }

    void reset()
    {
        Store &s = store();
        const std::lock_guard lock(s.mutex);
        s.placeholders.clear();
        s.syncRoots.clear();
        s.connections.clear();
        s.handles.clear();
        s.failures.clear();
        s.calls.clear();
        s.operations.clear();
        s.operationParameters.clear();
        s.transfers.clear();
        s.progress.clear();
        s.reportedSizes.clear();
        // A callback still running keeps its own record alive; it is left to end on its own.
        for (const auto &run : std::as_const(s.runs)) {
            if (run->thread.joinable()) {
                run->thread.detach();
            }
        }
        s.runs.clear();
    }

} // namespace CfApiStandIn

} // namespace TDC::Platform
