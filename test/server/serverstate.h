#pragma once

#include "bulkreplyrule.h"
#include "certificateauthority.h"
#include "downloadbehaviour.h"
#include "faultrule.h"
#include "filetree.h"
#include "httpmessage.h"
#include "sharingstate.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <mutex>
#include <optional>

namespace TDC::TestServer {

struct UserAccount
{
    QString name;
    QByteArray password;
    QList<QByteArray> appPasswords;
    QString displayName;
    QString email;
    qint64 quota = -3; // bytes; negative means unlimited
};

// One finished (or broken off) request, for the assertions of a test.
struct RecordedRequest
{
    QByteArray method;
    QString path; // decoded
    QByteArray target; // as sent
    HttpHeaders headers;
    qint64 bodySize = 0;
    QByteArray body; // the first 64 KiB of the body as it came in
    int status = 0; // 0 when no answer was sent
    QString user;
    bool dropped = false; // the connection was closed before the answer was complete

    // A field of a form body ("application/x-www-form-urlencoded"), decoded.
    QString formField(const QString &name) const;
};

// A message posted to a chat conversation.
struct ChatMessage
{
    QString user;
    QString message;
    QString replyTo;
};

// What the server keeps of one end-to-end encrypted folder, by the folder's file id.
struct E2eeFolder
{
    std::optional<QByteArray> metadata; // the document as stored
    QByteArray signature; // sent with the document under API 2
    quint64 counter = 0; // of the last lock that carried one
    QByteArray lockToken; // empty while unlocked
    // As the folder was when the lock was taken, for an unlock with "abort=true".
    std::optional<QByteArray> metadataAtLock;
    QByteArray signatureAtLock;
    quint64 counterAtLock = 0;
};

// What the server does with the checksum an upload announces in "TD-Checksum".
enum class ReceivedChecksums {
    Checked, // refused when the bytes do not match, stored with the file otherwise
    StoredUnchecked, // stored with the file whatever the bytes are
    Ignored, // neither checked nor stored: the file has no checksum to report
};

// When uploads are completed asynchronously, answering 202 with a poll URL.
enum class AsyncUploads {
    Never,
    WhenRequested, // when the request carries "TD-LazyOps: true"
    Always,
};

// The result of an upload finished in the background, as the poll URL reports it.
struct UploadJob
{
    QString user;
    int pollsLeft = 0; // "started" answers before "finished"
    QJsonObject result;
};

// A file handed out at a direct download URL, with the cookie the client must send.
struct DirectDownload
{
    QString user;
    QStringList segments;
    QByteArray cookie; // "name=value"; empty for none
};

// A request of the direct-editing API to open one of the user's files in an editor.
struct DirectEditingOpen
{
    QString user;
    QString path;
    QString editorId;
};

// What the update server answers to a check.
struct UpdateReply
{
    int status = 200;
    QByteArray body;
};

// Everything the handlers share, guarded for use from the connection threads.
class ServerState : public QObject
{
    Q_OBJECT

public:
    explicit ServerState(const QString &dataRoot, QObject *parent = nullptr);

    QString dataRoot() const { return _dataRoot; }
    QString spoolFile(); // a fresh path in the spool folder, on the same file system as the trees

    // False for a name that cannot be a folder name of its own ("", ".x", "a/b").
    bool addUser(const QString &name, const QByteArray &password, const QString &displayName = {});
    void addAppPassword(const QString &name, const QByteArray &appPassword);
    bool revokeAppPassword(const QString &name, const QByteArray &appPassword);
    bool isAppPassword(const QString &name, const QByteArray &secret) const;
    bool authenticate(const QString &name, const QByteArray &secret) const;
    std::optional<UserAccount> user(const QString &name) const;
    QStringList userNames() const; // sorted
    void setQuota(const QString &name, qint64 bytes);
    FileTree *files(const QString &user); // null for an unknown user
    FileTree *uploads(const QString &user);

    QJsonObject capabilities() const;
    void setCapabilities(const QJsonObject &capabilities);
    void mergeCapabilities(const QJsonObject &overlay); // null values remove keys
    QString version() const;
    void setVersion(const QString &version); // four numbers, e.g. "32.0.2.1"
    QJsonObject statusObject() const;
    // status.php reports the server in maintenance.
    void setMaintenance(bool on);

