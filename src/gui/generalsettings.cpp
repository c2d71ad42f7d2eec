/*
 * Fills the general settings page from ConfigFile, writes changes back, and runs the page's
 * actions: links, ignore list, debug archive, update check and update channel. Changes in the
 * widgets reach the slots through signals connected in the constructor; _currentlyLoading keeps a
 * reload from being saved as if the user had made it. Choices that act at once, such as autostart
 * or usage data, have slots of their own beside saveMiscSettings. customizeStyle, run at the end
 * of construction and on theme changes, finishes by refreshing the update state through
 * slotUpdateInfo.
 */
#include "generalsettings.h"

#include "accountmanager.h"
#include "application.h"
#include "brandlinks.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "ignorelisteditor.h"
#include "legalnotice.h"
#include "linkbutton.h"
#include "logger.h"
#include "navigationpanehelper.h"
#include "tandrelgui.h"
#include "tdupdater.h"
#include "theme.h"
#include "utility_win.h"
#include "varentatheme.h"

#include "ui_generalsettings.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <chrono>

namespace TDC {

// Info messages are on by default and debug ones off, so openLink's note about an absent address
// reaches the log.
Q_LOGGING_CATEGORY(lcGeneralSettings, "cirrane.gui.generalsettings", QtInfoMsg)

namespace {

// The about text; the label is a Tab stop only while it holds a link, the one place there where
// a key acts.
void setAboutText(QLabel *label, const QString &about)
{
    label->setText(about);
    label->setFocusPolicy(about.contains(QLatin1String("<a "), Qt::CaseInsensitive) ? Qt::StrongFocus : Qt::NoFocus);
}

const VarentaTheme &brandTheme()
{
    // Made on first use and shared from then on; customizeStyle reads its font sizes.
    static const VarentaTheme theme;
    return theme;
}

// Debug archive

using ArchiveEntry = std::pair<QString, QString>; // local path, name inside the archive

// Collects the settings file, the logs and the sync journals as pairs of local path and archive
// name. Nothing is opened here: a listed file that turns out unreadable is skipped later by
// addLocalFile.
QList<ArchiveEntry> createDebugArchiveFileList()
{
    QList<ArchiveEntry> list;
    const QFileInfo settings(ConfigFile().configFile());
    list.append({settings.absoluteFilePath(), settings.fileName()});

    const auto *logger = Logger::instance();
    // A log directory takes precedence over a single log file. Its direct files go under "logs/"
    // in the archive; subdirectories are not entered.
    if (!logger->logDir().isEmpty()) {
        const QDir dir(logger->logDir());
        for (const QFileInfo &info : dir.entryInfoList(QDir::Files, QDir::NoSort)) {
            list.append({info.absoluteFilePath(), QStringLiteral("logs/") + info.fileName()});
        }
    } else if (!logger->logFile().isEmpty()) {
        const QFileInfo info(logger->logFile());
        list.append({info.absoluteFilePath(), info.fileName()});
    }

    if (auto *folders = FolderMan::instance()) {
        for (Folder *folder : folders->map()) {
            const QString journal = QFileInfo(folder->journalDb()->databaseFilePath()).absoluteFilePath();
            list.append({journal, QFileInfo(journal).fileName()});
            // SQLite keeps recent commits in the "-wal" file until a checkpoint moves them into
            // the database, so the journal alone could lack the latest state. The two companions
            // exist only at times, hence the check.
            for (const auto *suffix : {"-wal", "-shm"}) {
                const QFileInfo companion(journal + QLatin1String(suffix));
                if (companion.exists()) {
                    list.append({companion.absoluteFilePath(), companion.fileName()});
                }
            }
        }
    }
    return list;
}

// Copies a readable local file into the archive; one that cannot be read is left out.
void addLocalFile(QuaZip &zip, const ArchiveEntry &entry)
{
    QFile source(entry.first);
    if (!source.open(QIODevice::ReadOnly)) {
        return;
    }
    QuaZipFile target(&zip);
    // Given the local path as well, QuaZipNewInfo takes the entry's time stamp from that file.
    if (!target.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.second, entry.first))) {
        return;
    }
    // Copying in pieces of 1 MiB (1,048,576 bytes) keeps memory use level however large a log or
    // journal is.
    constexpr qint64 chunkSize = 1024 * 1024;
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(chunkSize);
        // A failed read returns an empty chunk while atEnd() can stay false; without this test the
        // loop would not end. A short write ends the copy too.
        if (chunk.isEmpty() || target.write(chunk) != chunk.size()) {
            break;
        }
    }
    // A zip archive is written one entry at a time, so this entry has to be closed before the next
    // is opened.
    target.close();
}

// An entry made by the program: a regular file readable by all, without owner and without a
// time of its own (the earliest a zip entry can hold).
void addGeneratedFile(QuaZip &zip, const QString &name, const QByteArray &content)
{
    QuaZipNewInfo info(name);
    info.dateTime = QDateTime(QDate(1980, 1, 1), QTime(0, 0));
    // The upper 16 bits of the external attributes hold the Unix mode: octal 0100644 is 0x81A4,
    // shifted to 0x81A40000. The cast to quint32 comes first because that value does not fit a
    // signed 32-bit int.
    info.externalAttr = quint32(0100644) << 16;
    QuaZipFile target(&zip);
    if (target.open(QIODevice::WriteOnly, info)) {
        target.write(content);
        target.close();
    }
}

