#pragma once

#include "tandrelsynclib.h"

#include <QRegularExpression>
#include <QSharedPointer>
#include <QString>

#include <chrono>

namespace TDC {

class Vfs;

// The settings one sync run works with. The GUI's folder fills them from its
// settings and the account before each run, then applies the environment
// overrides and verifyChunkSizes; the command-line client starts from the
// defaults. Copies share the virtual-files object.
class TANDREL_SYNC_EXPORT SyncOptions
{
public:
    SyncOptions();
    ~SyncOptions();

    // Chunk-size bounds of the second chunking protocol.
    static constexpr qint64 chunkV2MinChunkSize = 5LL * 1000 * 1000;
    static constexpr qint64 chunkV2MaxChunkSize = 5LL * 1000 * 1000 * 1000;

    static constexpr qint64 defaultInitialChunkSize = 100LL * 1024 * 1024;

    // The initial chunk size to work with: the default when none (0 or less) is set.
    qint64 initialChunkSize() const { return _initialChunkSize > 0 ? _initialChunkSize : defaultInitialChunkSize; }

    qint64 minChunkSize() const { return _minChunkSize; }
    qint64 maxChunkSize() const { return _maxChunkSize; }
    // Both setters keep the value within the current range, so they can only narrow it.
    void setMinChunkSize(qint64 value);
    void setMaxChunkSize(qint64 value);

    // Applies the TANDREL_ tuning variables; call verifyChunkSizes afterwards.
    void fillFromEnvironmentVariables();
    // Widens the chunk-size range so that it holds the initial chunk size.
    void verifyChunkSizes();

    // The path filter of the run; an invalid expression (the default) means no filter.
    QRegularExpression fileRegex() const { return _fileRegex; }
    // The pattern must match a whole last path component.
    void setFilePattern(const QString &pattern);
    void setPathPattern(const QString &pattern);

    bool isCmd() const { return _isCmd; }
    void setIsCmd(bool isCmd) { _isCmd = isCmd; }

    // A new server folder larger than this waits for the user's confirmation; -1: no limit.
    qint64 _newBigFolderSizeLimit = -1;
    bool _confirmExternalStorage = false;
    // Local deletions go to the system trash.
    bool _moveFilesToTrash = false;
    // The folder's virtual-files object, shared with the folder.
    QSharedPointer<Vfs> _vfs;
    // Files larger than this are uploaded in chunks, starting with chunks of this size.
    qint64 _initialChunkSize = defaultInitialChunkSize;
    // How long one chunk upload should take; the chunk size adapts towards it.
    std::chrono::milliseconds _targetChunkUploadDuration = std::chrono::minutes(1);
    int _parallelNetworkJobs = 6;
    QRegularExpression _fileRegex = QRegularExpression(QStringLiteral("(")); // invalid on purpose: no filter
    qint64 _minChunkSize = chunkV2MinChunkSize;
    qint64 _maxChunkSize = chunkV2MaxChunkSize;
    bool _isCmd = false;

private:
    void setFileRegex(const QString &expression);
};

} // namespace TDC
