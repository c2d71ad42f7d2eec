#include "usermodel.h"

#include "accountmanager.h"
#include "activitylistmodel.h"
#include "buttonstyle.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "theme.h"
#include "unifiedsearchresultslistmodel.h"
#include "utility.h"
#include "varentatheme.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QJSEngine>
#include <QLabel>
#include <QMessageBox>
#include <QLoggingCategory>
#include <QPushButton>

#include <memory>

namespace TDC {

Q_LOGGING_CATEGORY(lcUserModel, "cirrane.gui.usermodel", QtInfoMsg)

namespace {
    // A result's status as the tray shows it: conflicts make a success a problem, a run that
    // has not settled counts as running.
    SyncResult::Status normalisedStatus(const SyncResult &result)
    {
        switch (result.status()) {
        case SyncResult::Success:
        case SyncResult::Problem:
            return result.hasUnresolvedConflicts() ? SyncResult::Problem : SyncResult::Success;
        case SyncResult::Undefined:
        case SyncResult::SyncPrepare:
            return SyncResult::SyncRunning;
        default:
            return result.status();
        }
    }

    QList<Folder *> foldersOf(const AccountState *account)
    {
        QList<Folder *> folders;
        if (FolderMan::instance()) {
            for (Folder *folder : FolderMan::instance()->map()) {
                if (folder->accountState() == account) {
                    folders.append(folder);
                }
            }
        }
        return folders;
    }
} // namespace

User::User(const AccountStatePtr &account, bool isCurrent, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _isCurrentUser(isCurrent)
    , _activityModel(new ActivityListModel(account.data(), this))
    , _unifiedSearchResultsListModel(new UnifiedSearchResultsListModel(account.data(), this))
{
    const Account *acc = _account->account().data();
    connect(_account.data(), &AccountState::stateChanged, this, &User::accountStateChanged);
    connect(acc, &Account::accountChangedDisplayName, this, &User::nameChanged);
    connect(acc, &Account::accountChangedAvatar, this, &User::avatarChanged);
    connect(acc, &Account::userStatusChanged, this, &User::statusChanged);
    connect(_account.data(), &AccountState::desktopNotificationsAllowedChanged, this,
            &User::desktopNotificationsAllowedChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::headerColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::headerTextColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::accentColorChanged);
    if (auto *folders = FolderMan::instance()) {
        connect(folders, &FolderMan::folderListChanged, this, &User::hasLocalFolderChanged);
        connect(folders, &FolderMan::folderSyncStateChange, this, [this](Folder *folder) {
            if (!folder || folder->accountState() == _account.data()) {
                updateSyncStatus();
            }
        });
        connect(folders, &FolderMan::folderListChanged, this, &User::updateSyncStatus);
    }
    connect(_account.data(), &AccountState::isConnectedChanged, this, &User::updateSyncStatus);
    updateSyncStatus();
}

QString User::name() const
{
    return _account->account()->isPublicShareLink() ? tr("Public Share Link") : _account->account()->prettyName();
}

QString User::server(bool shortened) const
{
    QUrl url = _account->account()->url();
    if (_account->account()->isPublicShareLink()) {
        url.setUserName(QString());
    }
    QString text = url.toString();
    if (shortened) {
        text.remove(QStringLiteral("https://"));
        text.remove(QStringLiteral("http://"));
    }
    return text;
}

QColor User::headerColor() const
{
    return _account->account()->headerColor();
}

QColor User::headerTextColor() const
{
    return _account->account()->headerTextColor();
}

QColor User::accentColor() const
{
    return _account->account()->accentColor();
}

bool User::serverHasUserStatus() const
{
    return _account->account()->capabilities().userStatus();
}

UserStatus User::currentStatus() const
{
    const auto connector = _account->account()->userStatusConnector();
    return connector ? connector->userStatus() : UserStatus();
}

UserStatus::OnlineStatus User::status() const
{
    return currentStatus().state();
}

QUrl User::statusIcon() const
{
    return currentStatus().stateIcon();
}

QString User::statusEmoji() const
{
    return currentStatus().icon();
}

QString User::statusMessage() const
{
    return currentStatus().message();
}

bool User::desktopNotificationsAllowed() const
{
    return _account->isDesktopNotificationsAllowed();
}

Folder *User::localFolder() const
{
    // The folder map is ordered by alias.
    return foldersOf(_account.data()).value(0, nullptr);
}

QString User::avatarUrl() const
{
    if (_account->account()->avatar().isNull()) {
        return {};
    }
    return QStringLiteral("image://avatars/") + _account->account()->id();
}

bool User::isConnected() const
{
    return _account->connectionStatus() == ConnectionValidator::Connected;
}

bool User::needsToSignTermsOfService() const
{
    return _account->connectionStatus() == ConnectionValidator::NeedToSignTermsOfService;
}

bool User::canLogout() const
{
    return !_account->account()->isPublicShareLink();
}

void User::updateSyncStatus()
{
    const Theme *theme = Theme::instance();
    QUrl icon = theme->ok();
    if (!_account->isConnected()) {
        icon = theme->offline();
    } else if (FolderMan::instance() && !FolderMan::instance()->map().isEmpty()) {
        bool error = false;
        bool warning = false;
        bool paused = false;
        bool syncing = false;
        for (const Folder *folder : foldersOf(_account.data())) {
            switch (normalisedStatus(folder->syncResult())) {
            case SyncResult::Error:
            case SyncResult::SetupError:
                error = true;
                break;
            case SyncResult::Problem:
                warning = true;
                break;
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                paused = true;
                break;
            case SyncResult::NotYetStarted:
            case SyncResult::SyncRunning:
                syncing = true;
                break;
            default:
                break;
            }
        }
        icon = error ? theme->error() : warning ? theme->warning() : paused ? theme->pause() : syncing ? theme->sync() : theme->ok();
    }
    const bool ok = icon == theme->ok();
    if (icon != _syncStatusIcon || ok != _syncStatusOk) {
        _syncStatusIcon = icon;
        _syncStatusOk = ok;
        emit syncStatusChanged();
    }
}

void User::forceSyncNow() const
{
    if (Folder *folder = localFolder()) {
        FolderMan::instance()->forceSyncForFolder(folder);
    }
}

// The model.

UserModel *UserModel::instance()
{
    static UserModel *model = new UserModel; // lives as long as the process, like the tray
    return model;
}

UserModel *UserModel::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

UserModel::UserModel()
{
    auto *accounts = AccountManager::instance();
    if (!accounts->accounts().isEmpty()) {
        populate();
    }
    if (auto *folders = FolderMan::instance()) {
        connect(folders, &FolderMan::folderListChanged, this, &UserModel::refreshSyncErrorUsers);
        connect(folders, &FolderMan::folderSyncStateChange, this, &UserModel::refreshSyncErrorUsers);
    }
    connect(accounts, &AccountManager::accountAdded, this, [this] {
        if (!_init) {
            buildUserList();
        }
    });
    connect(accounts, &AccountManager::accountRemoved, this, &UserModel::slotAccountRemoved);
    connect(accounts, &AccountManager::accountListInitialized, this, [this] {
        if (_init) {
            populate();
        }
    });
}

void UserModel::populate()
{
    buildUserList();
    if (!_users.isEmpty()) {
        const uint remembered = ConfigFile().lastSelectedAccount();
        for (int row = 0; row < _users.size(); ++row) {
            if (_users.at(row)->accountState()->account()->id().toUInt() == remembered) {
                setCurrentUserId(row);
            }
        }
        if (_currentUserId < 0) {
            setCurrentUserId(0);
        }
    }
    _init = false;
}

void UserModel::buildUserList()
{
    for (const auto &account : AccountManager::instance()->accounts()) {
        addUser(account);
    }
}

int UserModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_users.size());
}

