#pragma once

#include "tdupdater.h"

#include <QPointer>

#include <memory>

class QDialog;
class QDialogButtonBox;
class QNetworkReply;
class QTemporaryFile;

namespace TDC {

// The installer updater: downloads the installer a newer offer names into the configuration
// folder and records it in the settings file; at the next start it offers to run it, notices
// whether an earlier attempt succeeded and cleans up afterwards.
class NSISUpdater : public TDUpdater
{
    Q_OBJECT
public:
    explicit NSISUpdater(const QUrl &url);
    ~NSISUpdater() override;

    // Always false.
    bool handleStartup() override;
    void wipeUpdateData() override;

    void showNewVersionDialog(const UpdateInfo &info);
    void showUpdateFailedDialog(const QString &targetVersion);

private slots:
    void slotDownloadFinished();
    void slotWriteFile();

protected:
    void versionInfoArrived(const UpdateInfo &info) override;

private:
    void startDownload(const QString &url);
    // Whether the file at the target path is the installer this run downloaded, at the length
    // the download delivered, and accepted by the platform's signature check.
    bool isCompleteDownload() const;
    void failDownload(const QString &why);
    QDialog *makeDialog(const QString &title, const QString &text, QDialogButtonBox **buttons);

    std::unique_ptr<QTemporaryFile> _file;
    QString _targetFile;
    QPointer<QNetworkReply> _download;
    qint64 _downloadedLength = -1; // the length of the installer this run downloaded
};

} // namespace TDC