void showArchiveError(const QString &text)
{
    // Blocks until the user answers, which is why createDebugArchive removes its temporary file
    // before calling it.
    QMessageBox::critical(nullptr, QObject::tr("Failed to create debug archive"), text, QMessageBox::Ok);
}

// Builds the archive under a temporary name and moves it to the target only when it is complete.
// An existing file at the target therefore survives a failure while the archive is being built.
// Returns true only after the move; on the other exits the user has already been shown an error.
bool createDebugArchive(const QString &target)
{
    // Listed before the temporary file exists, so that file cannot end up in its own archive when
    // the user saves into the log directory.
    const auto entries = createDebugArchiveFileList();

    // Written next to the target under a fresh private name, never at a fixed name in a shared
    // folder where another user could have placed a link.
    QTemporaryFile temp(QFileInfo(target).absolutePath() + QStringLiteral("/.debug-archive-XXXXXX.zip"));
    // The file has to outlive this object to be renamed. In exchange, each failing exit after its
    // creation must remove it by hand.
    temp.setAutoRemove(false);
    const bool created = temp.open();
    // QTemporaryFile has no real name until it is opened; the template then serves for the log
    // message.
    const QString tempPath = created ? temp.fileName() : temp.fileTemplate();
    QuaZip zip(&temp);
    // Made on Unix: readers then take the modes from the entries' external attributes.
    constexpr uint unixOsCode = 3;
    zip.setOsCode(unixOsCode);
    // The zip is opened only if the temporary file was, and the error text is taken from whichever
    // of the two failed.
    if (!created || !zip.open(QuaZip::mdCreate)) {
        const QString error = created ? QStringLiteral("zip error %1").arg(zip.getZipError()) : temp.errorString();
        qWarning() << "Failed to open debug archive for writing:" << tempPath << "because of error:" << error;
        if (created) {
            temp.remove();
        }
        showArchiveError(QObject::tr("Could not create debug archive in selected location!"));
        return false;
    }

    for (const auto &entry : entries) {
        addLocalFile(zip, entry);
    }
    // The command line passes through Application::redactedArguments before it is written, so
    // arguments must not be added to the archive by another way.
    const QStringList arguments = Application::redactedArguments(QCoreApplication::arguments());
    addGeneratedFile(zip, QStringLiteral("_client_parameters.txt"), arguments.join(QLatin1Char(' ')).toUtf8());
    const auto *theme = Theme::instance();
    addGeneratedFile(zip, QStringLiteral("_client_buildinfo.txt"),
                     (theme->aboutInfo() + QStringLiteral("\n\n") + theme->aboutDetails()).toUtf8());
    // Closing writes the central directory, without which readers cannot open the archive. It has
    // to come before the error check below, which then also covers this last step.
    zip.close();
    temp.close();

    if (!QFileInfo::exists(tempPath) || zip.getZipError() != 0) {
        qWarning() << "Temporary debug archive file does not exist:" << tempPath;
        QFile::remove(tempPath);
        showArchiveError(QObject::tr("Could not create debug archive in temporary location!"));
        return false;
    }
    // QFile::rename does not overwrite, so an old file at the target has to go first. By now its
    // replacement is complete.
    if (QFileInfo::exists(target) && !QFile::remove(target)) {
        qWarning() << "Failed to remove existing file at destination:" << target;
        QFile::remove(tempPath);
        showArchiveError(QObject::tr("Could not remove existing file at destination!"));
        return false;
    }
    // Both names lie in the same folder, so the move is normally a plain rename and needs no
    // second copy of the data.
    if (!QFile::rename(tempPath, target)) {
        qWarning() << "Failed to move debug archive from" << tempPath << "to" << target;
        QFile::remove(tempPath);
        showArchiveError(QObject::tr("Could not move debug archive to selected location!"));
        return false;
    }
    return true;
}

} // namespace

namespace {

// The poll interval's unit, with a link to the push component's page when the translation
// catalogue gives one.
QString pollIntervalUnitText()
{
    const QString pushLink = QCoreApplication::translate("TDC::Theme", "PushNotifications-Link");
    // translate() returns its source text when the catalogue has no entry, so getting the key back
    // means that there is no link and the words stay plain. Escaping the address keeps a quote in
    // it from ending the href attribute.
    const QString pushWords = pushLink == QLatin1String("PushNotifications-Link")
        ? GeneralSettings::tr("push notifications")
        : QStringLiteral("<a href=\"%1\">%2</a>").arg(pushLink.toHtmlEscaped(), GeneralSettings::tr("push notifications"));
    return GeneralSettings::tr("seconds (if %1 are unavailable)").arg(pushWords);
}

} // namespace

