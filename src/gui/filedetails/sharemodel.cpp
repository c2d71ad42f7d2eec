/*
 * Lists the shares of one local file or folder and carries out the edits made to them. A new
 * account state or path runs updateData, which clears everything, works out the server path and
 * item type, starts a PROPFIND for permissions and private link, and sets up a ShareManager when
 * sharing is permitted. Fetched shares enter through slotAddShare, which ties each share's signals
 * to its id; edits go to the share object, and its signals later refresh or remove the row. Rows
 * are found by id through persistent indexes. Made-up shares stand in the list for the internal
 * link and for a link not yet created.
 */
#include "sharemodel.h"

#include "accountstate.h"
#include "davnamespaces.h"
#include "folder.h"
#include "folderman.h"
#include "httplogger.h"
#include "networkjobs.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>

#include <openssl/rand.h>

#include <random>

namespace TDC {

Q_LOGGING_CATEGORY(lcShareModel, "com.solvanekesh.sharemodel", QtDebugMsg)
Q_DECLARE_LOGGING_CATEGORY(lcSharing)

namespace {

// These ids are made up on the client and share the id map with real shares, so they must differ
// from any id a server hands out. handleLinkShare's helpers use them to remove the placeholders
// again.
const QString placeholderLinkShareId = QStringLiteral("__placeholderLinkShareId__");
const QString internalLinkShareId = QStringLiteral("__internalLinkShareId__");
const QString secureFileDropPlaceholderLinkShareId = QStringLiteral("__secureFileDropPlaceholderLinkShareId__");

// Holds the replaceable source of random bytes. It starts out as an empty function, which
// generatePassword takes to mean RAND_bytes.
ShareModel::RandomBytes &randomBytesSource()
{
    static ShareModel::RandomBytes source;
    return source;
}

// A variant of another type gives a null pointer, not an error, so the methods that take QML
// values rely on the null checks of the methods they call.
template<typename Pointer>
Pointer fromQml(const QVariant &value)
{
    return value.value<Pointer>();
}

// Expiry dates travel to QML as milliseconds in UTC. setShareExpireDate reads them back in UTC
// too; a local zone on one side only could move the date by a day.
qint64 startOfDayUtcMs(const QDate &date)
{
    return date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
}

} // namespace

ShareModel::ShareModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// ---- properties -------------------------------------------------------------------------

bool ShareModel::capabilitiesAvailable() const
{
    // The other getters call this before they touch the capabilities, so it has to cover each
    // pointer on the way there.
    return _accountState && _accountState->account() && _accountState->account()->capabilities().isValid();
}

bool ShareModel::accountConnected() const
{
    return _accountState && _accountState->isConnected();
}

bool ShareModel::sharingEnabled() const
{
    return capabilitiesAvailable() && _accountState->account()->capabilities().shareAPI();
}

bool ShareModel::publicLinkSharesEnabled() const
{
    // The theme and the server must both agree; either one can switch public links off.
    return Theme::instance()->linkSharing() && capabilitiesAvailable()
        && _accountState->account()->capabilities().sharePublicLink();
}

bool ShareModel::publicLinksPossible() const
{
    return publicLinkSharesEnabled();
}

bool ShareModel::userGroupSharingEnabled() const
{
    return Theme::instance()->userGroupSharing();
}

bool ShareModel::serverAllowsResharing() const
{
    return capabilitiesAvailable() && _accountState->account()->capabilities().shareResharing();
}

QVariantList ShareModel::sharees() const
{
    QVariantList list;
    for (const ShareePtr &sharee : _sharees) {
        list.append(QVariant::fromValue(sharee));
    }
    return list;
}

bool ShareModel::isEncryptedItem() const
{
    // Callers use this to keep ordinary public links and the internal link away from encrypted
    // items.
    return _sharedItemType == SharedItemType::SharedItemTypeEncryptedFile
        || _sharedItemType == SharedItemType::SharedItemTypeEncryptedFolder
        || _sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder;
}

bool ShareModel::isSecureFileDropFolder() const
{
    // Only the top folder of an encrypted tree qualifies, and only if the account supports it;
    // encrypted subfolders and files do not.
    return _sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder && _accountState
        && _accountState->account() && _accountState->account()->secureFileDropSupported();
}

// Stores first and emits second, so that a slot reading the property sees the new value. It emits
// even when nothing changed; callers that want to avoid this compare beforehand.
void ShareModel::setFlag(bool &field, bool value, void (ShareModel::*changed)())
{
    field = value;
    emit(this->*changed)();
}

void ShareModel::setText(QString &field, const QString &value, void (ShareModel::*changed)())
{
    field = value;
    emit(this->*changed)();
}

// ---- rows -------------------------------------------------------------------------------

int ShareModel::rowCount(const QModelIndex &parent) const
{
    // Both an account state and a path are needed before any row is visible, whatever _shares
    // holds.
    return parent.isValid() || !_accountState || _localPath.isEmpty() ? 0 : int(_shares.size());
}

QHash<int, QByteArray> ShareModel::roleNames() const
{
    // The inherited names are kept, so "display" still works in delegates. The names added here
    // are the ones QML binds to and must change together with it.
    auto roles = QAbstractListModel::roleNames();
    roles[ShareRole] = "share";
    roles[ShareTypeRole] = "shareType";
    roles[ShareIdRole] = "shareId";
    roles[IconUrlRole] = "iconUrl";
    roles[AvatarUrlRole] = "avatarUrl";
    roles[LinkRole] = "link";
    roles[LinkShareNameRole] = "linkShareName";
    roles[LinkShareLabelRole] = "linkShareLabel";
    roles[NoteEnabledRole] = "noteEnabled";
    roles[NoteRole] = "note";
    roles[ExpireDateEnabledRole] = "expireDateEnabled";
    roles[ExpireDateEnforcedRole] = "expireDateEnforced";
    roles[ExpireDateRole] = "expireDate";
    roles[EnforcedMaximumExpireDateRole] = "enforcedMaximumExpireDate";
    roles[PasswordProtectEnabledRole] = "passwordProtectEnabled";
    roles[PasswordRole] = "password";
    roles[PasswordEnforcedRole] = "passwordEnforced";
    roles[EditingAllowedRole] = "editingAllowed";
    roles[CurrentPermissionModeRole] = "currentPermissionMode";
    roles[SharedItemTypeRole] = "sharedItemType";
    roles[IsSharePermissionsChangeInProgress] = "isSharePermissionChangeInProgress";
    roles[HideDownloadEnabledRole] = "hideDownload";
    roles[IsHideDownloadEnabledChangeInProgress] = "isHideDownloadInProgress";
    roles[ResharingAllowedRole] = "resharingAllowed";
    return roles;
}

QVariant ShareModel::data(const QModelIndex &index, int role) const
{
    // A row outside the list gives a null share and so an empty value.
    const SharePtr share = _shares.value(index.row());
    if (!share) {
        return {};
    }
    // Roles shared by all kinds of share are answered first, and a valid answer ends the lookup. A
    // role handled in commonRole therefore cannot be overridden per kind, unless commonRole
    // returns an invalid value for it.
    if (const QVariant value = commonRole(share, role, index.row()); value.isValid()) {
        return value;
    }
    if (share.objectCast<LinkShare>()) {
        return linkRole(share, role);
    }
    if (share.objectCast<UserGroupShare>()) {
        return userGroupRole(share, role);
    }
    // Reached by shares that are neither link nor user/group shares, such as the synthetic ones
    // from addSyntheticShares, which are plain Share objects.
    switch (role) {
    case LinkRole:
        return share->getShareType() == Share::TypeInternalLink ? QVariant(_privateLink) : QVariant();
    case NoteEnabledRole:
    case ExpireDateEnabledRole:
    case HideDownloadEnabledRole:
        return false;
    default:
        return {};
    }
}

QVariant ShareModel::commonRole(const SharePtr &share, int role, int row) const
{
    const int type = share->getShareType();
    switch (role) {
    case Qt::DisplayRole:
        // Rows in a same-name group also show the recipient's id, as their names alone would look
        // alike.
        return displayStringForShare(share, _sameNameGroups.contains(row));
    case ShareRole:
        return QVariant::fromValue(share);
    case ShareTypeRole:
        return type;
    case ShareIdRole:
        return share->getId();
    case IconUrlRole:
        return shareIconUrl(share);
    case AvatarUrlRole:
        return shareAvatarUrl(share);
    case ExpireDateEnforcedRole:
        return expireDateEnforcedFor(type);
    case EnforcedMaximumExpireDateRole:
        return maximumExpireDateFor(type);
    case PasswordProtectEnabledRole:
        return share->isPasswordSet();
    case PasswordRole:
        // A password can be shown only if it was set through this model, so it is looked up by
        // share id. The isPasswordSet test hides a remembered one once protection is off.
        return share->isPasswordSet() && _passwordsSetHere.contains(share->getId())
            ? QVariant(_passwordsSetHere.value(share->getId()))
            : QVariant();
    case PasswordEnforcedRole: {
        if (!capabilitiesAvailable()) {
            return false;
        }
        const auto &capabilities = _accountState->account()->capabilities();
        // The server has separate rules for mail shares and public links; no other type is
        // reported as enforced.
        return (type == Share::TypeEmail && capabilities.shareEmailPasswordEnforced())
            || (type == Share::TypeLink && capabilities.sharePublicLinkEnforcePassword());
    }
    case EditingAllowedRole:
        return share->getPermissions().testFlag(Share::PermissionUpdate);
    case CurrentPermissionModeRole:
        // Must stay a SharePermissionsMode inside the variant, because changePermissionModeFromQml
        // reads it back as that type.
        return QVariant::fromValue(permissionModeOf(share));
    case SharedItemTypeRole:
        return int(_sharedItemType);
    case IsSharePermissionsChangeInProgress:
        return _permissionChangeInProgress;
    case IsHideDownloadEnabledChangeInProgress:
        return _hideDownloadChangeInProgress;
    case ResharingAllowedRole:
        return share->getPermissions().testFlag(Share::PermissionShare);
    default:
        return {};
    }
}

// Expects a share that casts to LinkShare; data checks this before calling, so the cast result is
// used without a test.
QVariant ShareModel::linkRole(const SharePtr &share, int role) const
{
    const auto link = share.objectCast<LinkShare>();
    switch (role) {
    case LinkRole:
        return link->getLink();
    case LinkShareNameRole:
        return link->getName();
    case LinkShareLabelRole:
        return link->getLabel();
    case NoteEnabledRole:
        return !link->getNote().isEmpty();
    case NoteRole:
        return link->getNote();
    case ExpireDateEnabledRole:
        // An invalid date stands for no expiry, so views should look at this role before they use
        // ExpireDateRole.
        return link->getExpireDate().isValid();
    case ExpireDateRole:
        return startOfDayUtcMs(link->getExpireDate());
    case HideDownloadEnabledRole:
        return link->getHideDownload();
    default:
        return {};
    }
}

// Like linkRole, relies on data having checked the cast. Name, label and link stay empty because
// this kind of share has none of them here.
QVariant ShareModel::userGroupRole(const SharePtr &share, int role) const
{
    const auto userGroup = share.objectCast<UserGroupShare>();
    switch (role) {
    case NoteEnabledRole:
        return !userGroup->getNote().isEmpty();
    case NoteRole:
        return userGroup->getNote();
    case ExpireDateEnabledRole:
        return userGroup->getExpireDate().isValid();
    case ExpireDateRole:
        return startOfDayUtcMs(userGroup->getExpireDate());
    case HideDownloadEnabledRole:
        return false;
    default:
        return {};
    }
}

ShareModel::SharePermissionsMode ShareModel::permissionModeOf(const SharePtr &share) const
{
    const auto permissions = share->getPermissions();
    // Compares the whole set, not one bit: create alone is a file drop, while create together with
    // read is not.
    if (permissions == Share::Permissions(Share::PermissionCreate)) {
        return SharePermissionsMode::ModeFileDropOnly;
    }
    const auto editing = Share::PermissionRead | Share::PermissionCreate | Share::PermissionUpdate
        | Share::PermissionDelete;
    // All four bits are required. Read and update without create and delete still count as view
    // only.
    if ((permissions & editing) == editing) {
        return SharePermissionsMode::ModeUploadAndEditing;
    }
    return SharePermissionsMode::ModeViewOnly;
}

QString ShareModel::displayStringForShare(const SharePtr &share, bool inSameNameGroup) const
{
    if (const auto link = share.objectCast<LinkShare>()) {
        // On a secure file drop folder a link that allows creating gets its own wording. A link
        // labelled "Press" then reads "Secure file drop link (Press)", and on an ordinary item
        // "Share link (Press)".
        const QString base = isSecureFileDropFolder() && link->getPermissions().testFlag(Share::PermissionCreate)
            ? tr("Secure file drop link")
            : tr("Share link");
        return link->getLabel().isEmpty() ? base : tr("%1 (%2)", "The name of the link share, followed by its label")
                                                       .arg(base, link->getLabel());
    }
    switch (share->getShareType()) {
    case Share::TypePlaceholderLink:
        return tr("Link share");
    case Share::TypeInternalLink:
        return tr("Internal link");
    case Share::TypeSecureFileDropPlaceholderLink:
        return tr("Secure file drop");
    default:
        break;
    }
    // Two recipients both shown as "Design" become "Design (id1)" and "Design (id2)" when they are
    // in a same-name group.
    if (const auto sharee = share->getShareWith()) {
        return inSameNameGroup ? tr("%1 (%2)", "The display name of a sharee, followed by its id")
                                     .arg(sharee->format(), sharee->shareWith())
                               : sharee->format();
    }
    qCWarning(lcShareModel) << "Unable to provide good display string for share";
    return QStringLiteral("Share");
}

QString ShareModel::shareIconUrl(const SharePtr &share) const
{
    QString icon;
    switch (share->getShareType()) {
    case Share::TypeUser:
        icon = QStringLiteral("user.svg");
        break;
    case Share::TypeGroup:
        icon = QStringLiteral("wizard-groupware.svg");
        break;
    case Share::TypeLink:
    case Share::TypePlaceholderLink:
    case Share::TypeInternalLink:
    case Share::TypeSecureFileDropPlaceholderLink:
        icon = QStringLiteral("public.svg");
        break;
    case Share::TypeEmail:
        icon = QStringLiteral("email.svg");
        break;
    case Share::TypeRoom:
        icon = QStringLiteral("wizard-tolvi.svg");
        break;
    default:
        // Types without an icon of their own give an empty string and not a prefix with nothing
        // behind it.
        return {};
    }
    return QStringLiteral("image://svgimage-custom-color/") + icon;
}

QString ShareModel::shareAvatarUrl(const SharePtr &share) const
{
    const ShareePtr sharee = share->getShareWith();
    // Only users have avatars here; for groups, mail recipients and links the empty result leaves
    // the view to use the icon.
    if (!sharee || sharee->type() != Sharee::User || !_accountState || !_accountState->account()) {
        return {};
    }
    const QUrl url = Utility::concatUrlPath(_accountState->account()->url(),
        QStringLiteral("remote.php/dav/avatars/%1/%2.png").arg(sharee->shareWith(), QStringLiteral("64")), QUrlQuery());
    return QStringLiteral("image://tray-image-provider/") + url.toString();
}

namespace {
// Share types that follow the same server rule for expiry dates. None stands for types without a
// rule, among them the placeholders and the internal link.
enum class ExpiryGroup { None, PublicLink, Remote, Internal };

// Mail shares follow the public link rule, not the internal one. A new share type has to be added
// here, or it will count as having no enforced expiry.
ExpiryGroup expiryGroupOf(int shareType)
{
    switch (shareType) {
    case Share::TypeLink:
    case Share::TypeEmail:
        return ExpiryGroup::PublicLink;
    case Share::TypeRemote:
        return ExpiryGroup::Remote;
    case Share::TypeUser:
    case Share::TypeGroup:
    case Share::TypeTeam:
    case Share::TypeRoom:
        return ExpiryGroup::Internal;
    default:
        return ExpiryGroup::None;
    }
}

// Whether the group enforces an expiry date, and the days allowed.
QPair<bool, int> expiryRule(const Capabilities &capabilities, ExpiryGroup group)
{
    switch (group) {
    case ExpiryGroup::PublicLink:
        return { capabilities.sharePublicLinkEnforceExpireDate(), capabilities.sharePublicLinkExpireDateDays() };
    case ExpiryGroup::Remote:
        return { capabilities.shareRemoteEnforceExpireDate(), capabilities.shareRemoteExpireDateDays() };
    case ExpiryGroup::Internal:
        return { capabilities.shareInternalEnforceExpireDate(), capabilities.shareInternalExpireDateDays() };
    case ExpiryGroup::None:
        break;
    }
    return { false, 0 };
}
} // namespace

bool ShareModel::expireDateEnforcedFor(int shareType) const
{
    // The capabilities test must come first, since the right side dereferences the account.
    return capabilitiesAvailable() && expiryRule(_accountState->account()->capabilities(), expiryGroupOf(shareType)).first;
}

qint64 ShareModel::maximumExpireDateFor(int shareType) const
{
    if (!capabilitiesAvailable()) {
        return 0;
    }
    const auto [enforced, days] = expiryRule(_accountState->account()->capabilities(), expiryGroupOf(shareType));
    // With 7 days allowed, the result is the start of the day a week from today. 0 means no limit,
    // and is also returned when the capabilities are unknown.
    return enforced ? startOfDayUtcMs(QDate::currentDate().addDays(days)) : 0;
}

// ---- refresh ----------------------------------------------------------------------------

void ShareModel::setAccountState(AccountState *accountState)
{
    // Setting the same state again must not clear the rows and start new requests.
    if (accountState == _accountState) {
        return;
    }
    _accountState = accountState;
    if (_accountState) {
        // These properties are computed from the account state on each read, so a change of the
        // connection has to be passed on as a change of each of them.
        for (auto changed : { &ShareModel::accountConnectedChanged, &ShareModel::sharingEnabledChanged,
                 &ShareModel::publicLinkSharesEnabledChanged, &ShareModel::userGroupSharingEnabledChanged }) {
            connect(_accountState, &AccountState::stateChanged, this, changed);
        }
    }
    emit accountStateChanged();
    emit accountConnectedChanged();
    emit sharingEnabledChanged();
    emit publicLinkSharesEnabledChanged();
    emit userGroupSharingEnabledChanged();
    emit serverAllowsResharingChanged();
    // Comes after the signals and restarts everything, because shares, permissions and private
    // link all belong to one account.
    updateData();
}

void ShareModel::setLocalPath(const QString &localPath)
{
    if (localPath == _localPath) {
        return;
    }
    // Stored before the signal and the update, as updateData and rowCount both read it.
    _localPath = localPath;
    emit localPathChanged();
    updateData();
}

// Returns the model to its state without a file. The members are cleared between beginResetModel
// and endResetModel, and the property signals follow afterwards, so that their receivers see an
// empty and consistent model.
void ShareModel::resetData()
{
    beginResetModel();
    _syncFolder.clear();
    _serverPath.clear();
    _maxPermissions = 0;
    _privateLink.clear();
    // Drops the manager of the previous file. initShareManager returns early while one exists, so
    // without this the new path would never be requested.
    _shareManager.reset();
    _shares.clear();
    // Nothing may address the rows gone with the reset.
    _rowByShareId.clear();
    _sameNameGroups.clear();
    _fetchOngoing = false;
    // Set again by the first answer from the share manager, whether that is a list of shares or an
    // error.
    _hasInitialShareFetchCompleted = false;
    _sharees.clear();
    _displayShareOwner = false;
    _shareOwnerDisplayName.clear();
    _shareOwnerAvatar.clear();
    _sharedWithMeExpires = false;
    _sharedWithMeRemainingTimeString.clear();
    endResetModel();
    emit sharePermissionsChanged();
    emit fetchOngoingChanged();
    emit hasInitialShareFetchCompletedChanged();
    emit shareesChanged();
    emit displayShareOwnerChanged();
    emit shareOwnerDisplayNameChanged();
    emit shareOwnerAvatarChanged();
    emit sharedWithMeExpiresChanged();
    emit sharedWithMeRemainingTimeStringChanged();
}

void ShareModel::updateData()
{
    // Runs before the checks, so that a path or account that cannot be used leaves no rows of the
    // previous one behind.
    resetData();
    if (_localPath.isEmpty() || !_accountState || !_accountState->account()) {
        qCWarning(lcShareModel) << "Not updating share model data. Local path is:" << _localPath
                                << "Is account state null:" << !_accountState;
        return;
    }
    if (!sharingEnabled()) {
        qCWarning(lcShareModel) << "Server does not support sharing";
        return;
    }
    _syncFolder = FolderMan::instance() ? FolderMan::instance()->folderForPath(_localPath) : nullptr;
    if (!_syncFolder) {
        qCWarning(lcShareModel) << "Could not update share model data for" << _localPath << "no responsible folder found";
        resetData();
        return;
    }
    // The extra 1 skips the slash. With the clean path "/home/u/Sync", which has 12 characters,
    // "/home/u/Sync/docs/a.txt" is cut at 13 and gives "docs/a.txt".
    const QString relativePath = _localPath.mid(_syncFolder->cleanPath().size() + 1);
    _serverPath = _syncFolder->remotePathTrailingSlash() + relativePath;

    SyncJournalFileRecord record;
    // The local database may not know the file yet. In that case resharing is assumed to be
    // allowed and the item is treated as a plain file.
    const bool recordRead = _syncFolder->journalDb()->getFileRecord(relativePath, &record) && record.isValid();
    bool resharingAllowed = true;
    if (recordRead && !record._remotePerm.isNull() && !record._remotePerm.hasPermission(RemotePermissions::PermReshare)) {
        qCInfo(lcShareModel) << "File record says resharing not allowed";
        resharingAllowed = false;
    }
    // With suffix placeholders the local name of a file that is not downloaded has an extra ending
    // which the server does not know. Without cutting it off, all requests would ask for a path
    // that does not exist there.
    const auto vfs = _syncFolder->vfs();
    if (recordRead && record.isVirtualFile() && vfs && vfs->mode() == Vfs::WithSuffix && !vfs->fileSuffix().isEmpty()
        && _serverPath.endsWith(vfs->fileSuffix())) {
        _serverPath.chop(vfs->fileSuffix().size());
    }
    // A first value until the PROPFIND answers. 0 makes initShareManager refuse below;
    // slotPropfindReceived calls it again if the server does grant the share permission.
    _maxPermissions = resharingAllowed ? _accountState->account()->capabilities().shareDefaultPermissions() : 0;
    emit sharePermissionsChanged();

    const bool encrypted = recordRead && record.isE2eEncrypted();
    // An encrypted folder with an empty mangled name is the top of its encrypted tree; one with a
    // mangled name lies inside such a tree.
    if (recordRead && record.isDirectory()) {
        _sharedItemType = !encrypted                    ? SharedItemType::SharedItemTypeFolder
            : record.e2eMangledName().isEmpty() ? SharedItemType::SharedItemTypeEncryptedTopLevelFolder
                                                : SharedItemType::SharedItemTypeEncryptedFolder;
    } else {
        _sharedItemType = encrypted ? SharedItemType::SharedItemTypeEncryptedFile : SharedItemType::SharedItemTypeFile;
    }
    // Of the encrypted items, only a top folder whose recorded encryption status is at least
    // EncryptedMigratedV2_0 can be shared. Items that are not encrypted are never disabled here.
    const bool disabled = encrypted
        && !(_sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder
            && record._e2eEncryptionStatus >= EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
    if (disabled != _isShareDisabledEncryptedFolder) {
        setFlag(_isShareDisabledEncryptedFolder, disabled, &ShareModel::isShareDisabledEncryptedFolderChanged);
    }
    // Must follow the assignment of _serverPath, which the shares copy, and precede the requests,
    // whose answers insert these shares as rows.
    addSyntheticShares();

    auto *job = new PropfindJob(_accountState->account(), _serverPath, this);
    job->setProperties({ QByteArray(davNamespaceOcs) + ":share-permissions", QByteArray(davNamespaceTd) + ":fileid",
        QByteArray(davNamespaceTd) + ":privatelink", QByteArray(davNamespaceTd) + ":owner-id",
        QByteArray(davNamespaceTd) + ":owner-display-name" });
    job->setTimeout(_propfindTimeoutMs);
    connect(job, &PropfindJob::result, this, &ShareModel::slotPropfindReceived);
    // A failed PROPFIND ends the busy state and reports the error, but leaves the permissions
    // taken from the database in force. Without a reply object the code is 0 and the text is
    // empty.
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        qCWarning(lcShareModel) << "Propfind for" << _serverPath << "failed";
        setFlag(_fetchOngoing, false, &ShareModel::fetchOngoingChanged);
        emit serverError(reply ? reply->error() : 0, reply ? reply->errorString() : QString());
    });
    setFlag(_fetchOngoing, true, &ShareModel::fetchOngoingChanged);
    job->start();
    // Does not wait for the PROPFIND: if the local record permits sharing, the shares are
    // requested at the same time.
    initShareManager();
}