QHash<int, QByteArray> UserModel::roleNames() const
{
    return {{NameRole, "name"},
            {ServerRole, "server"},
            {ServerHasUserStatusRole, "serverHasUserStatus"},
            {StatusRole, "status"},
            {StatusIconRole, "statusIcon"},
            {StatusEmojiRole, "statusEmoji"},
            {StatusMessageRole, "statusMessage"},
            {DesktopNotificationsAllowedRole, "desktopNotificationsAllowed"},
            {AvatarRole, "avatar"},
            {IsCurrentUserRole, "isCurrentUser"},
            {IsConnectedRole, "isConnected"},
            {IdRole, "id"},
            {CanLogoutRole, "canLogout"},
            {RemoveAccountTextRole, "removeAccountText"},
            {SyncStatusIconRole, "syncStatusIcon"},
            {SyncStatusOkRole, "syncStatusOk"}};
}

QVariant UserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _users.size()) {
        return {};
    }
    const User *user = _users.at(index.row());
    switch (role) {
    case NameRole:
        return user->name();
    case ServerRole:
        return user->server();
    case ServerHasUserStatusRole:
        return user->serverHasUserStatus();
    case StatusRole:
        return QVariant::fromValue(user->status());
    case StatusIconRole:
        return user->statusIcon();
    case StatusEmojiRole:
        return user->statusEmoji();
    case StatusMessageRole:
        return user->statusMessage();
    case DesktopNotificationsAllowedRole:
        return user->desktopNotificationsAllowed();
    case AvatarRole:
        return user->avatarUrl();
    case IsCurrentUserRole:
        return user->isCurrentUser();
    case IsConnectedRole:
        return user->isConnected();
    case IdRole:
        return index.row();
    case CanLogoutRole:
        return user->canLogout();
    case RemoveAccountTextRole:
        return user->canLogout() ? tr("Remove account") : tr("Leave share");
    case SyncStatusIconRole:
        return user->syncStatusIcon();
    case SyncStatusOkRole:
        return user->syncStatusOk();
    default:
        return {};
    }
}

