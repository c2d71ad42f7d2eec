/*
 * Turns requests about shares into OCS jobs and the JSON answers into share objects handed out by
 * signal. A request method takes its job from newJob(), which routes errors to serverError, and
 * connects the finished signal to a slot that parses the reply. A newly created share also makes
 * the sync folders that hold its path look at it on the server again. Sharing an encrypted folder
 * runs a metadata job first, and only its success leads on to the ordinary recipient share.
 */
#include "sharemanager.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "ocssharejob.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "utility.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace TDC {

Q_LOGGING_CATEGORY(lcSharing, "cirrane.gui.sharing", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUserGroupShare, "cirrane.gui.usergroupshare", QtInfoMsg)

namespace {

// Returns the object under ocs.data. A missing or differently typed step gives an empty object
// instead of an error, so callers then read empty strings and zeros.
QJsonObject replyData(const QJsonDocument &reply)
{
    return reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
}

// A value converted through a variant: a number reads as its decimal text.
QString valueText(const QJsonObject &data, const QString &key)
{
    return data.value(key).toVariant().toString();
}

QString text(const QJsonObject &data, const QString &key)
{
    return data.value(key).toString();
}

QString noteOf(const QJsonObject &data)
{
    return text(data, QStringLiteral("note"));
}

QDate expireDateOf(const QJsonObject &data)
{
    // Anything but a string, such as JSON null or an absent key, gives a null date.
    const QJsonValue expiration = data.value(QStringLiteral("expiration"));
    return expiration.isString() ? shareDateFromText(expiration.toString()) : QDate();
}

ShareePtr recipientOf(const QJsonObject &data)
{
    // The cast works because both enums use the same numbers for recipients: 6 is Federated here
    // and TypeRemote in Share.
    return ShareePtr::create(text(data, QStringLiteral("share_with")),
        text(data, QStringLiteral("share_with_displayname")),
        static_cast<Sharee::Type>(data.value(QStringLiteral("share_type")).toInt()));
}

Share::Permissions permissionsOf(const QJsonObject &data)
{
    return Share::Permissions::fromInt(data.value(QStringLiteral("permissions")).toInt());
}

// True when path is remotePath itself or lies below it. The character after the prefix has to be a
// slash, so "/Docs" holds "/Docs/a.txt" but not "/Docs2/a.txt"; a remotePath that ends in a slash,
// such as "/", needs no such test. The size comparison comes before at() and keeps the index
// inside the string.
bool holdsPath(const QString &remotePath, const QString &path)
{
    return path.startsWith(remotePath)
        && (path.size() == remotePath.size() || remotePath.endsWith(QLatin1Char('/'))
            || path.at(remotePath.size()) == QLatin1Char('/'));
}

} // namespace

ShareManager::ShareManager(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

OcsShareJob *ShareManager::newJob()
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    return job;
}

void ShareManager::slotOcsError(int statusCode, const QString &message)
{
    emit serverError(statusCode, message);
}

void ShareManager::requestShares(const QString &path)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharesFetched);
    job->listShares(path);
}

void ShareManager::slotSharesFetched(const QJsonDocument &reply)
{
    emit sharesFetched(parseShares(reply));
}

void ShareManager::requestSharedWithMe(const QString &path)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharedWithMeFetched);
    job->listSharedWithMe(path);
}

void ShareManager::slotSharedWithMeFetched(const QJsonDocument &reply)
{
    emit sharedWithMeFetched(parseShares(reply));
}

void ShareManager::requestLinkShare(const QString &path, const QString &name, const QString &password)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->postLinkShare(path, name, password);
}

void ShareManager::requestSecureFileDropShare(const QString &path, const QString &name, const QString &password)
{
    auto *job = newJob();
    // The answer is handled like that of an ordinary link share, the demand for a password
    // included.
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->postSecureFileDropShare(path, name, password);
}

void ShareManager::slotLinkShareCreated(const QJsonDocument &reply)
{
    QString message;
    // A finished job can still carry a refusal in the status inside its JSON. With 403 there is no
    // share to parse, and the server's message goes on to whoever has to ask for a password.
    if (OcsJob::jsonStatusCode(reply, message) == 403) {
        emit linkShareRequiresPassword(message);
        return;
    }
    const auto share = linkShareFromJson(replyData(reply));
    emit linkShareCreated(share);
    // The shared pointer held here keeps the share alive while the receivers run, so its path can
    // still be read afterwards.
    refreshFoldersHolding(_account, share->path());
}