void ShareModel::addSyntheticShares()
{
    const AccountPtr account = _accountState->account();
    // The account serves as both owner and file owner, since these shares exist only on this side.
    // They are created here but become rows only through setupInternalLinkShare or
    // handleLinkShare.
    const auto synthetic = [&](const QString &id, Share::ShareType type) {
        return SharePtr::create(account, id, account->id(), account->id(), account->davDisplayName(), _serverPath, type,
            false, Share::PermissionAll);
    };
    _placeholderLinkShare = synthetic(placeholderLinkShareId, Share::TypePlaceholderLink);
    _internalLinkShare = synthetic(internalLinkShareId, Share::TypeInternalLink);
    _secureFileDropPlaceholderShare =
        synthetic(secureFileDropPlaceholderLinkShareId, Share::TypeSecureFileDropPlaceholderLink);
}

void ShareModel::slotPropfindReceived(const QVariantMap &result)
{
    setFlag(_fetchOngoing, false, &ShareModel::fetchOngoingChanged);
    const QString sharePermissions = result.value(QStringLiteral("share-permissions")).toString();
    // An empty value means the server sent no permissions, and the first value from updateData is
    // kept.
    if (!sharePermissions.isEmpty()) {
        const int oldPermissions = _maxPermissions;
        _maxPermissions = sharePermissions.toInt();
        emit sharePermissionsChanged();
        qCInfo(lcShareModel) << "Received sharing permissions for" << _serverPath << _maxPermissions;
        // Only the change from not permitted to permitted matters. If sharing was permitted
        // before, updateData has already set up the manager.
        if (!(oldPermissions & Share::PermissionShare) && (_maxPermissions & Share::PermissionShare)) {
            qCInfo(lcShareModel) << "Received updated sharing data that says we have permission to share now."
                                 << "Trying to init share manager again.";
            initShareManager();
        }
    }
    _remoteFileId = result.value(QStringLiteral("fileid")).toByteArray();
    const QString privateLink = result.value(QStringLiteral("privatelink")).toString();
    if (!privateLink.isEmpty()) {
        qCInfo(lcShareModel) << "Received private link url for" << _serverPath
                             << HttpLogger::redactSecrets(privateLink);
        _privateLink = privateLink;
    } else if (!_remoteFileId.isEmpty()) {
        qCInfo(lcShareModel) << "Received numeric file id for" << _serverPath << _remoteFileId;
        _privateLink = _accountState->account()->deprecatedPrivateLinkUrl(_remoteFileId).toString(QUrl::FullyEncoded);
    }
    setupInternalLinkShare();
}

