/*
 * Builds and runs the wizard page where the user picks a local folder and how to sync it.
 * initializePage proposes a folder and asks the server for the remote size; the answer, a new
 * folder or a closed selective sync dialog leads to refreshStatus, which updates the warnings, the
 * error line and the validity of the page. The local folder is kept as a property of the wizard,
 * not in a member. Leaving the page takes two rounds: validatePage first emits
 * createLocalAndRemoteFolders and returns false, and only after foldersCreated has set _created
 * does another call let the page pass.
 */
#include "tandreladvancedsetuppage.h"

#include "account.h"
#include "buttonstyle.h"
#include "configfile.h"
#include "davnamespaces.h"
#include "creds/abstractcredentials.h"
#include "dialogstyles.h"
#include "elidedlabel.h"
#include "folderman.h"
#include "networkjobs.h"
#include "qprogressindicator.h"
#include "selectivesyncdialog.h"
#include "tandrelwizard.h"
#include "theme.h"
#include "utility.h"
#include "varentatheme.h"
#include "vfs.h"
#include "wizardcommon.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSpinBox>
#include <QStorageInfo>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace TDC {

namespace {
    // Returns a reference to a function-local static, so a check put in by
    // setDrivePartitionRootCheck holds for every page in the process, not just for one.
    std::function<bool(const QString &)> &drivePartitionRootCheck()
    {
        static std::function<bool(const QString &)> check = &Utility::isPathWindowsDrivePartitionRoot;
        return check;
    }

    QString iconColour()
    {
        return Theme::instance()->darkMode() ? QStringLiteral("#5FA8E0") : QStringLiteral("#003D8F");
    }

    QString velPicture(const QString &fileName)
    {
        return Theme::themePrefix + QStringLiteral("vel/") + fileName;
    }

    // The page's left and right margin, also of the choices.
    constexpr int pageSideMargin = 24;

    QLabel *newLabel(const QString &objectName, const QString &text, QWidget *parent)
    {
        auto *label = new QLabel(text, parent);
        label->setObjectName(objectName);
        return label;
    }

    // Works for any button class with a constructor taking a text and a parent, here QPushButton,
    // QRadioButton and QCheckBox.
    template<typename Button>
    Button *newButton(const QString &objectName, const QString &text, QWidget *parent)
    {
        auto *button = new Button(text, parent);
        button->setObjectName(objectName);
        return button;
    }

    // The layout goes on reserving the room of a hidden widget, so the page does not jump when the
    // spinner or the resolution choices come and go.
    void retainSizeWhenHidden(QWidget *widget)
    {
        auto policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget->setSizePolicy(policy);
    }
} // namespace

TandrelAdvancedSetupPage::TandrelAdvancedSetupPage(TandrelWizard *wizard)
    : QWizardPage(wizard)
    , _wizard(wizard)
    , _progressIndicator(new QProgressIndicator(this))
    , _filePathLabel(new ElidedLabel(this))
{
    // Must run before the rest of the constructor, which uses the layouts, labels and buttons made
    // here. _filePathLabel is the exception: it already exists, because buildForm places it in a
    // column.
    buildForm();
    _resultLayout->addWidget(_progressIndicator);
    retainSizeWhenHidden(_progressIndicator);
    setSpinning(false);

    setButtonText(QWizard::FinishButton, tr("Connect"));

    for (QWidget *hinted : {static_cast<QWidget *>(_filePathLabel), static_cast<QWidget *>(_lFreeSpace),
                            static_cast<QWidget *>(_lSyncEverythingSizeLabel),
                            static_cast<QWidget *>(_lSelectiveSyncSizeLabel), static_cast<QWidget *>(_serverAddressLabel)}) {
        applyHintLabelColor(hinted);
    }
    // User name, server address and folder path are data, so they are shown literally; with the
    // default format a text that looks like HTML would be rendered as such.
    _filePathLabel->setTextFormat(Qt::PlainText);
    _userNameLabel->setTextFormat(Qt::PlainText);
    _serverAddressLabel->setTextFormat(Qt::PlainText);
    _localFolderDescriptionLabel->setTextFormat(Qt::PlainText);

    showSetupCustomMedia(_topLabel, _bottomLabel);

    const int iconSize = Theme::isHidpi() ? 128 : 64;
    _lServerIcon->setPixmap(Theme::instance()->applicationIcon().pixmap(iconSize));

    _rVirtualFileSync->setText(virtualFilesOptionText());
    if (bestAvailableVfsMode() == Vfs::WindowsCfApi) {
        selectStrategy(_rVirtualFileSync);
    }
    // toggled also fires when the button is checked by code, unlike clicked, so _blackList is
    // emptied whichever way virtual files get selected.
    connect(_rVirtualFileSync, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) {
            _lSelectiveSyncSizeLabel->clear();
            _blackList.clear();
        }
    });

    // The wizard can read this field as a bool, since QWizard uses the checked property for
    // buttons.
    registerField(QStringLiteral("TDSyncFromScratch"), _cbSyncFromScratch);
    // clicked comes from the user and not from setChecked(), so selectStrategy can check a button
    // without running these slots again.
    connect(_pbSelectLocalFolder, &QAbstractButton::clicked, this, &TandrelAdvancedSetupPage::slotSelectFolder);
    connect(_rSyncEverything, &QAbstractButton::clicked, this, &TandrelAdvancedSetupPage::slotSyncEverythingClicked);
    connect(_rSelectiveSync, &QAbstractButton::clicked, this, &TandrelAdvancedSetupPage::slotSelectiveSyncClicked);
    connect(_rVirtualFileSync, &QAbstractButton::clicked, this, &TandrelAdvancedSetupPage::slotVirtualFileSyncClicked);
}

