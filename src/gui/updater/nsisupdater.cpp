#include "nsisupdater.h"

#include "configfile.h"
#include "guiconstants.h"
#include "httplogger.h"
#include "platform/installerlauncher.h"
#include "theme.h"
#include "utility.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTemporaryFile>
#include <QVBoxLayout>

namespace TDC {

namespace {
    // The installer's file name, taken from the server's download address, must name a file
    // inside the configuration folder on every platform.
    bool isSafeInstallerName(const QString &name)
    {
        return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
            && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':'));
    }
} // namespace

NSISUpdater::NSISUpdater(const QUrl &url)
    : TDUpdater(url)
{
}

NSISUpdater::~NSISUpdater() = default;

void NSISUpdater::versionInfoArrived(const UpdateInfo &info)
{
    const qint64 offered = versionNumber(info.version());
    const qint64 own = currentVersionNumber();
    qCInfo(lcUpdater) << "Version info arrived:"
                      << "Your version:" << own << "Available version:" << offered << info.version()
                      << "Available version string:" << info.versionString()
                      << "Web url:" << HttpLogger::redactSecrets(info.web())
                      << "Download url:" << HttpLogger::redactSecrets(info.downloadUrl());
    if (info.version().isEmpty()) {
        qCInfo(lcUpdater) << "No version information available at the moment";
        setUpdaterState(NoUpdate);
        return;
    }
    if (own >= offered) {
        qCInfo(lcUpdater) << "Client is on latest version!";
        setUpdaterState(NoUpdate);
        return;
    }
    if (!Platform::InstallerLauncher::runsInstallers()) {
        qCInfo(lcUpdater) << "This platform runs no installer; the update is offered by its web page";
        setUpdaterState(UpdateAvailableAsLink);
        return;
    }
    const QString url = info.downloadUrl();
    if (url.isEmpty()) {
        showNewVersionDialog(info);
        return;
    }
    const QString name = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    if (!isSafeInstallerName(name)) {
        failDownload(QStringLiteral("Refusing the installer name of the download address: ") + name);
        return;
    }
    _targetFile = ConfigFile().configPath() + name;
    if (QFile::exists(_targetFile)) {
        if (isCompleteDownload()) {
            setUpdaterState(Downloaded);
            return;
        }
        qCInfo(lcUpdater) << "A fresh download replaces the file at the installer's path:" << _targetFile;
    }
    startDownload(url);
}

bool NSISUpdater::isCompleteDownload() const
{
    return recordedInstaller() == _targetFile && QFileInfo(_targetFile).size() == _downloadedLength
        && Platform::InstallerLauncher::verifyInstaller(_targetFile);
}

void NSISUpdater::startDownload(const QString &url)
{
    auto file = std::make_unique<QTemporaryFile>();
    file->setAutoRemove(true);
    if (!file->open()) {
        failDownload(QStringLiteral("error while opening the temporary file"));
        return;
    }
    if (_download) {
        // A check from the settings page may offer again while a download runs: only the
        // newest download writes.
        _download->disconnect(this);
        _download->abort();
        _download->deleteLater();
    }
    _file = std::move(file);
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    _download = qnam()->get(request);
    connect(_download, &QNetworkReply::readyRead, this, &NSISUpdater::slotWriteFile);
    connect(_download, &QNetworkReply::finished, this, &NSISUpdater::slotDownloadFinished);
    setUpdaterState(Downloading);
}

void NSISUpdater::slotWriteFile()
{
    if (_file->isOpen()) {
        _file->write(_download->readAll());
    }
}

void NSISUpdater::slotDownloadFinished()
{
    _download->deleteLater();
    if (_download->error() != QNetworkReply::NoError) {
        failDownload(QStringLiteral("Could not download the installer: ") + _download->errorString());
        return;
    }
    slotWriteFile();
    if (!_file->flush() || _file->error() != QFileDevice::NoError) {
        failDownload(QStringLiteral("Could not store the installer: ") + _file->errorString());
        return;
    }
    _file->close();
    const QString previous = recordedInstaller();
    if (!previous.isEmpty() && QFile::exists(previous)) {
        QFile::remove(previous);
    }
    if (QFile::exists(_targetFile)) {
        QFile::remove(_targetFile);
    }
    if (!QFile::copy(_file->fileName(), _targetFile)) {
        failDownload(QStringLiteral("Could not copy the installer to ") + _targetFile);
        return;
    }
    _downloadedLength = QFileInfo(_targetFile).size();
    setUpdaterState(Downloaded);
    qCInfo(lcUpdater) << "Downloaded" << HttpLogger::urlText(_download->url()) << "to" << _targetFile;
    const UpdateInfo info = updateInfo();
    auto updaterSettings = settings();
    updaterSettings->setValue(GuiConstants::updateTargetVersionKey, info.version());
    updaterSettings->setValue(GuiConstants::updateTargetVersionStringKey, info.versionString());
    updaterSettings->setValue(GuiConstants::updateAvailableKey, _targetFile);
}

void NSISUpdater::failDownload(const QString &why)
{
    qCWarning(lcUpdater).noquote() << why;
    setUpdaterState(DownloadFailed);
}