void ShareModel::setupInternalLinkShare()
{
    // An encrypted item gets no internal link, and without a private link the row would have
    // nothing to offer.
    if (!_accountState || !_accountState->account() || _localPath.isEmpty() || _privateLink.isEmpty()
        || isEncryptedItem()) {
        return;
    }
    beginInsertRows({}, int(_shares.size()), int(_shares.size()));
    // This row is not entered in _rowByShareId, so methods that search by share id do not find it.
    _shares.append(_internalLinkShare);
    endInsertRows();
    emit internalLinkReady();
}

void ShareModel::initShareManager()
{
    if (!_accountState || !_accountState->account()) {
        return;
    }
    // Without the share permission no share requests are sent, and the list can hold little more
    // than the internal link.
    if (!(_maxPermissions & Share::PermissionShare)) {
        qCWarning(lcSharing) << "The file cannot be shared because it does not have sharing permission.";
        return;
    }
    // updateData and slotPropfindReceived may both get here for the same file; the second call
    // must not replace a manager whose requests are running.
    if (_shareManager) {
        return;
    }
    // The pointer may be reset while the manager is still emitting a signal, so it is deleted
    // later from the event loop and not on the spot.
    _shareManager = QSharedPointer<ShareManager>(new ShareManager(_accountState->account(), this), &QObject::deleteLater);
    connect(_shareManager.data(), &ShareManager::sharesFetched, this, &ShareModel::slotSharesFetched);
    connect(_shareManager.data(), &ShareManager::sharedWithMeFetched, this, &ShareModel::slotSharedWithMeFetched);
    // A new recipient share is not added directly. The whole list is requested again and passes
    // through slotSharesFetched, which also rebuilds the same-name groups. Link shares arrive
    // ready made and go straight to slotAddShare.
    connect(_shareManager.data(), &ShareManager::shareCreated, this, [this] {
        if (_shareManager) {
            _shareManager->requestShares(_serverPath);
        }
    });
    connect(_shareManager.data(), &ShareManager::linkShareCreated, this, &ShareModel::slotAddShare);
    connect(_shareManager.data(), &ShareManager::linkShareRequiresPassword, this, &ShareModel::requestPasswordForLinkShare);
    connect(_shareManager.data(), &ShareManager::serverError, this, [this](int code, const QString &message) {
        // An error also counts as the end of the first fetch, so that a view waiting for it does
        // not wait forever.
        if (!_hasInitialShareFetchCompleted) {
            setFlag(_hasInitialShareFetchCompleted, true, &ShareModel::hasInitialShareFetchCompletedChanged);
        }
        qCWarning(lcShareModel) << "Error from server from ShareManager class and initShareManager" << code << message;
        emit serverError(code, message);
    });
    _shareManager->requestShares(_serverPath);
    _shareManager->requestSharedWithMe(_serverPath);
}

