/*
 * Builds the settings page of one account and keeps it in step with the account, the folder model
 * and the sync journals. The constructor wires the signals: a new account state ends in
 * slotAccountStateChanged, a changed check mark in slotSelectiveSyncChanged, and new, opened or
 * closed rows in refreshSelectiveSyncStatus, which rebuilds the big-folder notice from the
 * journals. Links in that notice come back through slotLinkActivated. The connection line, the
 * encryption message and the tree's actions are handed to three helper objects that work on the
 * page's own widgets, so setupUi has to run before they are made.
 */
#include "accountsettings.h"

#include "account.h"
#include "accountconnectionstatus.h"
#include "accountencryptionactions.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "brandlinks.h"
#include "buttonstyle.h"
#include "clientsideencryption.h"
#include "common/utility.h"
#include "configfile.h"
#include "dialogstyles.h"
#include "folder.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "folderstatusview.h"
#include "foldertreeactions.h"
#include "guiutility.h"
#include "mousecursorchanger.h"
#include "networksettings.h"
#include "sslbutton.h"
#include "systray.h"
#include "theme.h"
#include "varentatheme.h"

#include "ui_accountsettings.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QMenu>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace TDC {

Q_LOGGING_CATEGORY(lcAccountSettings, "cirrane.gui.account.settings", QtInfoMsg)

namespace {
    QString backgroundColor()
    {
        return DialogStyles::backgroundColor();
    }

    QString textColor()
    {
        return DialogStyles::textColor();
    }
} // namespace

QString AccountSettings::linkColor()
{
    return BaseTheme::darkOrLight("#5FA8E0", "#02306A");
}

// The two-colour QPalette constructor takes the button colour first and the window colour second,
// and derives the remaining roles from them.
QPalette AccountSettings::pagePalette()
{
    return QPalette(QColor(0x00000A), QColor(backgroundColor()));
}

void AccountSettings::setPrimary(QAbstractButton *button)
{
    button->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
}

