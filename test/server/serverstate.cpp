/*
 * Keeps everything the fake server knows, so that the test can seed and inspect it while server
 * threads answer from it. Access to the shared members is guarded by _mutex, and getters hand out
 * copies, apart from the file trees and the certificate authority, which are returned by pointer
 * or reference. Methods built on other locking methods, such as the capability switches, call them
 * without holding _mutex themselves. Much of what a client sees as a feature is an entry in
 * _capabilities, which the switches change through mergeJson().
 */
#include "serverstate.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace TDC::TestServer {

// Lays the overlay over the base recursively: objects merge key by key, a null removes the key,
// anything else, arrays included, replaces the old value. With the base {"files":{"a":1,"b":2}}
// and the overlay {"files":{"a":null,"b":3}} the result is {"files":{"b":3}}. The capability
// switches rely on the null to withdraw an entry.
QJsonObject mergeJson(const QJsonObject &base, const QJsonObject &overlay)
{
    QJsonObject result = base;
    for (auto it = overlay.constBegin(); it != overlay.constEnd(); ++it) {
        if (it->isNull()) {
            result.remove(it.key());
        } else if (it->isObject() && result.value(it.key()).isObject()) {
            // Both sides are objects, so keys the overlay does not name survive.
            result.insert(it.key(), mergeJson(result.value(it.key()).toObject(), it->toObject()));
        } else {
            result.insert(it.key(), *it);
        }
    }
    return result;
}

// The root is made absolute and cleaned once, so the paths built from it do not depend on a later
// change of the working directory.
ServerState::ServerState(const QString &dataRoot, QObject *parent)
    : QObject(parent)
    , _dataRoot(QDir::cleanPath(QDir(dataRoot).absolutePath()))
    , _capabilities(defaultCapabilities())
{
    // spoolFile() only makes up names, so the folder has to exist beforehand. It lies beside the
    // users' folders; addUser() refuses names with a leading dot, so no user's folder can coincide
    // with it.
    QDir().mkpath(_dataRoot + QStringLiteral("/.cirrane/spool"));
}

void ServerState::setUpdateReply(const QByteArray &body, int status, const QString &channel)
{
    const std::lock_guard lock(_mutex);
    _updateReplies.insert(channel, {status, body});
}

std::optional<UpdateReply> ServerState::updateReply(const QString &channel) const
{
    const std::lock_guard lock(_mutex);
    // The reply set for this very channel wins; the one stored under the empty channel is the
    // fallback for channels without their own.
    for (const QString &key : {channel, QString()}) {
        if (const auto it = _updateReplies.constFind(key); it != _updateReplies.constEnd()) {
            return *it;
        }
    }
    return std::nullopt;
}

void ServerState::setUpdateFile(const QString &name, const QByteArray &bytes)
{
    const std::lock_guard lock(_mutex);
    _updateFiles.insert(name, bytes);
}

// An unknown name gives nullopt, which differs from a known file that is empty.
std::optional<QByteArray> ServerState::updateFile(const QString &name) const
{
    const std::lock_guard lock(_mutex);
    if (const auto it = _updateFiles.constFind(name); it != _updateFiles.constEnd()) {
        return *it;
    }
    return std::nullopt;
}

void ServerState::recordUpdateQuery(const QUrlQuery &query)
{
    const std::lock_guard lock(_mutex);
    _updateQueries.append(query);
}

QList<QUrlQuery> ServerState::updateQueries() const
{
    const std::lock_guard lock(_mutex);
    return _updateQueries;
}

// Besides being the starting value, this is where setAssemblesChunks() gets the entries it
// announces again, so those two keys have to stay here. Groups such as "activity" and
// "notifications" are missing until their switches add them.
QJsonObject ServerState::defaultCapabilities()
{
    return QJsonObject {
        { QStringLiteral("core"),
            QJsonObject { { QStringLiteral("pollinterval"), 60 },
                { QStringLiteral("webdav-root"), QStringLiteral("remote.php/webdav") } } },
        { QStringLiteral("dav"),
            QJsonObject { { QStringLiteral("chunking"), QStringLiteral("1.0") },
                { QStringLiteral("bulkupload"), QStringLiteral("1.0") } } },
        { QStringLiteral("checksums"),
            QJsonObject {
                { QStringLiteral("supportedTypes"), QJsonArray { QStringLiteral("SHA1"), QStringLiteral("MD5") } },
                { QStringLiteral("preferredUploadType"), QStringLiteral("SHA1") } } },
        { QStringLiteral("files"),
            QJsonObject { { QStringLiteral("bigfilechunking"), true },
                { QStringLiteral("blacklisted_files"), QJsonArray { QStringLiteral(".htaccess") } },
                { QStringLiteral("locking"), QStringLiteral("1.0") },
                { QStringLiteral("api-feature-lock-type"), QStringLiteral("1.0") } } },
    };
}

// Makes a path without creating the file. The counter is advanced atomically, so concurrent
// callers need no lock and still get different numbers, on top of the random id.
QString ServerState::spoolFile()
{
    return QStringLiteral("%1/.cirrane/spool/%2-%3")
        .arg(_dataRoot, QUuid::createUuid().toString(QUuid::Id128))
        .arg(_spoolCounter.fetchAndAddOrdered(1));
}