void ShareModel::slotSharesFetched(const QList<SharePtr> &shares)
{
    if (!_hasInitialShareFetchCompleted) {
        setFlag(_hasInitialShareFetchCompleted, true, &ShareModel::hasInitialShareFetchCompletedChanged);
    }
    qCInfo(lcSharing) << "Fetched" << shares.count() << "shares";
    const QString davUser = _accountState ? _accountState->account()->davUser() : QString();
    for (const SharePtr &share : shares) {
        // Only shares of files that belong to this user are listed; shares made by others are
        // handled in slotSharedWithMeFetched.
        if (!share || !share->account() || share->getUidFileOwner() != davUser) {
            continue;
        }
        slotAddShare(share);
    }
    // Follows the loop, because the groups are made of row numbers and need all rows in place.
    rebuildSameNameGroups();
    // Needed even though slotAddShare calls it as well: with an empty list no share was added, and
    // the placeholder still has to appear.
    handleLinkShare();
}

// Finds rows whose recipients are displayed alike. If rows 1 and 3 both read "Design", the keys 1
// and 3 point to one shared set {1, 3}. Rows without a recipient, such as links, belong to no
// group. Each pair may be compared, so the cost grows with the square of the row count.
void ShareModel::rebuildSameNameGroups()
{
    _sameNameGroups.clear();
    const auto displayChanged = [this](int row) { emit dataChanged(index(row), index(row), { Qt::DisplayRole }); };
    for (int u = 0; u < _shares.size(); ++u) {
        const ShareePtr sharee = _shares.at(u)->getShareWith();
        // A row already in a group was found from an earlier row, and its group is complete.
        if (_sameNameGroups.contains(u) || !sharee) {
            continue;
        }
        auto group = QSharedPointer<QSet<int>>::create();
        for (int i = u + 1; i < _shares.size(); ++i) {
            const ShareePtr other = _shares.at(i)->getShareWith();
            if (other && other->format() == sharee->format()) {
                group->insert(i);
                _sameNameGroups.insert(i, group);
                displayChanged(i);
            }
        }
        // The first row joins only when a match was found, so a group never starts with a single
        // member.
        if (!group->isEmpty()) {
            group->insert(u);
            _sameNameGroups.insert(u, group);
            displayChanged(u);
        }
    }
}