// In this body accountState means the parameter, which hides the member of the same name; both
// hold the same pointer. The order counts: widgets first, then the helpers that point to them, and
// only then slotAccountStateChanged and customizeStyle, which use those helpers.
AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::AccountSettings>())
    , model(new FolderStatusModel)
    , accountState(accountState)
    , userInfo(accountState, false, true)
{
    ui->setupUi(this);
    model->loadFolders(accountState);
    // The model is made without a parent; from here on the page owns it as a child. Children go
    // after the page's members, so the helpers that were given the model are destroyed before it.
    model->setParent(this);
    _connectionStatus = std::make_unique<AccountConnectionStatus>(accountState, ui->accountStatus, ui->sslButton,
                                                                  ui->connectLabel);
    _encryption = std::make_unique<AccountEncryptionActions>(
        *this, accountState, model,
        AccountEncryptionActions::MessageArea{ui->encryptionMessage, ui->encryptionMessageIcon,
                                              ui->encryptionMessageLabel, ui->encryptionMessageButtonsLayout});
    // Is given *_encryption, so that one has to exist first. The header declares the members in
    // the same order, so _folderActions is also destroyed first.
    _folderActions = std::make_unique<FolderTreeActions>(*this, accountState, model, ui->_folderList,
                                                         ui->selectiveSyncStatus, *_encryption);
    auto *delegate = new FolderStatusDelegate;
    delegate->setParent(this);

    for (auto *contents : { ui->syncFoldersPanelContents, ui->fileProviderPanelContents,
                            ui->connectionSettingsPanelContents }) {
        contents->setAutoFillBackground(false);
        contents->setAttribute(Qt::WA_StyledBackground, false);
        contents->setContentsMargins(0, 0, 0, 0);
    }
    connect(this, &AccountSettings::styleChanged, delegate, &FolderStatusDelegate::slotStyleChanged);

    auto *list = ui->_folderList;
    list->header()->hide();
    for (QWidget *widget : { static_cast<QWidget *>(list), list->viewport() }) {
        widget->setAutoFillBackground(false);
        widget->setAttribute(Qt::WA_StyledBackground, false);
    }
    list->setItemDelegate(delegate);
    list->setModel(model);
    list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    list->setMinimumWidth(300);
    new ToolTipUpdater(list);

    ui->fileProviderPanel->hide();
    auto *connectionLayout = new QVBoxLayout(ui->connectionSettingsPanelContents);
    auto *networkSettings = new NetworkSettings(accountState->account(), ui->connectionSettingsPanelContents);
    if (networkSettings->layout())
        networkSettings->layout()->setContentsMargins(0, 0, 0, 0);
    connectionLayout->setContentsMargins(0, 0, 0, 0);
    connectionLayout->setSpacing(0);
    connectionLayout->addWidget(networkSettings, 1);
    ui->connectionSettingsPanel->hide();

    auto *cursorChanger = new MouseCursorChanger(this);
    cursorChanger->folderList = list;
    cursorChanger->model = model;
    // Without mouse tracking a widget gets mouse moves only while a button is held down, and
    // WA_Hover adds the hover events. As an event filter, cursorChanger sees the list's events
    // before the list does.
    list->setMouseTracking(true);
    list->setAttribute(Qt::WA_Hover, true);
    list->installEventFilter(cursorChanger);

    connect(this, &AccountSettings::removeAccountFolders, AccountManager::instance(),
            &AccountManager::removeAccountFolders);
    connect(list, &QWidget::customContextMenuRequested, this, &AccountSettings::slotCustomContextMenuRequested);
    connect(list, &QAbstractItemView::clicked, this, &AccountSettings::slotFolderListClicked);
    connect(list, &QTreeView::expanded, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(list, &QTreeView::collapsed, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(ui->selectiveSyncNotification, &QLabel::linkActivated, this, &AccountSettings::slotLinkActivated);
    connect(model, &FolderStatusModel::suggestExpand, list, &QTreeView::expand);
    connect(model, &FolderStatusModel::dirtyChanged, this, &AccountSettings::refreshSelectiveSyncStatus);
    // loadFolders ran before these connections, so the notice for the rows already there needs
    // this direct call; later changes arrive by signal.
    refreshSelectiveSyncStatus();
    connect(model, &QAbstractItemModel::rowsInserted, this, &AccountSettings::refreshSelectiveSyncStatus);
    for (auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved })
        connect(model, signal, list, &QWidget::updateGeometry);
    connect(model, &QAbstractItemModel::modelReset, list, &QWidget::updateGeometry);

    auto *syncNowAction = new QAction(this);
    syncNowAction->setShortcut(QKeySequence(Qt::Key_F6));
    connect(syncNowAction, &QAction::triggered, _folderActions.get(), &FolderTreeActions::scheduleCurrentFolder);
    addAction(syncNowAction);
    auto *syncNowWithRemoteDiscovery = new QAction(this);
    syncNowWithRemoteDiscovery->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(syncNowWithRemoteDiscovery, &QAction::triggered, _folderActions.get(),
            &FolderTreeActions::scheduleCurrentFolderForceRemoteDiscovery);
    addAction(syncNowWithRemoteDiscovery);

    ui->selectiveSyncApply->setEnabled(false);
    ui->selectiveSyncStatus->hide();
    ui->selectiveSyncButtons->hide();
    ui->selectiveSyncLabel->hide();
    ui->bigFolderUi->hide();

    connect(model, &QAbstractItemModel::dataChanged, this, &AccountSettings::slotSelectiveSyncChanged);
    // Slots run in the order they were connected: the bar is put away first, then the model
    // applies the choice or, on Cancel, resets its folders.
    connect(ui->selectiveSyncApply, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(ui->selectiveSyncCancel, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(ui->selectiveSyncApply, &QAbstractButton::clicked, model, &FolderStatusModel::slotApplySelectiveSync);
    connect(ui->selectiveSyncCancel, &QAbstractButton::clicked, model, &FolderStatusModel::resetFolders);
    connect(ui->bigFolderApply, &QAbstractButton::clicked, model, &FolderStatusModel::slotApplySelectiveSync);
    connect(ui->bigFolderSyncAll, &QAbstractButton::clicked, model, &FolderStatusModel::slotSyncAllPendingBigFolders);
    connect(ui->bigFolderSyncNone, &QAbstractButton::clicked, model, &FolderStatusModel::slotSyncNoPendingBigFolders);
    connect(FolderMan::instance(), &FolderMan::folderListChanged, model, &FolderStatusModel::resetFolders);
    connect(this, &AccountSettings::folderChanged, model, &FolderStatusModel::resetFolders);

    if (accountState->isConnected()) {
        // Connected before setUp, so that an initialization which finishes during that call still
        // reaches the slot.
        connect(accountState->account()->e2e(), &ClientSideEncryption::initializationFinished, this,
                &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);
        _encryption->setUp();
    } else {
        ui->encryptionMessageLabel->setText(tr("End-to-end encryption has not been initialized on this account."));
    }
    ui->encryptionMessageLabel->setTextFormat(Qt::RichText);
    // Its messages hold no link: by keyboard, Tab passes on to the message's buttons, rather
    // than stopping at a text where no key acts and nothing shows the focus.
    ui->encryptionMessageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    ui->encryptionMessageLabel->setOpenExternalLinks(true);
    ui->encryptionMessageButtonsLayout->addStretch();
    _encryption->setIcon({});

    ui->connectLabel->setText(tr("No account configured."));
    connect(accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    if (auto *credentials = accountState->account()->credentials())
        connect(credentials, &AbstractCredentials::clientCertificateNotStored, this,
                &AccountSettings::slotAccountStateChanged);
    slotAccountStateChanged();
    connect(&userInfo, &UserInfo::quotaUpdated, this, &AccountSettings::slotUpdateQuota);
    customizeStyle();

    auto *e2e = accountState->account()->e2e();
    connect(e2e, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken, Systray::instance(),
            &Systray::createEncryptionTokenDiscoveryDialog);
    connect(e2e, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken, Systray::instance(),
            &Systray::destroyEncryptionTokenDiscoveryDialog);
}

// Defaulted here and not in the header, because unique_ptr can only delete complete types and the
// header just forward-declares Ui::AccountSettings and the three helpers.
AccountSettings::~AccountSettings() = default;

// ---- the page itself

void AccountSettings::slotAccountStateChanged()
{
    const auto state = accountState ? accountState->state() : AccountState::Disconnected;
    if (state != AccountState::Disconnected) {
        for (auto *folder : FolderMan::instance()->map())
            model->slotUpdateFolderState(folder);
    }
    _connectionStatus->update();

    const bool connected = state == AccountState::Connected;
    ui->_folderList->setItemsExpandable(connected);
    // Losing the connection folds up the top-level rows, and with setItemsExpandable off the user
    // cannot open them until the account is connected again. On reconnecting, they are opened from
    // here only if the model holds changes that were not applied.
    if (!connected) {
        for (int row = 0; row < model->rowCount(); ++row)
            ui->_folderList->setExpanded(model->index(row, 0), false);
    } else if (model->isDirty()) {
        _folderActions->expandFolders();
    }
    refreshSelectiveSyncStatus();
}

// The figures are handed over first, so the update that slotAccountStateChanged triggers already
// has them.
void AccountSettings::slotUpdateQuota(qint64 total, qint64 used)
{
    _connectionStatus->setQuota(total, used);
    slotAccountStateChanged();
}

// The colours go into the palette and style sheets as fixed values, so a switch between the light
// and dark scheme shows only after this has run again. It needs _connectionStatus to exist.
void AccountSettings::customizeStyle()
{
    setAutoFillBackground(true);
    setPalette(pagePalette());
    _connectionStatus->restyle();
    for (auto *label : { ui->syncFoldersPanelTitle, ui->fileProviderPanelTitle, ui->connectionSettingsPanelTitle,
                         ui->encryptionMessageLabel, ui->selectiveSyncLabel })
        label->setStyleSheet(QStringLiteral("color: %1;").arg(textColor()));
    ui->_folderList->setStyleSheet(QStringLiteral("background: %1; %2;")
                                       .arg(backgroundColor(),
                                            DialogStyles::fontStyleSheet(DialogStyles::fontPixelSize(),
                                                                         QStringLiteral("400"), textColor())));
}

void AccountSettings::slotStyleChanged()
{
    customizeStyle();
    emit styleChanged();
}

void AccountSettings::styleMenu(QMenu *menu)
{
    static const VarentaTheme theme;
    // Changing the window flags hides a widget that is already shown, so a menu has to be styled
    // before it pops up. The translucent, frameless window lets the style sheet's rounded corners
    // show; otherwise the corners of the window would stay square.
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    menu->setAttribute(Qt::WA_TranslucentBackground);
    const QString itemText = BaseTheme::darkOrLight("#D6E4F5", "#001B41");
    const QString selected = BaseTheme::darkOrLight("#333844", "#F4F7FA");
    // A single arg call fills all ten places in one pass, so a percent sign inside a value is not
    // taken for another place. %3 and %4 get the same colour, and so do %5 and %6: a pressed item
    // looks like a selected one.
    menu->setStyleSheet(
        QStringLiteral("QMenu {background-color: %1; border: 1px solid %2; padding: 15px; border-radius: %7; "
                       "font-family: %8; font-size: %9; font-weight: %10; }QMenu::item  {background-color: "
                       "transparent;padding: 16px 18px; color: %3; border-radius: 8px; }QMenu::item:selected  "
                       "{background-color: %5; color: %3; border-radius: 8px; }QMenu::item:pressed  "
                       "{background-color: %6; color: %4; border-radius: 8px; }")
            .arg(backgroundColor(), DialogStyles::inputBorderColor(), itemText, itemText, selected, selected,
                 QStringLiteral("16px"), theme.fontFamily(), QString::number(theme.fontPixelSize()) + QStringLiteral("px"),
                 QStringLiteral("400")));
}

bool AccountSettings::event(QEvent *e)
{
    // isVisible decides, not the event type: minimising the window also sends Hide, but the widget
    // still counts as visible then, so userInfo stays active.
    if (e->type() == QEvent::Show || e->type() == QEvent::Hide) {
        userInfo.setActive(isVisible());
        // With one or two top-level rows the first is opened each time the page appears; from
        // three rows on, the tree stays as it was.
        if (e->type() == QEvent::Show && model->rowCount() <= 2)
            ui->_folderList->setExpanded(model->index(0, 0), true);
    }
    return QWidget::event(e);
}

QSize AccountSettings::sizeHint() const
{
    return { 720, QWidget::sizeHint().height() };
}

void AccountSettings::slotToggleSignInState()
{
    if (!accountState->isSignedOut()) {
        accountState->signOut();
    } else {
        accountState->account()->resetRejectedCertificates();
        accountState->signIn();
    }
}

void AccountSettings::slotOpenServerLink()
{
    if (serverLink.isValid())
        Utility::openBrowser(serverLink, this);
}

void AccountSettings::slotExpandMemoryClicked()
{
    // The address comes from a translation catalogue; without one, the key is no address.
    const QUrl url = BrandLinks::webAddress(QCoreApplication::translate("TDC::Theme", "ExpandMemory-Link"));
    if (!url.isEmpty()) {
        QDesktopServices::openUrl(url);
    }
}

// ---- the folder tree's actions, done by FolderTreeActions

void AccountSettings::slotCustomContextMenuRequested(const QPoint &pos)
{
    _folderActions->showContextMenu(pos);
}

void AccountSettings::slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &point)
{
    _folderActions->openSubfolderMenu(idx, point);
}

void AccountSettings::slotFolderListClicked(const QModelIndex &indx)
{
    _folderActions->folderListClicked(indx);
}

void AccountSettings::slotEditCurrentIgnoredFiles()
{
    _folderActions->editCurrentIgnoredFiles();
}

void AccountSettings::slotEnableCurrentFolder(bool terminate)
{
    _folderActions->enableCurrentFolder(terminate);
}

void AccountSettings::slotRemoveCurrentFolder()
{
    _folderActions->removeCurrentFolder();
}

void AccountSettings::slotEnableVfsCurrentFolder()
{
    _folderActions->enableVfsCurrentFolder();
}

void AccountSettings::slotDisableVfsCurrentFolder()
{
    _folderActions->disableVfsCurrentFolder();
}

void AccountSettings::slotAddFolder()
{
    _folderActions->addFolder();
}

// ---- selective sync and big folders

void AccountSettings::slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &, const QList<int> &roles)
{
    // Qt uses an empty role list to say that everything may have changed; such a signal is ignored
    // too, like any other that does not name the check state. This keeps other updates of a row
    // from opening the apply bar.
    if (!roles.contains(Qt::CheckStateRole))
        return;
    const auto *record = model->recordForIndex(topLeft);
    if (!record)
        return;
    const bool dirty = model->isDirty();
    if (dirty && accountState->isConnected() && record->_checkState == Qt::Unchecked)
        ui->selectiveSyncLabel->show();
    // Read before the panel is shown below, because comparing it with dirty decides whether there
    // is anything to animate.
    const bool wasVisible = ui->selectiveSyncStatus->isVisible();
    if (dirty)
        ui->selectiveSyncStatus->setVisible(true);
    ui->selectiveSyncApply->setEnabled(true);
    setPrimary(ui->selectiveSyncApply);
    ui->selectiveSyncButtons->show();

    // Opening, with a size hint of say 48, sets the height limit to 0 and lets it grow to 48;
    // closing runs it down to 0 and hides the panel at the end. If dirty and wasVisible agree, the
    // panel stays as it is.
    if (dirty != wasVisible) {
        auto *panel = ui->selectiveSyncStatus;
        const QSize hint = panel->sizeHint();
        if (dirty)
            panel->setMaximumHeight(0);
        // No start value is set, so the animation begins at the panel's present maximum height.
        // DeleteWhenStopped frees it after the run, and the panel as its parent frees it if the
        // page goes first.
        auto *animation = new QPropertyAnimation(panel, "maximumHeight", panel);
        animation->setEndValue(model->isDirty() ? hint.height() : 0);
        connect(animation, &QAbstractAnimation::finished, panel, [panel, dirty] {
            // The limit is lifted after either run; otherwise the panel would stay clipped to the
            // animated height, or at 0 when it is next shown.
            panel->setMaximumHeight(QWIDGETSIZE_MAX);
            if (!dirty)
                panel->hide();
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// Serves both Apply and Cancel, and puts back the state the constructor set, from which
// slotSelectiveSyncChanged opens the bar again.
void AccountSettings::slotHideSelectiveSyncWidget()
{
    ui->selectiveSyncApply->setEnabled(false);
    ui->selectiveSyncStatus->setVisible(false);
    ui->selectiveSyncButtons->setVisible(false);
    ui->selectiveSyncLabel->hide();
}

// Starts from nothing on each call: it reads the undecided and black lists of this account's
// folders and sorts the undecided entries into those left out of the sync and those that have
// outgrown the limit.
void AccountSettings::refreshSelectiveSyncStatus()
{
    QString notSynced;
    QString grown;
    ui->bigFolderUi->setVisible(false);
    const auto append = [](QString &text, const QString &item) {
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        text += item;
    };
    for (auto *folder : FolderMan::instance()->map()) {
        if (folder->accountState() != accountState)
            continue;
        bool ok = false;
        const QStringList undecided = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::UndecidedList, &ok);
        QStringList blackList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
        blackList.sort();
        for (const auto &entry : undecided) {
            // The lookup uses the key with a closing slash, while name goes without one into the
            // text and the link: the entry "Photos/2024/" is shown as "Photos/2024".
            const QString key = Utility::trailingSlashPath(entry);
            const QString name = entry.endsWith(QLatin1Char('/')) ? entry.chopped(1) : entry;
            // Only a path that has a row in the model becomes a link, since slotLinkActivated
            // needs that row to jump to. It splits the link at "?folder=", so the two places have
            // to change together.
            const QString link = model->indexForPath(folder, name).isValid()
                ? QStringLiteral("<a href=\"%1?folder=%2\">%1</a>")
                      .arg(Utility::escape(name), Utility::escape(folder->alias()))
                : name;
            // With Big/ and Old/ undecided and only Big/ on the black list, Big is added to
            // notSynced and Old to grown.
            append(SyncJournalDb::findPathInSelectiveSyncList(blackList, key) ? notSynced : grown, link);
        }
    }

    QString notice;
    ConfigFile cfg;
    const auto limit = cfg.newBigFolderSizeLimit();
    if (!notSynced.isEmpty()) {
        QString leadIn;
        // limit is a pair: whether the size limit is on, and its value in MB. When external
        // storages need no confirmation, size is the one reason the notice can give, so that
        // wording does not depend on limit.first.
        if (cfg.confirmExternalStorage()) {
            leadIn = limit.first ? tr("There are folders that were not synchronized because they are too big or "
                                      "external storages:")
                                 : tr("There are folders that were not synchronized because they are external "
                                      "storages:");
        } else {
            leadIn = tr("There are folders that were not synchronized because they are too big:");
        }
        notice = leadIn + QLatin1Char(' ') + notSynced;
    }
    if (!grown.isEmpty()) {
        if (!notice.isEmpty())
            notice += QLatin1Char('\n');
        // Both values go into one arg call, so a folder name that contains "%1" is not replaced
        // again. A limit of 500 and the folder Old give "beyond 500MB: Old".
        notice += tr("There are folders that have grown in size beyond %1MB: %2").arg(QString::number(limit.second), grown);
    }
    ui->selectiveSyncNotification->setText(notice);
    ui->bigFolderUi->setVisible(!notice.isEmpty());
}

void AccountSettings::slotLinkActivated(const QString &link)
{
    // Takes apart what refreshSelectiveSyncStatus built: "Photos/2024?folder=7" gives the path
    // "Photos/2024" and the alias "7". A link without the marker stays in one part and is ignored.
    const QStringList parts = link.split(QStringLiteral("?folder="));
    if (parts.size() < 2)
        return;
    QString path = parts.at(0);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    Folder *folder = FolderMan::instance()->folder(parts.at(1));
    auto *list = ui->_folderList;
    const QModelIndex folderIndex = model->indexForPath(folder, QString());
    if (!list->isExpanded(folderIndex))
        list->setExpanded(folderIndex, true);
    const QModelIndex index = model->indexForPath(folder, path);
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Unable to find a valid index for " << path;
        return;
    }
    // Walks from the parent up to the top-level row, whose own parent is invalid, and opens
    // whatever is closed, so that the row can be seen.
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        if (!list->isExpanded(ancestor))
            list->setExpanded(ancestor, true);
    }
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setCurrentIndex(index);
    list->scrollTo(index);
}

// blackList takes the place of the stored list, so it has to be complete and not just the changes.
// The list of folders waiting for the keys is emptied, so the same paths are not taken up again.
// The folder is queued last, when the journal holds all of this for the next sync.
void AccountSettings::updateBlackListAndScheduleFolderSync(const QStringList &blackList, Folder *folder,
                                                           const QStringList &foldersToRemoveFromBlacklist)
{
    auto *journal = folder->journalDb();
    journal->setSelectiveSyncList(SyncJournalDb::BlackList, blackList);
    journal->setSelectiveSyncList(SyncJournalDb::E2EeFoldersToUnblacklist, {});
    for (const auto &path : foldersToRemoveFromBlacklist)
        journal->schedulePathForRemoteDiscovery(path);
    FolderMan::instance()->scheduleFolder(folder);
}

// Used for a folder that is busy syncing: the journal is changed only after that run has ended.
// terminatingFolderConnections remembers the alias until then, and a second call for the same
// folder is turned away with its lists unused.
void AccountSettings::folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, Folder *folder,
                                                            const QStringList &foldersToRemoveFromBlacklist)
{
    const QString alias = folder->alias();
    if (terminatingFolderConnections.contains(alias)) {
        qCWarning(lcAccountSettings) << "Folder " << alias << "is already terminating the sync.";
        return;
    }
    // The connection is stored before slotTerminateSync, so a sync that ends within that call is
    // still noticed. The slot first removes its own connection; without that, each later
    // syncFinished would write this old list again and queue the folder once more.
    terminatingFolderConnections.insert(
        alias, connect(folder, &Folder::syncFinished, this, [this, alias, blackList, folder, foldersToRemoveFromBlacklist] {
            if (const auto it = terminatingFolderConnections.find(alias); it != terminatingFolderConnections.end()) {
                disconnect(*it);
                terminatingFolderConnections.erase(it);
            }
            updateBlackListAndScheduleFolderSync(blackList, folder, foldersToRemoveFromBlacklist);
        }));
    folder->slotTerminateSync();
}

// ---- end-to-end encryption: the folders waiting for the keys (AccountEncryptionActions does the rest)

void AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync()
{
    auto *e2e = accountState->account()->e2e();
    // Until encryption is initialized the folders have to wait, and the connection stays for the
    // next signal. Past this point it is cut, so the work is not repeated on later signals.
    if (!e2e->isInitialized())
        return;
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this,
               &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);
    for (auto *folder : FolderMan::instance()->map()) {
        if (folder->accountState() != accountState)
            continue;
        bool ok = false;
        const QStringList waiting = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::E2EeFoldersToUnblacklist, &ok);
        if (waiting.isEmpty())
            continue;
        QStringList blackList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
        if (blackList.isEmpty())
            continue;
        qsizetype removed = 0;
        // removeAll returns how many entries it took out. Waiting A/ and B/ against a black list
        // of A/ and C/ gives removed = 1 and leaves C/; the full waiting list is still passed on,
        // B/ included. With nothing removed, the folder needs no new sync.
        for (const auto &path : waiting)
            removed += blackList.removeAll(path);
        if (removed == 0)
            continue;
        // A busy folder does not get the new list at once: its run is stopped first, and the lists
        // are written when it has finished.
        if (folder->isBusy()) {
            folderTerminateSyncAndUpdateBlackList(blackList, folder, waiting);
            return;
        }
        updateBlackListAndScheduleFolderSync(blackList, folder, waiting);
    }
}

void AccountSettings::slotE2eEncryptionMnemonicReady()
{
}

void AccountSettings::checkClientSideEncryptionState()
{
}

} // namespace TDC
