#pragma once

#include "account.h"
#include "sharee.h"

#include <QObject>
#include <QSharedPointer>

namespace TDC {

class OcsShareJob;

// One share of a server item. It changes itself on the server, one request per change, and
// reports the outcome by signal; no change is marked pending, answers apply as they arrive.
class Share : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AccountPtr account READ account CONSTANT)
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(QString id READ getId CONSTANT)
    Q_PROPERTY(QString uidOwner READ getUidOwner CONSTANT)
    Q_PROPERTY(QString ownerDisplayName READ getOwnerDisplayName CONSTANT)
    Q_PROPERTY(ShareType shareType READ getShareType CONSTANT)
    Q_PROPERTY(TDC::ShareePtr shareWith READ getShareWith CONSTANT)
    Q_PROPERTY(Permissions permissions READ getPermissions WRITE setPermissions NOTIFY permissionsSet)
    Q_PROPERTY(bool isPasswordSet READ isPasswordSet NOTIFY passwordSet)

public:
    // The negative kinds are rows of the client's own; the others are the server's share types.
    enum ShareType {
        TypeSecureFileDropPlaceholderLink = -3,
        TypeInternalLink = -2,
        TypePlaceholderLink = -1,
        TypeUser = 0,
        TypeGroup = 1,
        TypeLink = 3,
        TypeEmail = 4,
        TypeRemote = 6,
        TypeTeam = 7,
        TypeRoom = 10,
    };
    Q_ENUM(ShareType)

    enum Permission {
        PermissionRead = 1,
        PermissionUpdate = 2,
        PermissionCreate = 4,
        PermissionDelete = 8,
        PermissionShare = 16,
        PermissionAll = 31,
    };
    Q_DECLARE_FLAGS(Permissions, Permission)
    Q_FLAG(Permissions)

    Share(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet = false,
        Permissions permissions = {}, const ShareePtr &shareWith = {});

    AccountPtr account() const { return _account; }
    QString path() const { return _path; }
    QString getId() const { return _id; }
    QString getUidOwner() const { return _uidOwner; }
    QString getUidFileOwner() const { return _uidFileOwner; }
    QString getOwnerDisplayName() const { return _ownerDisplayName; }
    ShareType getShareType() const { return _shareType; }
    ShareePtr getShareWith() const { return _shareWith; }
    Permissions getPermissions() const { return _permissions; }
    bool isPasswordSet() const { return _isPasswordSet; }

    // The kinds shared with a recipient: user, group, e-mail, remote user, conversation.
    static bool isUserGroupEmailRemoteOrRoom(int type);

public slots:
    void deleteShare();
    void setPermissions(TDC::Share::Permissions permissions);
    void setPassword(const QString &password);

signals:
    void permissionsSet();
    void shareDeleted();
    void serverError(int code, const QString &message);
    void passwordSet();
    void hideDownloadSet();
    void passwordSetError(int statusCode, const QString &message);

protected:
    // A job for a change of this share, its failures reported as serverError.
    OcsShareJob *newJob();

protected slots:
    void slotOcsError(int statusCode, const QString &message);

private slots:
    void slotDeleted();
    void slotPermissionsSet(const QJsonDocument &reply, const QVariant &value);
    void slotPasswordSet(const QJsonDocument &reply, const QVariant &value);
    void slotSetPasswordError(int statusCode, const QString &message);

private:
    AccountPtr _account;
    QString _id;
    QString _uidOwner;
    QString _uidFileOwner;
    QString _ownerDisplayName;
    QString _path;
    ShareType _shareType;
    bool _isPasswordSet;
    Permissions _permissions;
    ShareePtr _shareWith;
};

using SharePtr = QSharedPointer<Share>;

Q_DECLARE_OPERATORS_FOR_FLAGS(Share::Permissions)

} // namespace TDC
Q_DECLARE_METATYPE(TDC::SharePtr)