QModelIndex ShareModel::indexOfShareId(const QString &shareId) const
{
    // Persistent indexes follow their rows when others are inserted or removed, and turn invalid
    // when the model is reset or the row goes away. An unknown id gives an invalid one too.
    const QPersistentModelIndex index = _rowByShareId.value(shareId);
    if (!index.isValid() || index.parent().isValid()) {
        return {};
    }
    return index;
}

// Adds a share or, if its id already has a row, puts the new object in that row, so that fetching
// the list again creates no duplicates.
void ShareModel::slotAddShare(const SharePtr &share)
{
    if (!share) {
        return;
    }
    const QString id = share->getId();
    const QModelIndex existing = indexOfShareId(id);
    if (existing.isValid()) {
        _shares[existing.row()] = share;
        // An empty role list tells views that all roles may have changed.
        emit dataChanged(existing, existing, {});
    } else {
        const int row = int(_shares.size());
        beginInsertRows({}, row, row);
        _shares.append(share);
        endInsertRows();
        if (const ShareePtr sharee = share->getShareWith()) {
            _sharees.append(sharee);
            emit shareesChanged();
        }
        // Only after endInsertRows does index() accept the new row; before that rowCount would not
        // cover it and the stored index would be invalid.
        _rowByShareId.insert(id, QPersistentModelIndex(index(row)));
    }

    connect(share.data(), &Share::serverError, this, [this](int code, const QString &message) {
        qCWarning(lcShareModel) << "Error from server from Share class" << code << message;
        emit serverError(code, message);
    });
    // The remembered password is dropped before the row is refreshed, so that PasswordRole no
    // longer returns one the server refused.
    connect(share.data(), &Share::passwordSetError, this, [this, id](int code, const QString &message) {
        _passwordsSetHere.remove(id);
        slotSharePasswordSet(id);
        emit passwordSetError(id, code, message);
    });
    // The lambdas hold the id and not the share pointer. A shared pointer kept in a connection of
    // the share itself would keep the share alive, and the id still finds the row after the object
    // has been replaced.
    connect(share.data(), &Share::shareDeleted, this, [this, id] { slotRemoveShareWithId(id); });
    connect(share.data(), &Share::permissionsSet, this, [this, id] { slotSharePermissionsSet(id); });
    connect(share.data(), &Share::passwordSet, this, [this, id] { slotSharePasswordSet(id); });
    if (const auto link = share.objectCast<LinkShare>()) {
        connect(link.data(), &LinkShare::noteSet, this, [this, id] { slotShareNoteSet(id); });
        connect(link.data(), &LinkShare::nameSet, this, [this, id] { slotShareNameSet(id); });
        connect(link.data(), &LinkShare::labelSet, this, [this, id] { slotShareLabelSet(id); });
        connect(link.data(), &LinkShare::expireDateSet, this, [this, id] { slotShareExpireDateSet(id); });
        connect(link.data(), &Share::hideDownloadSet, this, [this, id] { slotHideDownloadSet(id); });
    } else if (const auto userGroup = share.objectCast<UserGroupShare>()) {
        connect(userGroup.data(), &UserGroupShare::noteSet, this, [this, id] { slotShareNoteSet(id); });
        connect(userGroup.data(), &UserGroupShare::expireDateSet, this, [this, id] { slotShareExpireDateSet(id); });
    }
    // Calls back into this method when a placeholder has to be added. The nested call then finds
    // the placeholder present and adds nothing more, which ends the recursion.
    handleLinkShare();
    emit sharesChanged();
}