bool NSISUpdater::handleStartup()
{
    ConfigFile config;
    if (config.skipUpdateCheck() || !config.autoUpdateCheck()) {
        qCInfo(lcUpdater) << "Skipping installation of update due to config settings";
        return false;
    }
    const QString path = recordedInstaller();
    if (path.isEmpty() || !QFile::exists(path)) {
        return false;
    }
    qCInfo(lcUpdater) << "An updater file is available";
    auto updaterSettings = settings();
    const bool attempted = updaterSettings->value(GuiConstants::autoUpdateAttemptedKey, false).toBool();
    const bool reached = targetVersionReached();
    if (attempted && reached) {
        qCInfo(lcUpdater) << "The requested update attempt has succeeded" << currentVersionNumber();
        wipeUpdateData();
    } else if (attempted) {
        qCInfo(lcUpdater) << "The requested update attempt has failed"
                          << updaterSettings->value(GuiConstants::updateTargetVersionKey).toString();
        showUpdateFailedDialog(updaterSettings->value(GuiConstants::updateTargetVersionStringKey).toString());
    } else if (reached) {
        qCInfo(lcUpdater) << "Detected externally installed update - cleaning leftover msi and log files.";
        wipeUpdateData();
    } else {
        qCInfo(lcUpdater) << "Triggering an update";
        return askToInstall();
    }
    return false;
}

void NSISUpdater::wipeUpdateData()
{
    const QString installer = recordedInstaller();
    if (!installer.isEmpty()) {
        if (QFile::remove(installer)) {
            qCInfo(lcUpdater) << "Removed updater file:" << installer;
        } else {
            qCWarning(lcUpdater) << "Failed to remove updater file:" << installer;
        }
    }
    const QString msiLog = ConfigFile().configPath() + GuiConstants::installerLogName;
    if (QFile::exists(msiLog)) {
        if (QFile::remove(msiLog)) {
            qCInfo(lcUpdater) << "Removed msi log file:" << msiLog;
        } else {
            qCWarning(lcUpdater) << "Failed to remove msi log file:" << msiLog;
        }
    }
    auto updaterSettings = settings();
    for (const auto key : {GuiConstants::updateAvailableKey, GuiConstants::updateTargetVersionKey,
             GuiConstants::updateTargetVersionStringKey, GuiConstants::autoUpdateAttemptedKey}) {
        updaterSettings->remove(key);
    }
}

QDialog *NSISUpdater::makeDialog(const QString &title, const QString &text, QDialogButtonBox **buttons)
{
    auto *dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    const QIcon infoIcon = dialog->style()->standardIcon(QStyle::SP_MessageBoxInformation);
    dialog->setWindowIcon(infoIcon);
    dialog->setWindowTitle(title);

    auto *layout = new QVBoxLayout(dialog);
    auto *row = new QHBoxLayout;
    layout->addLayout(row);
    auto *icon = new QLabel(dialog);
    const int iconSize = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    icon->setFixedSize(iconSize, iconSize);
    icon->setPixmap(infoIcon.pixmap(iconSize));
    auto *label = new QLabel(dialog);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setText(text);
    row->addWidget(icon);
    row->addWidget(label);
    *buttons = new QDialogButtonBox(dialog);
    layout->addWidget(*buttons);
    return dialog;
}

void NSISUpdater::showNewVersionDialog(const UpdateInfo &info)
{
    const QString text = tr("<p>A new version of the %1 Client is available.</p><p><b>%2</b> is available for "
                            "download. The installed version is %3.</p>")
                             .arg(Utility::escape(Theme::instance()->appNameGUI()),
                                 Utility::escape(info.versionString()), Utility::escape(fullVersion()));
    QDialogButtonBox *buttons = nullptr;
    QDialog *dialog = makeDialog(tr("New Version Available"), text, &buttons);
    QPushButton *skip = buttons->addButton(tr("Skip this time"), QDialogButtonBox::AcceptRole);
    QPushButton *getUpdate = buttons->addButton(tr("Get update"), QDialogButtonBox::AcceptRole);
    connect(skip, &QAbstractButton::clicked, dialog, &QDialog::reject);
    connect(getUpdate, &QAbstractButton::clicked, dialog, &QDialog::accept);
    connect(getUpdate, &QAbstractButton::clicked, this, &NSISUpdater::slotOpenUpdateUrl);
    dialog->open();
}

void NSISUpdater::showUpdateFailedDialog(const QString &targetVersion)
{
    const QString text = tr("<p>A new version of the %1 Client is available but the updating process failed.</p>"
                            "<p><b>%2</b> has been downloaded. The installed version is %3. If you confirm restart "
                            "and update, your computer may reboot to complete the installation.</p>")
                             .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(targetVersion),
                                 Utility::escape(fullVersion()));
    QDialogButtonBox *buttons = nullptr;
    QDialog *dialog = makeDialog(tr("Update Failed"), text, &buttons);
    QPushButton *later = buttons->addButton(tr("Ask again later"), QDialogButtonBox::ResetRole);
    QPushButton *restart = buttons->addButton(tr("Restart and update"), QDialogButtonBox::AcceptRole);
    QPushButton *manually = buttons->addButton(tr("Update manually"), QDialogButtonBox::AcceptRole);
    connect(later, &QAbstractButton::clicked, dialog, &QDialog::reject);
    for (QPushButton *button : {restart, manually}) {
        connect(button, &QAbstractButton::clicked, dialog, &QDialog::accept);
    }
    connect(restart, &QAbstractButton::clicked, this, &NSISUpdater::slotStartInstaller);
    connect(manually, &QAbstractButton::clicked, this, &NSISUpdater::slotOpenUpdateUrl);
    dialog->open();
}

} // namespace TDC