// Creates the widgets and layouts from top to bottom and fixes what never changes. Texts that
// depend on the account, the folder or the sizes are filled in later by initializePage and
// refreshStatus, spacings and colours by applyStyle.
void TandrelAdvancedSetupPage::buildForm()
{
    auto *page = new QVBoxLayout(this);
    page->addSpacing(52);
    _resultLayout = new QVBoxLayout;
    page->addLayout(_resultLayout);
    _topLabel = newLabel(QStringLiteral("topLabel"), QString(), this);
    page->addWidget(_topLabel);

    _topArea = new QHBoxLayout;
    _topArea->setContentsMargins(65, 0, 65, 0);
    _accountColumn = new QVBoxLayout;
    _lServerIcon = newLabel(QStringLiteral("lServerIcon"), QString(), this);
    _userNameLabel = newLabel(QStringLiteral("userNameLabel"), tr("Username"), this);
    _serverAddressLabel = newLabel(QStringLiteral("serverAddressLabel"), tr("Server address"), this);
    _serverAddressLabel->setWordWrap(true);
    for (auto *label : {_lServerIcon, _userNameLabel, _serverAddressLabel}) {
        label->setAlignment(Qt::AlignHCenter);
        _accountColumn->addWidget(label);
    }
    _arrowColumn = new QVBoxLayout;
    _syncLogoLabel = newLabel(QStringLiteral("syncLogoLabel"), tr("Sync Logo"), this);
    _arrowColumn->addWidget(_syncLogoLabel);
    _locationsColumn = new QVBoxLayout;
    _lLocal = newLabel(QStringLiteral("lLocal"), tr("&Local Folder"), this);
    _localFolderDescriptionLabel = newLabel(QStringLiteral("localFolderDescriptionLabel"), tr("Local Folder"), this);
    auto boldFont = _localFolderDescriptionLabel->font();
    boldFont.setBold(true);
    _localFolderDescriptionLabel->setFont(boldFont);
    _filePathLabel->setObjectName(QStringLiteral("filePathLabel"));
    // As wide as the column, on up to two lines, and only a path too long for them shortened
    // in the middle; the tooltip holds the whole path. (A label whose width followed its own
    // shortened text shrank with every shortening.)
    _filePathLabel->setElideMode(Qt::ElideMiddle);
    _filePathLabel->setMaximumLineCount(2);
    _filePathLabel->setAlignment(Qt::AlignCenter);
    _filePathLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    _lFreeSpace = newLabel(QStringLiteral("lFreeSpace"), QString(), this);
    _pbSelectLocalFolder = newButton<QPushButton>(QStringLiteral("pbSelectLocalFolder"), tr("Choose different folder"), this);
    _pbSelectLocalFolder->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Secondary));
    _lLocal->setBuddy(_pbSelectLocalFolder);
    for (QWidget *widget : {static_cast<QWidget *>(_lLocal), static_cast<QWidget *>(_localFolderDescriptionLabel),
                            static_cast<QWidget *>(_lFreeSpace), static_cast<QWidget *>(_pbSelectLocalFolder)}) {
        _locationsColumn->addWidget(widget, 0, Qt::AlignHCenter);
    }
    // Index 2 lies between the description and the free space. The label is added without the
    // centring alignment of its neighbours, so that it takes the full width of the column.
    _locationsColumn->insertWidget(2, _filePathLabel);
    // Equal stretch on both sides keeps the arrows in the middle: of 450 pixels the columns get
    // about 200, 50 and 200.
    _topArea->addLayout(_accountColumn, 4);
    _topArea->addLayout(_arrowColumn, 1);
    _topArea->addLayout(_locationsColumn, 4);
    page->addLayout(_topArea);
    page->addSpacing(32);

    _strategyColumn = new QVBoxLayout;
    auto *everythingRow = new QHBoxLayout;
    _rSyncEverything = newButton<QRadioButton>(QStringLiteral("rSyncEverything"), tr("Synchronize everything from server"), this);
    _rSyncEverything->setChecked(true);
    _lSyncEverythingSizeLabel = newLabel(QStringLiteral("lSyncEverythingSizeLabel"), QString(), this);
    everythingRow->addWidget(_rSyncEverything);
    everythingRow->addWidget(_lSyncEverythingSizeLabel);
    everythingRow->addStretch();
    _strategyColumn->addLayout(everythingRow);
    // The big-folder row keeps its settings but is never shown.
    _confCheckBoxSize = newButton<QCheckBox>(QStringLiteral("confCheckBoxSize"), tr("Ask before syncing folders larger than"), this);
    // The value set here is only a start; initializePage replaces it with the configured limit,
    // and validatePage writes it back.
    _confSpinBox = new QSpinBox(this);
    _confSpinBox->setObjectName(QStringLiteral("confSpinBox"));
    _confSpinBox->setRange(0, 999999);
    _confSpinBox->setValue(99);
    auto *trailing = newLabel(QStringLiteral("confTraillingSizeLabel"), tr("MB"), this);
    for (QWidget *hidden : {static_cast<QWidget *>(_confCheckBoxSize), static_cast<QWidget *>(_confSpinBox),
                            static_cast<QWidget *>(trailing)}) {
        hidden->hide();
    }
    _selectiveSyncRow = new QHBoxLayout;
    _rSelectiveSync = newButton<QRadioButton>(QStringLiteral("rSelectiveSync"), tr("Choose what to sync"), this);
    // A button that is not checkable still emits clicked but does not change the selection. The
    // user's click can therefore open a dialog first, and the former choice stays selected until
    // selectStrategy makes this button checkable. The virtual files option works the same way.
    _rSelectiveSync->setCheckable(false);
    _lSelectiveSyncSizeLabel = newLabel(QStringLiteral("lSelectiveSyncSizeLabel"), QString(), this);
    _selectiveSyncRow->addWidget(_rSelectiveSync);
    _selectiveSyncRow->addWidget(_lSelectiveSyncSizeLabel);
    _selectiveSyncRow->addStretch();
    _strategyColumn->addLayout(_selectiveSyncRow);
    _rVirtualFileSync = newButton<QRadioButton>(QStringLiteral("rVirtualFileSync"), QString(), this);
    _rVirtualFileSync->setCheckable(false);
    _strategyColumn->addWidget(_rVirtualFileSync);
    page->addLayout(_strategyColumn);
    // Radio buttons with the same parent exclude each other by default. The five on this page
    // share one parent, so without two separate groups picking a resolution would deselect the
    // sync strategy.
    auto *strategies = new QButtonGroup(this);
    strategies->addButton(_rSyncEverything);
    strategies->addButton(_rSelectiveSync);
    strategies->addButton(_rVirtualFileSync);
    page->addSpacing(16);

    auto *resolution = new QVBoxLayout;
    resolution->setSpacing(6);
    _syncModeLabel = newLabel(QStringLiteral("syncModeLabel"), QString(), this);
    auto modeFont = _syncModeLabel->font();
    modeFont.setPointSize(9);
    modeFont.setBold(true);
    _syncModeLabel->setFont(modeFont);
    // With AutoText this label may render HTML, which is why refreshStatus escapes the folder
    // names it puts in.
    _syncModeLabel->setTextFormat(Qt::AutoText);
    _syncModeLabel->setWordWrap(true);
    _rKeepLocal = newButton<QRadioButton>(QStringLiteral("rKeepLocal"), tr("Keep local data"), this);
    _rKeepLocal->setChecked(true);
    _cbSyncFromScratch = newButton<QRadioButton>(QStringLiteral("cbSyncFromScratch"), tr("Erase local folder and start a clean sync"), this);
    _cbSyncFromScratch->setToolTip(
        tr("<html><head/><body><p>If this box is checked, existing content in the local folder will be erased to start "
           "a clean sync from the server.</p><p>Do not check this if the local content should be uploaded to the "
           "servers folder.</p></body></html>"));
    // The three widgets are shown and hidden together by refreshStatus, depending on whether the
    // local folder has content.
    for (QWidget *widget : {static_cast<QWidget *>(_syncModeLabel), static_cast<QWidget *>(_rKeepLocal),
                            static_cast<QWidget *>(_cbSyncFromScratch)}) {
        retainSizeWhenHidden(widget);
        resolution->addWidget(widget);
    }
    auto *resolutions = new QButtonGroup(this);
    resolutions->addButton(_rKeepLocal);
    resolutions->addButton(_cbSyncFromScratch);
    page->addLayout(resolution);
    page->addSpacing(16);

    _errorLabel = newLabel(QStringLiteral("errorLabel"), QString(), this);
    page->addWidget(_errorLabel);
    _bottomLabel = newLabel(QStringLiteral("bottomLabel"), QString(), this);
    page->addWidget(_bottomLabel);
}

