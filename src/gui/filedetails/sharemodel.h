/*
 * Presents the shares of one item to QML as a list model. accountState and localPath are the
 * writable properties; the rest are read-only and rely on their notify signals, so code that
 * alters a backing field also has to emit the matching signal or bound views keep the old value.
 * Views read rows through the roles and send changes back through the public slots, where the
 * FromQml forms take a QVariant in place of a typed pointer. Slots that learn of a finished change
 * get a share id and have to find its row again, because rows may shift or go while a request is
 * under way.
 */
#pragma once

#include "accountstate.h"
#include "linkshare.h"
#include "share.h"
#include "sharee.h"
#include "sharemanager.h"
#include "usergroupshare.h"

#include <QAbstractListModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace TDC {

// A declaration is enough for the QPointer member below; code that uses the folder has to include
// its header.
class Folder;

// The shares of one local file or folder of a sync folder, as rows for the sharing tab: link
// shares, shares with recipients, and rows of the client's own that offer a new link or a new
// secure file drop and carry the item's internal link. It also changes the shares.
class ShareModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TDC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(bool accountConnected READ accountConnected NOTIFY accountConnectedChanged)
    Q_PROPERTY(bool sharingEnabled READ sharingEnabled NOTIFY sharingEnabledChanged)
    Q_PROPERTY(bool publicLinkSharesEnabled READ publicLinkSharesEnabled NOTIFY publicLinkSharesEnabledChanged)
    Q_PROPERTY(bool userGroupSharingEnabled READ userGroupSharingEnabled NOTIFY userGroupSharingEnabledChanged)
    Q_PROPERTY(bool canShare READ canShare NOTIFY sharePermissionsChanged)
    Q_PROPERTY(bool isShareDisabledEncryptedFolder READ isShareDisabledEncryptedFolder NOTIFY isShareDisabledEncryptedFolderChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(bool hasInitialShareFetchCompleted READ hasInitialShareFetchCompleted NOTIFY hasInitialShareFetchCompletedChanged)
    Q_PROPERTY(bool serverAllowsResharing READ serverAllowsResharing NOTIFY serverAllowsResharingChanged)
    Q_PROPERTY(QVariantList sharees READ sharees NOTIFY shareesChanged)
    Q_PROPERTY(bool displayShareOwner READ displayShareOwner NOTIFY displayShareOwnerChanged)
    Q_PROPERTY(QString shareOwnerDisplayName READ shareOwnerDisplayName NOTIFY shareOwnerDisplayNameChanged)
    Q_PROPERTY(QString shareOwnerAvatar READ shareOwnerAvatar NOTIFY shareOwnerAvatarChanged)
    Q_PROPERTY(bool sharedWithMeExpires READ sharedWithMeExpires NOTIFY sharedWithMeExpiresChanged)
    Q_PROPERTY(QString sharedWithMeRemainingTimeString READ sharedWithMeRemainingTimeString NOTIFY sharedWithMeRemainingTimeStringChanged)

public:
    // The numbers run on from Qt::UserRole (256): ShareRole is 257, ShareTypeRole 258, and so on
    // to ResharingAllowedRole at 280. A role inserted in the middle shifts those after it, so code
    // should use the names and not the numbers. SortedShareModel depends on ShareRole to get at
    // the share itself.
    enum Roles {
        ShareRole = Qt::UserRole + 1,
        ShareTypeRole,
        ShareIdRole,
        IconUrlRole,
        AvatarUrlRole,
        LinkRole,
        LinkShareNameRole,
        LinkShareLabelRole,
        NoteEnabledRole,
        NoteRole,
        ExpireDateEnabledRole,
        ExpireDateEnforcedRole,
        ExpireDateRole,
        EnforcedMaximumExpireDateRole,
        PasswordProtectEnabledRole,
        PasswordRole,
        PasswordEnforcedRole,
        EditingAllowedRole,
        CurrentPermissionModeRole,
        SharedItemTypeRole,
        IsSharePermissionsChangeInProgress,
        HideDownloadEnabledRole,
        IsHideDownloadEnabledChangeInProgress,
        ResharingAllowedRole,
    };
    // Registers the names with the meta-object system, so that QML can use them as
    // ShareModel.ShareRole and the like.
    Q_ENUM(Roles)

    enum ShareType {
        // Each value is taken over from Share, so a share's own type number compares directly with
        // these names and no table is needed. A kind added to Share has no name in QML until it
        // gets an entry here.
        ShareTypeUser = Share::TypeUser,
        ShareTypeGroup = Share::TypeGroup,
        ShareTypeLink = Share::TypeLink,
        ShareTypeEmail = Share::TypeEmail,
        ShareTypeRemote = Share::TypeRemote,
        ShareTypeTeam = Share::TypeTeam,
        ShareTypeRoom = Share::TypeRoom,
        ShareTypePlaceholderLink = Share::TypePlaceholderLink,
        ShareTypeInternalLink = Share::TypeInternalLink,
        ShareTypeSecureFileDropPlaceholderLink = Share::TypeSecureFileDropPlaceholderLink,
    };
    Q_ENUM(ShareType)

    enum class SharedItemType {
        // The item type starts with this value, so a view has to cope with it until the item's
        // kind is known.
        SharedItemTypeUndefined = -1,
        SharedItemTypeFile = 0,
        SharedItemTypeFolder = 1,
        SharedItemTypeEncryptedFile = 2,
        SharedItemTypeEncryptedFolder = 3,
        SharedItemTypeEncryptedTopLevelFolder = 4,
    };
    Q_ENUM(SharedItemType)

    enum class SharePermissionsMode {
        // permissionModeOf condenses a share's permissions to one of these modes, and
        // changePermissionModeFromQml takes one back as the user's choice.
        ModeViewOnly = 0,
        ModeUploadAndEditing = 1,
        ModeFileDropOnly = 2,
    };
    Q_ENUM(SharePermissionsMode)

    explicit ShareModel(QObject *parent = nullptr);

    // The role has no default here, unlike in the base class: a call through a ShareModel has to
    // name one, since C++ takes default arguments from the static type.
    QVariant data(const QModelIndex &index, int role) const override;
    // The default argument is repeated because the one in the base class does not apply to calls
    // made through a ShareModel.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // Delegates in QML reach a role by the name given here, so a role without an entry cannot be
    // read from them.
    QHash<int, QByteArray> roleNames() const override;

    // Null once the account state has been destroyed, as the field is a QPointer. The caller does
    // not become the owner.
    AccountState *accountState() const { return _accountState; }
    QString localPath() const { return _localPath; }
    bool accountConnected() const;
    bool sharingEnabled() const;
    bool publicLinkSharesEnabled() const;
    bool userGroupSharingEnabled() const;
    // True when the share bit is among the item's maximum permissions; with the initial 0 the
    // answer is false. The property is notified by sharePermissionsChanged, so that signal belongs
    // to each change of _maxPermissions.
    bool canShare() const { return _maxPermissions & Share::PermissionShare; }
    bool isShareDisabledEncryptedFolder() const { return _isShareDisabledEncryptedFolder; }
    bool fetchOngoing() const { return _fetchOngoing; }
    bool hasInitialShareFetchCompleted() const { return _hasInitialShareFetchCompleted; }
    bool serverAllowsResharing() const;
    QVariantList sharees() const;
    bool displayShareOwner() const { return _displayShareOwner; }
    QString shareOwnerDisplayName() const { return _shareOwnerDisplayName; }
    QString shareOwnerAvatar() const { return _shareOwnerAvatar; }
    bool sharedWithMeExpires() const { return _sharedWithMeExpires; }
    QString sharedWithMeRemainingTimeString() const { return _sharedWithMeRemainingTimeString; }
    QString serverPath() const { return _serverPath; }
    int maxPermissions() const { return _maxPermissions; }
    SharedItemType sharedItemType() const { return _sharedItemType; }
    bool hasShareManager() const { return !_shareManager.isNull(); }

    // A new proposal of 24 to 28 characters with a digit, an upper-case and a lower-case
    // letter and a special character.
    Q_INVOKABLE static QString generatePassword();
    // Where generatePassword takes its random bytes; empty for OpenSSL's (the default). For tests.
    using RandomBytes = std::function<int(unsigned char *, int)>;
    // The source is static and so common to the models of the whole process: a test that sets one
    // should hand in an empty function afterwards, or later passwords still draw from the test's
    // bytes.
    static void setRandomBytesSource(const RandomBytes &source);
    // The time the item's PROPFIND may take.
    void setPropfindTimeout(int milliseconds) { _propfindTimeoutMs = milliseconds; }

signals:
    void localPathChanged();
    void accountStateChanged();
    void accountConnectedChanged();
    void sharingEnabledChanged();
    void publicLinkSharesEnabledChanged();
    void userGroupSharingEnabledChanged();
    void sharePermissionsChanged();
    void isShareDisabledEncryptedFolderChanged();
    void fetchOngoingChanged();
    void hasInitialShareFetchCompletedChanged();
    void shareesChanged();
    void internalLinkReady();
    void serverAllowsResharingChanged();
    void displayShareOwnerChanged();
    void shareOwnerDisplayNameChanged();
    void shareOwnerAvatarChanged();
    void sharedWithMeExpiresChanged();
    void sharedWithMeRemainingTimeStringChanged();
    void serverError(int code, const QString &message);
    // Carries the share id, so that a view can show the message at the share concerned, whereas
    // serverError is not tied to a share.
    void passwordSetError(const QString &shareId, int code, const QString &message);
    // Needs no argument: createNewLinkShareWithPassword takes nothing but the password.
    void requestPasswordForLinkShare();
    // Hands the sharee out so that it can come back with the password, as
    // createNewUserGroupShareWithPassword needs both. The type is written with its namespace
    // because moc records the text as it stands and the type is looked up by that name.
    void requestPasswordForEmailSharee(const TDC::ShareePtr &sharee);
    void sharesChanged();

public slots:
    void setAccountState(TDC::AccountState *accountState);
    void setLocalPath(const QString &localPath);

    // Being const, this cannot change the model's own fields; a new row has to come through a
    // non-const path such as slotAddShare.
    void createNewLinkShare() const;
    void createNewLinkShareWithPassword(const QString &password) const;
    void createNewUserGroupShare(const TDC::ShareePtr &sharee);
    // QML has no ShareePtr type of its own and carries the pointer inside a QVariant, which is why
    // the slots come in pairs.
    void createNewUserGroupShareFromQml(const QVariant &sharee);
    void createNewUserGroupShareWithPassword(const TDC::ShareePtr &sharee, const QString &password) const;
    void createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password) const;
    void deleteShare(const TDC::SharePtr &share);
    void deleteShareFromQml(const QVariant &share);
    void toggleShareAllowEditing(const TDC::SharePtr &share, bool enable);
    void toggleShareAllowEditingFromQml(const QVariant &share, bool enable);
    void toggleShareAllowResharing(const TDC::SharePtr &share, bool enable);
    void toggleShareAllowResharingFromQml(const QVariant &share, bool enable);
    void toggleSharePasswordProtect(const TDC::SharePtr &share, bool enable);
    void toggleSharePasswordProtectFromQml(const QVariant &share, bool enable);
    void toggleShareExpirationDate(const TDC::SharePtr &share, bool enable) const;
    void toggleShareExpirationDateFromQml(const QVariant &share, bool enable) const;
    void toggleHideDownloadFromQml(const QVariant &share, bool enable);
    // Exists only in the form for QML. The mode's type is spelled out in full, for moc's sake.
    void changePermissionModeFromQml(const QVariant &share, TDC::ShareModel::SharePermissionsMode permissionMode);
    // Takes a LinkShare and not a plain SharePtr, because the label belongs to link shares;
    // SortedShareModel likewise casts to LinkShare before it reads one.
    void setLinkShareLabel(const QSharedPointer<TDC::LinkShare> &linkShare, const QString &label) const;
    void setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label) const;
    // Milliseconds need 64 bits: 30 days alone are 2,592,000,000, more than the 2,147,483,647 an
    // int can hold.
    void setShareExpireDate(const TDC::SharePtr &share, qint64 milliseconds) const;
    // A number from QML is a double, so it arrives in a QVariant and has to be converted to the
    // 64-bit value that setShareExpireDate takes.
    void setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds) const;
    void setSharePassword(const TDC::SharePtr &share, const QString &password);
    void setSharePasswordFromQml(const QVariant &share, const QString &password);
    void setShareNote(const TDC::SharePtr &share, const QString &note) const;
    void setShareNoteFromQml(const QVariant &share, const QString &note) const;