bool ServerState::addUser(const QString &name, const QByteArray &password, const QString &displayName)
{
    // The name becomes a folder below the data root, the part before the colon in Basic
    // credentials and the start of a "user:path" key. A slash would leave that one folder level, a
    // leading dot could meet ".cirrane", and a colon would make the other two ambiguous.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char(':')) || name.contains(QChar(0))) {
        return false;
    }
    const std::lock_guard lock(_mutex);
    // Adding an existing user updates the account: password, display name and email are set anew,
    // while the app passwords and the quota stay.
    UserAccount &account = _users[name];
    account.name = name;
    account.password = password;
    account.displayName = displayName.isEmpty() ? name : displayName;
    account.email = name + QStringLiteral("@example.org");
    // tree() expects the lock to be held, which it is here.
    tree(_files, name, _dataRoot + QLatin1Char('/') + name);
    return true;
}

void ServerState::addAppPassword(const QString &name, const QByteArray &appPassword)
{
    const std::lock_guard lock(_mutex);
    // Checked first because operator[] would create an account for an unknown name; such a call is
    // ignored.
    if (_users.contains(name)) {
        _users[name].appPasswords.append(appPassword);
    }
}

bool ServerState::revokeAppPassword(const QString &name, const QByteArray &appPassword)
{
    const std::lock_guard lock(_mutex);
    // False for an unknown user as well as for a password that was not there. Duplicates of the
    // password go together.
    return _users.contains(name) && _users[name].appPasswords.removeAll(appPassword) > 0;
}

bool ServerState::isAppPassword(const QString &name, const QByteArray &secret) const
{
    const std::lock_guard lock(_mutex);
    // value() gives an empty account for an unknown user, hence false. The account's own password
    // does not count here.
    return _users.value(name).appPasswords.contains(secret);
}

bool ServerState::authenticate(const QString &name, const QByteArray &secret) const
{
    const std::lock_guard lock(_mutex);
    const auto it = _users.constFind(name);
    // An empty secret is refused before any comparison, so an account with an empty password
    // cannot be logged into with one.
    return it != _users.cend() && !secret.isEmpty() && (it->password == secret || it->appPasswords.contains(secret));
}

// Returns a snapshot: later changes to the account do not show in it.
std::optional<UserAccount> ServerState::user(const QString &name) const
{
    const std::lock_guard lock(_mutex);
    const auto it = _users.constFind(name);
    if (it == _users.cend()) {
        return std::nullopt;
    }
    return *it;
}

void ServerState::setQuota(const QString &name, qint64 bytes)
{
    const std::lock_guard lock(_mutex);
    if (_users.contains(name)) {
        _users[name].quota = bytes;
    }
}

// Must be called with _mutex held. The tree is created on first use and the same one is returned
// afterwards; it lives on the heap, so the pointer survives a rehash of the map. Trees of files
// and of uploads get the same _fileIdCounter.
FileTree *ServerState::tree(QHash<QString, std::shared_ptr<FileTree>> &trees, const QString &user, const QString &root)
{
    auto &entry = trees[user];
    if (!entry) {
        entry = std::make_shared<FileTree>(root, &_fileIdCounter);
    }
    return entry.get();
}

FileTree *ServerState::files(const QString &user)
{
    const std::lock_guard lock(_mutex);
    // The user is checked first, so that asking for an unknown one yields null and not a new tree.
    return _users.contains(user) ? tree(_files, user, _dataRoot + QLatin1Char('/') + user) : nullptr;
}

FileTree *ServerState::uploads(const QString &user)
{
    const std::lock_guard lock(_mutex);
    // Uploads live under ".cirrane" and not in the user's own folder, so chunks in progress do not
    // mix with the files.
    return _users.contains(user) ? tree(_uploads, user, _dataRoot + QStringLiteral("/.cirrane/uploads/") + user)
                                 : nullptr;
}

QJsonObject ServerState::capabilities() const
{
    const std::lock_guard lock(_mutex);
    return _capabilities;
}

void ServerState::setCapabilities(const QJsonObject &capabilities)
{
    const std::lock_guard lock(_mutex);
    _capabilities = capabilities;
}

// Keeps whatever the overlay does not name, unlike setCapabilities(), which replaces the whole
// object. Reading, merging and writing back happen under one lock, so two concurrent merges cannot
// lose each other's change.
void ServerState::mergeCapabilities(const QJsonObject &overlay)
{
    const std::lock_guard lock(_mutex);
    _capabilities = mergeJson(_capabilities, overlay);
}

void ServerState::setPushUrl(const QUrl &url)
{
    const std::lock_guard lock(_mutex);
    _pushUrl = url;
}

QUrl ServerState::pushUrl() const
{
    const std::lock_guard lock(_mutex);
    return _pushUrl;
}

void ServerState::setPushEnabled(bool on)
{
    // The push URL is copied into the capabilities here, so setPushUrl() has to come first; a URL
    // set later is announced only after another call.
    const QJsonObject pushwire { { QStringLiteral("type"),
                                     QJsonArray { QStringLiteral("files"), QStringLiteral("activities"),
                                         QStringLiteral("notifications") } },
        { QStringLiteral("endpoints"), QJsonObject { { QStringLiteral("websocket"), pushUrl().toString() } } } };
    // Switching off passes a null, which makes mergeJson() drop the whole group.
    mergeCapabilities({ { QStringLiteral("pushwire"), on ? QJsonValue(pushwire) : QJsonValue() } });
}

