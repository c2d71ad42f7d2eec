#include "syncoptions.h"

#include "utility.h"
#include "vfs.h"

#include <QLoggingCategory>

#include <algorithm>

namespace TDC {

Q_LOGGING_CATEGORY(lcSyncOptions, "cirrane.sync.options", QtInfoMsg)

namespace {

// A byte count or duration from the environment. An unset or empty variable
// changes nothing; a value that is not a positive number (up to 2^32 - 1) is
// ignored with a warning, since a chunk size or duration of 0 would break
// every chunked upload.
template <typename T> void readPositiveSize(const char *name, T &field)
{
    const QByteArray value = qgetenv(name);
    if (value.isEmpty()) {
        return;
    }
    bool ok = false;
    const uint number = value.toUInt(&ok);
    if (!ok || number == 0) {
        qCWarning(lcSyncOptions).nospace()
            << "Ignoring " << name << "=" << value << ": not a positive number below 2^32";
        return;
    }
    field = T(number);
}

} // namespace

SyncOptions::SyncOptions()
    : _vfs(new VfsOff)
{
}

SyncOptions::~SyncOptions() = default;

void SyncOptions::setMinChunkSize(qint64 value)
{
    _minChunkSize = std::max(_minChunkSize, std::min(value, _maxChunkSize));
}

void SyncOptions::setMaxChunkSize(qint64 value)
{
    _maxChunkSize = std::max(_minChunkSize, std::min(value, _maxChunkSize));
}

void SyncOptions::fillFromEnvironmentVariables()
{
    readPositiveSize("TANDREL_CHUNK_SIZE", _initialChunkSize);
    readPositiveSize("TANDREL_MIN_CHUNK_SIZE", _minChunkSize);
    readPositiveSize("TANDREL_MAX_CHUNK_SIZE", _maxChunkSize);
    readPositiveSize("TANDREL_TARGET_CHUNK_UPLOAD_DURATION", _targetChunkUploadDuration);

    const int maxParallel = qgetenv("TANDREL_MAX_PARALLEL").toInt();
    if (maxParallel > 0) {
        _parallelNetworkJobs = maxParallel;
    }
}

void SyncOptions::verifyChunkSizes()
{
    _minChunkSize = std::min(_minChunkSize, initialChunkSize());
    _maxChunkSize = std::max(_maxChunkSize, initialChunkSize());
}

void SyncOptions::setFilePattern(const QString &pattern)
{
    // The pattern must match a whole last path component, after the start of
    // the path, a "/" or a backslash.
    setFileRegex(QStringLiteral("(^|/|\\\\)") + pattern + QLatin1Char('$'));
}

void SyncOptions::setPathPattern(const QString &pattern)
{
    setFileRegex(pattern);
}

void SyncOptions::setFileRegex(const QString &expression)
{
    _fileRegex.setPattern(expression);
    _fileRegex.setPatternOptions(
        Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
}

} // namespace TDC