    // Terms of service: without a setting for a user the terms app is not installed (404);
    // with one, "ocs/v2.php/apps/terms_of_service/terms" answers whether the user signed.
    void setTermsSigned(const QString &user, bool hasSigned);
    std::optional<bool> termsSigned(const QString &user) const;

    // Local editing: a new token of 128 letters and digits for a user's file (path relative to
    // the user's root, no leading slash). "POST ocs/v2.php/apps/files/api/v1/openlocaleditor/<token>"
    // answers 200 when the user and the "path" query item ("/" and the path) match, 403 otherwise.
    QString issueLocalEditorToken(const QString &user, const QString &path);
    bool isLocalEditorTokenFor(const QString &token, const QString &user, const QString &path) const;

    // File actions: any request on "ocs/v2.php/<route>" is answered with the OCS envelope of
    // data and ocsStatus (0: success), until cleared with a null data.
    void setFileActionReply(const QString &route, const QJsonValue &data, int ocsStatus = 0);
    std::optional<std::pair<QJsonValue, int>> fileActionReply(const QString &route) const;

    // Remote wipe: a wipe ordered for the device holding appPassword; "index.php/core/wipe/check"
    // answers {"wipe": true} for it, "index.php/core/wipe/success" confirms it.
    void orderWipe(const QString &user, const QByteArray &appPassword);
    bool isWipeOrdered(const QByteArray &appPassword) const;
    bool confirmWipe(const QByteArray &appPassword); // false when none was ordered
    QList<QByteArray> confirmedWipes() const;

    // The apps of "ocs/v2.php/core/navigation/apps" (name, id, href, icon objects); while the
    // activity app is enabled, an app "activity" follows them.
    void setNavigationApps(const QJsonArray &apps);
    QJsonArray navigationApps() const;

    void addFault(const FaultRule &rule);
    void clearFaults();
    std::optional<FaultRule> takeFault(const QByteArray &method, const QString &path);

    // Scripted answers of bulk uploads, matched in the order they were added.
    void addBulkReplyRule(const BulkReplyRule &rule);
    std::optional<BulkReplyRule> takeBulkReplyRule(const QString &filePath);

    void record(const RecordedRequest &request);
    QList<RecordedRequest> requests() const;
    void clearRequests();

    AsyncUploads asyncUploads() const;
    void setAsyncUploads(AsyncUploads mode, int pollsBeforeFinished);
    QString addUploadJob(const QString &user, const QJsonObject &result);
    std::optional<UploadJob> pollUploadJob(const QString &id, const QString &user);

    // A plain WebDAV server: announces neither chunking protocol and stores a chunk PUT
    // of the first protocol as the file its name gives; on by default.
    bool assemblesChunks() const;
    void setAssemblesChunks(bool on);

    bool sendsErrorStringHeader() const;
    void setSendsErrorStringHeader(bool on);
    ReceivedChecksums receivedChecksums() const;
    void setReceivedChecksums(ReceivedChecksums handling);
    bool checksReceivedChecksums() const { return receivedChecksums() == ReceivedChecksums::Checked; }
    // The checksum header an uploaded file keeps: empty when checksums are ignored.
    QByteArray storedChecksum(const QByteArray &received) const;
    qint64 lockTimeout() const;

    DownloadBehaviour downloadBehaviour() const;
    void setDownloadBehaviour(const DownloadBehaviour &behaviour);
    // Registers path of user for direct downloads; the answer is the URL path
    // ("/direct/<token>") to put after the server's URL.
    QString addDirectDownload(const QString &user, const QString &path, const QByteArray &cookie);
    std::optional<DirectDownload> directDownload(const QString &token) const;

    // The push web socket that Server runs beside the HTTP port.
    void setPushUrl(const QUrl &url);
    QUrl pushUrl() const;
    // Announces the web socket in the capabilities (files, activities, notifications), or
    // takes it out again.
    void setPushEnabled(bool on);
    // The next count logins are refused ("err: Invalid credentials"); -1 refuses all.
    void setPushLoginRefusals(int count);
    bool takePushLoginRefusal();
    void recordPushFrame(const QString &frame);
    QStringList pushFrames() const; // every frame the clients sent, in order
    void countPushConnection();
    int pushConnections() const; // web socket connections opened so far

