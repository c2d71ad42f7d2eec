#include "cfapiwrapper.h"

#include "filesystembase.h"
#include "shellextensionids.h"
#include "syncfileitem.h"
#include "theme.h"
#include "utility.h"
#include "utility_win.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

#include <memory>

Q_LOGGING_CATEGORY(lcCfApiWrapper, "cirrane.sync.vfs.cfapi.wrapper", QtInfoMsg)

using namespace TDC::Platform;

namespace TDC::CfApiWrapper {

namespace {

    const QString syncRootManagerRegKey =
        QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SyncRootManager");

    LPCWSTR wide(const QString &text)
    {
        return reinterpret_cast<LPCWSTR>(text.utf16());
    }

    // The text the system gives for a failing code.
    QString systemMessage(HRESULT hr)
    {
        return comErrorMessage(hr);
    }

    QString invalidModTimeError(const QString &path, qint64 modtime)
    {
        return QStringLiteral("Could not update metadata due to invalid modification time for %1: %2")
            .arg(path)
            .arg(modtime);
    }

    void closeFileHandle(HANDLE handle)
    {
        CloseHandle(handle);
    }

    void closeOplockHandle(HANDLE handle)
    {
        CfCloseHandle(handle);
    }

    // Answers a fetch-data request: the failure status over the requested range, no data.
    void sendTransferFailure(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *callbackParameters)
    {
        CF_OPERATION_INFO opInfo {};
        opInfo.StructSize = sizeof(opInfo);
        opInfo.Type = CF_OPERATION_TYPE_TRANSFER_DATA;
        opInfo.ConnectionKey = callbackInfo->ConnectionKey;
        opInfo.TransferKey = callbackInfo->TransferKey;
        opInfo.RequestKey = callbackInfo->RequestKey;

        CF_OPERATION_PARAMETERS opParams {};
        opParams.ParamSize = sizeof(opParams);
        opParams.TransferData.CompletionStatus = STATUS_UNSUCCESSFUL;
        opParams.TransferData.Buffer = nullptr;
        opParams.TransferData.Offset = callbackParameters->FetchData.RequiredFileOffset;
        opParams.TransferData.Length = callbackParameters->FetchData.RequiredLength;

        const HRESULT hr = CfExecute(&opInfo, &opParams);
        if (FAILED(hr)) {
            qCCritical(lcCfApiWrapper) << "Couldn't send transfer info" << callbackInfo->TransferKey.QuadPart << ":"
                                       << systemMessage(hr);
        }
    }

    void logHydrationNotBuilt(const char *callback, const CF_CALLBACK_INFO *callbackInfo)
    {
        qCWarning(lcCfApiWrapper) << callback << "called for" << QString::fromUtf16(callbackInfo->NormalizedPath)
                                  << "but hydration is not built yet";
    }

    // The connection's callbacks. Hydration on demand is not built yet: each only logs, and a
    // request for data is refused.
    void cfApiFetchDataCallback(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *callbackParameters)
    {
        logHydrationNotBuilt("cfApiFetchDataCallback", callbackInfo);
        sendTransferFailure(callbackInfo, callbackParameters);
    }

    void cfApiCancelFetchData(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *)
    {
        logHydrationNotBuilt("cfApiCancelFetchData", callbackInfo);
    }

    void cfApiNotifyFileOpenCompletion(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *)
    {
        logHydrationNotBuilt("cfApiNotifyFileOpenCompletion", callbackInfo);
    }

    void cfApiNotifyFileCloseCompletion(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *)
    {
        logHydrationNotBuilt("cfApiNotifyFileCloseCompletion", callbackInfo);
    }

    void cfApiValidateData(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *)
    {
        logHydrationNotBuilt("cfApiValidateData", callbackInfo);
    }

    void cfApiFetchPlaceHolders(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *)
    {
        logHydrationNotBuilt("cfApiFetchPlaceHolders", callbackInfo);
    }

    void cfApiCancelFetchPlaceHolders(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *)
    {
        logHydrationNotBuilt("cfApiCancelFetchPlaceHolders", callbackInfo);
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
        const HANDLE token = GetCurrentThreadEffectiveToken();
        DWORD tokenInfoSize = 0;
        if (GetTokenInformation(token, TokenUser, nullptr, 0, &tokenInfoSize)
            || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            qCCritical(lcCfApiWrapper) << "GetTokenInformation for token size has failed with error" << GetLastError();
            return {};
        }
        std::unique_ptr<TOKEN_USER, Utility::LocalFreeDeleter> tokenInfo(
            static_cast<TOKEN_USER *>(std::malloc(tokenInfoSize)));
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

        const QString syncRootId =
            QStringLiteral("%1!%2!%3!%4").arg(providerName, windowsSid, accountDisplayName, folderAlias);
        const QString key = syncRootKey(syncRootId);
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
        bool result = true;
        Utility::registryWalkSubKeys(HKEY_LOCAL_MACHINE, syncRootManagerRegKey, [&](HKEY, const QString &subKey) {
            if (!subKey.startsWith(prefix)) {
                return;
            }
            const QString key = syncRootKey(subKey);
            const QVariant storedPath = Utility::registryGetKeyValue(
                HKEY_LOCAL_MACHINE, key + QStringLiteral("\\UserSyncRoots\\"), windowsSid);
            if (storedPath.toString() == syncRootPath) {
                result = Utility::registryDeleteKeyTree(HKEY_LOCAL_MACHINE, key);
            }
        });
        return result;
    }

