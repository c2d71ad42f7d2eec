/*
 * Runs the end-to-end encryption part of an account's page. Key work goes through
 * ClientSideEncryption::initialize(), whose end comes back as initializationFinished. _keyRun
 * records which run is going on, so that a set-up does not start during the first look. The
 * message area is driven by the actions on _message, and its buttons are rebuilt from them after
 * each change. Encrypting a sub-folder passes from checks to a confirmation box to a job, and the
 * steps after the box work on copied values because the folder list can change meanwhile.
 */
#include "accountencryptionactions.h"

#include "account.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "clientsideencryption.h"
#include "encryptfolderjob.h"
#include "folder.h"
#include "folderman.h"
#include "theme.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace TDC {

namespace {
    // The parent owns the new widget, so callers need not delete it.
    template <typename T>
    T *named(QWidget *parent, const char *name)
    {
        auto *widget = new T(parent);
        widget->setObjectName(QLatin1String(name));
        return widget;
    }

    // The layout starts without a parent. The caller has to add it to another layout, which then
    // takes ownership.
    template <typename T>
    T *namedLayout(const char *name)
    {
        auto *layout = new T;
        layout->setObjectName(QLatin1String(name));
        return layout;
    }

    // The box has no parent and deletes itself on close, so callers show it with open() and must
    // not keep the pointer. The Ok button, relabelled here, is the one that leads to accepted().
    QMessageBox *encryptionConfirmation(const QString &text)
    {
        auto *box = new QMessageBox(QMessageBox::Warning, QString(), text);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->addButton(QMessageBox::Cancel)->setText(AccountEncryptionActions::tr("Do not encrypt folder"));
        box->addButton(QMessageBox::Ok)->setText(AccountEncryptionActions::tr("Encrypt folder"));
        return box;
    }
} // namespace

// Only stores the pointers and sets no QObject parent, so the owner deletes this object. The look
// for the keys waits for setUp().
AccountEncryptionActions::AccountEncryptionActions(QWidget &page, AccountState *accountState, FolderStatusModel *model,
                                                   const MessageArea &area)
    : _page(page)
    , _accountState(accountState)
    , _model(model)
    , _message(area.message)
    , _icon(area.icon)
    , _label(area.label)
    , _buttons(area.buttons)
{
}

// Does nothing when the keys are already loaded. Otherwise the set-up offer is put in place first,
// and the look for the keys then runs behind it.
void AccountEncryptionActions::setUp()
{
    auto *e2e = _accountState->account()->e2e();
    if (e2e->isInitialized())
        return;
    showSetupMessage();
    // A public key after the run means that the account already has keys, so the text asks for the
    // existing mnemonic instead of offering a first set-up.
    connect(e2e, &ClientSideEncryption::initializationFinished, this, [this, e2e] {
        if (!e2e->getPublicKey().isNull()) {
            _label->setText(
                tr("End-to-end encryption has been initialized on this account with another device.<br>Enter the "
                   "unique mnemonic to have the encrypted folders synchronize on this device as well."));
        }
    });
    // The first look may only find keys, not create them. generateKeys() lifts this once the user
    // asks for a set-up.
    _accountState->account()->setE2eEncryptionKeysGenerationAllowed(false);
    // All runs end with the same signal: a set-up asked for while this first look for the keys
    // goes on waits for its end, so that it never takes that end for its own.
    _keyRun = KeyRun::Check;
    // The state is reset before generateKeys() is called, which would otherwise still see Check
    // and merely set the flag again. The set-up connects its own handler while this signal is
    // being delivered, and Qt does not call connections made during an emission, so that handler
    // waits for the next end.
    connect(e2e, &ClientSideEncryption::initializationFinished, this, [this] {
        const bool setUpNext = _keySetUpAfterCheck;
        _keyRun = KeyRun::None;
        _keySetUpAfterCheck = false;
        if (setUpNext)
            generateKeys();
    }, Qt::SingleShotConnection);
    // Started last, so the state and the connections are in place however soon the run ends.
    e2e->initialize(&_page);
}

void AccountEncryptionActions::showSetupMessage()
{
    _label->setText(
        tr("This account supports end-to-end encryption, but it needs to be set up first."));
    setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/info.svg"), QSize(64, 64)));
    _message->hide();
    // messageAction() returns an existing action with the same id. clearForgottenEncryption()
    // removes all actions before it comes here, so the connection below is then made on a new one.
    auto *action = messageAction(tr("Set up encryption"), QStringLiteral("setup_encryption"));
    connect(action, &QAction::triggered, this, &AccountEncryptionActions::generateKeys);
}