User *UserModel::currentUser() const
{
    return _users.value(_currentUserId, nullptr);
}

User *UserModel::firstSyncErrorUser() const
{
    return _users.value(firstSyncErrorUserId(), nullptr);
}

QString UserModel::currentUserServer() const
{
    const User *user = currentUser();
    return user ? user->server() : QString();
}

bool UserModel::isUserConnected(int id) const
{
    return id >= 0 && id < _users.size() && _users.at(id)->isConnected();
}

QSharedPointer<UserStatusConnector> UserModel::userStatusConnector(int id) const
{
    const auto accounts = AccountManager::instance()->accounts();
    if (id < 0 || id >= accounts.size()) {
        return {};
    }
    return accounts.at(id)->account()->userStatusConnector();
}

ActivityListModel *UserModel::currentActivityModel() const
{
    const User *user = currentUser();
    return user ? user->activityModel() : nullptr;
}

User *UserModel::userForAccount(AccountState *account) const
{
    const int row = userIndexForAccount(account);
    return row < 0 ? nullptr : _users.at(row);
}

int UserModel::userIndexForAccount(AccountState *account) const
{
    if (!account) {
        return -1;
    }
    for (int row = 0; row < _users.size(); ++row) {
        if (_users.at(row)->accountState()->account()->id() == account->account()->id()) {
            return row;
        }
    }
    return -1;
}

void UserModel::emitRowChanged(User *user, const QList<int> &roles)
{
    const int row = int(_users.indexOf(user));
    if (row >= 0) {
        emit dataChanged(index(row), index(row), roles);
    }
}

void UserModel::addUser(const AccountStatePtr &account, bool isCurrent)
{
    const bool known = std::any_of(_users.cbegin(), _users.cend(), [&account](const User *user) {
        return user->accountState()->account() == account->account();
    });
    if (!known) {
        const int row = int(_users.size());
        beginInsertRows(QModelIndex(), row, row);
        auto *user = new User(account, isCurrent);
        connect(user, &User::avatarChanged, this, [this, user] { emitRowChanged(user, {AvatarRole}); });
        connect(user, &User::statusChanged, this, [this, user] {
            emitRowChanged(user, {StatusRole, StatusIconRole, StatusEmojiRole, StatusMessageRole});
        });
        connect(user, &User::desktopNotificationsAllowedChanged, this,
                [this, user] { emitRowChanged(user, {DesktopNotificationsAllowedRole}); });
        connect(user, &User::accountStateChanged, this, [this, user] { emitRowChanged(user, {IsConnectedRole}); });
        connect(user, &User::syncStatusChanged, this,
                [this, user] { emitRowChanged(user, {SyncStatusIconRole, SyncStatusOkRole}); });
        connect(user, &User::accountStateChanged, this, &UserModel::refreshSyncErrorUsers);
        _users.append(user);
        if (isCurrent || (_currentUserId < 0 && !_init)) {
            setCurrentUserId(row);
        }
        endInsertRows();
        emit currentUserChanged();
    }
    refreshSyncErrorUsers();
}

void UserModel::setCurrentUserId(int id)
{
    if (id < 0) {
        if (id != _currentUserId) {
            _currentUserId = id;
            emit currentUserChanged();
        }
        return;
    }
    if (id >= _users.size()) {
        return;
    }
    User *user = _users.at(id);
    const bool flagSet = !user->isCurrentUser();
    if (flagSet) {
        for (auto *other : std::as_const(_users)) {
            other->setCurrentUser(false);
        }
        user->setCurrentUser(true);
    }
    if (id != _currentUserId) {
        ConfigFile().setLastSelectedAccount(user->accountState()->account()->id().toUInt());
        _currentUserId = id;
        emit currentUserChanged();
    } else if (flagSet) {
        emit currentUserChanged();
    }
}

void UserModel::fetchCurrentActivityModel()
{
    qCInfo(lcUserModel) << "Activity and notification refresh of the tray is not built yet";
}

void UserModel::openCurrentAccountLocalFolder()
{
    const User *user = currentUser();
    if (const Folder *folder = user ? user->localFolder() : nullptr) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path()));
    }
}

