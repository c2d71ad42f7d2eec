#include "vfs_cfapi.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCfApi, "cirrane.sync.vfs.cfapi", QtInfoMsg)

namespace TDC {

VfsCfApi::VfsCfApi(QObject *parent)
    : Vfs(parent)
{
}

VfsCfApi::~VfsCfApi() = default;

QString VfsCfApi::notBuiltError()
{
    return QStringLiteral("Cloud Files mode is not built yet");
}

Vfs::Mode VfsCfApi::mode() const
{
    return WindowsCfApi;
}

QString VfsCfApi::fileSuffix() const
{
    return QString();
}

void VfsCfApi::startImpl(const VfsSetupParams &)
{
    // Nothing is registered or connected, so stop and unregisterFolder have nothing to undo.
    qCCritical(lcCfApi) << "Initialization failed," << notBuiltError();
}

void VfsCfApi::stop()
{
}

void VfsCfApi::unregisterFolder()
{
}

bool VfsCfApi::socketApiPinStateActionsShown() const
{
    return false;
}

bool VfsCfApi::isHydrating() const
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::updateMetadata(const SyncFileItem &, const QString &,
                                                                          const QString &)
{
    return notBuiltError();
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::updatePlaceholderMarkInSync(const QString &,
                                                                                       const SyncFileItem &)
{
    return notBuiltError();
}

bool VfsCfApi::isPlaceHolderInSync(const QString &) const
{
    return false;
}

Result<void, QString> VfsCfApi::createPlaceholder(const SyncFileItem &)
{
    return notBuiltError();
}

Result<void, QString> VfsCfApi::createPlaceholders(const QList<QSharedPointer<SyncFileItem>> &)
{
    return notBuiltError();
}

Result<void, QString> VfsCfApi::dehydratePlaceholder(const SyncFileItem &)
{
    return notBuiltError();
}

bool VfsCfApi::needsMetadataUpdate(const SyncFileItem &)
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::convertToPlaceholder(const QString &,
                                                                                const SyncFileItem &,
                                                                                const QString &, UpdateMetadataTypes)
{
    return notBuiltError();
}

bool VfsCfApi::isDehydratedPlaceholder(const QString &)
{
    return false;
}

bool VfsCfApi::statTypeVirtualFile(vorel_file_stat_s *, void *)
{
    return false;
}

bool VfsCfApi::setPinState(const QString &, PinState)
{
    return false;
}

Optional<PinState> VfsCfApi::pinState(const QString &)
{
    return {};
}

Result<VfsItemAvailability, Vfs::AvailabilityError> VfsCfApi::availability(const QString &, AvailabilityRecursivity)
{
    return AvailabilityError::NoSuchItem;
}

void VfsCfApi::fileStatusChanged(const QString &, SyncFileStatus)
{
}

} // namespace TDC
