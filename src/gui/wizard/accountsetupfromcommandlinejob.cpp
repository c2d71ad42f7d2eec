#include "accountsetupfromcommandlinejob.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "creds/webflowcredentials.h"
#include "folder.h"
#include "folderman.h"
#include "httplogger.h"
#include "networkjobs.h"
#include "pinstate.h"
#include "syncjournaldb.h"
#include "tandrelsetupwizard.h"
#include "utility_win.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTextDocumentFragment>
#include <QTimer>

#include <cstdio>

namespace TDC {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineJob, "cirrane.gui.accountsetupcommandlinejob", QtInfoMsg)

namespace {
    // The folders that creating path makes: path and its missing parents, the deepest first.
    QStringList missingFolders(const QString &path)
    {
        QStringList missing;
        for (QFileInfo folder(QDir::cleanPath(QDir(path).absolutePath())); !folder.exists() && !folder.isRoot();
             folder = QFileInfo(folder.absolutePath())) {
            missing.append(folder.absoluteFilePath());
        }
        return missing;
    }

    // The folders that giving the configuration folder on the command line made, the deepest
    // first.
    QStringList &createdConfigurationFolders()
    {
        static QStringList folders;
        return folders;
    }

    // An error text of the wizard, made for a rich-text label, as the terminal and the log show
    // it: plain text, every address in it redacted.
    QString plainErrorText(const QString &richText)
    {
        return HttpLogger::redactSecrets(QTextDocumentFragment::fromHtml(richText).toPlainText());
    }
} // namespace

AccountSetupFromCommandLineJob::AccountSetupFromCommandLineJob(const QString &appPassword, const QString &userId,
    const QUrl &serverUrl, const QString &localDirPath, bool isVfsEnabled, const QString &remoteDirPath,
    QObject *parent, Reporter reporter)
    : QObject(parent)
    , _appPassword(appPassword)
    , _userId(userId)
    , _serverUrl(serverUrl)
    , _localDirPath(localDirPath)
    , _isVfsEnabled(isVfsEnabled)
    , _remoteDirPath(remoteDirPath)
    , _reporter(std::move(reporter))
{
}

void AccountSetupFromCommandLineJob::noteConfigurationFolder(const QString &path)
{
    createdConfigurationFolders() = missingFolders(path);
}

void AccountSetupFromCommandLineJob::handleAccountSetupFromCommandLine()
{
    // The account's URL is stored in the settings file and written to the log: user info given
    // with the server URL stays out of it, and a password there is the app password.
    const QString urlPassword = _serverUrl.password(QUrl::FullyDecoded);
    _serverUrl = _serverUrl.adjusted(QUrl::RemoveUserInfo);
    if (!urlPassword.isEmpty()) {
        if (!_appPassword.isEmpty() && _appPassword != urlPassword) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("The server URL carries a password that differs from the one of --apppassword. "
                               "Give the app password once, with --apppassword."),
                true);
            return;
        }
        _appPassword = urlPassword;
    }

    if (refuseExistingAccount(_serverUrl, _userId)) {
        return;
    }

    if (!_localDirPath.isEmpty()) {
        const QDir localDir(_localDirPath);
        if (localDir.exists() && !localDir.isEmpty()) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Local folder %1 already exists and is non-empty!").arg(QDir::toNativeSeparators(_localDirPath)), true);
            return;
        }
        qCInfo(lcAccountSetupCommandLineJob) << "Creating folder" << _localDirPath;
        _createdFolders = missingFolders(_localDirPath);
        if (!localDir.exists() && !QDir().mkpath(_localDirPath)) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Folder creation failed. Could not create local folder %1").arg(QDir::toNativeSeparators(_localDirPath)), true);
            return;
        }
        Utility::setupFavLink(_localDirPath);
    }

    auto *credentials = new WebFlowCredentials(_userId, _appPassword);
    _account = AccountManager::createAccount();
    _account->setCredentials(credentials);
    _account->setCredentialSetting(QStringLiteral("user"), _userId);
    _account->setUrl(_serverUrl);
    // The account is registered only once the server has accepted the app password.
    fetchUserName();
}

void AccountSetupFromCommandLineJob::fetchUserName()
{
    auto *job = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        if (statusCode != 100) {
            // Qt's own text of a failed request says what went wrong in the terms of the network:
            // a refused connection, a host not found, the server's status.
            QString message = QStringLiteral("Could not fetch username from %1.")
                                  .arg(HttpLogger::urlText(_account->url().adjusted(QUrl::StripTrailingSlash)));
            if (job->reply()->error() != QNetworkReply::NoError) {
                message += u' ' + HttpLogger::redactSecrets(job->reply()->errorString());
            }
            printAccountSetupFromCommandLineStatusAndExit(message, true);
            return;
        }
        const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        _account->setDavUser(data.value(QStringLiteral("id")).toString());
        _account->setDavDisplayName(data.value(QStringLiteral("display-name")).toString());
        // The server's user id may differ from the name the set-up was given.
        if (refuseExistingAccount(_account->url(), _account->davUser())) {
            return;
        }
        checkLastModifiedWithPropfind();
    });
    job->start();
}

void AccountSetupFromCommandLineJob::checkLastModifiedWithPropfind()
{
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    job->setFollowRedirects(false);
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    connect(job, &PropfindJob::result, this, &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure);
    job->start();
}