void UserModel::openCurrentAccountServer()
{
    const User *user = currentUser();
    if (!user) {
        return;
    }
    QString server = user->server(false);
    if (!server.startsWith(QStringLiteral("http://")) && !server.startsWith(QStringLiteral("https://"))) {
        server.prepend(QStringLiteral("https://"));
    }
    QDesktopServices::openUrl(QUrl(server, QUrl::TolerantMode));
}

void UserModel::refreshSyncErrorUsers()
{
    QList<int> rows;
    for (int row = 0; row < _users.size(); ++row) {
        const AccountState *account = _users.at(row)->accountState().data();
        if (!account->isConnected()) {
            continue;
        }
        const auto folders = foldersOf(account);
        const bool inError = std::any_of(folders.cbegin(), folders.cend(), [](const Folder *folder) {
            const auto status = normalisedStatus(folder->syncResult());
            return status == SyncResult::Problem || status == SyncResult::Error || status == SyncResult::SetupError;
        });
        if (inError) {
            rows.append(row);
        }
    }
    if (rows != _syncErrorUsers) {
        _syncErrorUsers = rows;
        emit syncErrorUsersChanged();
    }
}

void UserModel::login(int id)
{
    if (id < 0 || id >= _users.size()) {
        return;
    }
    const auto account = _users.at(id)->accountState();
    account->account()->resetRejectedCertificates();
    account->signIn();
}

void UserModel::logout(int id)
{
    if (id >= 0 && id < _users.size()) {
        _users.at(id)->accountState()->signOut();
    }
}

bool UserModel::confirmRemoval(const QString &name) const
{
    QMessageBox box(QMessageBox::Question, tr("Confirm Account Removal"),
                    tr("<p>Do you really want to remove the connection to the account <i>%1</i>?</p>"
                       "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
                        .arg(Utility::escape(name)),
                    QMessageBox::NoButton);
    QPushButton *remove = box.addButton(tr("Remove connection"), QMessageBox::YesRole);
    box.addButton(tr("Cancel"), QMessageBox::NoRole);

    static const VarentaTheme brand;
    const bool dark = Theme::instance()->darkMode();
    // "Segoe UI" falls back to the default family where it is not installed.
    box.setStyleSheet(QStringLiteral("QMessageBox { background-color: %1; } QMessageBox QLabel { %2 } ")
                          .arg(dark ? QStringLiteral("#1E2126") : QStringLiteral("#FFFFFF"),
                               brand.fontStyleSheet(QStringLiteral("Segoe UI"), QStringLiteral("16px"),
                                                    QStringLiteral("400"),
                                                    dark ? QStringLiteral("#D6E4F5") : QStringLiteral("#000000"))));
    box.setIconPixmap(QPixmap(Theme::themePrefix + QStringLiteral("vel/vel-questionMark.svg")));
    remove->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    if (auto *buttons = box.findChild<QDialogButtonBox *>()) {
        buttons->setLayoutDirection(Qt::RightToLeft);
        buttons->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    }
    if (auto *layout = box.findChild<QHBoxLayout *>()) {
        layout->setSpacing(8);
    }
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        label->setMinimumSize(529, 49);
        label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    }
    box.exec();
    return box.clickedButton() == remove;
}

void UserModel::removeAccount(int id)
{
    if (id < 0 || id >= _users.size() || !confirmRemoval(_users.at(id)->name())) {
        return;
    }
    const auto account = _users.at(id)->accountState();
    account->signOut();
    // The manager's accountRemoved takes the row out.
    AccountManager::instance()->deleteAccount(account.data());
    AccountManager::instance()->save();
}

void UserModel::slotAccountRemoved(AccountState *account)
{
    // Whoever removes an account (this model, the settings, a remote wipe), its row goes with
    // it, so that no User keeps the removed account alive in the list.
    const auto it = std::find_if(_users.cbegin(), _users.cend(),
                                 [account](const User *user) { return user->accountState().data() == account; });
    if (it == _users.cend()) {
        return;
    }
    const int id = int(it - _users.cbegin());
    beginRemoveRows(QModelIndex(), id, id);
    std::unique_ptr<User> removed(_users.takeAt(id));
    endRemoveRows();

    // The current row keeps its number (the next account moves up into it) unless it was the
    // last; a removed row before it moves it up.
    const int count = int(_users.size());
    if (count <= 1) {
        setCurrentUserId(count - 1);
    } else if (id < _currentUserId) {
        setCurrentUserId(_currentUserId - 1);
    } else if (id == _currentUserId) {
        setCurrentUserId(std::min(id, count - 1));
    }
    refreshSyncErrorUsers();
}

} // namespace TDC