void ServerState::setPushLoginRefusals(int count)
{
    const std::lock_guard lock(_mutex);
    _pushLoginRefusals = count;
}

// Zero refuses nothing, a positive count is used up by one per login, and a negative one refuses
// without end. With 2 set, two logins are refused and the third is let through.
bool ServerState::takePushLoginRefusal()
{
    const std::lock_guard lock(_mutex);
    if (_pushLoginRefusals == 0) {
        return false;
    }
    if (_pushLoginRefusals > 0) {
        --_pushLoginRefusals;
    }
    return true;
}

void ServerState::recordPushFrame(const QString &frame)
{
    const std::lock_guard lock(_mutex);
    _pushFrames.append(frame);
}

QStringList ServerState::pushFrames() const
{
    const std::lock_guard lock(_mutex);
    return _pushFrames;
}

void ServerState::countPushConnection()
{
    const std::lock_guard lock(_mutex);
    ++_pushConnections;
}

int ServerState::pushConnections() const
{
    const std::lock_guard lock(_mutex);
    return _pushConnections;
}

QJsonObject ServerState::userStatus(const QString &user) const
{
    const std::lock_guard lock(_mutex);
    return _userStatus.value(user);
}

void ServerState::setUserStatus(const QString &user, const QJsonObject &status)
{
    const std::lock_guard lock(_mutex);
    _userStatus.insert(user, status);
}

QStringList ServerState::userNames() const
{
    const std::lock_guard lock(_mutex);
    QStringList names = _users.keys();
    // Sorted so that callers get a stable order whatever the container's own is.
    names.sort();
    return names;
}

SharingState ServerState::sharing() const
{
    const std::lock_guard lock(_mutex);
    return _sharing;
}

void ServerState::setSharePermissions(const QString &user, const QString &path, int permissions)
{
    const std::lock_guard lock(_mutex);
    // User and path share one string as the key. Names accepted by addUser() hold no colon, so the
    // first colon marks where the path begins.
    _sharePermissions.insert(user + QLatin1Char(':') + path, permissions);
}

int ServerState::sharePermissions(const QString &user, const QString &path) const
{
    const std::lock_guard lock(_mutex);
    // A path with nothing set reads as 31.
    return _sharePermissions.value(user + QLatin1Char(':') + path, 31);
}

void ServerState::setHovercardActions(const QString &user, const QJsonArray &actions)
{
    const std::lock_guard lock(_mutex);
    _hovercards.insert(user, actions);
}

// nullopt means nothing was set for the user; an empty array that was set comes back as such.
std::optional<QJsonArray> ServerState::hovercardActions(const QString &user) const
{
    const std::lock_guard lock(_mutex);
    const auto it = _hovercards.constFind(user);
    if (it == _hovercards.cend()) {
        return std::nullopt;
    }
    return *it;
}

void ServerState::setActivitiesEnabled(bool on)
{
    const QJsonObject activity { { QStringLiteral("apiv2"),
        QJsonArray { QStringLiteral("filters"), QStringLiteral("filters-api"), QStringLiteral("previews"),
            QStringLiteral("rich-strings") } } };
    // The presence of this key also decides whether navigationApps() lists the activity app.
    mergeCapabilities({ { QStringLiteral("activity"), on ? QJsonValue(activity) : QJsonValue() } });
}

void ServerState::setDirectEditors(const QJsonObject &editors)
{
    {
        // The lock covers only the assignment, because baseUrl() and mergeCapabilities() below
        // take _mutex themselves.
        const std::lock_guard lock(_mutex);
        _directEditors = editors;
    }
    // The etag is a hash of the editors' JSON: seeding the same editors again leaves it unchanged,
    // and different ones give a new value.
    const QByteArray etag = QCryptographicHash::hash(QJsonDocument(editors).toJson(QJsonDocument::Compact),
                                                     QCryptographicHash::Sha1).toHex();
    // The base URL is copied in at this moment, so it has to be known before the editors are set.
    const QString url = baseUrl().toString() + QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing");
    const QJsonObject announced { { QStringLiteral("url"), url }, { QStringLiteral("etag"), QString::fromLatin1(etag) } };
    // Without editors the null removes only "directEditing"; the rest of the "files" group stays.
    mergeCapabilities({ { QStringLiteral("files"),
        QJsonObject { { QStringLiteral("directEditing"), editors.isEmpty() ? QJsonValue() : QJsonValue(announced) } } } });
}

QJsonObject ServerState::directEditors() const
{
    const std::lock_guard lock(_mutex);
    return _directEditors;
}

// Records what was opened and returns a fresh random token, which is not kept here.
QString ServerState::openDirectEditing(const DirectEditingOpen &open)
{
    const std::lock_guard lock(_mutex);
    _directEditingOpens.append(open);
    return QUuid::createUuid().toString(QUuid::Id128);
}

QList<DirectEditingOpen> ServerState::directEditingOpens() const
{
    const std::lock_guard lock(_mutex);
    return _directEditingOpens;
}