private slots:
    void resetData();
    void updateData();
    void initShareManager();
    void handlePlaceholderLinkShare();
    void handleSecureFileDropLinkShare();
    void handleLinkShare();
    void setupInternalLinkShare();
    // The id names the share concerned, while the state behind it is one flag for the whole model.
    void setSharePermissionChangeInProgress(const QString &shareId, bool isInProgress);
    void setHideDownloadEnabledChangeInProgress(const QString &shareId, bool isInProgress);
    void slotPropfindReceived(const QVariantMap &result);
    void slotAddShare(const TDC::SharePtr &share);
    void slotRemoveShareWithId(const QString &shareId);
    void slotSharesFetched(const QList<TDC::SharePtr> &shares);
    void slotSharedWithMeFetched(const QList<TDC::SharePtr> &shares);
    void slotAddSharee(const TDC::ShareePtr &sharee);
    void slotRemoveSharee(const TDC::ShareePtr &sharee);
    // This slot and those after it up to slotShareExpireDateSet are told an id and not a row,
    // since a row number noted at the time of the request could by then belong to another share.
    void slotSharePermissionsSet(const QString &shareId);
    void slotSharePasswordSet(const QString &shareId);
    void slotShareNoteSet(const QString &shareId);
    void slotHideDownloadSet(const QString &shareId);
    void slotShareNameSet(const QString &shareId);
    void slotShareLabelSet(const QString &shareId);
    void slotShareExpireDateSet(const QString &shareId);
    void slotDeleteE2EeShare(const TDC::SharePtr &share);

