#pragma once

#include "creds/httpcredentials.h"

namespace TDC {

// User-and-password credentials that ask the user again with a password prompt, after making
// sure the server still takes Basic authorisation.
class HttpCredentialsGui : public HttpCredentials
{
    Q_OBJECT
public:
    HttpCredentialsGui() = default;
    HttpCredentialsGui(const QString &user, const QString &password, const QByteArray &clientCertBundle,
                       const QByteArray &clientCertPassword)
        : HttpCredentials(user, password, clientCertBundle, clientCertPassword)
    {
    }

    void askFromUser() override;

    // The rich-text line with the link to the server's app-password page; empty for servers
    // before 11.0.0 and accounts whose server version is not known yet.
    static QString appPasswordLinkText(const Account *account);
    // The prompt's message: who is asked, the app-password hint and a keychain failure.
    QString promptText() const;

private slots:
    void askFromUserAsync();
    void showDialog();
};

} // namespace TDC