// Every mode other than WindowsCfApi is marked as experimental. The text is built anew on each
// call, so updateVirtualFilesOption can restore it after showing its partition root message.
QString TandrelAdvancedSetupPage::virtualFilesOptionText() const
{
    const QString experimental = bestAvailableVfsMode() == Vfs::WindowsCfApi ? QString() : tr("(experimental)");
    return tr("Use &virtual files instead of downloading content immediately %1").arg(experimental);
}

// An empty function brings back the default check.
void TandrelAdvancedSetupPage::setDrivePartitionRootCheck(std::function<bool(const QString &)> check)
{
    drivePartitionRootCheck() = check ? std::move(check) : &Utility::isPathWindowsDrivePartitionRoot;
}

// Selects one of the three strategies and puts the optional ones back into their not checkable
// state. The new button is checked first, so its group unchecks the old one in the regular way
// with a toggled signal. After that setCheckable(false) makes the next click on an unselected
// option ask again instead of selecting it. _rSyncEverything is left out of the loop because it
// needs no question and stays checkable.
void TandrelAdvancedSetupPage::selectStrategy(QAbstractButton *button)
{
    button->setCheckable(true);
    button->setChecked(true);
    for (auto *option : {static_cast<QAbstractButton *>(_rSelectiveSync), static_cast<QAbstractButton *>(_rVirtualFileSync)}) {
        if (option != button) {
            option->setCheckable(false);
        }
    }
}