// The id, kept as a property, identifies an action. When one with that id is present it is
// returned as it is, with its old title, and no button is added.
QAction *AccountEncryptionActions::messageAction(const QString &title, const QString &actionId)
{
    for (auto *action : _message->actions()) {
        if (action->property("id").toString() == actionId)
            return action;
    }
    auto *action = new QAction(title, this);
    if (!actionId.isEmpty())
        action->setProperty("id", actionId);
    _message->addAction(action);
    rebuildMessageButtons();
    return action;
}

void AccountEncryptionActions::removeMessageAction(const QString &actionId)
{
    for (auto *action : _message->actions()) {
        if (action->property("id").toString() == actionId) {
            _message->removeAction(action);
            // Deleted later rather than at once, because the removal can happen while a signal of
            // this very action is still being handled.
            action->deleteLater();
            rebuildMessageButtons();
            return;
        }
    }
}

// The actions are taken out but not deleted and stay children of this object. migrateCertificate()
// comes here from inside the triggered signal of one of them, so deleting them on the spot would
// pull the sender away.
void AccountEncryptionActions::removeAllMessageActions()
{
    for (auto *action : _message->actions())
        _message->removeAction(action);
    rebuildMessageButtons();
}

// Replaces all buttons instead of matching old ones to actions, so their order follows that of the
// actions.
void AccountEncryptionActions::rebuildMessageButtons()
{
    auto *layout = _buttons;
    for (auto *button : std::as_const(_messageButtons)) {
        layout->removeWidget(button);
        // A click on one of these buttons can lead here, so the button has to outlive its own
        // signal.
        button->deleteLater();
    }
    _messageButtons.clear();
    int insertAt = -1;
    // Looks for the first spacer, as the buttons belong in front of it. With the spacer at index 2
    // and two actions, the buttons take 2 and 3 and the spacer moves to 4.
    for (int i = 0; i < layout->count() && insertAt < 0; ++i) {
        if (layout->itemAt(i)->spacerItem())
            insertAt = i;
    }
    if (insertAt < 0) {
        // Without a spacer one is added at the end, and its own index becomes the place to insert.
        // A layout of one item gets the spacer at 1, and the first button then pushes it to 2.
        layout->addStretch();
        insertAt = layout->count() - 1;
    }
    for (auto *action : _message->actions()) {
        auto *button = new QPushButton(_message);
        // Copies the action's look to the button, once now and again on each change of the action,
        // so code elsewhere needs to touch only the action.
        const auto mirror = [button, action] {
            button->setText(action->text());
            button->setIcon(action->icon());
            button->setEnabled(action->isEnabled());
            button->setVisible(action->isVisible());
        };
        mirror();
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        // With the button as context, the connection ends when the button is deleted, so the
        // lambda does not run on a dead pointer.
        connect(action, &QAction::changed, button, mirror);
        layout->insertWidget(insertAt++, button);
        _messageButtons.insert(action, button);
    }
}

// A null icon empties and hides the label, so it takes no room. Others are drawn at the style's
// small icon size, whatever size they were made in.
void AccountEncryptionActions::setIcon(const QIcon &icon)
{
    if (icon.isNull()) {
        _icon->clear();
        _icon->hide();
        return;
    }
    const int size = _message->style()->pixelMetric(QStyle::PM_SmallIconSize);
    _icon->setPixmap(icon.pixmap(size, size));
    _icon->show();
}

// During the first look the request is only noted, and setUp()'s handler calls this again when the
// look ends. During a set-up a further request is dropped, so a second click does not start a
// second run.
void AccountEncryptionActions::generateKeys()
{
    if (_keyRun == KeyRun::Check) {
        _keySetUpAfterCheck = true;
        return;
    }
    if (_keyRun == KeyRun::SetUp)
        return;
    _keyRun = KeyRun::SetUp;
    const AccountPtr account = _accountState->account();
    connect(account->e2e(), &ClientSideEncryption::initializationFinished, this,
            &AccountEncryptionActions::keysInitializationFinished);
    // Both switches must be set before initialize(): this run may create keys and may ask the user
    // for the mnemonic, unlike the first look.
    account->setE2eEncryptionKeysGenerationAllowed(true);
    account->setAskUserForMnemonic(true);
    account->e2e()->initialize(&_page);
}