void ShareModel::slotRemoveShareWithId(const QString &shareId)
{
    // Ids without an entry in the map are ignored, so a second removal of the same share does
    // nothing.
    if (_shares.isEmpty() || shareId.isEmpty() || !_rowByShareId.contains(shareId)) {
        return;
    }
    _passwordsSetHere.remove(shareId);
    // take() removes the entry as well, so that it cannot outlive the row.
    const QPersistentModelIndex index = _rowByShareId.take(shareId);
    if (!index.isValid() || index.parent().isValid()) {
        qCWarning(lcShareModel) << "Won't remove share with id:" << shareId << ", invalid share index: " << index;
        return;
    }
    // Read before the removal, as the persistent index turns invalid with its row. The group
    // upkeep below still needs the old number.
    const int row = index.row();
    const SharePtr share = _shares.at(row);
    if (const ShareePtr sharee = share->getShareWith()) {
        _sharees.removeAll(sharee);
    }
    emit shareesChanged();
    beginRemoveRows({}, row, row);
    _shares.removeAt(row);
    endRemoveRows();

    // Keep the same-name groups on the rows they name: the removed row leaves its group (a
    // group of one is no group), later rows move up by one.
    if (const auto group = _sameNameGroups.value(row)) {
        group->remove(row);
        if (group->size() == 1) {
            const int last = *group->cbegin();
            group->clear();
            _sameNameGroups.remove(last);
            // The rows have already moved here, while last is still an old number: with row 2
            // removed and last at 4, the row to refresh is now 3.
            emit dataChanged(this->index(last < row ? last : last - 1), this->index(last < row ? last : last - 1),
                { Qt::DisplayRole });
        }
    }
    QHash<int, QSharedPointer<QSet<int>>> shifted;
    // The keys of a group share one set, which must be shifted only once. With row 2 removed, {3,
    // 5} becomes {2, 4}; a second pass for the other key would turn it into {2, 3}.
    QSet<QSet<int> *> renumbered;
    for (auto it = _sameNameGroups.cbegin(); it != _sameNameGroups.cend(); ++it) {
        if (it.key() == row) {
            continue;
        }
        if (!renumbered.contains(it.value().data())) {
            QSet<int> rows;
            for (int member : std::as_const(*it.value())) {
                rows.insert(member > row ? member - 1 : member);
            }
            *it.value() = rows;
            renumbered.insert(it.value().data());
        }
        shifted.insert(it.key() > row ? it.key() - 1 : it.key(), it.value());
    }
    _sameNameGroups = shifted;

    // Removing the last link brings the placeholder back; removing the placeholder itself happens
    // while a link exists and so adds nothing.
    handleLinkShare();
    emit sharesChanged();
}

void ShareModel::slotAddSharee(const ShareePtr &sharee)
{
    if (sharee) {
        _sharees.append(sharee);
    }
    emit shareesChanged();
}

void ShareModel::slotRemoveSharee(const ShareePtr &sharee)
{
    _sharees.removeAll(sharee);
    emit shareesChanged();
}

// Keeps the rule that the list shows either real links or one placeholder, not both. Encrypted
// items other than a secure file drop folder get no placeholder.
void ShareModel::handleLinkShare()
{
    if (!isEncryptedItem()) {
        handlePlaceholderLinkShare();
    } else if (isSecureFileDropFolder()) {
        handleSecureFileDropLinkShare();
    }
}

namespace {
bool hasRowOfType(const QList<SharePtr> &shares, Share::ShareType type)
{
    return std::any_of(shares.cbegin(), shares.cend(), [type](const SharePtr &share) { return share->getShareType() == type; });
}
} // namespace

void ShareModel::handlePlaceholderLinkShare()
{
    const bool linkExists = hasRowOfType(_shares, Share::TypeLink);
    const bool placeholderExists = hasRowOfType(_shares, Share::TypePlaceholderLink);
    // The link takes over the placeholder's job, so the placeholder goes as soon as a real one is
    // in the list.
    if (linkExists && placeholderExists) {
        slotRemoveShareWithId(placeholderLinkShareId);
    } else if (!linkExists && !placeholderExists && publicLinksPossible() && _placeholderLinkShare) {
        slotAddShare(_placeholderLinkShare);
        // slotAddShare has already emitted sharesChanged, so the signal below would be a
        // repetition.
        return;
    }
    emit sharesChanged();
}

void ShareModel::handleSecureFileDropLinkShare()
{
    const bool linkExists = hasRowOfType(_shares, Share::TypeLink);
    const bool placeholderExists = hasRowOfType(_shares, Share::TypeSecureFileDropPlaceholderLink);
    // Same exchange as for ordinary links but with the other placeholder. It does not ask whether
    // public links are enabled, as isSecureFileDropFolder has already tested the account's
    // support.
    if (linkExists && placeholderExists) {
        slotRemoveShareWithId(secureFileDropPlaceholderLinkShareId);
    } else if (!linkExists && !placeholderExists && _secureFileDropPlaceholderShare) {
        slotAddShare(_secureFileDropPlaceholderShare);
    }
}

void ShareModel::slotSharedWithMeFetched(const QList<SharePtr> &shares)
{
    qCInfo(lcSharing) << "Fetched" << shares.count() << "shares that have been shared_with_me";
    if (!_accountState || !_accountState->account()) {
        return;
    }
    const AccountPtr account = _accountState->account();
    for (const SharePtr &share : shares) {
        // Skips the user's own shares; what is left tells who shared the item. If several remain,
        // the last one decides the owner shown.
        if (!share || share->getUidOwner() == account->davUser()) {
            continue;
        }
        setFlag(_displayShareOwner, true, &ShareModel::displayShareOwnerChanged);
        setText(_shareOwnerDisplayName, share->getOwnerDisplayName(), &ShareModel::shareOwnerDisplayNameChanged);
        setText(_shareOwnerAvatar,
            QStringLiteral("image://avatars/user-id=%1/local-account:%2").arg(share->getUidOwner(), account->displayName()),
            &ShareModel::shareOwnerAvatarChanged);
        const auto userShare = share.objectCast<UserGroupShare>();
        // The expiry shown is that of the share made out to this very user; one received through a
        // group does not set it.
        if (share->getShareType() == Share::TypeUser && userShare && share->getShareWith()
            && share->getShareWith()->shareWith() == account->davUser()) {
            const QDate expireDate = userShare->getExpireDate();
            const qint64 days = QDate::currentDate().daysTo(expireDate);
            setFlag(_sharedWithMeExpires, expireDate.isValid(), &ShareModel::sharedWithMeExpiresChanged);
            // 1 gives "1 day", 5 gives "5 days", and anything below 1 gives "Today". An invalid
            // date counts as 0 days and also gives "Today", so the text has a meaning only while
            // sharedWithMeExpires is true.
            setText(_sharedWithMeRemainingTimeString,
                days == 1 ? tr("1 day") : days < 1 ? tr("Today") : tr("%1 days").arg(days),
                &ShareModel::sharedWithMeRemainingTimeStringChanged);
        }
    }
}

// Common end of the slots that answer a share's signals. The answer may come after the row has
// gone, in which case nothing is emitted.
void ShareModel::emitRowChanged(const QString &shareId, const QList<int> &roles)
{
    if (shareId.isEmpty()) {
        return;
    }
    const QModelIndex index = indexOfShareId(shareId);
    if (index.isValid()) {
        emit dataChanged(index, index, roles);
    }
}

void ShareModel::slotShareExpireDateSet(const QString &shareId)
{
    // Both roles depend on the date: setting or clearing it also changes whether an expiry is
    // shown as enabled.
    emitRowChanged(shareId, { ExpireDateEnabledRole, ExpireDateRole });
}

void ShareModel::slotShareLabelSet(const QString &shareId)
{
    // The label is part of the display text, so that role is refreshed along with it.
    emitRowChanged(shareId, { Qt::DisplayRole, LinkShareLabelRole });
}

void ShareModel::slotShareNameSet(const QString &shareId)
{
    emitRowChanged(shareId, { LinkShareNameRole });
}

void ShareModel::slotShareNoteSet(const QString &shareId)
{
    emitRowChanged(shareId, { NoteEnabledRole, NoteRole });
}

void ShareModel::slotSharePasswordSet(const QString &shareId)
{
    emitRowChanged(shareId, { PasswordProtectEnabledRole, PasswordRole });
}