// QWizard calls this when the page is reached by going forward, so it can run again after the user
// went back. It therefore clears the old size texts and the checking state before it fills the
// page anew.
void TandrelAdvancedSetupPage::initializePage()
{
    initErrorLabel(_errorLabel);
    // Hiding the option also has a later effect: updateVirtualFilesOption returns early for a
    // hidden button.
    if (!Theme::instance()->showVirtualFilesOption() || bestAvailableVfsMode() == Vfs::Off) {
        _rVirtualFileSync->hide();
        _strategyColumn->removeWidget(_rVirtualFileSync);
    }
    _checking = false;
    _lSelectiveSyncSizeLabel->clear();
    _lSyncEverythingSizeLabel->clear();

    auto *folderMan = FolderMan::instance();
    // A configured directory is passed on with AllowExistingPath, so it may already be there,
    // whereas the usual proposal asks for a path that is new.
    const QString overrideLocalDir = ConfigFile().overrideLocalDir();
    const QString proposal = overrideLocalDir.isEmpty()
        ? folderMan->freePathForNewSyncFolder(localFolder(), accountUrlWithUser(), FolderMan::NewFolderPathStrategy::OnlyNewPath)
        : folderMan->freePathForNewSyncFolder(overrideLocalDir, accountUrlWithUser(), FolderMan::NewFolderPathStrategy::AllowExistingPath);
    // refreshStatus reads the folder back from the wizard, so it has to be stored first.
    setLocalFolder(proposal);
    refreshStatus();

    // The zero timer fires when control is back in the event loop, after the wizard has finished
    // switching pages and placing the focus itself.
    QTimer::singleShot(0, wizard()->button(QWizard::FinishButton), qOverload<>(&QWidget::setFocus));

    // The size arrives later through one of the two slots, and each of them calls refreshStatus
    // again. Until then the page is usable, with an empty size label.
    auto *sizeJob = new PropfindJob(_wizard->account(), _remoteFolder, this);
    sizeJob->setProperties({QByteArray(davNamespaceTd) + ":size"});
    connect(sizeJob, &PropfindJob::result, this, &TandrelAdvancedSetupPage::slotQuotaRetrieved);
    connect(sizeJob, &PropfindJob::finishedWithError, this, &TandrelAdvancedSetupPage::slotQuotaRetrievedWithError);
    sizeJob->start();

    const auto [limitEnabled, megabytes] = ConfigFile().newBigFolderSizeLimit();
    _confCheckBoxSize->setChecked(limitEnabled);
    // The spin box clamps values to its range of 0 to 999999, so -1 would show as 0.
    _confSpinBox->setValue(static_cast<int>(megabytes));

    showDefaultAvatar();
    showAccountSummary();
    applyStyle();

    if (auto *nextButton = qobject_cast<QPushButton *>(wizard()->button(QWizard::NextButton))) {
        nextButton->setDefault(true);
    }

    if (Theme::instance()->forceOverrideServerUrl()) {
        QTimer::singleShot(0, this, [this] {
            connect(wizard(), &QDialog::accepted, this, [this] {
                ConfigFile config;
                config.setOverrideServerUrl(QString());
                config.setOverrideLocalDir(QString());
                if (!config.overrideLocalDir().isEmpty()) {
                    wizard()->accept();
                }
            });
        });
    }
}