bool AccountSetupFromCommandLineJob::refuseExistingAccount(const QUrl &url, const QString &user)
{
    const auto existing = AccountManager::instance()->existingAccount(url, user);
    if (!existing) {
        return false;
    }
    // The app password was given, not made for this set-up: it stays, as it may be the one
    // the existing account signs in with.
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 already exists!").arg(existing->account()->userIdAtHostWithPort()), true);
    return true;
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess()
{
    auto *manager = AccountManager::instance();
    auto *accountState = manager->addAccount(_account);
    connect(_account->credentials(), &AbstractCredentials::credentialsPersisted, this, [this, accountState] {
        const auto *credentials = qobject_cast<const WebFlowCredentials *>(_account->credentials());
        if (credentials && !credentials->passwordNotStoredReason().isEmpty()) {
            // Saved without its app password, the account would come back signed out.
            const QString message = QStringLiteral("Account %1 setup from command line failed: the keychain did not "
                                                   "store the app password: %2.")
                                        .arg(_account->displayName(), credentials->passwordNotStoredReason());
            AccountManager::instance()->deleteAccount(accountState, AccountManager::AppPassword::Keep);
            printAccountSetupFromCommandLineStatusAndExit(message, true);
            return;
        }
        if (_localDirPath.isEmpty()) {
            qCInfo(lcAccountSetupCommandLineJob) << "Set up a new account without a folder.";
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
            return;
        }
        setupLocalSyncFolder(accountState);
    }, Qt::SingleShotConnection);
    manager->save();
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure()
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    if (!job) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Cannot check for authed redirects. This slot should be invoked from PropfindJob!"), true);
        return;
    }
    QNetworkReply *reply = job->reply();
    QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    QString errorText;
    if (!target.isEmpty()) {
        target = reply->url().resolved(target);
        qCInfo(lcAccountSetupCommandLineJob) << "Authed request was redirected to" << HttpLogger::urlText(target);
        const QUrl base = accountUrlFromAuthedRedirect(*_account, target);
        if (base.isValid()) {
            qCInfo(lcAccountSetupCommandLineJob) << "Setting account url to" << HttpLogger::urlText(base);
            _account->setUrl(base);
            checkLastModifiedWithPropfind();
            return;
        }
        errorText = authedRedirectErrorText(target);
    } else if (reply->error() == QNetworkReply::ContentNotFoundError) {
        accountSetupFromCommandLinePropfindHandleSuccess();
        return;
    } else {
        errorText = authenticatedCheckError(job, *_account);
    }
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line failed with error: %2.").arg(_account->displayName(), plainErrorText(errorText)),
        true);
}

void AccountSetupFromCommandLineJob::setupLocalSyncFolder(AccountState *accountState)
{
    auto *folderMan = FolderMan::instance();
    FolderDefinition definition = firstFolderDefinition(
        _localDirPath, _remoteDirPath.isEmpty() ? QStringLiteral("/") : _remoteDirPath, _isVfsEnabled);
    definition.alias = QString::number(folderMan->map().size());
    if (!_reporter) {
        // The program ends next: the new folder does not start a sync meanwhile.
        folderMan->setSyncEnabled(false);
    }
    if (auto *folder = folderMan->addFolder(accountState, definition)) {
        if (definition.virtualFilesMode != Vfs::Off) {
            folder->setRootPinState(PinState::OnlineOnly);
        }
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::WhiteList, {QStringLiteral("/")});
        qCInfo(lcAccountSetupCommandLineJob) << QStringLiteral("Folder %1 setup from command line success.").arg(_localDirPath);
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
        return;
    }
    const QString displayName = _account->displayName();
    AccountManager::instance()->deleteAccount(accountState, AccountManager::AppPassword::Keep);
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line failed, due to folder creation failure.").arg(displayName), true);
}

void AccountSetupFromCommandLineJob::removeCreatedFolders()
{
    // Only what is still empty goes: nothing the user put there meanwhile is lost.
    for (const QString &folder : std::as_const(_createdFolders)) {
        if (!QFileInfo(folder).isDir()) {
            continue; // creating it failed
        }
        if (!QDir().rmdir(folder)) {
            qCWarning(lcAccountSetupCommandLineJob) << "Could not remove the folder it created" << folder;
            break;
        }
    }
    _createdFolders.clear();
}

void AccountSetupFromCommandLineJob::removeCreatedConfigurationFolder()
{
    QStringList &folders = createdConfigurationFolders();
    if (folders.isEmpty()) {
        return;
    }
    // Everything in a folder this run made is the run's own.
    qCInfo(lcAccountSetupCommandLineJob) << "Removing the configuration folder it made" << folders.constFirst();
    if (QDir(folders.takeFirst()).removeRecursively()) {
        for (const QString &parent : std::as_const(folders)) {
            if (!QDir().rmdir(parent)) {
                break;
            }
        }
    }
    folders.clear();
}

void AccountSetupFromCommandLineJob::printAccountSetupFromCommandLineStatusAndExit(const QString &message, bool isFailure)
{
    if (isFailure) {
        qCWarning(lcAccountSetupCommandLineJob) << message;
        removeCreatedFolders();
    } else {
        qCInfo(lcAccountSetupCommandLineJob) << message;
    }
    if (_reporter) {
        // The running program goes on; its configuration folder is its own, whatever happened.
        _reporter(!isFailure, message);
        deleteLater();
        return;
    }
    // Said where the command was typed, too: a script or a remote shell has no log at hand.
    std::FILE *stream = isFailure ? stderr : stdout;
    std::fputs((message + u'\n').toLocal8Bit().constData(), stream);
    std::fflush(stream);
    QTimer::singleShot(0, this, [this, isFailure] {
        deleteLater();
        if (isFailure) {
            removeCreatedConfigurationFolder();
            QCoreApplication::exit(1);
        } else {
            QCoreApplication::quit();
        }
    });
}

} // namespace TDC
