#pragma once

#include "accountfwd.h"

#include <QWidget>

#include <memory>

class QShowEvent;

namespace TDC {

struct NetworkSettingsForm;

// The network page of one account: its download and upload bandwidth limits, written into the
// account, saved and handed to the account's running syncs at every change. The page's proxy
// group stays hidden while the brand keeps per-account proxies out of the settings.
class NetworkSettings : public QWidget
{
    Q_OBJECT
public:
    NetworkSettings(const AccountPtr &account, QWidget *parent = nullptr);
    ~NetworkSettings() override;

    QSize sizeHint() const override;

private slots:
    void saveProxySettings();
    void saveBWLimitSettings();
    void checkEmptyProxyHost();
    void checkAccountLocalhost();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void loadBWLimitSettings();

    std::unique_ptr<NetworkSettingsForm> _ui;
    AccountPtr _account;
};

} // namespace TDC
