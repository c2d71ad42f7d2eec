#pragma once

#include "accountfwd.h"
#include "folderdefinition.h"
#include "networkjobs.h"
#include "wizardproxysettingsdialog.h"

#include <QJsonObject>
#include <QNetworkProxy>
#include <QObject>
#include <QPair>
#include <QPointer>

#include <functional>

class QNetworkReply;
class QWidget;

namespace TDC {

class AccountState;
class PropfindJob;
class TandrelWizard;

// The exception class and message of a WebDAV error body (status 400, 403 or 415); empty when
// the body names none.
QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply);

// The account URL an authenticated request was redirected to when target is the user's WebDAV
// root of some base URL: that base. Empty when target ends elsewhere, or when it would move an
// https account to plain http.
QUrl accountUrlFromAuthedRedirect(const Account &account, const QUrl &target);

// Why the authenticated WebDAV check of job failed without a redirect, for the user; shared with
// the set-up from the command line.
QString authenticatedCheckError(PropfindJob *job, const Account &account);
// The error of an authenticated redirect that does not lead to a WebDAV root.
QString authedRedirectErrorText(const QUrl &target);

// The definition of a new account's first folder: localPath synced with targetPath (normalised),
// hidden files by the folder manager, the best virtual-files mode when virtualFiles is set, and a
// navigation-pane id when the folder manager shows folders there.
FolderDefinition firstFolderDefinition(const QString &localPath, const QString &targetPath, bool virtualFiles);

// The account wizard's controller: it probes the server, signs in, creates the local and the
// remote folder and, when the wizard is accepted, registers the account with its first folder.
// The wizard (TandrelWizard) owns the pages; this object does everything that talks to the
// server or touches the disk. At most one is open at a time.
class TandrelSetupWizard : public QObject
{
    Q_OBJECT
public:
    ~TandrelSetupWizard() override;

    // Opens the wizard, or raises the one that is open. receiver's slot (signature
    // "slotName(int)", as SLOT() makes it) gets the dialog result; it switches syncing on again.
    static void runWizard(QObject *receiver, const char *slot, QWidget *parent = nullptr);
    // Raises the open wizard; false when none is open.
    static bool bringWizardToFrontIfVisible();
    // The open controller, if any.
    static TandrelSetupWizard *openWizard();

    // Probe time-outs in ms (production: 10,000 over http, 30,000 over https, 2,000 for the
    // redirect probe); tests shorten them.
    static void setProbeTimeouts(int httpMs, int httpsMs, int redirectMs);
    // Moves old local data away before the first sync; tests replace it.
    static void setStartFromScratch(std::function<bool(const QString &)> startFromScratch);

    TandrelWizard *wizard() const { return _wizard; }
    QString remoteFolder() const { return _remoteFolder; }
    // The server folder the first folder syncs with ("/" unless changed), also for the wizard.
    void setRemoteFolder(const QString &remoteFolder);

signals:
    void tandrelWizardDone(int result);

public slots:
    void slotCheckServer(const QUrl &url, const TDC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);
    void slotSystemProxyLookupDone(const QNetworkProxy &proxy);
    void slotFindServer();
    void slotFindServerBehindRedirect();
    void slotFoundServer(const QUrl &url, const QJsonObject &info);
    void slotNoServerFound(QNetworkReply *reply);
    void slotNoServerFoundTimeout(const QUrl &url);
    void slotConnectToTDUrl(const QString &url);
    void slotAuthError();
    void slotCreateLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    void slotRemoteFolderExists(QNetworkReply *reply);
    void slotCreateRemoteFolderFinished(QNetworkReply *reply);
    void slotAssistantFinished(int result);
    void slotSkipFolderConfiguration();

private:
    explicit TandrelSetupWizard(QObject *parent = nullptr);

    AccountState *applyAccountChanges();
    void testTandrelConnect();
    // True when user has an account on the server already: the page says so, and an app
    // password a browser sign-in got for this second one is revoked on the server unstored.
    bool refuseExistingAccount(const QString &user);
    // Shows message on the current page, or on the address page when the current one has no
    // place for it.
    void showErrorOnPage(const QString &message);
    void startRemoteFolderCreation();
    void reportSetupResult(bool success);
    void initialiseAndShowWizard();
    void startStatusProbe(bool secondProbe);
    void setAccountUrl(const QUrl &url, const char *reason);
    void appendLog(const QString &message);
    void createFirstFolder(AccountState *accountState, const QString &localFolder);

    TandrelWizard *_wizard;
    QString _remoteFolder;
    QString _addressUser; // the user name the address was given with, if any
};

} // namespace TDC
