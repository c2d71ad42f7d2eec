#include "vfs_cfapi.h"

#include "account.h"
#include "cfapishellextensions.h"
#include "cfapiwrapper.h"
#include "clientstatusreporting.h"
#include "filesystem.h"
#include "hydrationjob.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "vorel/vio/vorel_vio_local.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcCfApi, "cirrane.sync.vfs.cfapi", QtInfoMsg)

using namespace TDC::Platform;

namespace TDC {

namespace {

    QSet<const VfsCfApi *> &liveObjects()
    {
        static QSet<const VfsCfApi *> objects;
        return objects;
    }

    // A folder only this user can enter, for the hydration sockets.
    std::unique_ptr<QTemporaryDir> createSocketFolder()
    {
        QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (base.isEmpty() || !QFileInfo(base).isDir()) {
            base = QDir::tempPath();
        }
        // QTemporaryDir creates the folder with owner-only permissions.
        return std::make_unique<QTemporaryDir>(base + QStringLiteral("/tdc-hydration-XXXXXX"));
    }

} // namespace

VfsCfApi::VfsCfApi(QObject *parent)
    : Vfs(parent)
    , _socketFolder(createSocketFolder())
    , _socketDirectory(_socketFolder->isValid() ? _socketFolder->path() : QString())
{
    const std::lock_guard lock(liveLock());
    liveObjects().insert(this);
}

VfsCfApi::~VfsCfApi()
{
    const std::lock_guard lock(liveLock());
    liveObjects().remove(this);
}

std::mutex &VfsCfApi::liveLock()
{
    static std::mutex mutex;
    return mutex;
}

bool VfsCfApi::isLive(const VfsCfApi *vfs)
{
    return liveObjects().contains(vfs);
}

Vfs::Mode VfsCfApi::mode() const
{
    return WindowsCfApi;
}

QString VfsCfApi::fileSuffix() const
{
    return QString();
}

QString VfsCfApi::fullPath(const QString &folderPath) const
{
    return params().localPath + folderPath;
}

void VfsCfApi::startImpl(const VfsSetupParams &params)
{
    cfapi::registerShellExtension();
    const QString localPath = QDir::toNativeSeparators(params.localPath);
    const QString accountName = params.account ? params.account->displayName() : QString();
    const auto registered = CfApiWrapper::registerSyncRoot(localPath, params.providerName, params.providerVersion,
                                                           params.folderAlias, params.navigationPaneClsid,
                                                           params.displayName, accountName);
    if (!registered) {
        qCCritical(lcCfApi) << "Initialization failed, couldn't register sync root:" << registered.error();
        return;
    }
    const auto connected = CfApiWrapper::connectSyncRoot(localPath, this);
    if (!connected) {
        qCCritical(lcCfApi) << "Initialization failed, couldn't connect sync root:" << connected.error();
        return;
    }
    _connectionKey = *connected;
}

void VfsCfApi::stop()
{
    // Waiting callbacks learn at once that their files will not come.
    for (HydrationJob *job : std::as_const(_activeJobs)) {
        if (!job->isFinished()) {
            job->cancel();
        }
    }
    if (_connectionKey.Internal == 0) {
        return;
    }
    const auto result = CfApiWrapper::disconnectSyncRoot(_connectionKey);
    if (!result) {
        qCCritical(lcCfApi) << "Disconnect failed for" << QDir::toNativeSeparators(params().localPath) << ":"
                            << result.error();
        return;
    }
    _connectionKey = {};
}

void VfsCfApi::unregisterFolder()
{
    const QString localPath = QDir::toNativeSeparators(params().localPath);
    const QString accountName = params().account ? params().account->displayName() : QString();
    const auto result = CfApiWrapper::unregisterSyncRoot(localPath, params().providerName, accountName);
    if (!result) {
        qCCritical(lcCfApi) << "Unregistration failed for" << localPath << ":" << result.error();
    }
    if (!CfApiWrapper::isAnySyncRoot(params().providerName, accountName)) {
        cfapi::unregisterShellExtensions();
    }
}

bool VfsCfApi::socketApiPinStateActionsShown() const
{
    return true;
}

bool VfsCfApi::isHydrating() const
{
    return !_activeJobs.isEmpty();
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::updateMetadata(const SyncFileItem &syncItem,
                                                                          const QString &filePath,
                                                                          const QString &replacesFile)
{
    const QString path = QDir::toNativeSeparators(filePath);
    const QString replacesPath = QDir::toNativeSeparators(replacesFile);
    if (syncItem._type == VorelEnums::ItemTypeVirtualFileDehydration) {
        return CfApiWrapper::dehydratePlaceholder(path, syncItem._modtime, syncItem._size, syncItem._fileId);
    }
    if (!CfApiWrapper::findPlaceholderInfo(path)) {
        return CfApiWrapper::convertToPlaceholder(path, syncItem, replacesPath);
    }
    return CfApiWrapper::updatePlaceholderInfo(path, syncItem, replacesPath);
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::updatePlaceholderMarkInSync(const QString &filePath,
                                                                                       const SyncFileItem &syncItem)
{
    return CfApiWrapper::updatePlaceholderMarkInSync(filePath, syncItem, QString());
}

bool VfsCfApi::isPlaceHolderInSync(const QString &filePath) const
{
    return CfApiWrapper::isPlaceHolderInSync(filePath);
}

Result<void, QString> VfsCfApi::createPlaceholder(const SyncFileItem &item)
{
    return CfApiWrapper::createPlaceholderInfo(QDir::toNativeSeparators(fullPath(item._file)), item._modtime,
                                               item._size, item._fileId);
}

Result<void, QString> VfsCfApi::createPlaceholders(const QList<QSharedPointer<SyncFileItem>> &items)
{
    if (items.isEmpty()) {
        return {};
    }
    const QString baseDirectory =
        QDir::toNativeSeparators(QFileInfo(fullPath(items.first()->_file)).absoluteDir().absolutePath());
    QList<CfApiWrapper::PlaceholdersInfo> infos;
    for (const auto &item : items) {
        CfApiWrapper::PlaceholdersInfo info;
        info.fileInfo = QFileInfo(fullPath(item->_file));
        info.name = info.fileInfo.fileName();
        info.nativeName = QDir::toNativeSeparators(info.name).toStdU16String();
        info.fileId = item->_fileId;
        info.modtime = item->_modtime;
        info.size = item->_size;
        infos.append(info);
    }
    return CfApiWrapper::createPlaceholdersInfo(baseDirectory, infos);
}

Result<void, QString> VfsCfApi::dehydratePlaceholder(const SyncFileItem &item)
{
    const QString path = FileSystem::longWinPath(QDir::toNativeSeparators(fullPath(item._file)));
    if (!CfApiWrapper::handleForPath(path)) {
        qCWarning(lcCfApi) << "Couldn't update metadata for non existing file" << path;
        return QStringLiteral("Couldn't update metadata");
    }
    const auto result = CfApiWrapper::dehydratePlaceholder(path, item._modtime, item._size, item._fileId);
    if (!result) {
        return result.error();
    }
    return {};
}

bool VfsCfApi::needsMetadataUpdate(const SyncFileItem &)
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::convertToPlaceholder(const QString &filename,
                                                                                const SyncFileItem &syncItem,
                                                                                const QString &replacesFile,
                                                                                UpdateMetadataTypes updateType)
{
    const QString path = FileSystem::longWinPath(QDir::toNativeSeparators(filename));
    const QString replacesPath = FileSystem::longWinPath(QDir::toNativeSeparators(replacesFile));
    if (!CfApiWrapper::findPlaceholderInfo(path)) {
        return CfApiWrapper::convertToPlaceholder(path, syncItem, replacesPath);
    }
    if (updateType.testFlag(FileMetadata)) {
        return CfApiWrapper::updatePlaceholderInfo(path, syncItem, replacesPath);
    }
    return CfApiWrapper::updatePlaceholderMarkInSync(path, syncItem, replacesPath);
}

bool VfsCfApi::isDehydratedPlaceholder(const QString &filePath)
{
    return CfApiWrapper::isSparseFile(QDir::toNativeSeparators(filePath));
}

bool VfsCfApi::statTypeVirtualFile(vorel_file_stat_s *stat, void *stat_data)
{
    auto *findData = static_cast<WIN32_FIND_DATAW *>(stat_data);
    if (!findData) {
        return false;
    }
    const bool isDirectory = (findData->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool isCloudFile = (findData->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
        && (findData->dwReserved0 & ~IO_REPARSE_TAG_CLOUD_MASK) == IO_REPARSE_TAG_CLOUD;
    const bool isExcludeFile = !isDirectory && FileSystem::isExcludeFile(QString::fromUtf8(stat->path));
    stat->missing_placeholder_metadata = !isCloudFile;

    if (isDirectory) {
        if (isCloudFile) {
            findData->dwFileAttributes &= ~FILE_ATTRIBUTE_REPARSE_POINT;
        }
        return false;
    }
    if (findData->dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) {
        stat->type = (findData->dwFileAttributes & FILE_ATTRIBUTE_PINNED) ? VorelEnums::ItemTypeVirtualFileDownload
                                                                          : VorelEnums::ItemTypeVirtualFile;
        return true;
    }
    if ((findData->dwFileAttributes & FILE_ATTRIBUTE_UNPINNED) && !isExcludeFile) {
        stat->type = VorelEnums::ItemTypeVirtualFileDehydration;
        return true;
    }
    return false;
}

bool VfsCfApi::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcCfApi) << "setPinState" << folderPath << state;
    return bool(CfApiWrapper::setPinState(QDir::toNativeSeparators(fullPath(folderPath)), state,
                                          CfApiWrapper::Recurse));
}

Optional<PinState> VfsCfApi::pinState(const QString &folderPath)
{
    const QString path = QDir::toNativeSeparators(fullPath(folderPath));
    const auto info = CfApiWrapper::findPlaceholderInfo(path);
    if (!info) {
        qCDebug(lcCfApi) << "Couldn't find pin state for regular non-placeholder file" << path;
        return {};
    }
    return info.pinState();
}

Result<VfsItemAvailability, Vfs::AvailabilityError> VfsCfApi::availability(const QString &folderPath,
                                                                          AvailabilityRecursivity recursive)
{
    const auto basePin = pinState(folderPath);
    if (!basePin) {
        return AvailabilityError::NoSuchItem;
    }
    if (recursive == AvailabilityRecursivity::NotRecursiveAvailability) {
        switch (*basePin) {
        case PinState::AlwaysLocal:
            return VfsItemAvailability::AlwaysLocal;
        case PinState::OnlineOnly:
            return VfsItemAvailability::OnlineOnly;
        default:
            return VfsItemAvailability::Mixed;
        }
    }
    const ScanState scan = scanHydrationAndPinStates(folderPath, basePin);
    const bool onlineOnly = scan.pin && *scan.pin == PinState::OnlineOnly;
    const bool alwaysLocal = scan.pin && *scan.pin == PinState::AlwaysLocal;
    if (scan.hasDehydrated && scan.hasHydrated) {
        return VfsItemAvailability::Mixed;
    }
    if (scan.hasHydrated) {
        return alwaysLocal ? VfsItemAvailability::AlwaysLocal : VfsItemAvailability::AllHydrated;
    }
    if (onlineOnly) {
        return VfsItemAvailability::OnlineOnly;
    }
    if (alwaysLocal && !scan.hasDehydrated) {
        return VfsItemAvailability::AlwaysLocal;
    }
    return VfsItemAvailability::AllDehydrated;
}

VfsCfApi::ScanState VfsCfApi::scanHydrationAndPinStates(const QString &folderPath,
                                                        const Optional<PinState> &inherited)
{
    const QString path = fullPath(folderPath);
    if (!FileSystem::fileExists(path)) {
        return {};
    }
    const auto own = pinState(folderPath);
    Optional<PinState> combined;
    if (own && inherited) {
        combined = *own == *inherited ? *own : PinState::Inherited;
    } else if (own || inherited) {
        combined = PinState::Inherited;
    }
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!FileSystem::isDir(path)) {
        const bool dehydrated = isDehydratedPlaceholder(absolute);
        return { combined, !dehydrated, dehydrated };
    }
    ScanState state { combined, false, false };
    const QStringList names = QDir(absolute).entryList();
    for (const QString &name : names) {
        if (name == QLatin1String(".") || name == QLatin1String("..")) {
            continue;
        }
        const QString child = folderPath.isEmpty() ? name : folderPath + QLatin1Char('/') + name;
        const ScanState childState = scanHydrationAndPinStates(child, state.pin);
        state = { childState.pin, childState.hasHydrated || state.hasHydrated,
                  childState.hasDehydrated || state.hasDehydrated };
    }
    return state;
}

void VfsCfApi::fileStatusChanged(const QString &, SyncFileStatus)
{
}

void VfsCfApi::requestHydration(const QString &requestId, const QString &path)
{
    qCInfo(lcCfApi) << "Received request to hydrate" << path << requestId;
    const QString root = QDir::cleanPath(params().localPath);
    const QString filePath = QDir::fromNativeSeparators(path);
    if (!filePath.startsWith(root + QLatin1Char('/')) || !params().journal) {
        qCWarning(lcCfApi) << "Couldn't hydrate, the file is not in this sync folder" << path;
        emit hydrationRequestFailed(requestId);
        return;
    }
    const QString relativePath = filePath.mid(root.size() + 1);

    SyncJournalFileRecord record;
    if (!params().journal->getFileRecord(relativePath, &record) || !record.isValid()) {
        qCInfo(lcCfApi) << "Couldn't hydrate, did not find file in db";
        emit hydrationRequestFailed(requestId);
        return;
    }
    if (!record.isVirtualFile()) {
        if (!isDehydratedPlaceholder(path)) {
            qCWarning(lcCfApi) << "Couldn't hydrate, the file is not virtual";
            emit hydrationRequestFailed(requestId);
            return;
        }
        qCWarning(lcCfApi)
            << "Hydration requested for a placeholder file not marked as virtual in local DB. Attempting to fix it...";
        record._type = VorelEnums::ItemTypeVirtualFileDownload;
        if (!params().journal->setFileRecord(record)) {
            qCWarning(lcCfApi) << "Couldn't hydrate, the file is not virtual";
            emit hydrationRequestFailed(requestId);
            return;
        }
    }
    scheduleHydrationJob(requestId, relativePath, record);
}

void VfsCfApi::scheduleHydrationJob(const QString &requestId, const QString &folderPath,
                                    const SyncJournalFileRecord &record)
{
    const bool onGoing = std::any_of(_activeJobs.cbegin(), _activeJobs.cend(), [&](const HydrationJob *job) {
        return job->requestId() == requestId || job->relativePath() == folderPath;
    });
    if (onGoing) {
        qCWarning(lcCfApi) << "The OS submitted again a hydration request which is already on-going" << requestId
                           << folderPath;
        emit hydrationRequestFailed(requestId);
        return;
    }
    if (_socketDirectory.isEmpty()) {
        qCCritical(lcCfApi) << "Couldn't hydrate, no private folder for the hydration sockets" << folderPath;
        emit hydrationRequestFailed(requestId);
        return;
    }
    if (_activeJobs.isEmpty()) {
        emit beginHydrating();
    }
    auto *job = new HydrationJob(this);
    job->setAccount(params().account);
    job->setRemoteRootPath(params().remotePath);
    job->setLocalRootPath(params().localPath);
    job->setJournal(params().journal);
    job->setRequestId(requestId);
    job->setRelativePath(folderPath);
    job->setEncrypted(record.isE2eEncrypted());
    job->setE2eMangledName(record.e2eMangledName());
    job->setExpectedSize(record._fileSize);
    job->setServerDirectory(_socketDirectory);
    job->setConnectionTimeout(_timeouts.jobConnectionMs);
    connect(job, &HydrationJob::finished, this, &VfsCfApi::onHydrationJobFinished);
    _activeJobs.append(job);
    job->start();
    if (job->isFinished()) {
        // Its servers could not listen: the callback must not wait for them, and the job
        // must not stay listed, or it would refuse every later request for this file.
        finalizeHydrationJob(requestId);
        emit hydrationRequestFailed(requestId);
        return;
    }
    emit hydrationRequestReady(requestId);
}

void VfsCfApi::cancelHydration(const QString &requestId, const QString &)
{
    if (HydrationJob *job = jobForRequest(requestId)) {
        qCInfo(lcCfApi) << "Cancel hydration";
        job->cancel();
    }
}

HydrationJob *VfsCfApi::jobForRequest(const QString &requestId) const
{
    const auto it = std::find_if(_activeJobs.cbegin(), _activeJobs.cend(),
                                 [&requestId](const HydrationJob *job) { return job->requestId() == requestId; });
    return it == _activeJobs.cend() ? nullptr : *it;
}

void VfsCfApi::onHydrationJobFinished(HydrationJob *job)
{
    qCInfo(lcCfApi) << "Hydration job finished" << job->requestId() << job->relativePath() << job->status();
    emit hydrationRequestFinished(job->requestId());
    // A cancel after a failed download finishes the job again; its failure is reported once.
    if (!job->errorString().isEmpty() && job->status() != HydrationJob::Cancelled) {
        if (params().account) {
            params().account->reportClientStatus(ClientStatusReportingStatus::DownloadError_VirtualFileHydrationFailure);
        }
        emit failureHydrating(job->errorCode(), job->statusCode(), job->errorString(), job->relativePath());
    }
}

int VfsCfApi::finalizeHydrationJob(const QString &requestId)
{
    qCDebug(lcCfApi) << "Finalize hydration job" << requestId;
    HydrationJob *job = jobForRequest(requestId);
    if (!job) {
        return HydrationJob::Error;
    }
    // A job still running has no final status: what was streamed so far is not the file.
    if (!job->isFinished()) {
        job->cancel();
    }
    job->finalize(this);
    _activeJobs.removeOne(job);
    job->deleteLater();
    if (_activeJobs.isEmpty()) {
        emit doneHydrating();
    }
    return job->status();
}

} // namespace TDC