// Server address with the login name in it, as the FolderMan checks take it. The credentials
// object belongs to the caller and is deleted on return; when there is none, the address goes
// without a user name.
QUrl TandrelAdvancedSetupPage::accountUrlWithUser() const
{
    QUrl url(_wizard->serverUrl());
    const std::unique_ptr<AbstractCredentials> credentials(_wizard->credentialsFromPage());
    if (credentials) {
        // DecodedMode takes the name literally: a user called a%40b keeps that name instead of
        // turning into a@b.
        url.setUserName(credentials->user(), QUrl::DecodedMode);
    }
    return url;
}

// Gives an empty string as long as the property has not been set.
QString TandrelAdvancedSetupPage::localFolder() const
{
    return _wizard->property("localFolder").toString();
}

void TandrelAdvancedSetupPage::setLocalFolder(const QString &folder)
{
    _wizard->setProperty("localFolder", folder);
}

bool TandrelAdvancedSetupPage::virtualFilesChosen() const
{
    return _rVirtualFileSync->isChecked();
}

// The size limit applies only when everything is synchronized, so a ticked box does not count with
// the other two strategies.
bool TandrelAdvancedSetupPage::bigFolderConfirmationChosen() const
{
    return _rSyncEverything->isChecked() && _confCheckBoxSize->isChecked();
}

// An empty name keeps the folder set before.
void TandrelAdvancedSetupPage::setRemoteFolder(const QString &remoteFolder)
{
    if (!remoteFolder.isEmpty()) {
        _remoteFolder = remoteFolder;
    }
}

// Ends the wait that validatePage began. It does not turn the page itself; _created makes the next
// validatePage call return true.
void TandrelAdvancedSetupPage::foldersCreated()
{
    _checking = false;
    _created = true;
    setSpinning(false);
    emit completeChanged();
}

// QWizard asks this again only on completeChanged, so code that changes _checking or
// _localFolderValid has to emit that signal afterwards, or the buttons keep their old state.
bool TandrelAdvancedSetupPage::isComplete() const
{
    return !_checking && _localFolderValid;
}

// Recomputes everything that depends on the local folder, the remote folder and the chosen
// strategy. Call it after changing one of them. It ends in setErrorString, which also resets
// _checking.
void TandrelAdvancedSetupPage::refreshStatus()
{
    const QString folder = localFolder();
    const auto [kind, message] = FolderMan::instance()->checkPathValidityForNewFolder(folder, accountUrlWithUser());
    QString errorMessage = message;
    // A path that is already synced with this server comes with a message but still counts as
    // valid, so the message is shown without blocking the page.
    _localFolderValid = message.isEmpty() || kind == FolderMan::PathSyncedWithServer;

    QString status;
    if (!_remoteFolder.isEmpty() && _remoteFolder != QLatin1String("/")) {
        // The root folder gets no such sentence, since only a subfolder of the server needs
        // naming.
        status = Utility::escape(tr("%1 folder \"%2\" is synced to local folder \"%3\"")
                                     .arg(Theme::instance()->appName(), _remoteFolder, QDir::toNativeSeparators(folder)));
        _rSyncEverything->setText(tr("Sync the folder \"%1\"").arg(_remoteFolder));
    }
    // A folder that does not exist yet lists nothing and counts as empty, so neither the warning
    // nor the resolution choices appear.
    const bool notEmpty = !QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
    if (notEmpty) {
        status += tr("Warning: The local folder is not empty. Pick a resolution!");
    }
    _syncModeLabel->setVisible(notEmpty);
    _rKeepLocal->setVisible(notEmpty);
    _cbSyncFromScratch->setVisible(notEmpty);

    showLocalFolderPath(folder);
    //: %1 gets replaced with the size and a matching unit. Example: 3 MB or 5 GB
    _lFreeSpace->setText(tr("%1 free space").arg(Utility::octetsToString(freeLocalSpace())));
    _syncModeLabel->setText(status);

    // Only a full sync has a known size to compare. The other strategies pass -1, which is below
    // any free space that could be determined.
    const qint64 required = _rSyncEverything->isChecked() ? _rSize : -1;
    const QString spaceError = localSpaceError(required);
    if (!spaceError.isEmpty()) {
        // The lack of space replaces a message about the path, as there is a single error line. It
        // does not change _localFolderValid.
        errorMessage = spaceError;
    }
    setErrorString(errorMessage);
    emit completeChanged();
}

