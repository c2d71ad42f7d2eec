/*
 * Answers virtual-file queries from sets and hashes that a test filled beforehand, and replaces
 * placeholder operations by logging the call and returning a preset result, without touching a
 * file. Log entries pass through record() and are read back by calls(), which share one mutex
 * because calls can arrive from several threads. The scripted containers have no lock, so fill
 * them before other threads start to ask.
 */
#include "testvfs.h"

#include "syncfileitem.h"
#include "vio/vorel_vio_local.h"


#include <sys/stat.h>

namespace TDC::Test {

TestVfs::TestVfs(Vfs::Mode mode, QObject *parent)
    : VfsOff(parent)
    , _mode(mode)
{
}

QString TestVfs::fileSuffix() const
{
    return _mode == Vfs::WithSuffix ? QStringLiteral(".tdvirtual") : QString();
}

Optional<PinState> TestVfs::pinState(const QString &folderPath)
{
    const auto it = _pinStates.constFind(folderPath);
    if (it == _pinStates.constEnd()) {
        return {};
    }
    return *it;
}

bool TestVfs::setPinState(const QString &folderPath, PinState state)
{
    _pinStates.insert(folderPath, state);
    return true;
}

bool TestVfs::isDehydratedPlaceholder(const QString &filePath)
{
    return _dehydrated.contains(filePath);
}

bool TestVfs::isPlaceHolderInSync(const QString &filePath) const
{
    record(QStringLiteral("isPlaceHolderInSync"), filePath);
    return !_outOfSync.contains(filePath);
}

bool TestVfs::statTypeVirtualFile(vorel_file_stat_s *stat, void *stat_data)
{
    const QString name = QString::fromUtf8(stat->path);
    // Written before the type is decided, so the flag is set or cleared for entries that end in
    // false as well.
    stat->missing_placeholder_metadata = _metadataMissing.contains(name);
    // A scripted type wins over the suffix rule, and stat_data is not read then.
    const auto scripted = _entryTypes.constFind(name);
    if (scripted != _entryTypes.constEnd()) {
        stat->type = *scripted;
        return true;
    }
    const auto *sb = static_cast<const struct stat *>(stat_data);
    // The mode has to be tested too: outside suffix mode fileSuffix() is empty, and every name
    // ends with an empty string. A directory named x.tdvirtual does not count.
    if (_mode == Vfs::WithSuffix && S_ISREG(sb->st_mode) && name.endsWith(fileSuffix())) {
        stat->type = VorelEnums::ItemTypeVirtualFile;
        return true;
    }
    return false;
}

bool TestVfs::needsMetadataUpdate(const SyncFileItem &item)
{
    return _needsMetadataUpdate.contains(item._file);
}

TestVfs::PlaceholderResult TestVfs::updateMetadata(const SyncFileItem &, const QString &filePath, const QString &)
{
    record(QStringLiteral("updateMetadata"), filePath);
    return _placeholderResult;
}

TestVfs::PlaceholderResult TestVfs::updatePlaceholderMarkInSync(const QString &filePath, const SyncFileItem &)
{
    record(QStringLiteral("updatePlaceholderMarkInSync"), filePath);
    return _placeholderResult;
}

Result<void, QString> TestVfs::createPlaceholder(const SyncFileItem &item)
{
    record(QStringLiteral("createPlaceholder"), item._file);
    return _creationResult;
}

Result<void, QString> TestVfs::createPlaceholders(const QList<QSharedPointer<SyncFileItem>> &items)
{
    // One entry per item but one result for the batch; an empty list logs nothing.
    for (const auto &item : items) {
        record(QStringLiteral("createPlaceholders"), item->_file);
    }
    return _creationResult;
}

Result<void, QString> TestVfs::dehydratePlaceholder(const SyncFileItem &item)
{
    record(QStringLiteral("dehydratePlaceholder"), item._file);
    return _creationResult;
}

TestVfs::PlaceholderResult TestVfs::convertToPlaceholder(const QString &filename, const SyncFileItem &,
                                                         const QString &, UpdateMetadataTypes)
{
    // The hook runs before the call is logged and without the mutex held, so it may use calls()
    // itself and will not find this conversion there yet.
    if (_onConvert) {
        _onConvert(filename);
    }
    record(QStringLiteral("convertToPlaceholder"), filename);
    return _placeholderResult;
}

QList<TestVfs::Call> TestVfs::calls() const
{
    // The copy is made while the lock is held, so the caller can walk it while other threads
    // append.
    const std::lock_guard lock(_callsMutex);
    return _calls;
}

QStringList TestVfs::callsOf(const QString &operation) const
{
    QStringList paths;
    for (const auto &call : calls()) {
        if (call.operation == operation) {
            paths.append(call.path);
        }
    }
    return paths;
}

void TestVfs::clearCalls()
{
    const std::lock_guard lock(_callsMutex);
    _calls.clear();
}

void TestVfs::record(const QString &operation, const QString &path) const
{
    const std::lock_guard lock(_callsMutex);
    _calls.append({operation, path});
}

} // namespace TDC::Test
