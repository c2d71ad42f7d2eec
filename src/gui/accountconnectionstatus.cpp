/*
 * Turns the account's state into one line of rich text on a label. update() picks a message and a
 * list of errors for the state, and show() writes them either as plain text or as a red box.
 * setQuota() only stores text, which appears the next time update() runs in the connected state.
 * restyle() recolours what the label already holds, without asking the account again.
 */
#include "accountconnectionstatus.h"

#include "account.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "common/utility.h"
#include "dialogstyles.h"
#include "sslbutton.h"
#include "theme.h"

#include <QColor>
#include <QLabel>

namespace TDC {

AccountConnectionStatus::AccountConnectionStatus(AccountState *accountState, QWidget *accountStatus, SslButton *sslButton,
                                                 QLabel *connectLabel)
    : _accountState(accountState)
    , _accountStatus(accountStatus)
    , _sslButton(sslButton)
    , _connectLabel(connectLabel)
{
}

// Without an account state the line reads as disconnected, and that branch touches no account. In
// the other states the switch chooses the message, and show() decides on the look from the number
// of errors.
void AccountConnectionStatus::update()
{
    const auto state = _accountState ? _accountState->state() : AccountState::Disconnected;
    const QString appName = Utility::escape(Theme::instance()->appNameGUI());
    if (state == AccountState::Disconnected) {
        show(tr("No %1 connection configured.").arg(appName), accountNotices());
    } else {
        _sslButton->updateAccountState(_accountState);
        // Hidden after its update, so the button ends up hidden whatever the update did to its
        // visibility.
        _sslButton->hide();

        const AccountPtr account = _accountState->account();
        // The link carries no user name or password: neither the label, the log nor the browser
        // gets them.
        const QString target = account->url().toString(QUrl::RemoveUserInfo);
        // Both values go in with one arg() call. With chained calls, a URL containing %2F would
        // have its "%2" taken for the second placeholder. They are escaped because the label shows
        // the result as HTML.
        const QString server = QStringLiteral("<a href=\"%1\">%2</a>")
                                   .arg(Utility::escape(target),
                                        Utility::escape(account->url().toString(QUrl::RemovePassword)));
        QString serverWithUser = server;
        // Without credentials the text names the server alone. With them the display name comes
        // first, and the login name stands in when it is empty.
        if (const auto *creds = account->credentials()) {
            QString user = account->davDisplayName();
            if (user.isEmpty())
                user = creds->user();
            serverWithUser = tr("%1 as %2").arg(server, Utility::escape(user));
        }

        QStringList errors;
        QString message;
        switch (state) {
        case AccountState::SignedOut:
            message = tr("Signed out from %1.").arg(serverWithUser);
            break;
        case AccountState::Connected:
            message = _quotaText.isEmpty() ? tr("Connected to %1.").arg(serverWithUser)
                                           : tr("Connected to %1 (%2).").arg(serverWithUser, _quotaText);
            // An error here puts a working connection in the red box too, with the "Connected to"
            // text as its first line.
            if (account->serverVersionUnsupported())
                errors << tr("The server version %1 is unsupported! Proceed at your own risk.")
                              .arg(account->serverVersion());
            break;
        case AccountState::ServiceUnavailable:
            message = tr("Server %1 is temporarily unavailable.").arg(server);
            break;
        case AccountState::RedirectDetected:
            message = tr("Server %1 is currently being redirected, or your connection is behind a captive portal.")
                          .arg(server);
            break;
        case AccountState::MaintenanceMode:
            message = tr("Server %1 is currently in maintenance mode.").arg(server);
            break;
        case AccountState::NetworkError:
            message = tr("Unable to connect to %1.").arg(appName);
            errors = _accountState->connectionErrors();
            break;
        case AccountState::ConfigurationError:
            message = tr("Server configuration error: %1 at %2.").arg(appName, server);
            errors = _accountState->connectionErrors();
            break;
        case AccountState::AskingCredentials:
            message = tr("Connecting to %1 …").arg(serverWithUser);
            break;
        case AccountState::NeedToSignTermsOfService:
            message = tr("You need to accept the terms of service at %1.").arg(server);
            break;
        // Taken by the branch above the switch, so this case is not reached.
        case AccountState::Disconnected:
            break;
        }
        // The standing notices follow the errors of the state, so a notice alone is enough to turn
        // the line red.
        show(message, errors + accountNotices());
    }
}

// Copes with a missing account state and with missing credentials, as update() also calls it when
// disconnected.
QStringList AccountConnectionStatus::accountNotices() const
{
    const auto *credentials = _accountState ? _accountState->account()->credentials() : nullptr;
    if (credentials && !credentials->clientCertificateStored())
        return { tr("The client certificate could not be stored in the keychain and will be lost when the program "
                    "quits. You will have to provide it again.") };
    return {};
}

// The list is taken by value, so putting the message in front of it leaves the caller's list
// alone. Two errors give three lines: the message, then the errors in their order.
void AccountConnectionStatus::show(const QString &message, QStringList errors)
{
    if (!errors.isEmpty()) {
        errors.prepend(message);
        QString text = errors.join(QStringLiteral("<br>"));
        qCDebug(lcAccountSettings) << text;
        // The red box is the same in light and dark schemes, so its links get a fixed pale colour
        // instead of the scheme's.
        Theme::replaceLinkColorString(text, QColor(QStringLiteral("#c1c8e6")));
        _connectLabel->setText(text);
        _connectLabel->setToolTip({});
        _connectLabel->setStyleSheet(QStringLiteral(
            "color:#ffffff; background-color:#bb4d4d;padding:5px;border-width: 1px; border-style: solid; "
            "border-color: #aaaaaa;border-radius:5px;"));
    } else {
        QString text = message;
        Theme::replaceLinkColorString(text, QColor(AccountSettings::linkColor()));
        _connectLabel->setText(text);
        _connectLabel->setToolTip({});
        _connectLabel->setStyleSheet(QStringLiteral("color: %1;").arg(DialogStyles::textColor()));
    }
    // The message alone decides on visibility: errors without a message are written to the label,
    // but the widget is hidden.
    _accountStatus->setVisible(!message.isEmpty());
}

// A total of 0 or -1 clears the text, and other negative totals, such as -3, leave only the used
// amount. The label itself does not change until update() runs.
void AccountConnectionStatus::setQuota(qint64 total, qint64 used)
{
    if (total > 0) {
        _quotaText = tr("%1 of %2 in use").arg(Utility::octetsToString(used), Utility::octetsToString(total));
    } else if (total == 0 || total == -1) {
        _quotaText.clear();
    } else {
        _quotaText = tr("%1 in use").arg(Utility::octetsToString(used));
    }
}

void AccountConnectionStatus::restyle()
{
    QString text = _connectLabel->text();
    Theme::replaceLinkColorString(text, QColor(AccountSettings::linkColor()));
    _connectLabel->setText(text);
    // show() writes a background colour only for the error box, so its presence in the style sheet
    // tells the two looks apart. The box keeps its white text on red, while the plain line takes
    // the new text colour.
    if (!_connectLabel->styleSheet().contains(QLatin1String("background-color")))
        _connectLabel->setStyleSheet(QStringLiteral("color: %1;").arg(DialogStyles::textColor()));
}

} // namespace TDC