    // The user status of the user-status endpoints: the "data" of a fetch, null at first
    // (the fetch then answers an empty array, as for a user who never set one).
    QJsonObject userStatus(const QString &user) const;
    void setUserStatus(const QString &user, const QJsonObject &status);
    // Runs change on the user's status under the state's lock and returns what it returns:
    // requests that change the status and the message at once must not undo each other.
    template<typename Change>
    auto changeUserStatus(const QString &user, Change change)
    {
        const std::lock_guard lock(_mutex);
        return change(_userStatus[user]);
    }
    // The actions of a user's hovercard; users without any get 404.
    void setHovercardActions(const QString &user, const QJsonArray &actions);
    std::optional<QJsonArray> hovercardActions(const QString &user) const;

    // The activity app: announced in the capabilities and the navigation apps, or taken out again.
    void setActivitiesEnabled(bool on);
    // The activities of a user's stream, newest first as a server sends them. An activity may
    // carry "age" (seconds) in place of "datetime"; it is turned into one when answered.
    void setActivities(const QString &user, const QJsonArray &activities);
    QJsonArray activities(const QString &user) const;

    // The unified-search providers of a user, in the order listed: each an object with "id",
    // "name", optionally "order", "pageSize" (5 when absent), "isPaginated" (forces the flag of
    // every answer) and "entries" (the objects answered, matched against "title" and "subline").
    void setSearchProviders(const QString &user, const QJsonArray &providers);
    QJsonArray searchProviders(const QString &user) const;
    // The providers of every user, one after the other.
    QJsonArray allSearchProviders() const;

    // Server notifications of the notifications app: announced in the capabilities (the
    // "ocs-endpoints"), or taken out again.
    void setNotificationsEnabled(bool on);
    // A user's notifications, in the order answered. Each is a notification object with a
    // "notification_id"; "age" (seconds) may stand for "datetime", and a "link" or action
    // "link" written as a server path is answered as an absolute URL of this server.
    void setNotifications(const QString &user, const QJsonArray &notifications);
    QJsonArray notifications(const QString &user) const;
    // Takes out the notification with that id; false when the user has none such.
    bool removeNotification(const QString &user, qint64 id);
    // Whether the notifications list is answered with its "ETag" (on at first).
    void setNotificationsEtag(bool on);
    bool notificationsEtag() const;
    // The OCS status that the notifications' action links answer (XML envelope); 200 at first.
    // A successful action removes the notification it belongs to.
    void setNotificationActionStatus(int ocsStatus);
    int notificationActionStatus() const;

    // The assistant's tasks of a user, as ".../apps/assistant/api/v1/tasks" lists them (objects
    // with "id" and, as a test wants them, "status" and "output"). A scheduled task joins them
    // with the next free id; a DELETE of ".../taskprocessing/task/<id>" takes one out.
    void setAssistantTasks(const QString &user, const QJsonArray &tasks);
    QJsonArray assistantTasks(const QString &user) const;
    // The status a newly scheduled task is listed with: "STATUS_SUCCESSFUL" at first, with the
    // answer "You asked: <input>"; an empty status leaves "status" and "output" out.
    void setAssistantTaskStatus(const QString &status);
    // Lists a new task of the user; the task as listed.
    QJsonObject scheduleAssistantTask(const QString &user, const QString &type, const QString &input);
    void removeAssistantTask(const QString &user, qint64 id);

    // Chat conversations by token: the messages posted to them, and the users in their call.
    void addConversation(const QString &token);
    bool hasConversation(const QString &token) const;
    // Appends a message to a known conversation; its id (from 1 on), none for an unknown token.
    std::optional<int> addChatMessage(const QString &token, const ChatMessage &message);
    QList<ChatMessage> chatMessages(const QString &token) const;
    // The users in the conversation's call (an empty list: nobody); makes the conversation known.
    void setCallParticipants(const QString &token, const QStringList &users);
    QStringList callParticipants(const QString &token) const;
    // The user joins the call of a known conversation (once); false for an unknown token.
    bool joinCall(const QString &token, const QString &user);