void ServerState::setLockingEnabled(bool on)
{
    // Only the "locking" key comes and goes; the other entries of the group remain.
    mergeCapabilities({ { QStringLiteral("files"),
        QJsonObject { { QStringLiteral("locking"), on ? QJsonValue(QStringLiteral("1.0")) : QJsonValue() } } } });
}

void ServerState::setSharingApiEnabled(bool on)
{
    // Off is announced as an explicit false, where other switches remove their entry.
    mergeCapabilities({ { QStringLiteral("files_sharing"), QJsonObject { { QStringLiteral("api_enabled"), on } } } });
}

void ServerState::setClientIntegration(const QJsonObject &apps)
{
    // Replaced whole: the apps of an earlier variant are not merged into it.
    const std::lock_guard lock(_mutex);
    // Removing and inserting under one lock keeps a reader from seeing the capabilities between
    // the two steps.
    _capabilities.remove(QStringLiteral("client_integration"));
    if (!apps.isEmpty()) {
        _capabilities.insert(QStringLiteral("client_integration"), apps);
    }
}

void ServerState::setActivities(const QString &user, const QJsonArray &activities)
{
    const std::lock_guard lock(_mutex);
    _activities.insert(user, activities);
}

QJsonArray ServerState::activities(const QString &user) const
{
    const std::lock_guard lock(_mutex);
    return _activities.value(user);
}

void ServerState::setNotificationsEnabled(bool on)
{
    const QJsonObject notifications { { QStringLiteral("ocs-endpoints"),
        QJsonArray { QStringLiteral("list"), QStringLiteral("get"), QStringLiteral("delete"),
            QStringLiteral("action-web"), QStringLiteral("rich-strings") } } };
    mergeCapabilities({ { QStringLiteral("notifications"), on ? QJsonValue(notifications) : QJsonValue() } });
}

void ServerState::setNotifications(const QString &user, const QJsonArray &notifications)
{
    const std::lock_guard lock(_mutex);
    _notifications.insert(user, notifications);
}

QJsonArray ServerState::notifications(const QString &user) const
{
    const std::lock_guard lock(_mutex);
    return _notifications.value(user);
}

// Removes the first entry with the id and reports whether there was one, so a repeated delete of a
// unique id returns false.
bool ServerState::removeNotification(const QString &user, qint64 id)
{
    const std::lock_guard lock(_mutex);
    QJsonArray &list = _notifications[user];
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).toObject().value(QStringLiteral("notification_id")).toInteger() == id) {
            list.removeAt(i);
            return true;
        }
    }
    return false;
}

void ServerState::setAssistantTasks(const QString &user, const QJsonArray &tasks)
{
    const std::lock_guard lock(_mutex);
    _assistantTasks.insert(user, tasks);
}

QJsonArray ServerState::assistantTasks(const QString &user) const
{
    const std::lock_guard lock(_mutex);
    return _assistantTasks.value(user);
}

// Affects tasks scheduled from now on; those already stored keep the status they have.
void ServerState::setAssistantTaskStatus(const QString &status)
{
    const std::lock_guard lock(_mutex);
    _assistantTaskStatus = status;
}

QJsonObject ServerState::scheduleAssistantTask(const QString &user, const QString &type, const QString &input)
{
    const std::lock_guard lock(_mutex);
    QJsonArray &tasks = _assistantTasks[user];
    qint64 id = 1;
    for (const QJsonValue &task : std::as_const(tasks)) {
        // One above the highest id in the list: with the ids 3 and 7 the new task gets 8, and the
        // first task of an empty list gets 1.
        id = std::max(id, task[QStringLiteral("id")].toInteger() + 1);
    }
    QJsonObject task { { QStringLiteral("id"), id }, { QStringLiteral("type"), type },
        { QStringLiteral("input"), QJsonObject { { QStringLiteral("input"), input } } } };
    // With no status configured the task carries neither "status" nor "output".
    if (!_assistantTaskStatus.isEmpty()) {
        task.insert(QStringLiteral("status"), _assistantTaskStatus);
        // Only a successful task holds an answer: the input "hi" gives "You asked: hi". Under
        // another status the output text is empty.
        const bool answered = _assistantTaskStatus == QLatin1String("STATUS_SUCCESSFUL");
        task.insert(QStringLiteral("output"),
            QJsonObject { { QStringLiteral("output"), answered ? QStringLiteral("You asked: ") + input : QString() } });
    }
    tasks.append(task);
    return task;
}

void ServerState::removeAssistantTask(const QString &user, qint64 id)
{
    const std::lock_guard lock(_mutex);
    QJsonArray &tasks = _assistantTasks[user];
    // Runs from the end so that a removal does not shift entries still to be visited. Every entry
    // with the id goes, not just the first.
    for (qsizetype i = tasks.size() - 1; i >= 0; --i) {
        if (tasks.at(i)[QStringLiteral("id")].toInteger() == id) {
            tasks.removeAt(i);
        }
    }
}

void ServerState::setNotificationsEtag(bool on)
{
    const std::lock_guard lock(_mutex);
    _notificationsEtag = on;
}

bool ServerState::notificationsEtag() const
{
    const std::lock_guard lock(_mutex);
    return _notificationsEtag;
}

