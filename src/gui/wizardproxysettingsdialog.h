#pragma once

#include "proxygroupform.h"

#include <QDialog>
#include <QNetworkProxy>
#include <QUrl>

class QDialogButtonBox;

namespace TDC {

// The account wizard's proxy choice: no proxy, the system proxy, or a manual HTTP(S) or SOCKS5
// proxy with optional credentials. It validates as the user types and hands the choice over as
// a record when OK is pressed; it stores nothing itself.
class WizardProxySettingsDialog : public QDialog
{
    Q_OBJECT
public:
    struct WizardProxySettings
    {
        QString user;
        QString password;
        QString host;
        quint16 port = 0;
        // 1: the proxy needs no authentication; 0: it requires a user name and password.
        qint32 authNotRequired = 1;
        QNetworkProxy::ProxyType proxyType = QNetworkProxy::NoProxy;

        bool operator==(const WizardProxySettings &other) const = default;
    };

    WizardProxySettingsDialog(const QUrl &serverUrl, const WizardProxySettings &proxySettings, QWidget *parent = nullptr);

    void setServerUrl(const QUrl &serverUrl);
    void setProxySettings(const WizardProxySettings &proxySettings);

signals:
    void proxySettingsAccepted(const TDC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);

private slots:
    void checkEmptyProxyHost();
    void checkEmptyProxyCredentials();
    void checkAccountLocalhost();
    void validateProxySettings();
    void settingsDone();

private:
    void setupForm();
    void connectValidation();

    ProxyGroupForm _ui;
    QDialogButtonBox *_buttonBox = nullptr;
    QUrl _serverUrl;
    bool _valid = false;
    WizardProxySettings _settings;
};

} // namespace TDC
