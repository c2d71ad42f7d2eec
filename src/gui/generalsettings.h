#pragma once

#include "datacollectionwrapper.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace TDC {

class IgnoreListEditor;

namespace Ui {
class GeneralSettings;
}

// The "General" page of the settings window: start-up, notifications, the update check and the
// updater's status, the analytics consent, the legal and information links and the about text.
// The advanced options and the update channel are built and wired but kept hidden.
class GeneralSettings : public QWidget
{
    Q_OBJECT
public:
    explicit GeneralSettings(QWidget *parent = nullptr);
    ~GeneralSettings() override;

    QSize sizeHint() const override;

public slots:
    void slotStyleChanged();
    void loadUpdateChannelsList();

private slots:
    void saveMiscSettings();
    void slotToggleLaunchOnStartup(bool enable);
    void slotToggleOptionalServerNotifications(bool enable);
    void slotToggleCallNotifications(bool enable);
    void slotToggleChatNotifications(bool enable);
    void slotToggleQuotaWarningNotifications(bool enable);
    void slotShowInExplorerNavigationPane(bool show);
    void slotRemotePollIntervalChanged(int seconds);
    void slotToggleAutoUpdateCheck();
    void slotToggleSendData();
    void slotIgnoreFilesEditor();
    void slotCreateDebugArchive();
    void slotOpenLegalNoticeLink();
    void slotOpenPrivacyLink();
    void slotOpenOpenSourceLink();
    void slotOpenMoreInformationLink();
    void slotShowLegalNotice();
    void slotUpdateInfo();
    void slotUpdateCheckNow();
    void slotUpdateChannelChanged();
    void setAndCheckNewUpdateChannel(const QString &channel);
    void restoreUpdateChannel();
    void slotRestoreUpdateChannel();
    void loadMiscSettings();

private:
    QString updateChannelToLocalized(const QString &channel) const;
    void customizeStyle();
    // Stores channel's update address in the updater and checks at once.
    void checkUpdateChannel();
    void reportClicks();

    std::unique_ptr<Ui::GeneralSettings> _ui;
    DataCollectionWrapper _dataCollection;
    QPointer<IgnoreListEditor> _ignoreEditor;
    QStringList _currentUpdateChannelList;
    bool _currentlyLoading = false;
    QMetaObject::Connection _updaterLinkConnection;
};

} // namespace TDC