private:
    bool capabilitiesAvailable() const;
    bool isEncryptedItem() const;
    bool isSecureFileDropFolder() const;
    bool publicLinksPossible() const;
    QString displayStringForShare(const SharePtr &share, bool inSameNameGroup) const;
    QString shareIconUrl(const SharePtr &share) const;
    QString shareAvatarUrl(const SharePtr &share) const;
    bool expireDateEnforcedFor(int shareType) const;
    qint64 maximumExpireDateFor(int shareType) const;
    SharePermissionsMode permissionModeOf(const SharePtr &share) const;
    // The three role helpers divide the work of data() by kind of share. Only commonRole is given
    // the row too.
    QVariant linkRole(const SharePtr &share, int role) const;
    QVariant userGroupRole(const SharePtr &share, int role) const;
    QVariant commonRole(const SharePtr &share, int role, int row) const;
    // The row of a share id, valid only when the row still holds that share.
    QModelIndex indexOfShareId(const QString &shareId) const;
    // Takes the roles that changed, so that a view can refresh just those parts of the row.
    void emitRowChanged(const QString &shareId, const QList<int> &roles);
    void rebuildSameNameGroups();
    void addSyntheticShares();
    // The field comes by reference and its signal as a member pointer, so one helper can serve the
    // different bool properties; setText is its counterpart for strings. The two arguments have to
    // belong to the same property.
    void setFlag(bool &field, bool value, void (ShareModel::*changed)());
    void setText(QString &field, const QString &value, void (ShareModel::*changed)());
    void setPermissions(const SharePtr &share, Share::Permissions permissions);

    bool _fetchOngoing = false;
    bool _hasInitialShareFetchCompleted = false;
    // One flag for all rows: it does not tell which share is being changed.
    bool _permissionChangeInProgress = false;
    bool _hideDownloadChangeInProgress = false;
    bool _isShareDisabledEncryptedFolder = false;
    // The three shares below are the client's own rows. SortedShareModel gives the link
    // placeholder and the internal link fixed places; the secure file drop placeholder has no rule
    // there and is placed by its type number, after the links.
    SharePtr _placeholderLinkShare;
    SharePtr _internalLinkShare;
    SharePtr _secureFileDropPlaceholderShare;
    // Owned elsewhere. The QPointer becomes null when the object is destroyed, so test it before
    // use; the same goes for the folder below.
    QPointer<AccountState> _accountState;
    QPointer<Folder> _syncFolder;
    QString _localPath;
    QString _serverPath;
    // A bit set of Share permissions; 0 grants nothing, so canShare is false at first.
    int _maxPermissions = 0;
    SharedItemType _sharedItemType = SharedItemType::SharedItemTypeUndefined;
    QString _privateLink;
    QByteArray _remoteFileId;
    bool _displayShareOwner = false;
    QString _shareOwnerDisplayName;
    QString _shareOwnerAvatar;
    bool _sharedWithMeExpires = false;
    QString _sharedWithMeRemainingTimeString;
    QSharedPointer<ShareManager> _shareManager;
    QList<SharePtr> _shares;
    // Persistent indexes follow their share when rows are inserted or removed before it, and turn
    // invalid when their own row goes. That works only if each change to the list is announced
    // through the model's begin and end calls.
    QHash<QString, QPersistentModelIndex> _rowByShareId;
    QHash<QString, QString> _passwordsSetHere;
    QList<ShareePtr> _sharees;
    // The sets are held through shared pointers, so several keys can lead to one set, and a change
    // made through one key shows through the others.
    QHash<int, QSharedPointer<QSet<int>>> _sameNameGroups;
    // Ten seconds, unless setPropfindTimeout changes it.
    int _propfindTimeoutMs = 10000;
};

} // namespace TDC
