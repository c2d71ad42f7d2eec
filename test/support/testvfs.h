#pragma once

#include "vfs.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

namespace TDC::Test {

// A virtual-files object for tests: its mode is set by the test (Off, WithSuffix,
// WindowsCfApi), its pin states, dehydrated placeholders, out-of-sync placeholders and
// virtual entry types are scripted, the answers of the placeholder updates are set by
// the test, and every placeholder call is recorded.
class TestVfs : public VfsOff
{
    Q_OBJECT

public:
    using PlaceholderResult = Result<ConvertToPlaceholderResult, QString>;

    struct Call
    {
        QString operation; // the name of the member function
        QString path; // the local path, or the item's path
    };

    explicit TestVfs(Vfs::Mode mode = Vfs::Off, QObject *parent = nullptr);

    void setMode(Vfs::Mode mode) { _mode = mode; }
    Mode mode() const override { return _mode; }
    // ".tdvirtual" in suffix mode, empty otherwise.
    QString fileSuffix() const override;

    // The answer of convertToPlaceholder, updateMetadata and updatePlaceholderMarkInSync.
    void setPlaceholderResult(const PlaceholderResult &result) { _placeholderResult = result; }
    // Runs at the start of convertToPlaceholder, with the path.
    void setOnConvertToPlaceholder(std::function<void(const QString &)> hook) { _onConvert = std::move(hook); }
    // The answer of createPlaceholder, createPlaceholders and dehydratePlaceholder.
    void setPlaceholderCreationResult(const Result<void, QString> &result) { _creationResult = result; }

    // Scripted pin states of folder-relative paths; a path without one has none.
    void setScriptedPinState(const QString &folderPath, PinState state) { _pinStates.insert(folderPath, state); }
    Optional<PinState> pinState(const QString &folderPath) override;
    bool setPinState(const QString &folderPath, PinState state) override;

    // Absolute paths.
    void setDehydrated(const QString &filePath) { _dehydrated.insert(filePath); }
    bool isDehydratedPlaceholder(const QString &filePath) override;
    void setPlaceholderOutOfSync(const QString &filePath) { _outOfSync.insert(filePath); }
    bool isPlaceHolderInSync(const QString &filePath) const override;

    // The type the local reader gets for an entry name (any directory). In suffix mode
    // a regular file whose name ends with the suffix is a virtual file without this.
    void setEntryType(const QString &name, VorelEnums::ItemType type) { _entryTypes.insert(name, type); }
    bool statTypeVirtualFile(vorel_file_stat_s *stat, void *stat_data) override;
    // Entry names (any directory) the local reader reports as placeholders whose own
    // metadata is missing.
    void setMetadataMissing(const QString &name) { _metadataMissing.insert(name); }
    // Items (by _file) whose placeholder metadata needs an update.
    void setNeedsMetadataUpdate(const QString &file) { _needsMetadataUpdate.insert(file); }
    bool needsMetadataUpdate(const SyncFileItem &item) override;

    PlaceholderResult updateMetadata(const SyncFileItem &item, const QString &filePath,
                                     const QString &replacesFile) override;
    PlaceholderResult updatePlaceholderMarkInSync(const QString &filePath, const SyncFileItem &item) override;
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> createPlaceholders(const QList<QSharedPointer<SyncFileItem>> &items) override;
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    PlaceholderResult convertToPlaceholder(const QString &filename, const SyncFileItem &item,
                                           const QString &replacesFile, UpdateMetadataTypes updateType) override;

    // The placeholder calls, in order.
    QList<Call> calls() const;
    QStringList callsOf(const QString &operation) const;
    void clearCalls();

private:
    void record(const QString &operation, const QString &path) const;

    Vfs::Mode _mode;
    PlaceholderResult _placeholderResult = ConvertToPlaceholderResult::Ok;
    Result<void, QString> _creationResult;
    std::function<void(const QString &)> _onConvert;
    QHash<QString, PinState> _pinStates;
    QSet<QString> _dehydrated;
    QSet<QString> _outOfSync;
    QHash<QString, VorelEnums::ItemType> _entryTypes;
    QSet<QString> _metadataMissing;
    QSet<QString> _needsMetadataUpdate;
    mutable QList<Call> _calls;
    mutable std::mutex _callsMutex; // the local reader calls from pool threads
};

} // namespace TDC::Test
