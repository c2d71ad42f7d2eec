#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

class QLabel;
class QWidget;

namespace TDC {

class AccountState;
class SslButton;

// The connection line at the top of an account's settings page: to which server and as which
// user the account is connected, with the quota in use, or why it is not, in a red box with the
// errors of the last connection check and the account's standing notices (a client certificate
// the keychain did not take).
class AccountConnectionStatus
{
    // The texts are the account page's.
    Q_DECLARE_TR_FUNCTIONS(TDC::AccountSettings)

public:
    AccountConnectionStatus(AccountState *accountState, QWidget *accountStatus, SslButton *sslButton, QLabel *connectLabel);

    // Writes the line for the account's state.
    void update();
    // The quota the next update shows: used of total, used alone when the total is unknown, none
    // without a quota.
    void setQuota(qint64 total, qint64 used);
    // Shows the message, in the error box when there are errors; hides the line without a message.
    void show(const QString &message, QStringList errors = {});
    // Gives the line the colours of the desktop's light or dark scheme.
    void restyle();

private:
    // The account's standing notices, shown with the connection line's errors.
    QStringList accountNotices() const;

    AccountState *_accountState;
    QWidget *_accountStatus;
    SslButton *_sslButton;
    QLabel *_connectLabel;
    QString _quotaText;
};

} // namespace TDC
