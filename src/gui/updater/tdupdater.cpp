/*
 * Sends the update check, turns the answer or its absence into an update state, and later verifies
 * and starts the recorded installer. startUpdateCheck() issues the request and starts the
 * watchdog; slotVersionInfoArrived() stops it, parses the answer and passes it to
 * versionInfoArrived(), where the derived class takes over. State changes go through
 * setUpdaterState(), which tells the listeners. The installer's path and target version are read
 * from the settings file, not from members, so an installer recorded by an earlier run can be
 * offered and started too.
 */
#include "tdupdater.h"

#include "accessmanager.h"
#include "configfile.h"
#include "guiconstants.h"
#include "guiutility.h"
#include "httplogger.h"
#include "platform/installerlauncher.h"
#include "theme.h"
#include "utility.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QNetworkReply>
#include <QSettings>
#include <QTimer>

namespace TDC {

using namespace std::chrono_literals;
namespace Launcher = Platform::InstallerLauncher;

namespace {
    // A path inside a single-quoted PowerShell string: every character PowerShell takes for a
    // single quote is doubled, and the separators become backslashes.
    QString powerShellQuoted(const QString &path)
    {
        // Inside single quotes PowerShell reads a doubled quote as one literal quote, while a lone
        // one would end the string early. For example, C:/Users/O'Neil/a.msi becomes
        // C:\Users\O''Neil\a.msi.
        QString quoted;
        for (const QChar c : path) {
            switch (c.unicode()) {
            case u'\'':
            case u'\u2018':
            case u'\u2019':
            case u'\u201A':
            case u'\u201B':
                quoted += c;
                quoted += c;
                break;
            case u'/':
                quoted += QLatin1Char('\\');
                break;
            default:
                quoted += c;
            }
        }
        return quoted;
    }