void TandrelAdvancedSetupPage::showLocalFolderPath(const QString &folder)
{
    const QString path = QDir::toNativeSeparators(folder);
    _filePathLabel->setText(path);
    _filePathLabel->setToolTip(path);
    // The label shortens its text to its width when its size changes; a new text in the same
    // size is shortened here.
    QResizeEvent resize(_filePathLabel->size(), _filePathLabel->size());
    // sendEvent delivers the event at once and does not take ownership, so an event on the stack
    // is fine here; postEvent would need one on the heap.
    QCoreApplication::sendEvent(_filePathLabel, &resize);
}

// Bytes available where the folder is or will be, or -1 when the storage cannot be determined. A
// proposed folder often does not exist yet, so for a missing path within the home directory the
// home directory itself is measured.
qint64 TandrelAdvancedSetupPage::freeLocalSpace() const
{
    QString path = localFolder();
    if (!QFileInfo::exists(path) && path.contains(QDir::homePath())) {
        path = QDir::homePath();
    }
    const QStorageInfo storage(QDir::toNativeSeparators(path));
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

// Returns an empty string when the space suffices. The comparison is strict: 100 bytes needed with
// 100 free is an error, 99 is not. With free space unknown (-1), a required size of -1 gives the
// error too, because -1 < -1 is false.
QString TandrelAdvancedSetupPage::localSpaceError(qint64 requiredBytes) const
{
    if (requiredBytes < freeLocalSpace()) {
        return QString();
    }
    return tr("There isn't enough free space in the local folder!");
}

void TandrelAdvancedSetupPage::slotSelectFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(nullptr, tr("Local Sync Folder"), QDir::homePath(),
                                                             QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty()) {
        if (!localSyncPathAllowed(folder)) {
            // Returns without refreshStatus, which would overwrite this message. The folder chosen
            // earlier stays in place.
            setErrorString(forbiddenLocalSyncPathText(folder));
            return;
        }
        updateVirtualFilesOption(folder);
        setLocalFolder(folder);
    }
    // Reached after a cancelled dialog as well; the folder is then unchanged and only its state is
    // read again.
    refreshStatus();
}

void TandrelAdvancedSetupPage::updateVirtualFilesOption(const QString &path)
{
    // isHidden() is true only for a widget that was hidden explicitly, so unlike a test with
    // isVisible() this also works before the page is on screen.
    if (_rVirtualFileSync->isHidden()) {
        return;
    }
    if (drivePartitionRootCheck()(path)) {
        _rVirtualFileSync->setText(tr("Virtual files are not supported for Windows partition roots as local folder. "
                                      "Please choose a valid subfolder under drive letter."));
        // A disabled option must not stay selected, so the choice goes to the full sync before the
        // button is disabled.
        selectStrategy(_rSyncEverything);
        _rVirtualFileSync->setEnabled(false);
    } else {
        _rVirtualFileSync->setText(virtualFilesOptionText());
        _rVirtualFileSync->setEnabled(true);
    }
}

void TandrelAdvancedSetupPage::slotSyncEverythingClicked()
{
    _lSelectiveSyncSizeLabel->clear();
    selectStrategy(_rSyncEverything);
    _blackList.clear();
    // Checks the space again for the full size, which now counts. After a failed size request
    // _rSize is -1 and the check passes wherever the free space is known.
    setErrorString(localSpaceError(_rSize));
}

