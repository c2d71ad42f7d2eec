#pragma once

#include "account.h"
#include "linkshare.h"
#include "share.h"
#include "sharee.h"
#include "usergroupshare.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>

namespace TDC {

class Folder;

// Obtains and creates the shares of one account's items. It keeps no list of shares.
class ShareManager : public QObject
{
    Q_OBJECT
public:
    explicit ShareManager(const AccountPtr &account, QObject *parent = nullptr);

    void requestShares(const QString &path);
    void requestSharedWithMe(const QString &path);
    void requestLinkShare(const QString &path, const QString &name, const QString &password);
    void requestSecureFileDropShare(const QString &path, const QString &name, const QString &password);
    void requestRecipientShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
        Share::Permissions permissions, const QString &password = {});
    // Adds the recipient to the encryption metadata of the item's encrypted folder first.
    void startEncryptedFolderShare(const QString &fullRemotePath, const ShareePtr &sharee,
        Share::Permissions permissions, const QString &password = {});

    QList<SharePtr> parseShares(const QJsonDocument &reply) const;

    // Makes every sync folder of the account that holds path look at it on the server again.
    static void refreshFoldersHolding(const AccountPtr &account, const QString &path);
    // The sync folder of the account whose remote path holds path, the last in map order.
    static Folder *folderHolding(const AccountPtr &account, const QString &path);

signals:
    void shareCreated(const TDC::SharePtr &share);
    void linkShareCreated(const QSharedPointer<TDC::LinkShare> &share);
    void sharesFetched(const QList<TDC::SharePtr> &shares);
    void sharedWithMeFetched(const QList<TDC::SharePtr> &shares);
    void serverError(int code, const QString &message);
    void linkShareRequiresPassword(const QString &message);

private slots:
    void slotSharesFetched(const QJsonDocument &reply);
    void slotSharedWithMeFetched(const QJsonDocument &reply);
    void slotLinkShareCreated(const QJsonDocument &reply);
    void slotShareCreated(const QJsonDocument &reply);
    void slotOcsError(int statusCode, const QString &message);
    void slotCreateE2eeShareJobFinised(int statusCode, const QString &message);

private:
    class OcsShareJob *newJob();
    QSharedPointer<LinkShare> linkShareFromJson(const QJsonObject &data) const;
    QSharedPointer<UserGroupShare> userGroupShareFromJson(const QJsonObject &data) const;
    SharePtr shareFromJson(const QJsonObject &data) const;

    AccountPtr _account;
};

} // namespace TDC