void ShareManager::requestRecipientShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    Share::Permissions permissions, const QString &password)
{
    auto *job = newJob();
    // Asking for the shares with the user first lets the server set up a share received
    // into this path before the new one is made.
    connect(job, &OcsShareJob::shareJobFinished, this, [=, this] {
        // The lambda holds copies of the path, recipient and password, since the caller's
        // references are gone by the time the listing finishes. The share is requested only from
        // here, so an error of the listing is reported without one being created.
        auto *createJob = newJob();
        connect(createJob, &OcsShareJob::shareJobFinished, this, &ShareManager::slotShareCreated);
        createJob->postRecipientShare(path, shareType, shareWith, permissions.toInt(), password);
    });
    job->listSharedWithMe(path);
}

void ShareManager::slotShareCreated(const QJsonDocument &reply)
{
    const SharePtr share = shareFromJson(replyData(reply));
    emit shareCreated(share);
    refreshFoldersHolding(_account, share->path());
}

Folder *ShareManager::folderHolding(const AccountPtr &account, const QString &path)
{
    Folder *found = nullptr;
    const auto folderMan = FolderMan::instance();
    if (!folderMan) {
        return nullptr;
    }
    for (Folder *folder : folderMan->map()) {
        const QString remotePath = folder->remotePath();
        const bool holds = holdsPath(remotePath, path);
        // Two accounts can use the same remote path, so the account has to match too. The loop
        // goes on after a match: if "/" and "/Docs" both hold "/Docs/a.txt", the folder later in
        // the map is returned.
        if (holds && folder->accountState() && folder->accountState()->account() == account) {
            found = folder;
        }
    }
    return found;
}

void ShareManager::refreshFoldersHolding(const AccountPtr &account, const QString &path)
{
    const auto folderMan = FolderMan::instance();
    if (!folderMan) {
        return;
    }
    for (Folder *folder : folderMan->map()) {
        if (!folder->accountState() || folder->accountState()->account() != account) {
            continue;
        }
        const QString remotePath = folder->remotePath();
        const bool holds = holdsPath(remotePath, path);
        if (!holds) {
            continue;
        }
        // The journal is addressed by paths relative to the sync folder. With the remote path
        // "/Docs", "/Docs/a/b.txt" is cut to "/a/b.txt" and the loop makes it "a/b.txt"; the
        // folder's own path gives an empty string.
        QString relative = path.mid(remotePath.size());
        while (relative.startsWith(QLatin1Char('/'))) {
            relative.remove(0, 1);
        }
        // Marked before the sync is scheduled, so that the run finds the path due for remote
        // discovery.
        folder->journalDb()->schedulePathForRemoteDiscovery(relative);
        folder->scheduleThisFolderSoon();
    }
}

void ShareManager::startEncryptedFolderShare(const QString &fullRemotePath, const ShareePtr &sharee,
    Share::Permissions permissions, const QString &password)
{
    // The folder that holds the item, so that its own journal and metadata are changed.
    Folder *folder = folderHolding(_account, fullRemotePath);
    if (!folder) {
        emit serverError(0, QStringLiteral("Failed creating share"));
        return;
    }
    auto *job = new UpdateE2eeFolderUsersMetadataJob(_account, folder->journalDb(), folder->remotePath(),
        UpdateE2eeFolderUsersMetadataJob::Add, fullRemotePath, sharee->shareWith(), sharee->displayName(),
        QSslCertificate(), this);
    // The slot receives just a status and a message, so what the later share request needs travels
    // with the job. It has to be set before start().
    job->setUserData({ sharee, permissions.toInt(), password });
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    job->start(false);
}

void ShareManager::slotCreateE2eeShareJobFinised(int statusCode, const QString &message)
{
    // Several of these jobs can run at once, and sender() tells which one has finished. It is null
    // when the slot is called directly and not through a signal.
    auto *job = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    if (!job) {
        qCWarning(lcSharing) << "slotCreateE2eeShareJobFinised must be called by UpdateE2eeShareMetadataJob::finished "
                                "signal!";
        return;
    }
    // One answer is taken per job; a second finished signal would request the same share again.
    disconnect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this,
        &ShareManager::slotCreateE2eeShareJobFinised);
    const auto userData = job->userData();
    if (!userData.sharee) {
        qCWarning(lcUserGroupShare) << "missing userData Map in UpdateE2eeShareMetadataJob instance!";
        emit serverError(-1, tr("Error"));
        return;
    }
    // A failed metadata change ends the chain here, so no share is requested for a recipient whom
    // the folder's metadata does not list.
    if (statusCode != 200) {
        emit serverError(statusCode, message);
        return;
    }
    requestRecipientShare(job->path(), static_cast<Share::ShareType>(userData.sharee->type()),
        userData.sharee->shareWith(), Share::Permissions::fromInt(userData.desiredPermissions), userData.password);
}

