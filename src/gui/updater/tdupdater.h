#pragma once

#include "updateinfo.h"
#include "updater.h"

#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QSettings;
class QTimer;

namespace TDC {

class AccessManager;

// The updater's side of the talk with the update server: sends the check, guards it with a
// watchdog, reads the answer and hands it to the derived class. It keeps the state of the whole
// update, with the status text the General settings page shows, and starts the installer.
class TDUpdater : public Updater
{
    Q_OBJECT
public:
    enum UpdaterState {
        NotChecked = 0,
        Checking = 1,
        NoUpdate = 2,
        Downloading = 3,
        Downloaded = 4,
        DownloadFailed = 5,
        CheckFailed = 6,
        // A newer version is offered on a platform that runs no installer: only its web page
        // is shown.
        UpdateAvailableAsLink = 7,
    };
    enum StatusFormat {
        PlainText = 0,
        Html = 1,
    };

    explicit TDUpdater(const QUrl &url);

    void setCheckUrl(const QUrl &url);
    int updaterState() const;
    void setUpdaterState(UpdaterState state);
    QString updateStatusText(StatusFormat format = PlainText) const;

    void startUpdateCheck() override;

    // Offers to run the recorded installer; always false.
    bool askToInstall();
    // Whether this client is at least the version of the recorded installer.
    bool targetVersionReached() const;

    // How long a check may take before it counts as failed (30 s unless set).
    void setWatchdogInterval(std::chrono::milliseconds interval);
    // What ends the application once an installer started (the application's quit unless set).
    void setApplicationQuit(std::function<void()> quit);

signals:
    void downloadStateChanged();
    void newUpdateAvailable(const QString &header, const QString &message, const QUrl &webUrl);
    void requestRestart();

public slots:
    // Starts the recorded installer once the platform accepts its signature, then quits.
    void slotStartInstaller();

protected slots:
    void backgroundCheckForUpdate() override;
    void slotOpenUpdateUrl();

private slots:
    void slotVersionInfoArrived();
    void slotTimedOut();

protected:
    virtual void versionInfoArrived(const UpdateInfo &info) = 0;
    // Removes the recorded installer, the installer's log and the "Updater" keys.
    virtual void wipeUpdateData() = 0;

    QNetworkAccessManager *qnam() const;
    UpdateInfo updateInfo() const;
    // The settings file, where the "Updater" keys live.
    static std::unique_ptr<QSettings> settings();
    static QString recordedInstaller();

private:
    // Removes an installer whose signature the platform did not accept, and tells the user.
    void refuseUnverifiedInstaller(const QString &path);
    bool startInstaller(const QString &path) const;

    QUrl _updateUrl;
    int _state = NotChecked;
    AccessManager *_accessManager;
    QTimer *_timeoutWatchdog;
    std::chrono::milliseconds _watchdogInterval;
    UpdateInfo _updateInfo;
    bool _installerRefused = false; // the last installer was removed unverified
    std::function<void()> _applicationQuit;
};

} // namespace TDC