// Wires the page in an order that matters. The stored values are loaded before the save slots are
// connected, so the first fill is not written back by saveMiscSettings. The styling comes last
// because it also sets the update state and hides widgets that earlier steps prepared.
GeneralSettings::GeneralSettings(QWidget *parent)
    : QWidget(parent)
    , _ui(std::make_unique<Ui::GeneralSettings>())
{
    auto &ui = *_ui;
    ui.setupUi(this);
    ui.labelInterval->setText(pollIntervalUnitText());
    // Connected before loadMiscSettings, so that ticking the box during loading enables the spin
    // box as well.
    connect(ui.newFolderLimitCheckBox, &QAbstractButton::toggled, ui.newFolderLimitSpinBox, &QWidget::setEnabled);
    // A click unticks the box and this handler ticks it again, so the user cannot clear it. It
    // listens to clicked, which setChecked does not emit, and so cannot call itself.
    connect(ui.sendNecessaryData_checkbox, &QAbstractButton::clicked, ui.sendNecessaryData_checkbox,
            [box = ui.sendNecessaryData_checkbox] { box->setChecked(true); });

    connect(ui.serverNotificationsCheckBox, &QAbstractButton::toggled, this,
            &GeneralSettings::slotToggleOptionalServerNotifications);
    ui.serverNotificationsCheckBox->setToolTip(tr("Server notifications that require attention."));
    connect(ui.chatNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleChatNotifications);
    ui.chatNotificationsCheckBox->setToolTip(tr("Show chat notification dialogs."));
    ui.chatNotificationsCheckBox->hide();
    connect(ui.callNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleCallNotifications);
    ui.callNotificationsCheckBox->setToolTip(tr("Show call notification dialogs."));
    ui.callNotificationsCheckBox->hide();
    connect(ui.quotaWarningNotificationsCheckBox, &QAbstractButton::toggled, this,
            &GeneralSettings::slotToggleQuotaWarningNotifications);
    ui.quotaWarningNotificationsCheckBox->setToolTip(tr("Show notification when quota usage exceeds 80%."));
    ui.quotaWarningNotificationsCheckBox->hide();
    connect(ui.showInExplorerNavigationPaneCheckBox, &QAbstractButton::toggled, this,
            &GeneralSettings::slotShowInExplorerNavigationPane);

    const QString appName = Theme::instance()->appName();
    // With system-wide autostart the box only shows the state: it is ticked, disabled and left
    // unconnected, so setting it changes nothing in the system.
    if (Utility::hasSystemLaunchOnStartup(appName)) {
        ui.autostartCheckBox->setChecked(true);
        ui.autostartCheckBox->setDisabled(true);
        ui.autostartCheckBox->setToolTip(tr("You cannot disable autostart because system-wide autostart is enabled."));
    } else {
        connect(ui.autostartCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleLaunchOnStartup);
        // The slot is already connected here, but it returns at once because the box now equals
        // the system's state.
        ui.autostartCheckBox->setChecked(Utility::hasLaunchOnStartup(appName));
    }

    setAboutText(ui.infoAndUpdatesLabel, Theme::instance()->about());
    connect(ui.usageDocumentationButton, &QPushButton::clicked, this,
            [] { Utility::openBrowser(BrandLinks::address(BrandLinks::Link::Help)); });
    // A link without an address is not offered.
    const std::pair<QWidget *, BrandLinks::Link> links[] = {
        {ui.usageDocumentationButton, BrandLinks::Link::Help},
        {ui.legalNoticeLinkButton, BrandLinks::Link::LegalNotice},
        {ui.privacyLinkButton, BrandLinks::Link::Privacy},
        {ui.openSourceLinkButton, BrandLinks::Link::OpenSource},
        {ui.moreInfoLinkButton, BrandLinks::Link::MoreInformation},
    };
    for (const auto &[button, link] : links) {
        if (BrandLinks::address(link).isEmpty()) {
            button->hide();
        }
    }

    // Has to stay ahead of the connections to saveMiscSettings and slotToggleSendData below. The
    // first fill thus neither saves nor switches the usage sender.
    loadMiscSettings();

    for (auto *box : {ui.monoIconsCheckBox, ui.newFolderLimitCheckBox, ui.existingFolderLimitCheckBox,
                      ui.stopExistingFolderNowBigSyncCheckBox, ui.newExternalStorage, ui.moveFilesToTrashCheckBox,
                      ui.sendAnonymousData_checkbox}) {
        connect(box, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    }
    connect(ui.newFolderLimitSpinBox, &QSpinBox::valueChanged, this, &GeneralSettings::saveMiscSettings);
    connect(ui.remotePollIntervalSpinBox, &QSpinBox::valueChanged, this, &GeneralSettings::slotRemotePollIntervalChanged);

    // Only the left margin changes; the other three keep the values of the form.
    ui.newFolderLimitLayout->setContentsMargins(0, ui.newFolderLimitLayout->contentsMargins().top(),
                                                ui.newFolderLimitLayout->contentsMargins().right(),
                                                ui.newFolderLimitLayout->contentsMargins().bottom());
    ui.monoIconsCheckBox->setVisible(Theme::instance()->monoIconsAvailable());

    connect(ui.ignoredFilesButton, &QPushButton::clicked, this, &GeneralSettings::slotIgnoreFilesEditor);
    connect(ui.debugArchiveButton, &QPushButton::clicked, this, &GeneralSettings::slotCreateDebugArchive);
    // A new account reloads the page from the settings. The save slots are connected by then, and
    // _currentlyLoading holds them back.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &GeneralSettings::loadMiscSettings);

    connect(ui.moreInfoLinkButton, &LinkButton::clicked, this, &GeneralSettings::slotOpenMoreInformationLink);
    connect(ui.legalNoticeLinkButton, &LinkButton::clicked, this, &GeneralSettings::slotOpenLegalNoticeLink);
    connect(ui.openSourceLinkButton, &LinkButton::clicked, this, &GeneralSettings::slotOpenOpenSourceLink);
    connect(ui.privacyLinkButton, &LinkButton::clicked, this, &GeneralSettings::slotOpenPrivacyLink);
    // This box has two toggled slots, run in the order of connection: saveMiscSettings stores the
    // choice first, then the sender is switched. On a reload the first returns early but the
    // second still runs, so the sender follows the loaded value.
    connect(ui.sendAnonymousData_checkbox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleSendData);
    connect(ui.checkUpdateLinkButton, &LinkButton::clicked, this, &GeneralSettings::slotUpdateCheckNow);

    loadUpdateChannelsList();
    reportClicks();

    connect(Theme::instance(), &Theme::darkModeChanged, this, &GeneralSettings::slotStyleChanged);
    // Also makes the first call of slotUpdateInfo, so the constructor needs none of its own.
    customizeStyle();
}

GeneralSettings::~GeneralSettings() = default;

QSize GeneralSettings::sizeHint() const
{
    return {720, 500};
}

void GeneralSettings::reportClicks()
{
    using Element = DataCollectionWrapper::TrackingElement;
    // Returns a handler for one element. The element is captured by value because the handler runs
    // long after the loops below have ended.
    const auto report = [this](Element element) {
        return [this, element] { _dataCollection.clicked(DataCollectionWrapper::TrackingPage::GeneralSettings, element); };
    };
    auto &ui = *_ui;
    const std::pair<QAbstractButton *, Element> boxes[] = {
        {ui.autoCheckForUpdatesCheckBox, Element::AutoCheckforUpdate},
        {ui.autostartCheckBox, Element::AutoStart},
        {ui.serverNotificationsCheckBox, Element::ServerNotifications},
        {ui.sendAnonymousData_checkbox, Element::ToogleSendData},
    };
    for (const auto &[box, element] : boxes) {
        // Uses clicked and not toggled, so values set by loadMiscSettings are not reported as user
        // actions. For the usage data box toggled comes before clicked: switching it on enables
        // the sender first and the click is queued, while switching it off disables the sender
        // first and the click is dropped.
        connect(box, &QAbstractButton::clicked, this, report(element));
    }
    const std::pair<LinkButton *, Element> links[] = {
        {ui.moreInfoLinkButton, Element::MoreInformation},
        {ui.legalNoticeLinkButton, Element::LegalNotice},
        {ui.openSourceLinkButton, Element::OpenSourceComponents},
        {ui.privacyLinkButton, Element::PrivacyPolicy},
    };
    for (const auto &[link, element] : links) {
        connect(link, &LinkButton::clicked, this, report(element));
    }
}

void GeneralSettings::loadMiscSettings()
{
    // The former value is put back at the end instead of false, so a load nested in another does
    // not lift the guard too early.
    const bool wasLoading = _currentlyLoading;
    _currentlyLoading = true;
    auto &ui = *_ui;
    const ConfigFile cfg;
    ui.monoIconsCheckBox->setChecked(cfg.monoIcons());
    const bool serverNotifications = cfg.optionalServerNotifications();
    // The guard covers only saveMiscSettings and slotRemotePollIntervalChanged. The notification
    // and navigation pane slots still run when loading changes their box, and store the value that
    // was just read.
    ui.serverNotificationsCheckBox->setChecked(serverNotifications);
    ui.callNotificationsCheckBox->setEnabled(serverNotifications);
    ui.callNotificationsCheckBox->setChecked(cfg.showCallNotifications());
    ui.quotaWarningNotificationsCheckBox->setEnabled(serverNotifications);
    ui.quotaWarningNotificationsCheckBox->setChecked(cfg.showQuotaWarningNotifications());
    ui.showInExplorerNavigationPaneCheckBox->setChecked(cfg.showInExplorerNavigationPane());
    ui.newExternalStorage->setChecked(cfg.confirmExternalStorage());
    ui.moveFilesToTrashCheckBox->setChecked(cfg.moveToTrash());
    ui.sendAnonymousData_checkbox->setChecked(cfg.sendData());

    const auto newFolderLimit = cfg.newBigFolderSizeLimit();
    ui.newFolderLimitCheckBox->setChecked(newFolderLimit.first);
    ui.newFolderLimitSpinBox->setValue(int(newFolderLimit.second));
    // The three limit boxes form a chain in which each needs the one before. If the limit is off
    // while the settings still hold true for notifying, the second box is shown unticked and
    // disabled, and so is the third.
    const bool newLimit = ui.newFolderLimitCheckBox->isChecked();
    ui.existingFolderLimitCheckBox->setEnabled(newLimit);
    ui.existingFolderLimitCheckBox->setChecked(newLimit && cfg.notifyExistingFoldersOverLimit());
    const bool notify = ui.existingFolderLimitCheckBox->isChecked();
    ui.stopExistingFolderNowBigSyncCheckBox->setEnabled(notify);
    ui.stopExistingFolderNowBigSyncCheckBox->setChecked(notify && cfg.stopSyncingExistingFoldersOverLimit());
    // The cast cuts off fractions, so an interval of 30,500 ms shows as 30 seconds. The spin box
    // also limits the value to its own range.
    ui.remotePollIntervalSpinBox->setValue(
        int(std::chrono::duration_cast<std::chrono::seconds>(cfg.remotePollInterval()).count()));
    _currentlyLoading = wasLoading;
}

void GeneralSettings::saveMiscSettings()
{
    // Without this check a reload would save after the first changed box, writing the widgets not
    // yet filled over their stored values.
    if (_currentlyLoading) {
        return;
    }
    auto &ui = *_ui;
    const bool mono = ui.monoIconsCheckBox->isChecked();
    const bool newLimit = ui.newFolderLimitCheckBox->isChecked();
    // Each step is joined with the one before, so a ticked but disabled box counts as off. With
    // the limit off, both dependent settings are stored as false whatever the boxes show.
    const bool notify = newLimit && ui.existingFolderLimitCheckBox->isChecked();
    const bool stop = notify && ui.stopExistingFolderNowBigSyncCheckBox->isChecked();

    Theme::instance()->setSystrayUseMonoIcons(mono);
    ConfigFile cfg;
    cfg.setMonoIcons(mono);
    cfg.setMoveToTrash(ui.moveFilesToTrashCheckBox->isChecked());
    cfg.setNewBigFolderSizeLimit(newLimit, ui.newFolderLimitSpinBox->value());
    cfg.setConfirmExternalStorage(ui.newExternalStorage->isChecked());
    cfg.setNotifyExistingFoldersOverLimit(notify);
    cfg.setStopSyncingExistingFoldersOverLimit(stop);
    cfg.setSendData(ui.sendAnonymousData_checkbox->isChecked());

    // Only the enabled state follows here. The ticks stay, so switching the limit back on brings
    // the user's earlier choices back until the page is loaded again.
    ui.existingFolderLimitCheckBox->setEnabled(newLimit);
    ui.stopExistingFolderNowBigSyncCheckBox->setEnabled(notify);
}

void GeneralSettings::slotToggleLaunchOnStartup(bool enable)
{
    const auto *theme = Theme::instance();
    // Nothing to do when the system already agrees, as when the constructor fills the box.
    if (enable == Utility::hasLaunchOnStartup(theme->appName())) {
        return;
    }
    Utility::setLaunchOnStartup(theme->appName(), theme->appNameGUI(), enable);
    // Registering for autostart can fail, so the state is read back, and that result is stored
    // rather than the wish. If enable is true but the system still says false, the settings get
    // false and the box is unticked.
    const bool actual = Utility::hasLaunchOnStartup(theme->appName());
    ConfigFile().setLaunchOnSystemStartup(actual);
    if (actual != enable) {
        // Correcting the box must not emit toggled, which would run this slot again.
        const QSignalBlocker blocker(_ui->autostartCheckBox);
        _ui->autostartCheckBox->setChecked(actual);
    }
}

void GeneralSettings::slotToggleOptionalServerNotifications(bool enable)
{
    ConfigFile().setOptionalServerNotifications(enable);
    // The dependent boxes are only enabled or disabled; their ticks and stored settings remain.
    _ui->callNotificationsCheckBox->setEnabled(enable);
    _ui->quotaWarningNotificationsCheckBox->setEnabled(enable);
}

void GeneralSettings::slotToggleCallNotifications(bool enable)
{
    ConfigFile().setShowCallNotifications(enable);
}

void GeneralSettings::slotToggleChatNotifications(bool enable)
{
    ConfigFile().setShowChatNotifications(enable);
}

void GeneralSettings::slotToggleQuotaWarningNotifications(bool enable)
{
    ConfigFile().setShowQuotaWarningNotifications(enable);
}

void GeneralSettings::slotShowInExplorerNavigationPane(bool show)
{
    ConfigFile().setShowInExplorerNavigationPane(show);
    // The setting is stored in any case; the running program is told only if a FolderMan exists.
    if (auto *folders = FolderMan::instance()) {
        folders->navigationPaneHelper().setShowInExplorerNavigationPane(show);
    }
}

void GeneralSettings::slotRemotePollIntervalChanged(int seconds)
{
    // Showing a stored interval, cut to whole seconds and to the spin box range, must not
    // overwrite the exact value in the settings.
    if (_currentlyLoading) {
        return;
    }
    ConfigFile().setRemotePollInterval(std::chrono::seconds(seconds), QString());
}

void GeneralSettings::slotToggleAutoUpdateCheck()
{
    ConfigFile().setAutoUpdateCheck(_ui->autoCheckForUpdatesCheckBox->isChecked(), QString());
}

void GeneralSettings::slotToggleSendData()
{
    // A temporary wrapper is enough because the consent is held by the one GAnalytics sender, not
    // by the wrapper.
    DataCollectionWrapper().setEnabled(_ui->sendAnonymousData_checkbox->isChecked());
}

void GeneralSettings::slotIgnoreFilesEditor()
{
    // A second click brings the open editor forward instead of stacking another. Since the editor
    // deletes itself on closing, this test needs _ignoreEditor to turn null with it.
    if (_ignoreEditor) {
        tandrelGui::bringToForeground(_ignoreEditor);
        return;
    }
    _ignoreEditor = new IgnoreListEditor(this);
    _ignoreEditor->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once and leaves the dialog modal to this window, so no code here may count
    // on the editor being finished.
    _ignoreEditor->open();
}

void GeneralSettings::slotCreateDebugArchive()
{
    const QString filter = tr("Zip Archives") + QStringLiteral(" (*.zip)");
    const QUrl chosen = QFileDialog::getSaveFileUrl(
        this, tr("Create Debug Archive"),
        QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)), filter);
    // Cancelling gives an empty URL, which is not a local file. A remote location is turned down
    // too, because the archive is written and renamed through local paths.
    if (!chosen.isLocalFile() || chosen.toLocalFile().isEmpty()) {
        return;
    }
    const QString target = chosen.toLocalFile();
    // Only success is reported here; createDebugArchive has shown its own message for a failure.
    if (createDebugArchive(target)) {
        QMessageBox::information(this, tr("Debug Archive Created"),
                                 tr("Redact information deemed sensitive before sharing! Debug archive created at %1")
                                     .arg(target));
    }
}