// Builds one object per element of ocs.data, in the order of the reply. The share_type picks the
// class: 3 gives a LinkShare, 0, 1, 4, 6 and 10 a UserGroupShare, and other kinds, such as 7 for a
// team, a plain Share. A reply without that array gives an empty list.
QList<SharePtr> ShareManager::parseShares(const QJsonDocument &reply) const
{
    // Tokens, links, recipients of links and password hashes open the item to whoever reads
    // the log: only ids and kinds are logged.
    const QJsonArray data =
        reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    qCInfo(lcSharing) << _account->serverVersion() << "Fetched" << data.count() << "shares";
    QList<SharePtr> shares;
    QStringList logged;
    for (const QJsonValue &element : data) {
        const QJsonObject object = element.toObject();
        const int type = object.value(QStringLiteral("share_type")).toInt();
        if (type == Share::TypeLink) {
            shares.append(linkShareFromJson(object));
        } else if (Share::isUserGroupEmailRemoteOrRoom(type)) {
            shares.append(userGroupShareFromJson(object));
        } else {
            shares.append(shareFromJson(object));
        }
        // Each branch above appends exactly one share, so last() belongs to this element.
        logged.append(shares.last()->getId() + QLatin1Char(':') + QString::number(type));
    }
    qCDebug(lcSharing) << "Shares (id:type)" << logged.join(QLatin1Char(' '));
    qCInfo(lcSharing) << "Sending " << shares.count() << "shares";
    return shares;
}

QSharedPointer<LinkShare> ShareManager::linkShareFromJson(const QJsonObject &data) const
{
    const QString token = text(data, QStringLiteral("token"));
    QUrl url;
    // A link named by the server wins. Otherwise it is built from the token under the account's
    // URL: servers before 8.0.0 get public.php with service=files and the token as t, later ones
    // index.php/s/ followed by the token.
    if (data.contains(QStringLiteral("url"))) {
        url = QUrl(text(data, QStringLiteral("url")));
    } else if (_account->serverVersionInt() < Account::makeServerVersion(8, 0, 0)) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("service"), QStringLiteral("files"));
        query.addQueryItem(QStringLiteral("t"), token);
        url = Utility::concatUrlPath(_account->url(), QStringLiteral("public.php"), query);
    } else {
        url = Utility::concatUrlPath(_account->url(), QStringLiteral("index.php/s/") + token);
    }
    // For a link, a string in share_with is read as a password being set, while JSON null or an
    // absent key means none. The other kinds look at the password field instead.
    return QSharedPointer<LinkShare>::create(_account, valueText(data, QStringLiteral("id")),
        text(data, QStringLiteral("uid_owner")), text(data, QStringLiteral("uid_file_owner")),
        text(data, QStringLiteral("displayname_owner")), text(data, QStringLiteral("path")),
        text(data, QStringLiteral("name")), token, permissionsOf(data), data.value(QStringLiteral("share_with")).isString(),
        url, expireDateOf(data), noteOf(data), text(data, QStringLiteral("label")),
        data.value(QStringLiteral("hide_download")).toInt() == 1);
}

QSharedPointer<UserGroupShare> ShareManager::userGroupShareFromJson(const QJsonObject &data) const
{
    // The ids and names go through valueText() because they may arrive as numbers: a user id of 42
    // reads as "42" here, while text() would give an empty string.
    return QSharedPointer<UserGroupShare>::create(_account, valueText(data, QStringLiteral("id")),
        valueText(data, QStringLiteral("uid_owner")), valueText(data, QStringLiteral("uid_file_owner")),
        valueText(data, QStringLiteral("displayname_owner")), text(data, QStringLiteral("path")),
        static_cast<Share::ShareType>(data.value(QStringLiteral("share_type")).toInt()),
        !text(data, QStringLiteral("password")).isEmpty(), permissionsOf(data), recipientOf(data),
        expireDateOf(data), noteOf(data));
}

// Reads the fields common to the kinds, without expiry date or note. It also serves the answer to
// a recipient share request, whatever kind was asked for.
SharePtr ShareManager::shareFromJson(const QJsonObject &data) const
{
    return SharePtr::create(_account, valueText(data, QStringLiteral("id")),
        valueText(data, QStringLiteral("uid_owner")), valueText(data, QStringLiteral("uid_file_owner")),
        valueText(data, QStringLiteral("displayname_owner")), text(data, QStringLiteral("path")),
        static_cast<Share::ShareType>(data.value(QStringLiteral("share_type")).toInt()),
        !text(data, QStringLiteral("password")).isEmpty(), permissionsOf(data), recipientOf(data));
}

} // namespace TDC