    // Text for a single- or double-quoted HTML attribute.
    QString attributeEscaped(const QString &text)
    {
        // The links are placed in href='...', where a bare single quote would end the attribute.
        // The replacement runs last, so escape() does not see the ampersand of the inserted
        // entity.
        return Utility::escape(text).replace(QLatin1Char('\''), QLatin1String("&#39;"));
    }
} // namespace

TDUpdater::TDUpdater(const QUrl &url)
    : _updateUrl(url)
    , _accessManager(new AccessManager(this))
    , _timeoutWatchdog(new QTimer(this))
    , _watchdogInterval(30s)
    , _applicationQuit([] { QApplication::quit(); })
{
    connect(_timeoutWatchdog, &QTimer::timeout, this, &TDUpdater::slotTimedOut);
}

void TDUpdater::setCheckUrl(const QUrl &url)
{
    _updateUrl = url;
}

int TDUpdater::updaterState() const
{
    return _state;
}

// The refusal flag is settled before the signals go out, because a listener may call
// updateStatusText() at once and that text depends on it. DownloadFailed is the one state that
// keeps the flag; moving to another state, such as the next Checking, clears it.
void TDUpdater::setUpdaterState(UpdaterState state)
{
    _state = state;
    if (state != DownloadFailed) {
        _installerRefused = false;
    }
    emit downloadStateChanged();
    if (state == Downloaded || state == UpdateAvailableAsLink) {
        emit newUpdateAvailable(tr("Update Check"), updateStatusText(PlainText), QUrl(_updateInfo.web(), QUrl::TolerantMode));
    }
}

QString TDUpdater::updateStatusText(StatusFormat format) const
{
    // Server-supplied text is escaped for Html and left as it is for PlainText, so the caller must
    // ask for the format its widget really renders.
    const bool html = format == Html;
    const QString version = html ? Utility::escape(_updateInfo.versionString()) : _updateInfo.versionString();
    switch (_state) {
    case NotChecked:
        return tr("Update status is unknown: Did not check for new updates.");
    case Checking:
        return tr("Checking update server …");
    case NoUpdate: {
        ConfigFile config;
        if (config.serverHasValidSubscription()) {
            return tr("You are using the %1 update channel. Your installation is the latest version.")
                .arg(config.currentUpdateChannel());
        }
        return tr("No updates available. Your installation is the latest version.");
    }
    case Downloading:
        return tr("Downloading %1 …").arg(version);
    case Downloaded:
        return tr("%1 available. Restart application to start the update.").arg(version);
    case DownloadFailed: {
        const QString link = _updateInfo.web();
        if (html) {
            const QString text = _installerRefused
                ? tr("The downloaded update could not be verified and was removed. Please open <a href='%1'>%2</a> to download the update manually.")
                : tr("Could not download update. Please open <a href='%1'>%2</a> to download the update manually.");
            // Both values go into one arg() call, which fills the markers in a single pass. With
            // chained calls, a link containing "%2F" would have its "%2" taken for the second
            // marker.
            return text.arg(attributeEscaped(link), Utility::escape(link));
        }
        return _installerRefused
            ? tr("The downloaded update could not be verified and was removed. Please open %1 to download the update manually.").arg(link)
            : tr("Could not download update. Please open %1 to download the update manually.").arg(link);
    }
    case CheckFailed:
        return tr("Could not check for new updates.");
    case UpdateAvailableAsLink: {
        const QString link = _updateInfo.web();
        if (link.isEmpty()) {
            return tr("New %1 is available.").arg(version);
        }
        if (html) {
            return tr("New %1 is available. Please open <a href='%2'>%3</a> to download the update.")
                .arg(version, attributeEscaped(link), Utility::escape(link));
        }
        return tr("New %1 is available. Please open %2 to download the update.").arg(version, link);
    }
    }
    return {};
}

// Does not look at the current state. A check started during a download still sets Checking here;
// backgroundCheckForUpdate() is the entry that filters by state. Starting the watchdog again
// restarts its countdown.
void TDUpdater::startUpdateCheck()
{
    QNetworkReply *reply = _accessManager->get(QNetworkRequest(_updateUrl));
    _timeoutWatchdog->start(_watchdogInterval);
    connect(reply, &QNetworkReply::finished, this, &TDUpdater::slotVersionInfoArrived);
    setUpdaterState(Checking);
}

void TDUpdater::backgroundCheckForUpdate()
{
    // The failed states are included so that the next scheduled check retries them. Checking and
    // Downloading reach the default branch, which leaves the running operation alone.
    switch (_state) {
    case NotChecked:
    case NoUpdate:
    case DownloadFailed:
    case CheckFailed:
    case UpdateAvailableAsLink:
        qCInfo(lcUpdater) << "Checking for available update";
        startUpdateCheck();
        break;
    case Downloaded:
        qCInfo(lcUpdater) << "Update is downloaded, skip new check.";
        break;
    default:
        break;
    }
}

void TDUpdater::slotOpenUpdateUrl()
{
    Utility::openBrowser(QUrl(_updateInfo.web(), QUrl::TolerantMode));
}

void TDUpdater::slotVersionInfoArrived()
{
    qCDebug(lcUpdater) << "received a reply";
    // Stopped before the reply is examined, for errors too; a watchdog left running would later
    // overwrite the new state with CheckFailed.
    _timeoutWatchdog->stop();
    // sender() is set only while a signal is being delivered, so this slot must be reached through
    // the reply's finished signal, not by a direct call. Scheduling the deletion here covers the
    // early returns below.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    reply->deleteLater();
    if (_state == Downloading) {
        // The running download writes the installer; a second offer must not replace its file.
        qCInfo(lcUpdater) << "Dropping an update check reply that arrived while the installer downloads";
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcUpdater) << "Failed to reach version check url: "
                             << HttpLogger::redactSecrets(reply->errorString());
        setUpdaterState(CheckFailed);
        return;
    }
    bool ok = false;
    // Replaces the previous offer even when parsing fails, leaving it empty then. After a network
    // error the earlier offer stays, as the function has already returned.
    _updateInfo = UpdateInfo::parseString(QString::fromUtf8(reply->readAll()), &ok);
    if (ok) {
        versionInfoArrived(_updateInfo);
    } else {
        qCWarning(lcUpdater) << "Could not parse update information.";
        setUpdaterState(CheckFailed);
    }
}

void TDUpdater::slotTimedOut()
{
    setUpdaterState(CheckFailed);
}