// Opens the folder choice without blocking and handles the outcome in the finished handler. The
// click has not selected the option yet; that depends on the list the dialog leaves behind.
void TandrelAdvancedSetupPage::slotSelectiveSyncClicked()
{
    auto *dialog = new SelectiveSyncDialog(_wizard->account(), _remoteFolder, _blackList, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString background = Theme::instance()->darkMode() ? QStringLiteral("#1E2126") : QStringLiteral("#FFFFFF");
    dialog->setStyleSheet(QStringLiteral("QDialog { background-color: %1; } QWidget { background-color: %1; }").arg(background));
    // The dialog may still be read in here: WA_DeleteOnClose deletes it through the event loop,
    // after finished has been delivered.
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        bool changed = false;
        if (result == QDialog::Accepted) {
            _blackList = dialog->chosenExcludeList();
            changed = true;
        } else if (_blackList == QStringList{QStringLiteral("/")}) {
            _blackList = dialog->initialExcludeList();
            changed = true;
        }
        if (changed) {
            // An empty list excludes nothing, which is the same as a full sync, so that option is
            // selected instead.
            if (!_blackList.isEmpty()) {
                const QSignalBlocker blocker(_rSelectiveSync);
                selectStrategy(_rSelectiveSync);
                const qint64 size = dialog->selectedSize();
                _lSelectiveSyncSizeLabel->setText(size > 0 ? tr("(%1)").arg(Utility::octetsToString(size)) : QString());
            } else {
                selectStrategy(_rSyncEverything);
                _lSelectiveSyncSizeLabel->clear();
            }
            // Hands the exclude list over to the wizard, which is not given _blackList itself.
            _wizard->setProperty("blacklist", _blackList);
        }
        // The strategy may have changed, and with it the size that has to fit on the disk.
        refreshStatus();
    });
    dialog->open();
}

void TandrelAdvancedSetupPage::slotVirtualFileSyncClicked()
{
    // The button is checked only if virtual files were already in use, because an unselected
    // option is not checkable. In that case there is nothing to confirm.
    if (_rVirtualFileSync->isChecked()) {
        return;
    }
    TandrelWizard::confirmVirtualFilesChoice(this, [this](bool enable) {
        // On a refusal nothing has to be undone, as the former strategy was never deselected.
        if (enable) {
            selectStrategy(_rVirtualFileSync);
        }
    });
}

void TandrelAdvancedSetupPage::slotQuotaRetrieved(const QVariantMap &result)
{
    // The number is read as a double, which holds whole bytes exactly up to 2^53. A result without
    // a size gives 0.
    _rSize = static_cast<qint64>(result.value(QStringLiteral("size")).toDouble());
    _lSyncEverythingSizeLabel->setText(tr("(%1)").arg(Utility::octetsToString(_rSize)));
    refreshStatus();
}

void TandrelAdvancedSetupPage::slotQuotaRetrievedWithError()
{
    // -1 stands for an unknown size, so a failed request does not by itself report a lack of
    // space.
    _rSize = -1;
    _lSyncEverythingSizeLabel->clear();
    refreshStatus();
}