void ServerState::setNotificationActionStatus(int ocsStatus)
{
    const std::lock_guard lock(_mutex);
    _notificationActionStatus = ocsStatus;
}

int ServerState::notificationActionStatus() const
{
    const std::lock_guard lock(_mutex);
    return _notificationActionStatus;
}

void ServerState::addConversation(const QString &token)
{
    const std::lock_guard lock(_mutex);
    // operator[] creates an empty conversation, or leaves the messages of an existing one alone.
    _chatMessages[token];
}

bool ServerState::hasConversation(const QString &token) const
{
    const std::lock_guard lock(_mutex);
    return _chatMessages.contains(token);
}

// Returns the number of messages after the append, 1 for the first one, or nullopt when the
// conversation does not exist; it is not created on the way.
std::optional<int> ServerState::addChatMessage(const QString &token, const ChatMessage &message)
{
    const std::lock_guard lock(_mutex);
    const auto it = _chatMessages.find(token);
    if (it == _chatMessages.end()) {
        return std::nullopt;
    }
    it->append(message);
    return int(it->size());
}

QList<ChatMessage> ServerState::chatMessages(const QString &token) const
{
    const std::lock_guard lock(_mutex);
    return _chatMessages.value(token);
}

void ServerState::setCallParticipants(const QString &token, const QStringList &users)
{
    const std::lock_guard lock(_mutex);
    // Makes sure the conversation exists, since joinCall() refuses a token without one.
    _chatMessages[token];
    _callParticipants.insert(token, users);
}

QStringList ServerState::callParticipants(const QString &token) const
{
    const std::lock_guard lock(_mutex);
    return _callParticipants.value(token);
}

bool ServerState::joinCall(const QString &token, const QString &user)
{
    const std::lock_guard lock(_mutex);
    if (!_chatMessages.contains(token)) {
        return false;
    }
    QStringList &users = _callParticipants[token];
    // Joining twice leaves a single entry and still succeeds.
    if (!users.contains(user)) {
        users.append(user);
    }
    return true;
}

void ServerState::setSearchProviders(const QString &user, const QJsonArray &providers)
{
    const std::lock_guard lock(_mutex);
    _searchProviders.insert(user, providers);
}

QJsonArray ServerState::searchProviders(const QString &user) const
{
    const std::lock_guard lock(_mutex);
    return _searchProviders.value(user);
}

// Puts the providers of all users into one list, without removing duplicates. SearchHandler needs
// it to recognise a thumbnail path before the user is known.
QJsonArray ServerState::allSearchProviders() const
{
    const std::lock_guard lock(_mutex);
    QJsonArray all;
    for (const QJsonArray &providers : _searchProviders) {
        for (const QJsonValue &provider : providers) {
            all.append(provider);
        }
    }
    return all;
}

QString ServerState::version() const
{
    const std::lock_guard lock(_mutex);
    return _version;
}

void ServerState::setVersion(const QString &version)
{
    const std::lock_guard lock(_mutex);
    _version = version;
}

QJsonObject ServerState::statusObject() const
{
    // Read before the lock below, because version() locks _mutex itself.
    const QString full = version();
    const QString shortVersion = full.section(QLatin1Char('.'), 0, 2);
    const std::lock_guard lock(_mutex);
    return QJsonObject {
        { QStringLiteral("installed"), true },
        { QStringLiteral("maintenance"), _maintenance },
        { QStringLiteral("needsDbUpgrade"), false },
        { QStringLiteral("version"), full },
        { QStringLiteral("versionstring"), shortVersion },
        { QStringLiteral("edition"), QString() },
        { QStringLiteral("productname"), QStringLiteral("Cirrane") },
        { QStringLiteral("extendedSupport"), false },
    };
}

void ServerState::setMaintenance(bool on)
{
    const std::lock_guard lock(_mutex);
    _maintenance = on;
}

void ServerState::setTermsSigned(const QString &user, bool hasSigned)
{
    const std::lock_guard lock(_mutex);
    _termsSigned.insert(user, hasSigned);
}

// Has three outcomes: signed, not signed, and nullopt for a user never set. Router::plan() turns
// away only the explicit "not signed".
std::optional<bool> ServerState::termsSigned(const QString &user) const
{
    const std::lock_guard lock(_mutex);
    if (!_termsSigned.contains(user)) {
        return std::nullopt;
    }
    return _termsSigned.value(user);
}

QString ServerState::issueLocalEditorToken(const QString &user, const QString &path)
{
    static const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QString token;
    for (int i = 0; i < 128; ++i) {
        // bounded() excludes its upper limit, so the index runs from 0 to 61 for the 62
        // characters.
        token += alphabet.at(QRandomGenerator::global()->bounded(int(alphabet.size())));
    }
    const std::lock_guard lock(_mutex);
    // The token is tied to this user and this path.
    _localEditorTokens.insert(token, {user, path});
    return token;
}

bool ServerState::isLocalEditorTokenFor(const QString &token, const QString &user, const QString &path) const
{
    const std::lock_guard lock(_mutex);
    const auto found = _localEditorTokens.constFind(token);
    // All three have to agree: a valid token for another user or path is refused. The check does
    // not use the token up.
    return found != _localEditorTokens.cend() && found->first == user && found->second == path;
}

