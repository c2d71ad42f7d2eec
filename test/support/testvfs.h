#pragma once

#include "vfs.h"

#include <QList>
#include <QString>

#include <functional>

namespace TDC::Test {

// A virtual-files object for tests: any mode, every placeholder call recorded, and
// the answers of the placeholder updates set by the test.
class TestVfs : public Vfs
{
    Q_OBJECT

public:
    using PlaceholderResult = Result<ConvertToPlaceholderResult, QString>;

    struct Call
    {
        QString operation; // the name of the member function
        QString path; // the local path, or the item's path
    };

    explicit TestVfs(Mode mode = Off, QObject *parent = nullptr);

    void setMode(Mode mode) { _mode = mode; }
    // The answer of convertToPlaceholder, updateMetadata and updatePlaceholderMarkInSync.
    void setPlaceholderResult(const PlaceholderResult &result) { _placeholderResult = result; }
    // Runs at the start of convertToPlaceholder, with the path.
    void setOnConvertToPlaceholder(std::function<void(const QString &)> hook) { _onConvert = std::move(hook); }

    const QList<Call> &calls() const { return _calls; }
    QStringList callsOf(const QString &operation) const;

    Mode mode() const override { return _mode; }
    QString fileSuffix() const override;
    void stop() override { }
    void unregisterFolder() override { }
    bool socketApiPinStateActionsShown() const override { return false; }
    bool isHydrating() const override { return false; }
    PlaceholderResult updateMetadata(const SyncFileItem &item, const QString &filePath,
                                     const QString &replacesFile) override;
    PlaceholderResult updatePlaceholderMarkInSync(const QString &filePath, const SyncFileItem &item) override;
    bool isPlaceHolderInSync(const QString &) const override { return true; }
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> createPlaceholders(const QList<QSharedPointer<SyncFileItem>> &items) override;
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool needsMetadataUpdate(const SyncFileItem &) override { return false; }
    PlaceholderResult convertToPlaceholder(const QString &filename, const SyncFileItem &item,
                                           const QString &replacesFile, UpdateMetadataTypes updateType) override;
    bool isDehydratedPlaceholder(const QString &) override { return false; }
    bool statTypeVirtualFile(vorel_file_stat_s *, void *) override { return false; }
    bool setPinState(const QString &, PinState) override { return true; }
    Optional<PinState> pinState(const QString &) override { return PinState::AlwaysLocal; }
    Result<VfsItemAvailability, AvailabilityError> availability(const QString &, AvailabilityRecursivity) override
    {
        return VfsItemAvailability::AlwaysLocal;
    }

public slots:
    void fileStatusChanged(const QString &, TDC::SyncFileStatus) override { }

protected:
    void startImpl(const VfsSetupParams &) override { }

private:
    PlaceholderResult record(const QString &operation, const QString &path);

    Mode _mode;
    PlaceholderResult _placeholderResult = ConvertToPlaceholderResult::Ok;
    std::function<void(const QString &)> _onConvert;
    QList<Call> _calls;
};

} // namespace TDC::Test
