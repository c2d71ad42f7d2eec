#pragma once

#include "creds/httpcredentials.h"

#include <QObject>
#include <QString>
#include <QStringList>

// Everything the console client is told on its command line; filled once by
// parseOptions before anything else happens.
struct CommandLineOptions
{
    QString sourceDir;
    QString serverUrl;
    QString remotePath = QStringLiteral("/");
    QString user;
    QString password;
    QString proxy; // null when --httpproxy was not given
    bool silent = false;
    bool trustAllCertificates = false;
    bool useNetrc = false;
    bool interactive = true;
    bool ignoreHiddenFiles = false;
    QString excludeFile;
    QString unsyncedFoldersFile;
    int maxSyncRetries = 3;
    int downloadLimit = 0;
    int uploadLimit = 0;
};

// Receives the engine's progress; the console client prints none.
class Cmd : public QObject
{
    Q_OBJECT
public slots:
    void transmissionProgressSlot() {}
};

// The account's credentials: user name and password settled before the account is
// used, and the --trust decision.
class HttpCredentialsText : public TDC::HttpCredentials
{
public:
    HttpCredentialsText(const QString &user, const QString &password);

    void askFromUser() override;
    bool sslIsTrusted() override { return _sslTrusted; }

    void setSSLTrusted(bool isTrusted) { _sslTrusted = isTrusted; }

private:
    bool _sslTrusted = false;
};

// Fills options from the argument list (program name first). Shows the usage or
// version text, or reports a missing source folder, and then ends the process.
void parseOptions(const QStringList &arguments, CommandLineOptions &options);

// Asks for the password on the terminal without showing what is typed.
QString queryPassword(const QString &user);