namespace {
    // The build's address of a link; its button is not shown without one.
    void openLink(BrandLinks::Link link)
    {
        const QUrl address = BrandLinks::address(link);
        if (address.isEmpty()) {
            qCInfo(lcGeneralSettings) << "No address is configured for" << link;
            return;
        }
        QDesktopServices::openUrl(address);
    }
} // namespace

void GeneralSettings::slotOpenLegalNoticeLink()
{
    openLink(BrandLinks::Link::LegalNotice);
}

void GeneralSettings::slotOpenPrivacyLink()
{
    openLink(BrandLinks::Link::Privacy);
}

void GeneralSettings::slotOpenOpenSourceLink()
{
    openLink(BrandLinks::Link::OpenSource);
}

void GeneralSettings::slotOpenMoreInformationLink()
{
    openLink(BrandLinks::Link::MoreInformation);
}

void GeneralSettings::slotShowLegalNotice()
{
    auto notice = std::make_unique<LegalNotice>();
    // exec() blocks until the dialog is closed, and the unique_ptr frees it afterwards.
    notice->exec();
}

// Brings the update box in line with the updater. It runs on each change of the download state and
// each restyling, so it has to bear being repeated: the connections to slots are unique and the
// link handler is replaced. With an updater that is not a TDUpdater only the automatic check box
// is served.
void GeneralSettings::slotUpdateInfo()
{
    auto &ui = *_ui;
    // The updater is not even asked for when checks are switched off; both cases end in the hidden
    // box below.
    Updater *updater = ConfigFile().skipUpdateCheck(QString()) ? nullptr : Updater::create();
    if (!updater) {
        // Without update checks the box offers nothing: its "Check Now" would do nothing.
        ui.updatesContainer->hide();
        ui.updateGroupBox->hide();
        return;
    }
    ui.updateGroupBox->show();
    connect(ui.updateButton, &QPushButton::clicked, this, &GeneralSettings::slotUpdateCheckNow, Qt::UniqueConnection);
    connect(ui.autoCheckForUpdatesCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleAutoUpdateCheck,
            Qt::UniqueConnection);
    // The slot is connected already, so a change of the box here stores the value that was just
    // read.
    ui.autoCheckForUpdatesCheckBox->setChecked(ConfigFile().autoUpdateCheck(QString()));

    auto *tdUpdater = qobject_cast<TDUpdater *>(updater);
    if (!tdUpdater) {
        return;
    }
    connect(tdUpdater, &TDUpdater::downloadStateChanged, this, &GeneralSettings::slotUpdateInfo, Qt::UniqueConnection);
    connect(ui.restartButton, &QPushButton::clicked, tdUpdater, &TDUpdater::slotStartInstaller, Qt::UniqueConnection);

    QString status = tdUpdater->updateStatusText(TDUpdater::Html);
    const ConfigFile cfg;
    if (cfg.serverHasValidSubscription()) {
        QString channel = updateChannelToLocalized(cfg.currentUpdateChannel());
        // A channel without a translation is shown under its raw name rather than as an empty pair
        // of brackets.
        if (channel.isEmpty()) {
            channel = cfg.currentUpdateChannel();
        }
        status += QStringLiteral("<br/>")
            + tr("Connected to an enterprise system. Update channel (%1) cannot be changed.").arg(channel);
    }
    // Runs after the last text was appended and before the label gets it, so that links anywhere
    // in the status are recoloured.
    Theme::replaceLinkColorStringBackgroundAware(status);

    // With external links on, the label would open them itself and never emit linkActivated.
    ui.updateStateLabel->setOpenExternalLinks(false);
    // Qt::UniqueConnection does not work with lambdas, so the former connection is cut by its
    // handle. Otherwise one click would open as many browser pages as this method had run.
    disconnect(_updaterLinkConnection);
    _updaterLinkConnection = connect(ui.updateStateLabel, &QLabel::linkActivated, this,
                                     [](const QString &link) { Utility::openBrowser(QUrl(link)); });
    ui.updateStateLabel->setText(status);
    ui.updateStateLabel->show();

    const int state = tdUpdater->updaterState();
    ui.restartButton->setVisible(state == TDUpdater::Downloaded);
    // In the Downloaded state the restart button appears and both check buttons are off; while
    // checking or downloading there is neither. In other states a new check can be started.
    const bool canCheck = state != TDUpdater::Checking && state != TDUpdater::Downloading && state != TDUpdater::Downloaded;
    ui.updateButton->setEnabled(canCheck);
    ui.checkUpdateLinkButton->setEnabled(canCheck);
}