void ServerState::setFileActionReply(const QString &route, const QJsonValue &data, int ocsStatus)
{
    const std::lock_guard lock(_mutex);
    // A JSON null withdraws the reply, so a null cannot itself be set as the data.
    if (data.isNull()) {
        _fileActionReplies.remove(route);
    } else {
        _fileActionReplies.insert(route, {data, ocsStatus});
    }
}

std::optional<std::pair<QJsonValue, int>> ServerState::fileActionReply(const QString &route) const
{
    const std::lock_guard lock(_mutex);
    const auto found = _fileActionReplies.constFind(route);
    if (found == _fileActionReplies.cend()) {
        return std::nullopt;
    }
    return *found;
}

void ServerState::orderWipe(const QString &user, const QByteArray &appPassword)
{
    const std::lock_guard lock(_mutex);
    // Keyed by the app password, because the wipe endpoints get that alone and no user name.
    _wipeOrders.insert(appPassword, user);
}

bool ServerState::isWipeOrdered(const QByteArray &appPassword) const
{
    const std::lock_guard lock(_mutex);
    return _wipeOrders.contains(appPassword);
}

bool ServerState::confirmWipe(const QByteArray &appPassword)
{
    const std::lock_guard lock(_mutex);
    // Succeeds once per order: the removal itself tells whether there was one, so of two
    // simultaneous confirmations only one is recorded.
    if (!_wipeOrders.remove(appPassword)) {
        return false;
    }
    _confirmedWipes.append(appPassword);
    return true;
}

QList<QByteArray> ServerState::confirmedWipes() const
{
    const std::lock_guard lock(_mutex);
    return _confirmedWipes;
}

void ServerState::setNavigationApps(const QJsonArray &apps)
{
    const std::lock_guard lock(_mutex);
    _navigationApps = apps;
}

QJsonArray ServerState::navigationApps() const
{
    const std::lock_guard lock(_mutex);
    // The activity app is listed only while its capability is announced. It is added to a copy on
    // each call, so it vanishes again when activities are switched off.
    if (!_capabilities.contains(QStringLiteral("activity"))) {
        return _navigationApps;
    }
    // _baseUrl is read directly, as the lock is already held and baseUrl() would take it again.
    const QString appUrl = _baseUrl.toString() + QStringLiteral("/apps/activity/");
    QJsonArray apps = _navigationApps;
    apps.append(QJsonObject { { QStringLiteral("id"), QStringLiteral("activity") },
        { QStringLiteral("name"), QStringLiteral("Activity") }, { QStringLiteral("href"), appUrl },
        { QStringLiteral("icon"), QString(appUrl + QStringLiteral("img/activity.svg")) } });
    return apps;
}

void ServerState::addFault(const FaultRule &rule)
{
    const std::lock_guard lock(_mutex);
    _faults.append(rule);
}

void ServerState::clearFaults()
{
    const std::lock_guard lock(_mutex);
    _faults.clear();
}

// Finds the first rule, in the order they were added, that still has uses left and matches. A
// positive count drops by one per use and the rule is erased at zero, which lets a later rule for
// the same path take over; a negative count lasts until clearFaults().
std::optional<FaultRule> ServerState::takeFault(const QByteArray &method, const QString &path)
{
    const std::lock_guard lock(_mutex);
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (it->times != 0 && it->matches(method, path)) {
            // Copied before the erase, which destroys the element. The copy shows the count from
            // before this use.
            const FaultRule rule = *it;
            if (it->times > 0 && --it->times == 0) {
                _faults.erase(it);
            }
            return rule;
        }
    }
    return std::nullopt;
}

void ServerState::addBulkReplyRule(const BulkReplyRule &rule)
{
    const std::lock_guard lock(_mutex);
    _bulkReplyRules.append(rule);
}

std::optional<BulkReplyRule> ServerState::takeBulkReplyRule(const QString &filePath)
{
    const std::lock_guard lock(_mutex);
    for (auto it = _bulkReplyRules.begin(); it != _bulkReplyRules.end(); ++it) {
        // Counts as takeFault() does: zero is skipped, a positive count runs down, a negative one
        // stays.
        if (it->times != 0 && it->matches(filePath)) {
            const BulkReplyRule rule = *it;
            if (it->times > 0 && --it->times == 0) {
                _bulkReplyRules.erase(it);
            }
            return rule;
        }
    }
    return std::nullopt;
}

void ServerState::record(const RecordedRequest &request)
{
    {
        // _mutex is released before the signal goes out, so a directly connected slot can call
        // requests() or another getter of the state.
        const std::lock_guard lock(_mutex);
        _requests.append(request);
    }
    // A mutex of its own lets only one thread at a time emit, so directly connected slots do not
    // run concurrently.
    const std::lock_guard signalLock(_recordedSignalMutex);
    emit requestRecorded(request);
}

QList<RecordedRequest> ServerState::requests() const
{
    const std::lock_guard lock(_mutex);
    // A list of the caller's own, not one sharing the server's: otherwise the server thread's
    // next append moves the elements while the caller, detaching, still copies them.
    return QList<RecordedRequest>(_requests.cbegin(), _requests.cend());
}

void ServerState::clearRequests()
{
    const std::lock_guard lock(_mutex);
    _requests.clear();
}