// QWizard calls this before it leaves the page, and false keeps the page open. The first
// successful pass only starts the work and returns false; the pass after foldersCreated returns
// true.
bool TandrelAdvancedSetupPage::validatePage()
{
    if (virtualFilesChosen()) {
        // Asked on each call, since the folder or the strategy may have changed since the last
        // one. In the failure case the result carries the text for the message box.
        const auto availability = Vfs::checkAvailability(localFolder(), bestAvailableVfsMode());
        if (!availability) {
            auto *box = new QMessageBox(QMessageBox::Warning, tr("Virtual files are not supported at the selected location"),
                                        availability.error(), QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return false;
        }
    }
    if (_created) {
        _checking = false;
        emit completeChanged();
        setSpinning(false);
        return true;
    }
    // Has to come before _checking is set, because setErrorString resets it to false.
    setErrorString(QString());
    _checking = true;
    setSpinning(true);
    emit completeChanged();

    ConfigFile config;
    if (_rSyncEverything->isChecked()) {
        // With the box ticked and 99 in the spin box this stores (true, 99), otherwise (false,
        // -1).
        config.setNewBigFolderSizeLimit(_confCheckBoxSize->isChecked(),
                                        _confCheckBoxSize->isChecked() ? _confSpinBox->value() : -1);
    } else {
        // With a selective or virtual file sync the user is not to be asked about big folders or
        // external storage, so both questions are switched off in the configuration.
        config.setNewBigFolderSizeLimit(false, -1);
        config.setConfirmExternalStorage(false);
    }
    emit createLocalAndRemoteFolders(localFolder(), _remoteFolder);
    // The page stays incomplete until foldersCreated or setErrorString clears _checking.
    return false;
}

// Shows the message, or hides the line for an empty one. Either way it ends the checking state, so
// after a failure the user can change the input and try again.
void TandrelAdvancedSetupPage::setErrorString(const QString &message)
{
    if (message.isEmpty()) {
        _errorLabel->setVisible(false);
    } else {
        _errorLabel->setVisible(true);
        _errorLabel->setText(message);
    }
    _checking = false;
    emit completeChanged();
}

void TandrelAdvancedSetupPage::setSpinning(bool spinning)
{
    setSpinnerRunning(_progressIndicator, nullptr, spinning);
}

void TandrelAdvancedSetupPage::slotStyleChanged()
{
    applyStyle();
}

// Draws the SVG at the given size and replaces its colours by a single one, keeping the shape.
// SourceIn takes the colour from the fill and the alpha from what is already there: a half
// transparent edge pixel becomes the new colour, still half transparent. If the file cannot be
// read, the icon is fully transparent.
QIcon TandrelAdvancedSetupPage::recolouredSvgIcon(const QString &path, const QColor &colour, const QSize &size)
{
    QSvgRenderer renderer(path);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the image is drawn into the pixmap below.
        QPainter imagePainter(&image);
        renderer.render(&imagePainter);
    }
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    // Painting has to be finished before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

// Runs when the page is initialized and after every style change, so it only sets values and adds
// nothing; repeated calls give the same layout. Icons are drawn again because their colour depends
// on the dark mode.
void TandrelAdvancedSetupPage::applyStyle()
{
    _progressIndicator->setColor(Theme::isDarkColor(palette().window().color()) ? Qt::white : Qt::black);
    // The choices keep a margin to the window's edges.
    layout()->setContentsMargins(pageSideMargin, 0, pageSideMargin, 0);
    _strategyColumn->setSpacing(16);
    _selectiveSyncRow->setContentsMargins(0, 8, 0, 0);
    _pbSelectLocalFolder->setMinimumHeight(40);
    _accountColumn->setSpacing(5);
    _arrowColumn->setSpacing(0);
    _locationsColumn->setSpacing(5);
    for (auto *column : {_accountColumn, _arrowColumn, _locationsColumn}) {
        column->setAlignment(Qt::AlignTop);
    }

    const QColor colour(iconColour());
    VarentaTheme brand;
    // Drawn at 64 and requested at 32, so a screen with a scale factor of 2 still gets its full
    // number of pixels.
    _lLocal->setPixmap(recolouredSvgIcon(brand.folderIcon(QStringLiteral("qtwidget")), colour, QSize(64, 64)).pixmap(32));
    _syncLogoLabel->setPixmap(recolouredSvgIcon(velPicture(QStringLiteral("vel-syncArrows.svg")), colour, QSize(32, 32)).pixmap(32));
    _syncLogoLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    const int size = DialogStyles::fontPixelSize();
    const auto font = [size](const char *weight, const char *dark, const char *light) {
        return DialogStyles::fontStyleSheet(size, QLatin1String(weight), BaseTheme::darkOrLight(dark, light));
    };
    const QString choices = font("400", "#D6E4F5", "#000000");
    // Type selectors limit this sheet to the choices; the labels below carry sheets of their own.
    setStyleSheet(QStringLiteral("QRadioButton {%1} QCheckBox {%1}").arg(choices));
    _userNameLabel->setStyleSheet(font("400", "#D6E4F5", "#000000"));
    _serverAddressLabel->setStyleSheet(font("400", "#D6D6D6", "#616161"));
    _localFolderDescriptionLabel->setStyleSheet(font("400", "#D6E4F5", "#000000"));
    _filePathLabel->setStyleSheet(font("400", "#D6D6D6", "#616161"));
    _lFreeSpace->setStyleSheet(font("400", "#D6D6D6", "#616161"));
    _syncModeLabel->setStyleSheet(font("600", "#D6E4F5", "#000000"));
}

// Takes the place of the application icon that the constructor put into the same label.
void TandrelAdvancedSetupPage::showDefaultAvatar()
{
    const auto icon = recolouredSvgIcon(velPicture(QStringLiteral("vel-settingsAvatarRound.svg")), QColor(iconColour()), QSize(64, 64));
    _lServerIcon->setPixmap(icon.pixmap(32));
}

void TandrelAdvancedSetupPage::showAccountSummary()
{
    const auto account = _wizard->account();
    const QUrl url = account->url();
    if (url.isValid()) {
        // Cuts off the scheme and the three characters of "://": for https that is 5 + 3 = 8, so
        // the text starts right after the slashes. An invalid address leaves the label as it was.
        _serverAddressLabel->setText(url.toString().mid(url.scheme().size() + 3));
    }
    _userNameLabel->setText(account->davDisplayName());
}

} // namespace TDC