bool TDUpdater::askToInstall()
{
    const QString path = recordedInstaller();
    if (path.isEmpty() || !QFile::exists(path) || targetVersionReached()) {
        return false;
    }
    const QString appName = Theme::instance()->appNameGUI();
    auto *box = new QMessageBox(QMessageBox::Information, tr("New %1 update ready").arg(appName),
        tr("A new update for %1 is about to be installed. The updater may ask for additional privileges during the "
           "process. Your computer may reboot to complete the installation.")
            .arg(appName),
        QMessageBox::Ok | QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() does not block, so the answer arrives here after askToInstall() has returned. Ok
    // starts the installer; Cancel changes nothing, and the installer stays recorded.
    connect(box, &QMessageBox::buttonClicked, this, [this, box](QAbstractButton *button) {
        if (box->standardButton(button) == QMessageBox::Ok) {
            slotStartInstaller();
        }
    });
    box->open();
    return false;
}

bool TDUpdater::targetVersionReached() const
{
    const QString target = settings()->value(GuiConstants::updateTargetVersionKey).toString();
    // A missing target version reads as 0, which a normal client version exceeds, so
    // askToInstall() makes no offer without one. An equal version counts as reached.
    return currentVersionNumber() >= versionNumber(target);
}

void TDUpdater::setWatchdogInterval(std::chrono::milliseconds interval)
{
    _watchdogInterval = interval;
}

void TDUpdater::setApplicationQuit(std::function<void()> quit)
{
    _applicationQuit = std::move(quit);
}

void TDUpdater::slotStartInstaller()
{
    const QString path = recordedInstaller();
    qCInfo(lcUpdater) << "Running updater" << path;
    // The signature is checked right before the start, on the path just read from the settings,
    // because the file may have been downloaded in an earlier run.
    if (!Launcher::verifyInstaller(path)) {
        refuseUnverifiedInstaller(path);
        return;
    }
    if (!startInstaller(path)) {
        qCWarning(lcUpdater) << "The installer was not started; the application keeps running:" << path;
        setUpdaterState(DownloadFailed);
        return;
    }
    // The attempt is recorded only once the installer has started, and synced before quitting, so
    // that the next start finds the mark on disk.
    auto updaterSettings = settings();
    updaterSettings->setValue(GuiConstants::autoUpdateAttemptedKey, true);
    updaterSettings->sync();
    _applicationQuit();
}

bool TDUpdater::startInstaller(const QString &path) const
{
    // The suffix selects the way to start, and the comparison is case-sensitive. Other names give
    // false, which the caller reports as DownloadFailed.
    if (path.endsWith(QLatin1String(".exe"))) {
        return Launcher::startDetached(path, {QStringLiteral("/S"), QStringLiteral("/launch")}, {});
    }
    if (path.endsWith(QLatin1String(".msi"))) {
        const QString msiLog = ConfigFile().configPath() + GuiConstants::installerLogName;
        // Piping msiexec into Out-Null makes PowerShell wait for it to end, and only then does the
        // second command start the application again. Without the pipe the client would come back
        // while the installation is still running. The process started is the shell, so the
        // returned result says nothing about how msiexec fares.
        const QString command = QStringLiteral("&{msiexec /i '%1' /L*V '%2'| Out-Null ; &'%3'}")
                                    .arg(powerShellQuoted(path), powerShellQuoted(msiLog),
                                        powerShellQuoted(QCoreApplication::applicationFilePath()));
        return Launcher::startDetached(QStringLiteral("powershell.exe"), {QStringLiteral("-Command"), command}, {});
    }
    return false;
}

void TDUpdater::refuseUnverifiedInstaller(const QString &path)
{
    qCWarning(lcUpdater) << "The installer's signature was not accepted; it is removed, not started:" << path;
    wipeUpdateData();
    // Must be set before the state changes, since setUpdaterState() emits at once and the status
    // text picks its wording by this flag. DownloadFailed also lets a later background check run,
    // which the message below relies on.
    _installerRefused = true;
    setUpdaterState(DownloadFailed);
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Update could not be verified"),
        tr("The downloaded update for %1 could not be verified as signed by its publisher, so it was not installed "
           "and has been removed. The update will be downloaded again.")
            .arg(Theme::instance()->appNameGUI()),
        QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QNetworkAccessManager *TDUpdater::qnam() const
{
    return _accessManager;
}

UpdateInfo TDUpdater::updateInfo() const
{
    return _updateInfo;
}

std::unique_ptr<QSettings> TDUpdater::settings()
{
    // Each call opens its own object on the same file; a caller that writes must keep the pointer
    // until it has synced.
    return std::make_unique<QSettings>(ConfigFile().configFile(), QSettings::IniFormat);
}

QString TDUpdater::recordedInstaller()
{
    return settings()->value(GuiConstants::updateAvailableKey).toString();
}

} // namespace TDC