void GeneralSettings::slotUpdateCheckNow()
{
    if (ConfigFile().skipUpdateCheck(QString())) {
        return;
    }
    auto *updater = qobject_cast<TDUpdater *>(Updater::create());
    if (!updater) {
        return;
    }
    // Both buttons go off before the check starts, so a second click cannot start another.
    // slotUpdateInfo, run on downloadStateChanged, enables them by the new state and shows the
    // label again.
    _ui->updateButton->setEnabled(false);
    _ui->checkUpdateLinkButton->setEnabled(false);
    _ui->updateStateLabel->hide();
    updater->startUpdateCheck();
}

void GeneralSettings::loadUpdateChannelsList()
{
    auto &ui = *_ui;
    const ConfigFile cfg;
    // With a valid subscription the channel cannot be chosen, so its controls are hidden and left
    // unfilled; slotUpdateInfo tells the user why.
    if (cfg.serverHasValidSubscription()) {
        ui.updateChannel->hide();
        ui.updateChannelLabel->hide();
        ui.restoreUpdateChannelButton->hide();
        return;
    }
    const QStringList channels = cfg.validUpdateChannels();
    const QString current = cfg.currentUpdateChannel();
    // The combo is rebuilt only when the list differs from the last one shown, which leaves the
    // selection alone on a repeated call.
    if (channels != _currentUpdateChannelList) {
        _currentUpdateChannelList = channels;
        // Clearing and filling the combo changes its text. With the slot still connected, that
        // would look like a choice by the user and bring up the question about the channel.
        disconnect(ui.updateChannel, &QComboBox::currentTextChanged, this, &GeneralSettings::slotUpdateChannelChanged);
        ui.updateChannel->clear();
        ui.updateChannel->addItems(channels);
        // indexOf gives -1 for a channel that is not in the list, and max turns that into 0, the
        // first entry.
        ui.updateChannel->setCurrentIndex(std::max(0, int(channels.indexOf(current))));
        connect(ui.updateChannel, &QComboBox::currentTextChanged, this, &GeneralSettings::slotUpdateChannelChanged);
    }
    const QString defaultChannel = cfg.defaultUpdateChannel();
    ui.restoreUpdateChannelButton->setText(tr("Restore to &%1").arg(updateChannelToLocalized(defaultChannel)));
    ui.restoreUpdateChannelButton->setEnabled(defaultChannel != current);
    connect(ui.restoreUpdateChannelButton, &QPushButton::clicked, this, &GeneralSettings::slotRestoreUpdateChannel,
            Qt::UniqueConnection);
}