    // The pin state a new placeholder gets: online-only inside an online-only folder, else inherited.
    Result<void, QString> setDefaultPinState(const QString &path)
    {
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
        basic.LastAccessTime = basic.LastWriteTime = basic.ChangeTime = basic.CreationTime;
        basic.FileAttributes = attributes;
        metadata.FileSize.QuadPart = size;
        return metadata;
    }

    // The system's creation entry of one placeholder; the name must outlive the entry.
    CF_PLACEHOLDER_CREATE_INFO creationEntry(LPCWSTR relativeName, qint64 modtime, qint64 size,
                                             const QByteArray &fileId, bool isDirectory)
    {
        CF_PLACEHOLDER_CREATE_INFO entry {};
        entry.RelativeFileName = relativeName;
        entry.FsMetadata = fsMetadata(modtime, size, FILE_ATTRIBUTE_NORMAL);
        entry.FileIdentity = fileId.constData();
        entry.FileIdentityLength = fileId.size();
        entry.Flags = CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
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
        const QString error = createErrorMessageForPlaceholderUpdateAndCreate(path, message);
        qCWarning(lcCfApiWrapper) << error << path << ":" << systemMessage(hr) << replacesPath;
        return error;
    }

    enum class CfApiUpdateMetadataType {
        OnlyMarkInSync = 0,
        AllFileMetadata = 1,
    };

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

        HRESULT hr;
        {
            const auto handle = handleForPath(path);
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

const CF_PLACEHOLDER_BASIC_INFO *PlaceHolderInfo::get() const
{
    return reinterpret_cast<const CF_PLACEHOLDER_BASIC_INFO *>(_data.data());
}

Optional<PinState> PlaceHolderInfo::pinState() const
{
    return cfPinStateToPinState(get()->PinState);
}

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
    const QString sid = QString::fromUtf16(sidText);
    LocalFree(sidText);
    return sid;
}

quint32 syncRootFlags(bool enforceVirtualFilesSyncFolder)
{
    // Bit 1 always; bit 5 lets the user turn virtual files off unless they are enforced.
    return enforceVirtualFilesSyncFolder ? 0x2 : 0x22;
}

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

    CF_SYNC_POLICIES policies {};
    policies.StructSize = sizeof(policies);
    policies.Hydration.Primary = CF_HYDRATION_POLICY_FULL;
    policies.Hydration.Modifier = 0;
    policies.Population.Primary = CF_POPULATION_POLICY_ALWAYS_FULL;
    policies.Population.Modifier = 0;
    policies.InSync = CF_INSYNC_POLICY_PRESERVE_INSYNC_FOR_SYNC_ENGINE;
    policies.HardLink = CF_HARDLINK_POLICY_NONE;
    policies.PlaceholderManagement = CF_PLACEHOLDER_MANAGEMENT_POLICY_DEFAULT;

    const HRESULT hr = CfRegisterSyncRoot(wide(path), &info, &policies, CF_REGISTER_FLAG_UPDATE);
    if (FAILED(hr)) {
        return systemMessage(hr);
    }
    return {};
}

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
    bool found = false;
    Utility::registryWalkSubKeys(HKEY_LOCAL_MACHINE, syncRootManagerRegKey, [&](HKEY, const QString &subKey) {
        found = found || subKey.startsWith(prefix);
    });
    return found;
}

Result<CF_CONNECTION_KEY, QString> connectSyncRoot(const QString &path, VfsCfApi *context)
{
    constexpr DWORD connectFlags = CF_CONNECT_FLAG_REQUIRE_PROCESS_INFO | CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH
        | CF_CONNECT_FLAG_BLOCK_SELF_IMPLICIT_HYDRATION;
    CF_CONNECTION_KEY key {};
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
        if (handle != INVALID_HANDLE_VALUE) {
            return { handle, &closeFileHandle };
        }
        qCCritical(lcCfApiWrapper) << "Could not CreateFile for longpath:" << longPath
                                   << "with error:" << GetLastError();
    }
    qCWarning(lcCfApiWrapper) << "no handle was created";
    return {};
}

PlaceHolderInfo findPlaceholderInfo(const QString &path)
{
    if (!FileSystem::fileExists(path)) {
        return {};
    }
    const auto handle = handleForPath(path);
    if (!handle) {
        return {};
    }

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
    return setDefaultPinState(path);
}

Result<void, QString> createPlaceholdersInfo(const QString &localBasePath, const QList<PlaceholdersInfo> &itemsInfo)
{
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
        for (const auto &entry : entries) {
            qCWarning(lcCfApiWrapper) << QString::fromUtf16(entry.RelativeFileName) << systemMessage(entry.Result);
        }
        return QStringLiteral("Couldn't create placeholder info");
    }

    for (const PlaceholdersInfo *itemInfo : std::as_const(kept)) {
        if (const auto pinned = setDefaultPinState(localBasePath + QDir::separator() + itemInfo->name); !pinned) {
            return pinned;
        }
    }
    return {};
}

Result<Vfs::ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &path, const SyncFileItem &item,
                                                                      const QString &replacesPath)
{
    // The identity is the file id as UTF-16 text with its terminator.
    const QString fileIdentity = QString::fromUtf8(item._fileId);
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
    return setPinState(path, PinState::Inherited, NoRecurse);
}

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

Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderInfo(const QString &path, const SyncFileItem &item,
                                                                       const QString &replacesPath)
{
    return updatePlaceholderState(path, item, replacesPath, CfApiUpdateMetadataType::AllFileMetadata);
}

Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &path,
                                                                             const SyncFileItem &item,
                                                                             const QString &replacesPath)
{
    return updatePlaceholderState(path, item, replacesPath, CfApiUpdateMetadataType::OnlyMarkInSync);
}

} // namespace TDC::CfApiWrapper
