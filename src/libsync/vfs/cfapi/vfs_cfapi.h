#pragma once

#include "vfs.h"

#include <QObject>

namespace TDC {

// The Windows Cloud Files mode: online-only files are Cloud Files placeholders that the system
// asks the client to fill on first access. Only the plug-in's interface stands so far: the mode
// does not start, and every placeholder operation answers that it is not built yet.
class VfsCfApi : public Vfs
{
    Q_OBJECT

public:
    explicit VfsCfApi(QObject *parent = nullptr);
    ~VfsCfApi() override;

    // The error of every operation of this mode for now.
    static QString notBuiltError();

    Mode mode() const override;
    QString fileSuffix() const override;

    void stop() override;
    void unregisterFolder() override;

    bool socketApiPinStateActionsShown() const override;
    bool isHydrating() const override;

    Result<ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &syncItem, const QString &filePath,
                                                               const QString &replacesFile) override;
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &filePath,
                                                                            const SyncFileItem &syncItem) override;
    bool isPlaceHolderInSync(const QString &filePath) const override;

    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> createPlaceholders(const QList<QSharedPointer<SyncFileItem>> &items) override;
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool needsMetadataUpdate(const SyncFileItem &item) override;
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename,
                                                                     const SyncFileItem &syncItem,
                                                                     const QString &replacesFile,
                                                                     UpdateMetadataTypes updateType) override;

    bool isDehydratedPlaceholder(const QString &filePath) override;
    bool statTypeVirtualFile(vorel_file_stat_s *stat, void *stat_data) override;

    bool setPinState(const QString &folderPath, PinState state) override;
    Optional<PinState> pinState(const QString &folderPath) override;
    Result<VfsItemAvailability, AvailabilityError> availability(const QString &folderPath,
                                                                AvailabilityRecursivity recursive) override;

public slots:
    void fileStatusChanged(const QString &systemFileName, TDC::SyncFileStatus fileStatus) override;

protected:
    void startImpl(const VfsSetupParams &params) override;
};

} // namespace TDC
