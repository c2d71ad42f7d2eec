#include "testvfs.h"

namespace TDC::Test {

TestVfs::TestVfs(Mode mode, QObject *parent)
    : Vfs(parent)
    , _mode(mode)
{
}

QStringList TestVfs::callsOf(const QString &operation) const
{
    QStringList paths;
    for (const auto &call : _calls) {
        if (call.operation == operation) {
            paths.append(call.path);
        }
    }
    return paths;
}

QString TestVfs::fileSuffix() const
{
    return _mode == WithSuffix ? QStringLiteral(".VarentaSolvaneKesh_virtual") : QString();
}

TestVfs::PlaceholderResult TestVfs::record(const QString &operation, const QString &path)
{
    _calls.append({operation, path});
    return _placeholderResult;
}

TestVfs::PlaceholderResult TestVfs::updateMetadata(const SyncFileItem &, const QString &filePath, const QString &)
{
    return record(QStringLiteral("updateMetadata"), filePath);
}

TestVfs::PlaceholderResult TestVfs::updatePlaceholderMarkInSync(const QString &filePath, const SyncFileItem &)
{
    return record(QStringLiteral("updatePlaceholderMarkInSync"), filePath);
}

Result<void, QString> TestVfs::createPlaceholder(const SyncFileItem &item)
{
    _calls.append({QStringLiteral("createPlaceholder"), item._file});
    return {};
}

Result<void, QString> TestVfs::createPlaceholders(const QList<QSharedPointer<SyncFileItem>> &items)
{
    for (const auto &item : items) {
        _calls.append({QStringLiteral("createPlaceholders"), item->_file});
    }
    return {};
}

Result<void, QString> TestVfs::dehydratePlaceholder(const SyncFileItem &item)
{
    _calls.append({QStringLiteral("dehydratePlaceholder"), item._file});
    return {};
}

TestVfs::PlaceholderResult TestVfs::convertToPlaceholder(const QString &filename, const SyncFileItem &,
                                                         const QString &, UpdateMetadataTypes)
{
    if (_onConvert) {
        _onConvert(filename);
    }
    return record(QStringLiteral("convertToPlaceholder"), filename);
}

} // namespace TDC::Test