bool ServerState::assemblesChunks() const
{
    const std::lock_guard lock(_mutex);
    return _assemblesChunks;
}

void ServerState::setAssemblesChunks(bool on)
{
    {
        // Released before mergeCapabilities(), which locks again.
        const std::lock_guard lock(_mutex);
        _assemblesChunks = on;
    }
    const QJsonObject defaults = defaultCapabilities();
    // Gives the default value when switching on and a null when switching off, so mergeJson()
    // either restores the key or removes it.
    const auto announced = [&](const QString &group, const QString &key) {
        return on ? defaults.value(group).toObject().value(key) : QJsonValue();
    };
    mergeCapabilities({ { QStringLiteral("dav"),
                            QJsonObject { { QStringLiteral("chunking"),
                                announced(QStringLiteral("dav"), QStringLiteral("chunking")) } } },
        { QStringLiteral("files"),
            QJsonObject { { QStringLiteral("bigfilechunking"),
                announced(QStringLiteral("files"), QStringLiteral("bigfilechunking")) } } } });
}

AsyncUploads ServerState::asyncUploads() const
{
    const std::lock_guard lock(_mutex);
    return _asyncUploads;
}

// Counts only for jobs added afterwards, as addUploadJob() copies the number of polls into each
// job.
void ServerState::setAsyncUploads(AsyncUploads mode, int pollsBeforeFinished)
{
    const std::lock_guard lock(_mutex);
    _asyncUploads = mode;
    _pollsBeforeFinished = pollsBeforeFinished;
}

QString ServerState::addUploadJob(const QString &user, const QJsonObject &result)
{
    const std::lock_guard lock(_mutex);
    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    _jobs.insert(id, UploadJob { user, _pollsBeforeFinished, result });
    return id;
}

std::optional<UploadJob> ServerState::pollUploadJob(const QString &id, const QString &user)
{
    const std::lock_guard lock(_mutex);
    const auto it = _jobs.find(id);
    // A job of another user is answered like an unknown one.
    if (it == _jobs.end() || it->user != user) {
        return std::nullopt;
    }
    // The caller gets the state from before this poll: a job added with 2 is seen with 2, 1 and 0
    // polls left, and stays at 0 from then on.
    const UploadJob current = *it;
    if (it->pollsLeft > 0) {
        --it->pollsLeft;
    }
    return current;
}

DownloadBehaviour ServerState::downloadBehaviour() const
{
    const std::lock_guard lock(_mutex);
    return _downloadBehaviour;
}

void ServerState::setDownloadBehaviour(const DownloadBehaviour &behaviour)
{
    const std::lock_guard lock(_mutex);
    _downloadBehaviour = behaviour;
}

QString ServerState::addDirectDownload(const QString &user, const QString &path, const QByteArray &cookie)
{
    // Stored as segments without empty ones, so "/a//b.txt" becomes "a" and "b.txt".
    DirectDownload download { user, path.split(QLatin1Char('/'), Qt::SkipEmptyParts), cookie };
    const std::lock_guard lock(_mutex);
    const QString token = QUuid::createUuid().toString(QUuid::Id128);
    _directDownloads.insert(token, download);
    // Returns a path on the server, whereas directDownload() expects only the token from its end.
    // Looking a token up does not use it up.
    return QStringLiteral("/direct/") + token;
}

std::optional<DirectDownload> ServerState::directDownload(const QString &token) const
{
    const std::lock_guard lock(_mutex);
    const auto it = _directDownloads.constFind(token);
    if (it == _directDownloads.cend()) {
        return std::nullopt;
    }
    return *it;
}

bool ServerState::sendsErrorStringHeader() const
{
    const std::lock_guard lock(_mutex);
    return _errorStringHeader;
}

void ServerState::setSendsErrorStringHeader(bool on)
{
    const std::lock_guard lock(_mutex);
    _errorStringHeader = on;
}

ReceivedChecksums ServerState::receivedChecksums() const
{
    const std::lock_guard lock(_mutex);
    return _receivedChecksums;
}

void ServerState::setReceivedChecksums(ReceivedChecksums handling)
{
    const std::lock_guard lock(_mutex);
    _receivedChecksums = handling;
}

QByteArray ServerState::storedChecksum(const QByteArray &received) const
{
    // When checksums are ignored the file is stored as if the client had sent none; under any
    // other setting the received value is passed on unchanged.
    return receivedChecksums() == ReceivedChecksums::Ignored ? QByteArray() : received;
}

qint64 ServerState::lockTimeout() const
{
    return 1800;
}

QString RecordedRequest::formField(const QString &name) const
{
    // The recorded body is parsed anew on each call.
    return formFields(body).value(name);
}

void ServerState::setEndToEndEncryption(bool enabled, const QString &apiVersion)
{
    // Switched off, the group stays and says "enabled": false.
    mergeCapabilities({{QStringLiteral("end-to-end-encryption"),
        QJsonObject{{QStringLiteral("enabled"), enabled}, {QStringLiteral("api-version"), apiVersion}}}});
}

std::optional<QByteArray> ServerState::e2eePublicKey(const QString &user) const
{
    return storedKey(_e2eePublicKeys, user);
}