void ShareModel::slotSharePermissionsSet(const QString &shareId)
{
    if (shareId.isEmpty() || !indexOfShareId(shareId).isValid()) {
        return;
    }
    emitRowChanged(shareId, { EditingAllowedRole, CurrentPermissionModeRole });
    // Ends the pending state begun in setPermissions; until then the permission toggles turn
    // further changes away.
    setSharePermissionChangeInProgress(shareId, false);
}

void ShareModel::slotHideDownloadSet(const QString &shareId)
{
    if (shareId.isEmpty() || !indexOfShareId(shareId).isValid()) {
        return;
    }
    emitRowChanged(shareId, { HideDownloadEnabledRole });
    setHideDownloadEnabledChangeInProgress(shareId, false);
}

// There is one flag for the whole model and not one per share, so a pending change on one share
// holds back permission edits on the others as well.
void ShareModel::setSharePermissionChangeInProgress(const QString &shareId, bool isInProgress)
{
    if (isInProgress == _permissionChangeInProgress) {
        return;
    }
    _permissionChangeInProgress = isInProgress;
    emitRowChanged(shareId, { IsSharePermissionsChangeInProgress });
}

void ShareModel::setHideDownloadEnabledChangeInProgress(const QString &shareId, bool isInProgress)
{
    if (isInProgress == _hideDownloadChangeInProgress) {
        return;
    }
    _hideDownloadChangeInProgress = isInProgress;
    emitRowChanged(shareId, { IsHideDownloadEnabledChangeInProgress });
}

// ---- editing ----------------------------------------------------------------------------

void ShareModel::createNewLinkShare() const
{
    // Inside an encrypted tree only the top folder can have a link, and only as a secure file
    // drop.
    if (isEncryptedItem() && !isSecureFileDropFolder()) {
        qCWarning(lcShareModel) << "Attempt to create a link share for non-root encrypted folder or a file.";
        return;
    }
    // The manager is missing when there is no usable file or the item may not be shared.
    if (!_shareManager) {
        return;
    }
    // If the server asks for an optional password, the link gets a generated one from the start;
    // otherwise an empty password is passed on.
    const QString password = _accountState->account()->capabilities().sharePublicLinkAskOptionalPassword()
        ? generatePassword()
        : QString();
    if (isSecureFileDropFolder()) {
        _shareManager->requestSecureFileDropShare(_serverPath, {}, password);
    } else {
        _shareManager->requestLinkShare(_serverPath, {}, password);
    }
}

// Follow-up to requestPasswordForLinkShare, which the manager triggers when the server wants a
// password for a link.
void ShareModel::createNewLinkShareWithPassword(const QString &password) const
{
    if (_shareManager) {
        _shareManager->requestLinkShare(_serverPath, {}, password);
    }
}

void ShareModel::createNewUserGroupShare(const ShareePtr &sharee)
{
    if (!sharee) {
        return;
    }
    qCInfo(lcShareModel) << "Creating new user/group share for sharee: " << sharee->format();
    // A mail share that needs a password is not requested yet. The signal asks the view for one,
    // and the request is then made by createNewUserGroupShareWithPassword.
    if (sharee->type() == Sharee::Email && capabilitiesAvailable()
        && _accountState->account()->capabilities().shareEmailPasswordEnforced()) {
        emit requestPasswordForEmailSharee(sharee);
        return;
    }
    if (!_shareManager) {
        return;
    }
    // An encrypted folder goes by a different route than an ordinary item and needs a known sync
    // folder.
    if (isSecureFileDropFolder()) {
        if (!_syncFolder) {
            qCWarning(lcShareModel) << "Could not share an E2EE folder" << _localPath << "no responsible folder found";
            return;
        }
        _shareManager->startEncryptedFolderShare(_serverPath, sharee, Share::Permissions::fromInt(_maxPermissions));
        return;
    }
    // The cast relies on sharee types and share types having the same numbers; a change to one
    // enum has to be made in the other. The new share gets the full permissions known for the
    // item.
    _shareManager->requestRecipientShare(_serverPath, static_cast<Share::ShareType>(sharee->type()), sharee->shareWith(),
        Share::Permissions::fromInt(_maxPermissions));
}

void ShareModel::createNewUserGroupShareFromQml(const QVariant &sharee)
{
    createNewUserGroupShare(fromQml<ShareePtr>(sharee));
}

void ShareModel::createNewUserGroupShareWithPassword(const ShareePtr &sharee, const QString &password) const
{
    if (!sharee || !_shareManager) {
        return;
    }
    _shareManager->requestRecipientShare(_serverPath, static_cast<Share::ShareType>(sharee->type()), sharee->shareWith(),
        Share::Permissions::fromInt(_maxPermissions), password);
}

void ShareModel::createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password) const
{
    createNewUserGroupShareWithPassword(fromQml<ShareePtr>(sharee), password);
}

void ShareModel::deleteShare(const SharePtr &share)
{
    if (!share) {
        return;
    }
    // For an encrypted item, removing a recipient also means changing the folder's metadata, which
    // slotDeleteE2EeShare does first.
    if (isEncryptedItem() && Share::isUserGroupEmailRemoteOrRoom(share->getShareType())) {
        slotDeleteE2EeShare(share);
        return;
    }
    // The row stays until the share emits shareDeleted, so a failed request leaves the list
    // unchanged.
    share->deleteShare();
}

void ShareModel::deleteShareFromQml(const QVariant &share)
{
    deleteShare(fromQml<SharePtr>(share));
}

void ShareModel::slotDeleteE2EeShare(const SharePtr &share)
{
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    Folder *folder = account ? ShareManager::folderHolding(account, share->path()) : nullptr;
    // Also covers a missing account, for which folder is null, so account is not used below
    // without a test.
    if (!folder || !share->getShareWith()) {
        emit serverError(404, tr("Could not find local folder for %1").arg(share->path()));
        return;
    }
    auto *job = new UpdateE2eeFolderUsersMetadataJob(account, folder->journalDb(), folder->remotePath(),
        UpdateE2eeFolderUsersMetadataJob::Remove, share->path(), share->getShareWith()->shareWith());
    job->setParent(_shareManager.data());
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, [this, share](int code, const QString &message) {
        // The share is deleted only once the recipient has been taken out of the metadata. If that
        // step fails, the share stays and the error is reported. The lambda holds the pointer to
        // keep the share alive until then.
        if (code == 200) {
            share->deleteShare();
            return;
        }
        qCWarning(lcShareModel) << "Could not remove share from E2EE folder's metadata!";
        emit serverError(code, message);
    });
    job->start(false);
}

// Common path for permission edits; the share must not be null. The flag is raised before the
// request goes out, so that the answer finds it set and can lower it.
void ShareModel::setPermissions(const SharePtr &share, Share::Permissions permissions)
{
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::toggleShareAllowEditing(const SharePtr &share, bool enable)
{
    // Refused while another change is pending, because the new set is computed from permissions
    // that are about to change.
    if (!share || _permissionChangeInProgress) {
        return;
    }
    // Changes one bit and leaves the others as they are, unlike changePermissionModeFromQml, which
    // replaces the whole set.
    setPermissions(share, share->getPermissions().setFlag(Share::PermissionUpdate, enable));
}

void ShareModel::toggleShareAllowEditingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowEditing(fromQml<SharePtr>(share), enable);
}

void ShareModel::toggleShareAllowResharing(const SharePtr &share, bool enable)
{
    if (!share || _permissionChangeInProgress) {
        return;
    }
    setPermissions(share, share->getPermissions().setFlag(Share::PermissionShare, enable));
}

