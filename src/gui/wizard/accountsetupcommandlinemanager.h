#pragma once

#include "accountsetupfromcommandlinejob.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

namespace TDC {

// The parameters of an account set-up given on the command line (user id, app password,
// server URL, local and remote folder, virtual files), held until start-up uses them.
class AccountSetupCommandLineManager : public QObject
{
    Q_OBJECT
public:
    static AccountSetupCommandLineManager *instance();
    // Deletes the holder later and forgets it; the next instance() is empty.
    static void destroy();

    // Takes option and its value (arguments[*position]) when option is one of the set-up
    // options; advances position past the value. False with an error text for a missing value,
    // false with an empty text for any other option. A relative local folder is taken from
    // workingDirectory when one is given.
    bool parseCommandLineOption(const QString &option, const QStringList &arguments, int *position,
        QString *errorMessage, const QString &workingDirectory = QString());

    bool hasSetupParameters() const;
    bool isVfsEnabled() const { return _isVfsEnabled; }

    QString userId() const { return _userId; }
    QString appPassword() const { return _appPassword; }
    QUrl serverUrl() const { return _serverUrl; }
    QString localDirPath() const { return _localDirPath; }
    QString remoteDirPath() const { return _remoteDirPath; }

public slots:
    // Starts a set-up job with copies of the parameters (when they are complete) and clears them;
    // the job ends the program with 0 or 1, or, given a reporter, tells it how the set-up went.
    void setupAccountFromCommandLine(const TDC::AccountSetupFromCommandLineJob::Reporter &reporter = {});

private:
    explicit AccountSetupCommandLineManager(QObject *parent = nullptr);

    static AccountSetupCommandLineManager *_instance;
    QString _userId;
    QString _appPassword;
    QUrl _serverUrl;
    QString _localDirPath;
    QString _remoteDirPath;
    bool _isVfsEnabled = false;
};

} // namespace TDC