// Handles a new choice in the combo. The default channel is restored without a question; another
// one is stored only after the user confirms it, and Cancel puts the combo back.
void GeneralSettings::slotUpdateChannelChanged()
{
    static const QStringList byIndex = {QStringLiteral("stable"), QStringLiteral("beta"), QStringLiteral("daily"),
                                        QStringLiteral("enterprise")};
    const int index = _ui->updateChannel->currentIndex();
    const QString channel = index > 0 && index < byIndex.size() ? byIndex.at(index) : byIndex.first();
    const ConfigFile cfg;
    const QString current = cfg.currentUpdateChannel();
    // Putting the combo back after Cancel emits the signal again; a choice equal to the stored
    // channel ends here without a second question.
    if (channel == current) {
        return;
    }
    if (channel == cfg.defaultUpdateChannel()) {
        restoreUpdateChannel();
        return;
    }
    _ui->restoreUpdateChannelButton->setEnabled(true);

    QString text = tr("The channel determines which upgrades will be offered to install:\n"
                      "- stable: contains tested versions considered reliable\n",
                      "starts list of available update channels, stable is always available");
    if (cfg.validUpdateChannels().contains(QStringLiteral("enterprise"))) {
        text += tr("- enterprise: contains stable versions for customers.\n\n"
                   "Downgrading versions is not possible immediately: changing from stable to enterprise means "
                   "waiting for the new enterprise version.",
                   "list of available update channels to enterprise users and downgrading warning");
    } else {
        text += tr("- beta: contains versions with new features that may not be tested thoroughly\n"
                   "- daily: contains versions created daily only for testing and development\n\n"
                   "Downgrading versions is not possible immediately: changing from beta to stable means waiting "
                   "for the new stable version.",
                   "list of available update channels to non enterprise users and downgrading warning");
    }
    // The box is shown without blocking, so this method has returned long before the answer. It
    // lives on the heap for that reason, and the handler holds copies of both channel names.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Changing update channel?"), text, QMessageBox::NoButton, this);
    auto *change = box->addButton(tr("Change update channel"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, this, [this, box, change, channel, current] {
        // Deletion is deferred because the box is still emitting finished, and clickedButton() is
        // read right after.
        box->deleteLater();
        // Closing the box with Escape does not count as the change button either and leads to the
        // same way back as Cancel.
        if (box->clickedButton() == change) {
            setAndCheckNewUpdateChannel(channel);
        } else {
            _ui->updateChannel->setCurrentText(updateChannelToLocalized(current));
        }
    });
    box->open();
}

void GeneralSettings::checkUpdateChannel()
{
    if (auto *updater = qobject_cast<TDUpdater *>(Updater::create())) {
        // The address is set before the check starts, and both callers store the channel before
        // they come here. Keep that order.
        updater->setCheckUrl(Updater::checkUrl());
        updater->startUpdateCheck();
    }
}

void GeneralSettings::setAndCheckNewUpdateChannel(const QString &channel)
{
    ConfigFile().setUpdateChannel(channel);
    checkUpdateChannel();
}

// Shared by the restore button and by a choice of the default channel in the combo. The new
// channel is stored before the check is started.
void GeneralSettings::restoreUpdateChannel()
{
    const QString defaultChannel = ConfigFile().defaultUpdateChannel();
    _ui->restoreUpdateChannelButton->setEnabled(false);
    {
        // The combo follows without asking about the channel once more.
        const QSignalBlocker blocker(_ui->updateChannel);
        _ui->updateChannel->setCurrentText(updateChannelToLocalized(defaultChannel));
    }
    ConfigFile().setUpdateChannel(defaultChannel);
    checkUpdateChannel();
}

void GeneralSettings::slotRestoreUpdateChannel()
{
    restoreUpdateChannel();
}

// An unknown channel gives an empty string, which slotUpdateInfo replaces with the raw name. The
// names are spelt out in tr() because the translation tools collect only literals.
QString GeneralSettings::updateChannelToLocalized(const QString &channel) const
{
    if (channel == QLatin1String("stable")) {
        return tr("stable");
    }
    if (channel == QLatin1String("beta")) {
        return tr("beta");
    }
    if (channel == QLatin1String("daily")) {
        return tr("daily");
    }
    if (channel == QLatin1String("enterprise")) {
        return tr("enterprise");
    }
    return {};
}

void GeneralSettings::slotStyleChanged()
{
    customizeStyle();
}

void GeneralSettings::customizeStyle()
{
    auto &ui = *_ui;
    QString about = Theme::instance()->about();
    // Link colours are part of the rich text and do not follow the theme, so the about text is
    // fetched afresh and recoloured on each call.
    Theme::replaceLinkColorStringBackgroundAware(about);
    setAboutText(ui.infoAndUpdatesLabel, about);

    const bool dark = Theme::instance()->darkMode();
    const QString background = QLatin1String(dark ? "#1E2126" : "#FFFFFF");
    const QString text = QLatin1String(dark ? "#D6E4F5" : "#000000");
    const QString accent = QLatin1String(dark ? "#5FA8E0" : "#104996");
    const QString subtitleSize = QString::number(brandTheme().subtitleFontPixelSize()) + QStringLiteral("px");
    const QString fontSize = QString::number(brandTheme().fontPixelSize()) + QStringLiteral("px");

    // In Qt style sheets "--" stands for the "::" of a namespace, so the first rule matches
    // TDC::GeneralSettings itself. The other rules reach the child widgets, until one gets a sheet
    // of its own below.
    setStyleSheet(
        QStringLiteral("TDC--GeneralSettings { background-color: %1; } QGroupBox { border: none; font-size: %2; "
                       "font-weight: %3; color: %4; }")
            .arg(background, subtitleSize, QStringLiteral("600"), text)
        + QStringLiteral("QCheckBox { font-size: %1; font-weight: %2; margin-left: %3 px; color: %4; }")
              .arg(fontSize, QStringLiteral("400"), QStringLiteral("8"), text)
        + QStringLiteral("QLabel { font-size: %1; font-weight: %2; color: %3; }").arg(fontSize, QStringLiteral("500"), text)
        + QStringLiteral("QFrame { font-size: %1; font-weight: %2; color: %3; }").arg(fontSize, QStringLiteral("600"), text));

    const QString title =
        QStringLiteral("QLabel { font-size: %1; font-weight: %2; color: %3; }").arg(subtitleSize, QStringLiteral("600"), text);
    for (auto *label : {ui.generalGroupBoxTitle, ui.advancedGroupBoxTitle, ui.updateGroupBoxTitle,
                        ui.dataProtectionGroupBoxTitle}) {
        // A widget's own sheet wins over that of its parent, so the titles keep the larger size
        // despite the general QLabel rule.
        label->setStyleSheet(title);
    }
    ui.sendNecessaryData_checkbox->setChecked(true);
    const QString consent =
        QStringLiteral("QCheckBox { font-size: %1; font-weight: %2; color: %3; }").arg(fontSize, QStringLiteral("600"), accent);
    ui.sendNecessaryData_checkbox->setStyleSheet(consent);
    ui.sendAnonymousData_checkbox->setStyleSheet(consent);
    const QString indented = QStringLiteral("QLabel { font-size: %1; font-weight: %2; color: %3; margin-left: %4; }")
                                 .arg(fontSize, QStringLiteral("400"), text, QStringLiteral("24"));
    ui.necessaryDataLabel->setStyleSheet(indented);
    ui.updateStateLabel->setStyleSheet(indented);
    ui.anonymousDataLabel->setStyleSheet(
        QStringLiteral("QLabel { font-size: %1; font-weight: %2; color: %3;  margin-left: %4; margin-bottom: %5; }")
            .arg(fontSize, QStringLiteral("400"), text, QStringLiteral("24"), QStringLiteral("16")));

    for (auto *box : {ui.generalGroupBox, ui.updateGroupBox, ui.dataprotection_groupbox}) {
        // The margins are read first so that only the top one changes. Setting a fixed value, not
        // adding to it, keeps the gap from growing with each theme change.
        QMargins margins = box->layout()->contentsMargins();
        margins.setTop(16);
        box->layout()->setContentsMargins(margins);
    }

    // Hidden boxes keep the state that was loaded, so saveMiscSettings still writes the stored
    // choice for mono icons back unchanged.
    ui.monoIconsCheckBox->hide();
    ui.callNotificationsCheckBox->hide();
    ui.advancedGroupBox->hide();
    ui.updates_frame->hide();

    // The status text holds link colours as well, so it is built again after a theme change.
    slotUpdateInfo();
}

} // namespace TDC