void ShareModel::toggleShareAllowResharingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowResharing(fromQml<SharePtr>(share), enable);
}

void ShareModel::changePermissionModeFromQml(const QVariant &shareVariant, SharePermissionsMode permissionMode)
{
    const SharePtr share = fromQml<SharePtr>(shareVariant);
    if (!share || _permissionChangeInProgress) {
        return;
    }
    // The present mode is read through data, so the share needs a row. Choosing the mode already
    // in force sends no request.
    const QModelIndex index = indexOfShareId(share->getId());
    if (!index.isValid()) {
        qCWarning(lcShareModel) << "Can't change permission mode for:" << share->getId()
                                << ", invalid share index: " << index;
        return;
    }
    if (data(index, CurrentPermissionModeRole).value<SharePermissionsMode>() == permissionMode) {
        return;
    }
    // View only is the starting value, and the branches below replace it. The result takes the
    // place of all present permissions, PermissionShare included.
    Share::Permissions permissions = Share::PermissionRead;
    if (permissionMode == SharePermissionsMode::ModeUploadAndEditing) {
        permissions = Share::PermissionRead | Share::PermissionUpdate | Share::PermissionCreate | Share::PermissionDelete;
    } else if (permissionMode == SharePermissionsMode::ModeFileDropOnly) {
        permissions = Share::PermissionCreate;
    }
    setPermissions(share, permissions);
}

void ShareModel::toggleSharePasswordProtect(const SharePtr &share, bool enable)
{
    if (!share) {
        return;
    }
    if (!enable) {
        // An empty password stands for switching protection off.
        share->setPassword({});
        return;
    }
    const QString password = generatePassword();
    // Remembered before the request, so that the refresh on passwordSet can already show the new
    // password; a passwordSetError removes it again.
    _passwordsSetHere.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::toggleSharePasswordProtectFromQml(const QVariant &share, bool enable)
{
    toggleSharePasswordProtect(fromQml<SharePtr>(share), enable);
}

namespace {
// Only link and user/group shares carry an expiry date; other kinds are silently left alone.
void setExpireDateOf(const SharePtr &share, const QDate &date)
{
    if (const auto link = share.objectCast<LinkShare>()) {
        link->setExpireDate(date);
    } else if (const auto userGroup = share.objectCast<UserGroupShare>()) {
        userGroup->setExpireDate(date);
    }
}
} // namespace

void ShareModel::toggleShareExpirationDate(const SharePtr &share, bool enable) const
{
    if (share) {
        // Switching on starts with tomorrow as the date, which the user can then change. Switching
        // off passes an invalid date, which the roles treat as no expiry.
        setExpireDateOf(share, enable ? QDate::currentDate().addDays(1) : QDate());
    }
}

void ShareModel::toggleShareExpirationDateFromQml(const QVariant &share, bool enable) const
{
    toggleShareExpirationDate(fromQml<SharePtr>(share), enable);
}

void ShareModel::setShareExpireDate(const SharePtr &share, qint64 milliseconds) const
{
    if (share) {
        // The inverse of startOfDayUtcMs: any time within a UTC day gives that day, so 86400000
        // and 86400001 both mean the first day after the epoch.
        setExpireDateOf(share, QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc()).date());
    }
}

void ShareModel::setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds) const
{
    setShareExpireDate(fromQml<SharePtr>(share), milliseconds.toLongLong());
}

void ShareModel::toggleHideDownloadFromQml(const QVariant &shareVariant, bool enable)
{
    // Only links can hide downloads; for any other share, or a variant without one, the cast gives
    // null and nothing happens.
    const auto link = fromQml<SharePtr>(shareVariant).objectCast<LinkShare>();
    if (!link || _hideDownloadChangeInProgress) {
        return;
    }
    // Raised before the request and lowered by slotHideDownloadSet when the share confirms the
    // change.
    setHideDownloadEnabledChangeInProgress(link->getId(), true);
    link->setHideDownload(enable);
}

void ShareModel::setLinkShareLabel(const QSharedPointer<LinkShare> &linkShare, const QString &label) const
{
    if (linkShare) {
        linkShare->setLabel(label);
    }
}

void ShareModel::setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label) const
{
    setLinkShareLabel(fromQml<SharePtr>(linkShare).objectCast<LinkShare>(), label);
}

void ShareModel::setSharePassword(const SharePtr &share, const QString &password)
{
    if (!share) {
        return;
    }
    // As in toggleSharePasswordProtect, the entry has to exist before the answer arrives.
    _passwordsSetHere.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::setSharePasswordFromQml(const QVariant &share, const QString &password)
{
    setSharePassword(fromQml<SharePtr>(share), password);
}

void ShareModel::setShareNote(const SharePtr &share, const QString &note) const
{
    // A null share casts to null in both branches, so no separate check is needed.
    if (const auto link = share.objectCast<LinkShare>()) {
        link->setNote(note);
    } else if (const auto userGroup = share.objectCast<UserGroupShare>()) {
        userGroup->setNote(note);
    }
}

void ShareModel::setShareNoteFromQml(const QVariant &share, const QString &note) const
{
    setShareNote(fromQml<SharePtr>(share), note);
}

// ---- passwords --------------------------------------------------------------------------

void ShareModel::setRandomBytesSource(const RandomBytes &source)
{
    // An empty function restores RAND_bytes. A replacement has to fill the whole buffer and return
    // 1 on success, as generatePassword treats any other value as a failure.
    randomBytesSource() = source;
}

// Draws 24 characters and then makes sure that digits, capitals, small letters and symbols each
// occur. A missing class adds one character, so the result is at least 24 and at most 28 long.
QString ShareModel::generatePassword()
{
    static const QStringList classes { QStringLiteral("0123456789"), QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
        QStringLiteral("abcdefghijklmnopqrstuvwxyz"),
        QString::fromUtf8("\u00aa\u00ba\\\\/|\"'*+-_\u00b4\u00a8{}\u00b7#$%&()=\\[\\]<>;:@~") };
    constexpr int length = 24;
    std::random_device device;
    std::mt19937 twister(device());

    // Aligned for quint32, because the fallback below fills the buffer through a quint32 pointer.
    // The length must stay a multiple of 4: 24 bytes are exactly 6 words, while a remainder would
    // stay unfilled.
    alignas(quint32) unsigned char bytes[length];
    const auto &source = randomBytesSource();
    if ((source ? source(bytes, length) : RAND_bytes(bytes, length)) != 1) {
        // An unfilled buffer would make a guessable password.
        qCWarning(lcShareModel) << "The random bytes for a password could not be drawn; using the system's source";
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes), length / int(sizeof(quint32)));
    }
    QString password;
    for (unsigned char byte : bytes) {
        // Maps a byte to the printable ASCII range without the space, 33 to 126. The byte 200
        // gives 200 % 94 = 12 and so the character 45, a hyphen.
        password.append(QChar(33 + byte % 94));
    }
    for (const QString &characters : classes) {
        const bool present =
            std::any_of(password.cbegin(), password.cend(), [&](QChar c) { return characters.contains(c); });
        if (present) {
            continue;
        }
        std::uniform_int_distribution<int> position(0, int(password.size()) - 1);
        std::uniform_int_distribution<int> character(0, int(characters.size()) - 1);
        const int at = position(twister);
        // Inserts and does not replace, so that it cannot remove the only character of a class
        // already checked. The position is drawn from the present size, which grows with each
        // insertion.
        password.insert(at, characters.at(character(twister)));
    }
    return password;
}

} // namespace TDC
