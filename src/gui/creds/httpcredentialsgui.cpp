/*
 * Asks the user for the password of an account that logs in with HTTP Basic authentication.
 * askFromUser first has the server's authentication type determined and opens the dialog only for
 * Basic; the paths end by emitting asked, and an accepted dialog stores the password and sets
 * _ready beforehand.
 */
#include "httpcredentialsgui.h"

#include "account.h"
#include "networkjobs.h"
#include "theme.h"
#include "utility.h"

#include <QInputDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QTimer>

namespace TDC {

Q_LOGGING_CATEGORY(lcHttpCredentialsGui, "cirrane.sync.credentials.http.gui", QtInfoMsg)

void HttpCredentialsGui::askFromUser()
{
    // Returns to the caller before anything is asked.
    QTimer::singleShot(100, this, &HttpCredentialsGui::askFromUserAsync);
}

void HttpCredentialsGui::askFromUserAsync()
{
    auto *job = new DetermineAuthTypeJob(_account->sharedFromThis(), this);
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        if (type == DetermineAuthTypeJob::Basic) {
            showDialog();
            return;
        }
        qCWarning(lcHttpCredentialsGui) << "Bad http auth type:" << type;
        // Emitted without setting _ready, so listeners have to check whether a password was
        // obtained.
        emit asked();
    });
    job->start();
}

QString HttpCredentialsGui::promptText() const
{
    // The text is shown as rich text, so names are escaped to keep a "<" in them from being read
    // as markup.
    QString message = tr("Please enter %1 password:<br><br>Username: %2<br>Account: %3<br>")
                          .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(_user),
                               Utility::escape(_account->displayName()));
    if (const QString hint = appPasswordLinkText(_account); !hint.isEmpty()) {
        message += QLatin1String("<br>") + hint + QLatin1String("<br>");
    }
    if (!_readError.isEmpty()) {
        message += QLatin1String("<br>")
            + tr("Reading from keychain failed with error: \"%1\"").arg(Utility::escape(_readError))
            + QLatin1String("<br>");
    }
    return message;
}

void HttpCredentialsGui::showDialog()
{
    auto *dialog = new QInputDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setWindowTitle(tr("Enter Password"));
    dialog->setLabelText(promptText());
    dialog->setTextValue(_lastPassword);
    dialog->setTextEchoMode(QLineEdit::Password);
    if (auto *label = dialog->findChild<QLabel *>()) {
        // Makes the app password link from promptText open in the browser.
        label->setOpenExternalLinks(true);
        label->setTextFormat(Qt::RichText);
    }
    dialog->open();
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        // Cancelling leaves password and _ready untouched, but asked still follows.
        if (result == QDialog::Accepted) {
            _password = dialog->textValue();
            _ready = true;
            persist();
        }
        emit asked();
    });
}

QString HttpCredentialsGui::appPasswordLinkText(const Account *account)
{
    QString path;
    const int version = account->serverVersionInt();
    // Tested from newest to oldest: 12.0.4 fails the first test and matches the second. Below 11
    // the empty text makes promptText leave out the hint.
    if (version >= Account::makeServerVersion(13, 0, 0)) {
        path = QStringLiteral("/index.php/settings/user/security");
    } else if (version >= Account::makeServerVersion(12, 0, 0)) {
        path = QStringLiteral("/index.php/settings/personal#security");
    } else if (version >= Account::makeServerVersion(11, 0, 0)) {
        path = QStringLiteral("/index.php/settings/user/security#security");
    } else {
        return QString();
    }
    QString url = account->url().toString();
    // The paths begin with a slash, so one at the end of the address would be doubled.
    if (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    return tr("<a href=\"%1\">Click here</a> to request an app password from the web interface.").arg(url + path);
}

} // namespace TDC
