#pragma once

#include "accountfwd.h"

#include <QObject>
#include <QUrl>

#include <functional>

namespace TDC {

class AccountState;

// One account set-up from command-line options: checks the options against the disk and the
// saved accounts, prepares the local folder, signs in with the app password, and only after
// the server has accepted it registers and saves the account with its credentials and adds the
// folder. A failure leaves no account and no folder it made behind. Its outcome is one sentence:
// by default the job then ends the program, exit status 0 on success with the sentence on the
// standard output, 1 on any failure with it on the standard error. With a reporter, for a set-up
// a later start handed to the running program, the sentence goes to the reporter and the
// program runs on.
class AccountSetupFromCommandLineJob : public QObject
{
    Q_OBJECT
public:
    using Reporter = std::function<void(bool succeeded, const QString &sentence)>;

    AccountSetupFromCommandLineJob(const QString &appPassword, const QString &userId, const QUrl &serverUrl,
        const QString &localDirPath, bool isVfsEnabled, const QString &remoteDirPath, QObject *parent = nullptr,
        Reporter reporter = {});

    // Takes note of the configuration folder given on the command line before it is made: a
    // failed set-up removes it with what the run wrote in it (settings file, logs) when the run
    // made it.
    static void noteConfigurationFolder(const QString &path);

public slots:
    void handleAccountSetupFromCommandLine();

private slots:
    void checkLastModifiedWithPropfind();
    void accountSetupFromCommandLinePropfindHandleSuccess();
    void accountSetupFromCommandLinePropfindHandleFailure();
    void setupLocalSyncFolder(TDC::AccountState *accountState);
    void printAccountSetupFromCommandLineStatusAndExit(const QString &message, bool isFailure);
    void fetchUserName();

private:
    // True when user has an account on the server at url already: the set-up fails, saying so.
    bool refuseExistingAccount(const QUrl &url, const QString &user);
    // Removes the folders that preparing the local folder made, where they are still empty.
    void removeCreatedFolders();
    // Removes a configuration folder this run made, with its contents, and the empty parents
    // the run made for it.
    static void removeCreatedConfigurationFolder();

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _localDirPath;
    bool _isVfsEnabled;
    QString _remoteDirPath;
    AccountPtr _account;
    QStringList _createdFolders; // the deepest first
    Reporter _reporter;
};

} // namespace TDC