void ServerState::forgetE2eeKeys(const QString &user)
{
    // Both keys go under one lock. Since storeNewKey() refuses to overwrite, this is the way to
    // let a user store new ones.
    const std::lock_guard lock(_mutex);
    _e2eePublicKeys.remove(user);
    _e2eePrivateKeys.remove(user);
}

bool ServerState::storeE2eePublicKey(const QString &user, const QByteArray &certificatePem)
{
    return storeNewKey(_e2eePublicKeys, user, certificatePem);
}

std::optional<QByteArray> ServerState::e2eePrivateKey(const QString &user) const
{
    return storedKey(_e2eePrivateKeys, user);
}

bool ServerState::storeE2eePrivateKey(const QString &user, const QByteArray &privateKey)
{
    return storeNewKey(_e2eePrivateKeys, user, privateKey);
}

E2eeFolder ServerState::e2eeFolder(const QString &fileId) const
{
    const std::lock_guard lock(_mutex);
    // An unknown id gives a default folder, so callers cannot tell it from one that was never
    // filled.
    return _e2eeFolders.value(fileId);
}

bool ServerState::addE2eeFileDrop(const QString &fileId, const QString &name, const QJsonObject &entry)
{
    const std::lock_guard lock(_mutex);
    const auto folder = _e2eeFolders.find(fileId);
    // A drop needs a folder that already has metadata and is not locked; while a lock token is
    // set, the metadata is left alone.
    if (folder == _e2eeFolders.end() || !folder->metadata || !folder->lockToken.isEmpty()) {
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(*folder->metadata);
    if (!document.isObject()) {
        return false;
    }
    QJsonObject outer = document.object();
    // A missing "filedrop" reads as an empty object, so the first drop creates it. A second drop
    // with the same name replaces the first.
    QJsonObject drops = outer.value(QLatin1String("filedrop")).toObject();
    drops.insert(name, entry);
    // value() returned a copy, so the changed object has to be put back before the document is
    // written out.
    outer.insert(QStringLiteral("filedrop"), drops);
    folder->metadata = QJsonDocument(outer).toJson(QJsonDocument::Compact);
    return true;
}

// Callers pass the member map without locking; the lock is taken here, before the map is read.
std::optional<QByteArray> ServerState::storedKey(const QHash<QString, QByteArray> &keys, const QString &user) const
{
    const std::lock_guard lock(_mutex);
    const auto it = keys.constFind(user);
    return it == keys.cend() ? std::nullopt : std::optional<QByteArray>(*it);
}

bool ServerState::storeNewKey(QHash<QString, QByteArray> &keys, const QString &user, const QByteArray &key)
{
    const std::lock_guard lock(_mutex);
    // The first key wins: an existing one is kept and false returned. Check and insert share one
    // lock, so of two simultaneous stores only one succeeds.
    if (keys.contains(user)) {
        return false;
    }
    keys.insert(user, key);
    return true;
}

const CertificateAuthority &ServerState::certificateAuthority()
{
    const std::lock_guard lock(_mutex);
    // Created on first demand and kept, so later calls return the same authority and the reference
    // outlasts the lock.
    if (!_certificateAuthority) {
        _certificateAuthority = std::make_unique<CertificateAuthority>();
    }
    return *_certificateAuthority;
}

QUrl ServerState::baseUrl() const
{
    const std::lock_guard lock(_mutex);
    return _baseUrl;
}

void ServerState::setBaseUrl(const QUrl &url)
{
    const std::lock_guard lock(_mutex);
    _baseUrl = url;
}

QString ServerState::startLoginFlow()
{
    const QString token = QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex());
    const std::lock_guard lock(_mutex);
    // An entry without a value is a flow waiting for approval; approveLoginFlow() fills in the
    // credentials and takeLoginFlow() removes the entry.
    _loginFlows.insert(token, std::nullopt);
    return token;
}

QStringList ServerState::pendingLoginFlows() const
{
    const std::lock_guard lock(_mutex);
    QStringList tokens;
    for (auto it = _loginFlows.cbegin(); it != _loginFlows.cend(); ++it) {
        if (!it.value()) {
            tokens << it.key();
        }
    }
    return tokens;
}

bool ServerState::approveLoginFlow(const QString &pollToken, const QString &user, const QByteArray &appPassword)
{
    {
        // The block ends the lock before addAppPassword(), which takes _mutex itself.
        const std::lock_guard lock(_mutex);
        // An unknown token or user changes nothing, and no app password is added.
        if (!_loginFlows.contains(pollToken) || !_users.contains(user)) {
            return false;
        }
        _loginFlows[pollToken] = qMakePair(user, appPassword);
    }
    addAppPassword(user, appPassword);
    return true;
}

std::optional<QPair<QString, QByteArray>> ServerState::takeLoginFlow(const QString &pollToken)
{
    const std::lock_guard lock(_mutex);
    const auto it = _loginFlows.find(pollToken);
    // A flow still waiting stays in the map, so the client can go on polling with the same token.
    if (it == _loginFlows.end() || !it.value()) {
        return std::nullopt;
    }
    // Taking the entry out hands the credentials over once; a further poll with the token gets
    // nullopt.
    return _loginFlows.take(pollToken);
}

} // namespace TDC::TestServer