    // The update server: the reply to checks whose "channel" is channel (an empty channel: to
    // every check without a reply of its own), and the installer bytes served under a name.
    void setUpdateReply(const QByteArray &body, int status = 200, const QString &channel = {});
    std::optional<UpdateReply> updateReply(const QString &channel) const;
    void setUpdateFile(const QString &name, const QByteArray &bytes);
    std::optional<QByteArray> updateFile(const QString &name) const;
    // The queries of the update checks, in order.
    void recordUpdateQuery(const QUrlQuery &query);
    QList<QUrlQuery> updateQueries() const;

    // Direct editing: the editors answered by "ocs/v2.php/apps/files/api/v1/directEditing"
    // (objects by id with "id", "name", "mimetypes" and "optionalMimetypes"), announced under
    // "files"/"directEditing" with an ETag of their own while there are any.
    void setDirectEditors(const QJsonObject &editors);
    QJsonObject directEditors() const;
    // Records a request to open a file in an editor; the answer is the token of its page.
    QString openDirectEditing(const DirectEditingOpen &open);
    QList<DirectEditingOpen> directEditingOpens() const;
    // Capability variants: file locking ("files"/"locking"), the sharing API
    // ("files_sharing"/"api_enabled") and the apps offering file actions
    // ("client_integration"; an empty object takes it out).
    void setLockingEnabled(bool on);
    void setSharingApiEnabled(bool on);
    void setClientIntegration(const QJsonObject &apps);

    static QJsonObject defaultCapabilities();

    // Where the server listens (scheme, host and port), set when it starts.
    QUrl baseUrl() const;
    void setBaseUrl(const QUrl &url);

    // Browser logins (login flow v2). A started flow is pending until approve() names the user
    // and the app password the poll then hands out once (the app password is granted then).
    QString startLoginFlow();
    QStringList pendingLoginFlows() const;
    bool approveLoginFlow(const QString &pollToken, const QString &user, const QByteArray &appPassword);
    // The approved login of pollToken, taken out; none while pending or for an unknown token.
    std::optional<QPair<QString, QByteArray>> takeLoginFlow(const QString &pollToken);

    // End-to-end encryption: the capability with its API version ("1.2", "2.0", ...).
    void setEndToEndEncryption(bool enabled, const QString &apiVersion);
    // Each user's certificate (PEM) and encrypted private key; the store calls answer
    // false when one is stored already.
    std::optional<QByteArray> e2eePublicKey(const QString &user) const;
    bool storeE2eePublicKey(const QString &user, const QByteArray &certificatePem);
    std::optional<QByteArray> e2eePrivateKey(const QString &user) const;
    bool storeE2eePrivateKey(const QString &user, const QByteArray &privateKey);
    // Drops the user's certificate and private key, as if the user had never set them up.
    void forgetE2eeKeys(const QString &user);
    // The encrypted folders by file id (decimal text); a folder never seen is all empty.
    E2eeFolder e2eeFolder(const QString &fileId) const;
    // Runs change on the folder's state under the state's lock and returns what it returns.
    template<typename Change>
    auto changeE2eeFolder(const QString &fileId, Change change)
    {
        const std::lock_guard lock(_mutex);
        return change(_e2eeFolders[fileId]);
    }
    // A file dropped into the encrypted folder by another user, as its metadata tells it:
    // entry (encrypted for its recipients) is stored under name in the document's
    // "filedrop" object, which the signature leaves out. The dropped file's cipher text is
    // the test's to put beside it. False while the folder has no metadata or is locked.
    bool addE2eeFileDrop(const QString &fileId, const QString &name, const QJsonObject &entry);
    // Sharing: runs change on the shares, groups and lookup entries under the state's lock.
    template<typename Change>
    auto changeSharing(Change change)
    {
        const std::lock_guard lock(_mutex);
        return change(_sharing);
    }
    SharingState sharing() const;
    // The share permissions answered in PROPFIND for a user's item ("/" first); 31 by default.
    void setSharePermissions(const QString &user, const QString &path, int permissions);
    int sharePermissions(const QString &user, const QString &path) const;
    // The authority that signs the users' certificate requests, made on first use.
    const CertificateAuthority &certificateAuthority();

