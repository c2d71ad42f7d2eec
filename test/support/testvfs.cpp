#include "testvfs.h"

#include "vio/vorel_vio_local.h"

#include <QMutexLocker>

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
    record(QStringLiteral("pinState ") + folderPath);
    const auto it = _pinStates.constFind(folderPath);
    if (it == _pinStates.constEnd()) {
        return {};
    }
    return *it;
}

bool TestVfs::setPinState(const QString &folderPath, PinState state)
{
    record(QStringLiteral("setPinState %1 %2").arg(folderPath).arg(int(state)));
    _pinStates.insert(folderPath, state);
    return true;
}

bool TestVfs::isDehydratedPlaceholder(const QString &filePath)
{
    record(QStringLiteral("isDehydratedPlaceholder ") + filePath);
    return _dehydrated.contains(filePath);
}

bool TestVfs::isPlaceHolderInSync(const QString &filePath) const
{
    record(QStringLiteral("isPlaceHolderInSync ") + filePath);
    return !_outOfSync.contains(filePath);
}

bool TestVfs::statTypeVirtualFile(vorel_file_stat_s *stat, void *stat_data)
{
    const QString name = QString::fromUtf8(stat->path);
    record(QStringLiteral("statTypeVirtualFile ") + name);
    const auto scripted = _entryTypes.constFind(name);
    if (scripted != _entryTypes.constEnd()) {
        stat->type = *scripted;
        return true;
    }
    const auto *sb = static_cast<const struct stat *>(stat_data);
    if (_mode == Vfs::WithSuffix && S_ISREG(sb->st_mode) && name.endsWith(fileSuffix())) {
        stat->type = VorelEnums::ItemTypeVirtualFile;
        return true;
    }
    return false;
}

QStringList TestVfs::calls() const
{
    QMutexLocker lock(&_callsMutex);
    return _calls;
}

void TestVfs::clearCalls()
{
    QMutexLocker lock(&_callsMutex);
    _calls.clear();
}

void TestVfs::record(const QString &call) const
{
    QMutexLocker lock(&_callsMutex);
    _calls.append(call);
}

} // namespace TDC::Test
