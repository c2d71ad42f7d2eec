#include "vfs_suffix.h"

#include "asserts.h"
#include "filesystem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vio/vorel_vio_local.h"

#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcVfsSuffix, "cirrane.sync.vfs.suffix", QtInfoMsg)

namespace TDC {

namespace {
    const QString suffix = QStringLiteral(".VarentaSolvaneKesh_virtual");

    bool hasValidModTime(const SyncFileItem &item)
    {
        return item._modtime > 0;
    }
} // namespace

VfsSuffix::VfsSuffix(QObject *parent)
    : Vfs(parent)
{
}

VfsSuffix::~VfsSuffix() = default;

Vfs::Mode VfsSuffix::mode() const
{
    return WithSuffix;
}

QString VfsSuffix::fileSuffix() const
{
    return suffix;
}

void VfsSuffix::stop()
{
}

void VfsSuffix::unregisterFolder()
{
}

bool VfsSuffix::isHydrating() const
{
    return false;
}

void VfsSuffix::startImpl(const VfsSetupParams &params)
{
    // Records that carry the suffix but are no virtual files are forgotten, so that the next
    // discovery judges those files afresh.
    const QByteArray suffixBytes = suffix.toUtf8();
    QByteArrayList toWipe;
    const bool walked = params.journal->getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        if (record._path.endsWith(suffixBytes) && record._type != VorelEnums::ItemTypeVirtualFile
            && record._type != VorelEnums::ItemTypeVirtualFileDownload) {
            toWipe.append(record._path);
        }
    });
    if (!walked) {
        qWarning() << "Could not get files below path \"\" from local DB";
    }
    for (const QByteArray &path : std::as_const(toWipe)) {
        if (!params.journal->deleteFileRecord(QString::fromUtf8(path))) {
            qWarning() << "Failed to delete file record from local DB" << path;
        }
    }
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::updateMetadata(const SyncFileItem &syncItem,
                                                                           const QString &filePath,
                                                                           const QString &)
{
    if (!hasValidModTime(syncItem)) {
        return tr("Error updating metadata due to invalid modification time");
    }
    qCDebug(lcVfsSuffix) << "setModTime" << filePath << syncItem._modtime;
    FileSystem::setModTime(filePath, syncItem._modtime);
    return ConvertToPlaceholderResult::Ok;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::updatePlaceholderMarkInSync(const QString &,
                                                                                        const SyncFileItem &)
{
    return QString(); // a suffix placeholder has no in-sync mark
}

bool VfsSuffix::isPlaceHolderInSync(const QString &) const
{
    return true;
}

Result<void, QString> VfsSuffix::createPlaceholder(const SyncFileItem &item)
{
    if (!hasValidModTime(item)) {
        return tr("Error updating metadata due to invalid modification time");
    }

    const QString fn = params().localPath + item._file;
    if (!fn.endsWith(suffix)) {
        ASSERT(false, "vfs file isn't ending with suffix");
        return QStringLiteral("vfs file isn't ending with suffix");
    }

    // A real file under the placeholder's name is never overwritten; an old placeholder
    // (0 or 1 byte) or the very file the item describes is.
    QFile file(fn);
    if (file.exists() && file.size() > 1 && !FileSystem::verifyFileUnchanged(fn, item._size, item._modtime)) {
        return QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
    }

    if (!file.open(QFile::ReadWrite | QFile::Truncate)) {
        return file.errorString();
    }
    file.write(" ");
    file.close();

    qCDebug(lcVfsSuffix) << "setModTime" << fn << item._modtime;
    FileSystem::setModTime(fn, item._modtime);
    return {};
}

Result<void, QString> VfsSuffix::createPlaceholders(const QList<QSharedPointer<SyncFileItem>> &items)
{
    for (const auto &item : items) {
        const auto result = createPlaceholder(*item);
        if (!result) {
            return result;
        }
    }
    return {};
}

Result<void, QString> VfsSuffix::dehydratePlaceholder(const SyncFileItem &item)
{
    SyncFileItem virtualItem(item);
    virtualItem._file = item._renameTarget;
    if (const auto created = createPlaceholder(virtualItem); !created) {
        return created;
    }

    if (item._file != item._renameTarget) {
        // The hydrated file goes; its placeholder is in place already.
        FileSystem::remove(params().localPath + item._file);
    }

    // The pin state moves with the file to the placeholder's name.
    const auto pin = params().journal->internalPinStates().rawForPath(item._file.toUtf8());
    if (pin && *pin != PinState::Inherited) {
        setPinState(item._renameTarget, *pin);
        setPinState(item._file, PinState::Inherited);
    }

    // A placeholder cannot be always local. Only a state of its own is changed: an always-local
    // folder above it (the user may have chosen it while this run freed the file) is a wish
    // for the next run to fetch the file again.
    if (params().journal->internalPinStates().rawForPath(item._renameTarget.toUtf8()) == PinState::AlwaysLocal) {
        setPinState(item._renameTarget, PinState::Unspecified);
    }
    return {};
}

bool VfsSuffix::needsMetadataUpdate(const SyncFileItem &)
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::convertToPlaceholder(const QString &,
                                                                                 const SyncFileItem &,
                                                                                 const QString &,
                                                                                 UpdateMetadataTypes)
{
    return ConvertToPlaceholderResult::Ok; // a real file needs no conversion in this mode
}

bool VfsSuffix::isDehydratedPlaceholder(const QString &filePath)
{
    return filePath.endsWith(suffix) && FileSystem::fileExists(filePath) && FileSystem::getSize(filePath) == 1;
}

bool VfsSuffix::statTypeVirtualFile(vorel_file_stat_s *stat, void *)
{
    if (stat->path.endsWith(suffix.toUtf8())) {
        stat->type = VorelEnums::ItemTypeVirtualFile;
        return true;
    }
    return false;
}

bool VfsSuffix::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcVfsSuffix) << "setPinState" << folderPath << state;
    return setPinStateInDb(folderPath, state);
}

Optional<PinState> VfsSuffix::pinState(const QString &folderPath)
{
    return pinStateInDb(folderPath);
}

Result<VfsItemAvailability, Vfs::AvailabilityError> VfsSuffix::availability(const QString &folderPath,
                                                                            AvailabilityRecursivity)
{
    return availabilityInDb(folderPath);
}

void VfsSuffix::fileStatusChanged(const QString &, SyncFileStatus)
{
}

} // namespace TDC