    // Held while requestRecorded is emitted: a receiver on another thread takes it before it
    // reads the request, so the sanitizer sees the hand-over of the signal's copy, which Qt's
    // event queue does under locks it cannot see.
    std::recursive_mutex &recordedSignalMutex() const { return _recordedSignalMutex; }

signals:
    void requestRecorded(const TDC::TestServer::RecordedRequest &request);

private:
    FileTree *tree(QHash<QString, std::shared_ptr<FileTree>> &trees, const QString &user, const QString &root);
    std::optional<QByteArray> storedKey(const QHash<QString, QByteArray> &keys, const QString &user) const;
    bool storeNewKey(QHash<QString, QByteArray> &keys, const QString &user, const QByteArray &key);

    const QString _dataRoot;
    mutable std::mutex _mutex;
    mutable std::recursive_mutex _recordedSignalMutex;
    QAtomicInteger<qint64> _fileIdCounter = 0;
    QAtomicInteger<qint64> _spoolCounter = 0;
    QHash<QString, UserAccount> _users;
    QHash<QString, std::shared_ptr<FileTree>> _files;
    QHash<QString, std::shared_ptr<FileTree>> _uploads;
    QJsonObject _capabilities;
    QString _version = QStringLiteral("32.0.2.1");
    QList<FaultRule> _faults;
    QUrl _baseUrl;
    QHash<QString, std::optional<QPair<QString, QByteArray>>> _loginFlows; // poll token -> approved login
    QList<BulkReplyRule> _bulkReplyRules;
    QList<RecordedRequest> _requests;
    AsyncUploads _asyncUploads = AsyncUploads::WhenRequested;
    int _pollsBeforeFinished = 1;
    QHash<QString, UploadJob> _jobs;
    bool _errorStringHeader = false;
    bool _assemblesChunks = true;
    ReceivedChecksums _receivedChecksums = ReceivedChecksums::Checked;
    DownloadBehaviour _downloadBehaviour;
    QHash<QString, DirectDownload> _directDownloads;
    QHash<QString, QByteArray> _e2eePublicKeys;
    QHash<QString, QByteArray> _e2eePrivateKeys;
    QHash<QString, E2eeFolder> _e2eeFolders;
    SharingState _sharing;
    QHash<QString, int> _sharePermissions; // "user:path" -> permissions
    std::unique_ptr<CertificateAuthority> _certificateAuthority;
    QUrl _pushUrl;
    int _pushLoginRefusals = 0;
    QStringList _pushFrames;
    int _pushConnections = 0;
    QHash<QString, QJsonObject> _userStatus;
    QHash<QString, QJsonArray> _hovercards;
    bool _maintenance = false;
    QHash<QString, bool> _termsSigned;
    QHash<QString, std::pair<QString, QString>> _localEditorTokens; // token -> user, path
    QHash<QString, std::pair<QJsonValue, int>> _fileActionReplies;
    QHash<QByteArray, QString> _wipeOrders; // app password -> user
    QList<QByteArray> _confirmedWipes;
    QJsonArray _navigationApps;
    QHash<QString, QJsonArray> _activities;
    QHash<QString, QJsonArray> _searchProviders;
    QHash<QString, QJsonArray> _notifications;
    bool _notificationsEtag = true;
    int _notificationActionStatus = 200;
    QHash<QString, QJsonArray> _assistantTasks;
    QString _assistantTaskStatus = QStringLiteral("STATUS_SUCCESSFUL");
    QHash<QString, QList<ChatMessage>> _chatMessages; // token -> messages; every known token
    QHash<QString, QStringList> _callParticipants;
    QHash<QString, UpdateReply> _updateReplies; // channel -> reply; "" for every channel
    QHash<QString, QByteArray> _updateFiles;
    QList<QUrlQuery> _updateQueries;
    QJsonObject _directEditors;
    QList<DirectEditingOpen> _directEditingOpens;
};

// Merges overlay into base, object by object; a null value removes the key.
QJsonObject mergeJson(const QJsonObject &base, const QJsonObject &overlay);

} // namespace TDC::TestServer