void AccountEncryptionActions::keysInitializationFinished(bool isNewMnemonicGenerated)
{
    const AccountPtr account = _accountState->account();
    // The same signal ends other runs too, so the handler is taken off at once and generateKeys()
    // connects it again for the next set-up.
    disconnect(account->e2e(), &ClientSideEncryption::initializationFinished, this,
               &AccountEncryptionActions::keysInitializationFinished);
    // Reset on failure as well, so that the user can try again. The set-up action is removed only
    // after success and is otherwise still there to click.
    _keyRun = KeyRun::None;
    if (account->e2e()->isInitialized()) {
        removeMessageAction(QStringLiteral("setup_encryption"));
        // Only newly made keys come with a mnemonic the user has not seen. The dialog blocks, so
        // the folder sync is requested after it has been closed.
        if (isNewMnemonicGenerated)
            displayMnemonic(account->e2e()->getMnemonic());
        emit account->wantsFoldersSynced();
    }
    // Reached on success and on failure, so later runs do not ask for the mnemonic until
    // generateKeys() turns this on again.
    account->setAskUserForMnemonic(false);
}

// Builds the dialog on the stack and returns once the user has closed it. The widgets are its
// children and go with it. Despite the modality set below, exec() runs it as a modal dialog.
void AccountEncryptionActions::displayMnemonic(const QString &mnemonic)
{
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("Dialog"));
    dialog.setWindowModality(Qt::NonModal);
    dialog.resize(588, 131);
    dialog.setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    dialog.setSizeGripEnabled(false);
    auto *gridLayout = new QGridLayout(&dialog);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    auto *verticalLayout = namedLayout<QVBoxLayout>("verticalLayout");
    verticalLayout->setSpacing(7);
    verticalLayout->setSizeConstraint(QLayout::SetMinimumSize);
    auto *label = named<QLabel>(&dialog, "label");
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    label->setMinimumSize(0, 0);
    label->setSizeIncrement(0, 0);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    verticalLayout->addWidget(label);
    verticalLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto *lineEdit = named<QLineEdit>(&dialog, "lineEdit");
    verticalLayout->addWidget(lineEdit);
    auto *buttonBox = named<QDialogButtonBox>(&dialog, "buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok);
    connect(buttonBox, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    verticalLayout->addWidget(buttonBox);
    gridLayout->addLayout(verticalLayout, 0, 0);

    dialog.setWindowTitle(tr("End-to-end encryption mnemonic"));
    label->setText(tr("To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12 dictionary words. "
                      "Please note it down and keep it safe. You will need it to set-up the synchronization of "
                      "encrypted folders on your other devices."));
    QFont monospace(QStringLiteral("Monospace"));
    // Where no font family has this name, the hint steers Qt towards a typewriter-like one.
    monospace.setStyleHint(QFont::TypeWriter);
    lineEdit->setFont(monospace);
    lineEdit->setText(mnemonic);
    lineEdit->setReadOnly(true);
    lineEdit->setStyleSheet(QStringLiteral("QLineEdit{ color: black; background: lightgrey; border-style: inset;}"));
    // The text is read-only but selected, so the user can copy it at once.
    lineEdit->selectAll();
    lineEdit->setAlignment(Qt::AlignCenter);
    lineEdit->setFixedWidth(QFontMetrics(QFont(QString(), 0)).horizontalAdvance(mnemonic));
    // Replaces the size set at the top, now that the texts and the fixed width of the line are
    // known to the layouts.
    dialog.resize(dialog.sizeHint());
    dialog.exec();
}

// Three checks in order: the folder has a file id, the keys are loaded, and the directory is
// empty. The first that fails explains itself in a blocking box and returns false. Only the first
// check allows for a null folder, so the caller rules that out beforehand.
bool AccountEncryptionActions::canEncryptSubfolder(const FolderStatusModel::SubFolderInfo *folderInfo)
{
    Folder *folder = folderInfo->_folder;
    // The encryption job needs the id. While it is empty, the folder's last sync result selects
    // the text: a problem, an error, or simply a request to wait.
    if (folderInfo->_fileId.isEmpty()) {
        QString text = tr("Please wait for the folder to sync before trying to encrypt it.");
        const auto status = folder ? folder->syncResult().status() : SyncResult::Undefined;
        if (status == SyncResult::Problem)
            text = tr("The folder has a minor sync problem. Encryption of this folder will be possible once it has "
                      "synced successfully");
        else if (status == SyncResult::Error)
            text = tr("The folder has a sync error. Encryption of this folder will be possible once it has synced "
                      "successfully");
        QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok);
        box.exec();
        return false;
    }
    auto *e2e = _accountState->account()->e2e();
    if (!e2e || !e2e->isInitialized()) {
        QMessageBox box(QMessageBox::NoIcon, QString(),
                        tr("You cannot encrypt this folder because the end-to-end encryption is not set-up yet on "
                           "this device.\nWould you like to do this now?"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        if (box.exec() == QMessageBox::Ok)
            generateKeys();
        // False even when the user agrees to the set-up: its result arrives later by signal, so
        // the encryption has to be started again afterwards.
        return false;
    }
    // Hidden entries count as content unless the folder leaves them out of the sync: they
    // would stay on the server unencrypted inside a folder marked encrypted.
    QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Drives;
    if (!folder->ignoreHiddenFiles())
        filters |= QDir::Hidden;
    // The sub-folder's path is relative to the sync folder, so the two are joined. A single entry
    // that passes the filter is enough to refuse.
    if (!QDir(folder->path() + folderInfo->_path).entryList(filters).isEmpty()) {
        QMessageBox box(QMessageBox::NoIcon, QString(),
                        tr("You cannot encrypt a folder with contents, please remove the files.\nWait for the new "
                           "sync, then encrypt it."),
                        QMessageBox::Ok);
        box.exec();
        return false;
    }
    return true;
}

// Checks, then asks, then encrypts. The confirmation does not block, so this method returns before
// the user has answered.
void AccountEncryptionActions::markSubfolderEncrypted(FolderStatusModel::SubFolderInfo *folderInfo)
{
    if (!folderInfo || !folderInfo->_folder || !canEncryptSubfolder(folderInfo))
        return;
    Folder *folder = folderInfo->_folder;
    // Copies are captured instead of folderInfo, because the model may replace its rows while the
    // box is open. The alias lets encryptSubfolder() look the folder up again.
    const QString alias = folder->alias();
    const QString path = folderInfo->_path;
    const QByteArray fileId = folderInfo->_fileId;
    const auto encrypt = [this, alias, path, fileId] { encryptSubfolder(alias, path, fileId); };
    // The Windows mode for virtual files gets its own notice. The mode is read only when the
    // folder has virtual files enabled.
    if (folder->virtualFilesEnabled() && folder->vfs()->mode() == Vfs::WindowsCfApi)
        confirmSubfolderEncryptionWithVirtualFiles(encrypt);
    else
        confirmSubfolderEncryption(encrypt);
}

void AccountEncryptionActions::confirmSubfolderEncryption(const std::function<void()> &encrypt)
{
    auto *box = encryptionConfirmation(tr("End-to-end Encryption"));
    // The informative text contains a <b> tag, which this format renders as bold.
    box->setTextFormat(Qt::RichText);
    box->setInformativeText(tr("This will encrypt your folder and all files within it. These files will no longer be "
                               "accessible without your encryption mnemonic key. \n<b>This process is not "
                               "reversible. Are you sure you want to proceed?</b>"));
    // Cancelling calls nothing. With this object as context, the callback is also dropped if the
    // page goes away while the box is open.
    connect(box, &QMessageBox::accepted, this, encrypt);
    box->open();
}

// Differs from confirmSubfolderEncryption() in its texts alone. Accepting it starts the same
// callback.
void AccountEncryptionActions::confirmSubfolderEncryptionWithVirtualFiles(const std::function<void()> &encrypt)
{
    auto *box = encryptionConfirmation(tr("End-to-end Encryption with Virtual Files"));
    box->setInformativeText(
        tr("You seem to have the Virtual Files feature enabled on this folder. At the moment, it is not possible to "
           "implicitly download virtual files that are end-to-end encrypted. To get the best experience with virtual "
           "files and end-to-end encryption, make sure the encrypted folder is marked with \"Make always available "
           "locally\"."));
    connect(box, &QMessageBox::accepted, this, encrypt);
    box->open();
}

void AccountEncryptionActions::encryptSubfolder(const QString &alias, const QString &path, const QByteArray &fileId)
{
    // The folder may have been removed while the confirmation was open, so it is looked up anew
    // and its absence reported.
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder) {
        qCWarning(lcAccountSettings) << "Could not encrypt folder because folder" << alias << "does not exist anymore";
        QMessageBox::warning(nullptr, tr("Encryption failed"),
                             tr("Could not encrypt folder because the folder does not exist anymore"));
        return;
    }
    // Paths from the folder list end in a slash, which the job does not get: "Work/Photos/"
    // becomes "Work/Photos". A path without the slash would lose its last letter here.
    const QString plainPath = path.chopped(1);
    auto *job = new EncryptFolderJob(_accountState->account(), folder->journalDb(), plainPath, plainPath,
                                     folder->remotePath(), fileId, nullptr, {}, nullptr);
    job->setParent(this);
    // The finish handler reads these two back. The folder pointer may be stale by then, so it must
    // be compared with the known folders before use.
    job->setProperty("folder", QVariant::fromValue(folder));
    job->setProperty("path", path);
    connect(job, &EncryptFolderJob::finished, this, [this, job](int status) { encryptFolderFinished(job, status); });
    job->start();
}

// The status is only logged, and the job's error string decides whether the user sees a warning.
// The list is refreshed in either case.
void AccountEncryptionActions::encryptFolderFinished(EncryptFolderJob *job, int status)
{
    qCInfo(lcAccountSettings) << "Current folder encryption status code:" << status;
    if (!job->errorString().isEmpty())
        QMessageBox::warning(nullptr, tr("Warning"), job->errorString());
    auto *folder = job->property("folder").value<Folder *>();
    // The folder may have been removed while the job ran: the model then has no row to list again.
    if (FolderMan::instance()->map().values().contains(folder)) {
        const QString path = job->property("path").toString();
        // The parent of the row is listed again so that the folder's new state is read: for
        // "Work/Photos/" that is the row of "Work". A path without a row gives an invalid index,
        // whose parent is invalid too, and nothing is fetched.
        const QModelIndex index = _model->indexForPath(folder, path.chopped(1));
        if (index.parent().isValid())
            _model->refetch(index.parent());
    }
    // This runs inside the job's own finished signal, so the job cannot be deleted directly.
    job->deleteLater();
}

// The question blocks, and any answer but Ok leaves everything as it is. The account has to be the
// page's own, because the clean-up afterwards works on that one.
void AccountEncryptionActions::forgetOnDevice(const AccountPtr &account)
{
    QMessageBox box;
    box.setWindowTitle(tr("Forget the end-to-end encryption on this device"));
    box.setText(tr("Do you want to forget the end-to-end encryption settings for %1 on this device?")
                    .arg(account->davUser()));
    box.setInformativeText(tr("Forgetting end-to-end encryption will remove the sensitive data and all the "
                              "encrypted files from this device.<br>However, the encrypted files will remain on the "
                              "server and all your other devices, if configured."));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.adjustSize();
    if (box.exec() != QMessageBox::Ok)
        return;
    // Connected before the call, so the clean-up is not missed if the signal comes at once.
    connect(account->e2e(), &ClientSideEncryption::sensitiveDataForgotten, this,
            &AccountEncryptionActions::clearForgottenEncryption);
    account->e2e()->forgetSensitiveData();
}

// Takes the area back to its state before a set-up: all old actions go first, then the offer is
// added anew.
void AccountEncryptionActions::clearForgottenEncryption()
{
    removeAllMessageActions();
    _label->setText({});
    setIcon({});
    showSetupMessage();
    const AccountPtr account = _accountState->account();
    // The local encrypted files are removed only when the keys are really gone. If they are still
    // loaded, the files stay.
    if (!account->e2e()->isInitialized())
        FolderMan::instance()->removeE2eFiles(account);
}

void AccountEncryptionActions::offerCertificateMigration()
{
    auto *action = messageAction(tr("Migrate certificate to a new one"), QStringLiteral("migrate_certificate"));
    // The account is fetched at the click, not when the offer is made.
    connect(action, &QAction::triggered, this, [this] { migrateCertificate(_accountState->account()); });
}

// Clears the area first, so the offer cannot be clicked twice. The set-up comes after the
// migration call and follows the usual rules of generateKeys(), so it waits if the first look is
// still running.
void AccountEncryptionActions::migrateCertificate(const AccountPtr &account)
{
    removeAllMessageActions();
    account->e2e()->migrateCertificate();
    generateKeys();
}

} // namespace TDC
