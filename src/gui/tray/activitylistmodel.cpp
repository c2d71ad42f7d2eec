/*
 * Holds an account's activity stream as one list of rows and runs the actions a user picks on
 * them. Rows reach insertEntries() as pages of server activities fetched by startFetchJob(), as
 * single notifications and errors, and as sync items, which can wait in a queue until a timer
 * flushes them. Direct additions and removals flush that queue first, so rows keep the order in
 * which they arrived. Side lists and id sets shadow _finalList for conflicts and duplicates and
 * must change along with it. Triggering a row opens a dialog, a file or a browser, or passes a
 * request on by signal.
 */
#include "activitylistmodel.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "basetheme.h"
#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "invalidfilenamedialog.h"
#include "networkjobs.h"
#include "syncjournaldb.h"
#include "systray.h"
#include "tandrelgui.h"
#include "theme.h"
#include "utility.h"
#include "varentatheme.h"

#include <algorithm>
#include <utility>

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcActivity, "cirrane.gui.activity", QtInfoMsg)

namespace {

// Serves as three limits: the server activities shown, the rows of synced files kept, and the
// queue length beyond which the oldest entry is dropped if it is a synced one.
constexpr int maxActivities = 100;
constexpr int maxActivitiesDays = 30;
constexpr std::chrono::seconds ageRefreshInterval(30);

// A completed sync item that went well: one of many, of which the list keeps the newest.
bool isSyncedFileRow(const Activity &activity)
{
    return activity._type == Activity::SyncFileItemType
        && (activity._syncFileItemStatus == SyncFileItem::NoStatus || activity._syncFileItemStatus == SyncFileItem::Success);
}

// The server path of a path relative to folder; without a folder the path is a server path.
QString serverPathOf(const QString &relativePath, const Folder *folder)
{
    return folder ? folder->remotePathTrailingSlash() + relativePath : relativePath;
}

// These object types mark the two placeholder rows, and the code looks for them on the first and
// the last row.
const QString fetchingObjectType = QStringLiteral("dummy_fetching_activity");
const QString moreActivitiesObjectType = QStringLiteral("activity_fetch_more_activities");

void registerMetaTypes()
{
    qRegisterMetaType<Activity>("Activity");
    qRegisterMetaType<ActivityList>("ActivityList");
    qRegisterMetaType<ActivityLink>("ActivityLink");
    qRegisterMetaType<PreviewData>("PreviewData");
    qRegisterMetaType<Activity::RichSubjectParameter>("RichSubjectParameter");
    qRegisterMetaType<TolviNotificationData>("TolviNotificationData");
    qRegisterMetaType<Activity::Type>("Activity::Type");
}

const BaseTheme &brandTheme()
{
    static const VarentaTheme theme;
    return theme;
}

// Compares whole segments: a/../b is caught, while a..b/c is an ordinary name.
bool hasDotSegments(const QString &relativePath)
{
    const auto segments = QStringView(relativePath).split(QLatin1Char('/'));
    return std::any_of(segments.cbegin(), segments.cend(),
                       [](QStringView segment) { return segment == u"." || segment == u".."; });
}

QString typeName(Activity::Type type)
{
    switch (type) {
    case Activity::OpenSettingsNotificationType:
    case Activity::NotificationType:
        return QStringLiteral("Notification");
    case Activity::SyncResultType:
        return QStringLiteral("Sync");
    case Activity::SyncFileItemType:
        return QStringLiteral("File");
    case Activity::DummyFetchingActivityType:
    case Activity::ActivityType:
    case Activity::DummyMoreActivitiesAvailableType:
        break;
    }
    return QStringLiteral("Activity");
}

} // namespace

ActivityListModel::ActivityListModel(QObject *parent)
    : ActivityListModel(nullptr, parent)
{
}

ActivityListModel::ActivityListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _wallClock(QDateTime::currentMSecsSinceEpoch)
{
    registerMetaTypes();
    _syncRowTimer.setSingleShot(true);
    connect(&_syncRowTimer, &QTimer::timeout, this, &ActivityListModel::slotFlushSyncFileItems);
    setAccountState(accountState);
    connect(&_ageRefreshTimer, &QTimer::timeout, this, &ActivityListModel::refreshAges);
    _ageRefreshTimer.start(ageRefreshInterval);
    // The icons drawn in a colour of the mode follow a switch of the mode.
    connect(Theme::instance(), &Theme::darkModeChanged, this, [this] {
        if (!_finalList.isEmpty()) {
            emit dataChanged(index(0), index(rowCount() - 1), {IconRole});
        }
    });
}

// Rows store only their date, and the age in words is worked out at each read. No row changes as
// time passes, so views must be told to read that role again.
void ActivityListModel::refreshAges()
{
    if (!_finalList.isEmpty()) {
        emit dataChanged(index(0), index(rowCount() - 1), {PointInTimeRole});
    }
}

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_finalList.size());
}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles[DisplayPathRole] = "displayPath";
    roles[PathRole] = "path";
    roles[OpenablePathRole] = "openablePath";
    roles[DisplayLocationRole] = "displayLocation";
    roles[LinkRole] = "link";
    roles[MessageRole] = "message";
    roles[ActionRole] = "type";
    roles[IconRole] = "icon";
    roles[ActionTextRole] = "subject";
    roles[ActionsLinksRole] = "links";
    roles[ActionsLinksContextMenuRole] = "linksContextMenu";
    roles[ActionsLinksForActionButtonsRole] = "linksForActionButtons";
    roles[ActionTextColorRole] = "activityTextTitleColor";
    roles[ObjectTypeRole] = "objectType";
    roles[ObjectIdRole] = "objectId";
    roles[ObjectNameRole] = "objectName";
    roles[PointInTimeRole] = "dateTime";
    roles[DisplayActions] = "displayActions";
    roles[ShowFileDetailsRole] = "showFileDetails";
    roles[ShareableRole] = "isShareable";
    roles[DismissableRole] = "isDismissable";
    roles[IsCurrentUserFileActivityRole] = "isCurrentUserFileActivity";
    roles[ThumbnailRole] = "thumbnail";
    roles[TolviNotificationConversationTokenRole] = "conversationToken";
    roles[TolviNotificationMessageIdRole] = "messageId";
    roles[TolviNotificationMessageSentRole] = "messageSent";
    roles[TolviNotificationUserAvatarRole] = "userAvatar";
    roles[ActivityIndexRole] = "activityIndex";
    roles[ActivityRole] = "activity";
    roles[ActivityIntegrationRole] = "serverHasIntegration";
    return roles;
}

// An account that is no longer known gives empty values as long as the model has an account of its
// own. Without one the row is served all the same, so roleValue() has to cope with a null
// rowAccount.
QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _finalList.size()) {
        return {};
    }
    const Activity activity = _finalList.at(index.row());
    const AccountStatePtr rowAccount = AccountManager::instance()->account(activity._accountName);
    if (!rowAccount && _accountState) {
        return {};
    }
    return roleValue(activity, index.row(), role, rowAccount.data());
}

QVariant ActivityListModel::roleValue(const Activity &activity, int row, int role, const AccountState *rowAccount) const
{
    switch (role) {
    case IconRole:
        return icon(activity);
    case AccountRole:
        return activity._accountName;
    case ObjectTypeRole:
        return activity._objectType;
    case ObjectIdRole:
        return activity._objectId;
    case ObjectNameRole:
        return activity._objectName;
    case ActionsLinksRole: {
        QVariantList links;
        for (const auto &link : activity._links) {
            links.append(QVariant::fromValue(link));
        }
        return links;
    }
    case ActionsLinksContextMenuRole:
        return contextMenuEntries(activity);
    case ActionsLinksForActionButtonsRole:
        return actionButtonEntries(activity);
    case ActionTextRole:
        return activity._subjectDisplay.isEmpty() ? activity._subject : activity._subjectDisplay;
    case ActionTextColorRole:
        // Id -1 belongs to the more-activities row, which is drawn grey and shows no age.
        return activity._id == -1 ? QStringLiteral("#808080") : QStringLiteral("#222");
    case ActionRole:
        return typeName(activity._type);
    case MessageRole:
        return activity._message;
    case DisplayPathRole:
        return displayPath(activity);
    case PathRole:
    case OpenablePathRole:
        return localPath(activity);
    case DisplayLocationRole:
        return displayLocation(activity);
    case LinkRole:
        return activity._link.isEmpty() ? QString() : activity._link.toString();
    case PointInTimeRole:
        return activity._id == -1 ? QString()
                                  : Utility::timeAgoInWords(activity._dateTime.toLocalTime(),
                                                            QDateTime::fromMSecsSinceEpoch(_wallClock(), Qt::UTC));
    case AccountConnectedRole:
        return rowAccount && rowAccount->isConnected();
    case DisplayActions:
        return _displayActions;
    case ShowFileDetailsRole:
        // The local path comes last, as finding it can cost a journal read and file-system checks
        // that the cheaper tests may spare.
        return _displayActions && activity._objectType == QLatin1String("files")
            && activity._eventType != QLatin1String("file_deleted")
            && activity._syncFileItemStatus != SyncFileItem::FileIgnored && !localPath(activity).isEmpty();
    case ShareableRole:
        return {};
    case DismissableRole: {
        // These are the states for which slotTriggerDefaultAction() opens a dialog: the user has
        // to settle them and cannot just dismiss the row.
        static const QList<SyncFileItem::Status> notDismissable { SyncFileItem::Conflict, SyncFileItem::FileNameInvalid,
            SyncFileItem::FileNameInvalidOnServer, SyncFileItem::FileNameClash };
        return !activity._links.isEmpty() && !notDismissable.contains(activity._syncFileItemStatus);
    }
    case IsCurrentUserFileActivityRole:
        return activity._isCurrentUserFileActivity;
    case ThumbnailRole:
        return thumbnail(activity);
    case TolviNotificationConversationTokenRole:
        return activity._tolviNotificationData._conversationToken;
    case TolviNotificationMessageIdRole:
        return activity._tolviNotificationData._messageId;
    case TolviNotificationMessageSentRole:
        return activity._tolviNotificationData._messageSent;
    case TolviNotificationUserAvatarRole:
        return activity._tolviNotificationData._userAvatar;
    case ActivityIndexRole:
        return row;
    case ActivityRole:
        return QVariant::fromValue(activity);
    case ActivityIntegrationRole:
        return rowAccount && rowAccount->account() && rowAccount->account()->serverHasIntegration();
    default:
        return {};
    }
}

QString ActivityListModel::localFileUrl(const QString &path)
{
    // Fully encoded, so that a name such as a b#1.txt comes out as a%20b%231.txt and its # does
    // not start a fragment.
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// Returns localFile unchanged if it lies inside folderPath and an empty text if not. A path with
// dot segments is refused before anything is resolved, even where it would end inside the folder.
QString ActivityListModel::checkedLocalPath(const QString &relativePath, const QString &localFile,
                                            const QString &folderPath)
{
    if (hasDotSegments(relativePath)) {
        qCWarning(lcActivity) << "Not serving a local path with \".\" or \"..\" segments:" << relativePath;
        return {};
    }
    // Canonical paths have their symbolic links resolved, so a link inside the folder that leads
    // out of it is refused. The result is empty for a file that does not exist, which is refused
    // too.
    const QString canonicalFile = QFileInfo(localFile).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folderPath).canonicalFilePath();
    // The added slash keeps /home/u/Sync2/a from passing as a file of /home/u/Sync.
    if (canonicalFile.isEmpty() || canonicalFolder.isEmpty()
        || !canonicalFile.startsWith(canonicalFolder + QLatin1Char('/'))) {
        qCWarning(lcActivity) << "Not serving a local path outside its sync folder:" << localFile;
        return {};
    }
    return localFile;
}

QString ActivityListModel::localFileFor(const QString &serverPath, Folder **holder) const
{
    return FolderMan::instance()->localFileForServerPath(serverPath, _accountState ? _accountState->account() : AccountPtr(),
                                                         holder);
}

// Goes from the row's path to the server path, from there to a local file, and hands that file out
// only after the journal and checkedLocalPath() have been asked. An empty result means that the
// row has no file to open, and slotTriggerDefaultAction() then turns to the link.
QString ActivityListModel::localPath(const Activity &activity) const
{
    const QString relativePath
        = activity._eventType == QLatin1String("file_renamed") ? activity._renameTarget : activity._file;
    if (relativePath.isEmpty() || !FolderMan::instance()) {
        return {};
    }
    // Activities made by Activity::fromJson() carry no folder name; without a folder the path is
    // taken as a server path as it stands.
    Folder *folder = FolderMan::instance()->folder(activity._folder);
    Folder *holder = nullptr;
    const QString localFile = localFileFor(serverPathOf(relativePath, folder), &holder);
    if (localFile.isEmpty()) {
        return {};
    }
    if (folder) {
        // The rows of sync items carry the item's path, which has no leading "/".
        SyncJournalFileRecord record;
        SyncJournalDb *journal = folder->journalDb();
        const QString recordPath = relativePath.startsWith(QLatin1Char('/')) ? relativePath.mid(1) : relativePath;
        if (!journal || !journal->getFileRecord(recordPath, &record)) {
            qCWarning(lcActivity) << "could not get file from local DB" << recordPath;
        } else if (record.isValid() && (record.isE2eEncrypted() || !record._e2eMangledName.isEmpty())) {
            // An end-to-end encrypted item gets no local path, so its row offers neither file
            // details nor opening the file.
            return {};
        }
    }
    // Checked against holder, the folder that the search reports, since folder can be null here.
    return checkedLocalPath(relativePath, localFile, holder->path());
}

// Gives the server path without its first separator, /Docs/a.txt as Docs/a.txt, but only for a
// file that has a local counterpart; other rows show no path.
QString ActivityListModel::displayPath(const Activity &activity) const
{
    if (activity._file.isEmpty() || !FolderMan::instance()) {
        return {};
    }
    const QString serverPath = serverPathOf(activity._file, FolderMan::instance()->folder(activity._folder));
    if (localFileFor(serverPath).isEmpty()) {
        return {};
    }
    const bool leadingSeparator = serverPath.startsWith(QLatin1Char('/')) || serverPath.startsWith(QLatin1Char('\\'));
    return leadingSeparator ? serverPath.mid(1) : serverPath;
}

QString ActivityListModel::displayLocation(const Activity &activity) const
{
    // Docs/a.txt gives Docs. A file at the top and an empty path both give a dot, for which no
    // location is shown.
    const QString directory = QFileInfo(displayPath(activity)).path();
    if (directory == QLatin1String(".") || directory == QLatin1String("/")) {
        return {};
    }
    return Utility::escape(directory);
}

// The first rule that fits decides: the chat avatar, then the row's type, then the icon the
// activity brought along, then a general one. For sync items the status picks the icon, and only
// an item that went well or has no status goes on to the one for its event.
QString ActivityListModel::icon(const Activity &activity) const
{
    if (activity._type == Activity::NotificationType && !activity._tolviNotificationData._userAvatar.isEmpty()) {
        return QStringLiteral("image://svgimage-custom-color/tolvi-bordered.svg");
    }
    const BaseTheme &theme = brandTheme();
    const auto stateIcon = [&theme](const char *fileName) {
        return theme.coloredIcon(QString::fromLatin1(fileName), theme.iconDarkColor());
    };
    if (activity._type == Activity::SyncResultType) {
        return stateIcon("vel-syncstate-success.svg");
    }
    if (activity._type == Activity::SyncFileItemType) {
        switch (activity._syncFileItemStatus) {
        case SyncFileItem::FatalError:
        case SyncFileItem::NormalError:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            return stateIcon("vel-syncstate-error.svg");
        case SyncFileItem::FileIgnored:
            return stateIcon("vel-info.svg");
        case SyncFileItem::SoftError:
        case SyncFileItem::Conflict:
        case SyncFileItem::FileLocked:
        case SyncFileItem::Restoration:
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
        case SyncFileItem::FileNameClash:
            return stateIcon("vel-syncstate-warning.svg");
        case SyncFileItem::NoStatus:
        case SyncFileItem::Success:
            break;
        }
        // Read at each call, which is why the constructor announces IconRole again when the mode
        // changes.
        const QString colour = Theme::instance()->darkMode() ? QStringLiteral("#5FA8E0") : QStringLiteral("#003D8F");
        if (activity._eventType == QLatin1String("file_created")) {
            return theme.coloredIcon(QStringLiteral("vel-darkPlus.svg"), colour);
        }
        if (activity._eventType == QLatin1String("file_deleted")) {
            return theme.coloredIcon(QStringLiteral("vel-activityDelete.svg"), colour);
        }
        return theme.coloredIcon(QStringLiteral("vel-refresh.svg"), colour);
    }
    if (activity._icon.startsWith(QLatin1String("image://"))) {
        // the fetching row's own icon is an image provider's address already
        return activity._icon;
    }
    if (!activity._icon.isEmpty()) {
        return QStringLiteral("image://tray-image-provider/") + activity._icon;
    }
    // The view appends "/" and a colour, which the recolouring provider takes.
    return QStringLiteral("image://svgimage-custom-color/vel/vel-activity.svg");
}

// The avatar of a chat notification goes before any preview. Otherwise only the first preview is
// used, and a row without one gives an invalid variant.
QVariant ActivityListModel::thumbnail(const Activity &activity)
{
    const bool notification
        = activity._type == Activity::NotificationType || activity._type == Activity::OpenSettingsNotificationType;
    if (notification && !activity._tolviNotificationData._userAvatar.isEmpty()) {
        return QVariantMap { { QStringLiteral("source"), activity._tolviNotificationData._userAvatar },
            { QStringLiteral("isMimeTypeIcon"), false }, { QStringLiteral("isUserAvatar"), true } };
    }
    if (activity._previews.isEmpty()) {
        return {};
    }
    const PreviewData &preview = activity._previews.first();
    return QVariantMap { { QStringLiteral("source"), QString(QStringLiteral("image://tray-image-provider/") + preview._source) },
        { QStringLiteral("link"), preview._link }, { QStringLiteral("mimeType"), preview._mimeType },
        { QStringLiteral("fileId"), preview._fileId }, { QStringLiteral("view"), preview._view },
        { QStringLiteral("isMimeTypeIcon"), preview._isMimeTypeIcon }, { QStringLiteral("filename"), preview._filename },
        { QStringLiteral("isUserAvatar"), false } };
}

// Each entry keeps its position in the row's links, because slotTriggerAction() takes that
// position. If maxActionButtons() is at least 2, a files row with the links DELETE, POST and WEB
// gives two entries with the indexes 1 and 2.
QVariantList ActivityListModel::actionButtonEntries(const Activity &activity)
{
    // One position more than there are buttons: a skipped link makes no room for a later one.
    QVariantList entries;
    const auto candidates = activity._links.mid(0, maxActionButtons() + 1);
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        ActivityLink link = candidates.at(i);
        if (link._verb == "DELETE" && activity._objectType != QLatin1String("remote_share")) {
            continue;
        }
        if (link._verb == "WEB" && activity._objectType == QLatin1String("chat")) {
            continue;
        }
        if (link._verb == "REPLY") {
            link._imageSource = QStringLiteral("image://svgimage-custom-color/reply.svg/");
            link._imageSourceHovered = link._imageSource;
        }
        // The views pass this position back to slotTriggerAction, never the button's own place.
        link._actionIndex = int(i);
        entries.append(QVariant::fromValue(link));
    }
    return entries;
}

// Lists the links from position maxActionButtons() on, again with their real positions. If that
// were 3, a row of five links would give the indexes 3 and 4, and a row of three or fewer an empty
// list.
QVariantList ActivityListModel::contextMenuEntries(const Activity &activity)
{
    QVariantList entries;
    if (activity._links.size() <= qsizetype(maxActionButtons())) {
        return entries;
    }
    for (qsizetype i = maxActionButtons(); i < activity._links.size(); ++i) {
        entries.append(QVariantMap { { QStringLiteral("actionIndex"), int(i) },
            { QStringLiteral("label"), activity._links.at(i)._label } });
    }
    return entries;
}

QString ActivityListModel::accountDisplayName() const
{
    return _accountState && _accountState->account() ? _accountState->account()->displayName() : QString();
}

bool ActivityListModel::canFetchActivities() const
{
    return _accountState && _accountState->isConnected() && _accountState->account()
        && _accountState->account()->capabilities().hasActivities();
}

// Views ask this as they scroll. No page is loaded while the tray is not open, while a request is
// under way or after the last page; the server's capability is tested in fetchMore().
bool ActivityListModel::canFetchMore(const QModelIndex &) const
{
    return _accountState && _accountState->isConnected() && Systray::instance()->isOpen() && !_doneFetching
        && !_currentlyFetching;
}

void ActivityListModel::fetchMore(const QModelIndex &)
{
    if (canFetchActivities()) {
        startFetchJob();
    }
}

// Asks for one page of up to 50 activities. The since parameter carries the id where the last page
// ended, or 0 for the first page. Only one request runs at a time, guarded by _currentlyFetching.
void ActivityListModel::startFetchJob()
{
    if (!_accountState || !_accountState->isConnected() || _currentlyFetching) {
        return;
    }
    auto *job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity"), this);
    connect(job, &JsonApiJob::jsonReceived, this, &ActivityListModel::activitiesReceived);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("previews"), QStringLiteral("true"));
    params.addQueryItem(QStringLiteral("since"), QString::number(_currentItem));
    params.addQueryItem(QStringLiteral("limit"), QStringLiteral("50"));
    job->addQueryParams(params);
    setAndRefreshCurrentlyFetching(true);
    qCInfo(lcActivity) << "Start fetching activities for " << accountDisplayName();
    job->start();
}

void ActivityListModel::activitiesReceived(const QJsonDocument &json, int statusCode)
{
    if (!_accountState) {
        return;
    }
    // An error body or a missing key gives an empty array here, just like a page without
    // activities, and each of them ends the paging until the next refresh.
    const QJsonArray activities = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    if (activities.isEmpty()) {
        _doneFetching = true;
    }
    // The fetching row goes first; it is recognised as the first row and would otherwise stand
    // above the activities.
    setAndRefreshCurrentlyFetching(false);
    ingestActivities(activities);
    emit activityJobStatusCode(statusCode);
}

// Adds those activities of a page that are not shown yet and moves the paging position. Must be
// called with an account state set, as it is used without a test; activitiesReceived() sees to
// that.
void ActivityListModel::ingestActivities(const QJsonArray &activities)
{
    const QDateTime oldestDate = QDateTime::currentDateTime().addDays(-maxActivitiesDays);
    ActivityList list;
    for (const QJsonValue &value : activities) {
        const Activity activity = Activity::fromJson(value.toObject(), _accountState->account());
        if (_presentedActivities.contains(activity._id)) {
            continue;
        }
        list.append(activity);
        _presentedActivities.insert(activity._id);
        _currentItem = activity._id;
        // The activity that reaches the limit is still listed, since it was appended above: the
        // hundredth is shown and the rest of the page is left out. An activity older than 30 days
        // ends the list in the same way if old ones are to be hidden.
        if (_presentedActivities.size() >= maxActivities || (_hideOldActivities && activity._dateTime < oldestDate)) {
            _showMoreActivitiesEntry = true;
            _doneFetching = true;
            break;
        }
    }
    if (!_presentedActivities.isEmpty()) {
        // The next page starts below the oldest activity shown. After a refresh the first page
        // holds known activities only, and paging on from there would ask for it again and again.
        _currentItem = *std::min_element(_presentedActivities.cbegin(), _presentedActivities.cend());
    }
    if (list.isEmpty()) {
        return;
    }
    addEntriesToActivityList(list);
    appendMoreActivitiesAvailableEntry();
    _serverActivities.append(list);
}

// The account name is needed although the row stands for no activity: data() finds the account by
// it, and operator== compares it when the row is removed.
Activity ActivityListModel::placeholderRow(Activity::Type type, qint64 id, const QString &objectType,
                                           const QString &subject) const
{
    Activity row;
    row._type = type;
    row._accountName = accountDisplayName();
    row._id = id;
    row._objectType = objectType;
    row._subject = subject;
    row._dateTime = QDateTime::currentDateTime();
    return row;
}

// Does nothing on an empty list or when that row already closes the list, so repeated calls do not
// add a second one at the end.
void ActivityListModel::appendMoreActivitiesAvailableEntry()
{
    if (!_showMoreActivitiesEntry || _finalList.isEmpty() || _finalList.last()._objectType == moreActivitiesObjectType) {
        return;
    }
    Activity more = placeholderRow(Activity::DummyMoreActivitiesAvailableType, -1, moreActivitiesObjectType,
                                   tr("For more activities please open the Activity app."));
    if (const AccountApp *app = _accountState ? _accountState->findApp(QStringLiteral("activity")) : nullptr) {
        more._link = app->url();
    }
    addEntriesToActivityList({more});
    qCInfo(lcActivity) << "The activities of" << accountDisplayName() << "end with the more-activities row";
}

void ActivityListModel::setAndRefreshCurrentlyFetching(bool value)
{
    if (_currentlyFetching == value) {
        return;
    }
    _currentlyFetching = value;
    insertOrRemoveDummyFetchingActivity();
}

// The row is shown only while there is nothing else to show. It is removed through the copy kept
// in _dummyFetchingActivity, which equals it by type, id and account name.
void ActivityListModel::insertOrRemoveDummyFetchingActivity()
{
    if (_currentlyFetching && _finalList.isEmpty()) {
        _dummyFetchingActivity
            = placeholderRow(Activity::DummyFetchingActivityType, -2, fetchingObjectType, tr("Fetching activities …"));
        _dummyFetchingActivity._icon = QStringLiteral("image://svgimage-custom-color/change-bordered.svg/");
        addEntriesToActivityList({_dummyFetchingActivity});
    } else if (!_finalList.isEmpty() && _finalList.first()._objectType == fetchingObjectType) {
        removeActivityFromActivityList(_dummyFetchingActivity);
    }
}

void ActivityListModel::setDoneFetching(bool value)
{
    _doneFetching = value;
}

void ActivityListModel::setHideOldActivities(bool value)
{
    _hideOldActivities = value;
}

void ActivityListModel::setDisplayActions(bool value)
{
    _displayActions = value;
}

void ActivityListModel::setCurrentItem(qint64 currentItem)
{
    _currentItem = currentItem;
}

// Starts paging from the top again. _presentedActivities stays as it is, so activities already
// listed are not added twice. If nothing can be fetched, _doneFetching keeps views from asking for
// more.
void ActivityListModel::slotRefreshActivity()
{
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesEntry = false;
    if (canFetchActivities()) {
        startFetchJob();
    } else {
        _doneFetching = true;
    }
}

void ActivityListModel::slotRefreshActivityInitial()
{
    if (!_serverActivities.isEmpty() || _currentlyFetching) {
        return;
    }
    slotRefreshActivity();
}

// Empties the list and resets the paging. Queued sync rows are dropped along with their timer, or
// they would turn up in the emptied list.
void ActivityListModel::slotRemoveAccount()
{
    const bool hadConflicts = !_conflictActivities.isEmpty();
    // A reset, so that views and proxies drop the rows with the list.
    beginResetModel();
    _syncRowTimer.stop();
    _queuedSyncRows.clear();
    _finalList.clear();
    _conflictActivities.clear();
    _serverActivities.clear();
    _presentedActivities.clear();
    _presentedNotifications.clear();
    endResetModel();
    // Sent after the reset, so that receivers already find the list empty.
    if (hadConflicts) {
        conflictsChanged();
    }
    setAndRefreshCurrentlyFetching(false);
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesEntry = false;
}

void ActivityListModel::addEntriesToActivityList(const ActivityList &activityList)
{
    // Queued sync rows arrived first and stay ahead of these.
    slotFlushSyncFileItems();
    // insertEntries() itself must not flush, because the flush calls it.
    insertEntries(activityList);
}

// Makes the queued rows and adds them in one insertion. A maker may return nothing, and its entry
// is then left out. The clock started here is what queueRow() measures the distance to the next
// flush by.
void ActivityListModel::slotFlushSyncFileItems()
{
    _syncRowTimer.stop();
    _sinceSyncRowFlush.start();
    ActivityList rows;
    // The queue is emptied before any maker runs, so rows queued meanwhile go into a fresh one and
    // the loop stays valid.
    for (const QueuedRow &queued : std::exchange(_queuedSyncRows, {})) {
        if (auto row = queued.make()) {
            rows.append(std::move(*row));
        }
    }
    insertEntries(rows);
    dropOldSyncedFileRows();
}

// Trims the rows of synced files to the newest 100; errors, conflicts, notifications and server
// activities do not count. With 103 of them and a list starting synced, synced, error, synced, the
// excess is 3: rows 0 and 1 go in one removal, then the error is passed over and the next synced
// row goes. With 100 or fewer the excess is not positive and nothing happens.
void ActivityListModel::dropOldSyncedFileRows()
{
    qsizetype excess = std::count_if(_finalList.cbegin(), _finalList.cend(), isSyncedFileRow) - maxActivities;
    // Oldest first; neighbouring rows go in one removal.
    int first = 0;
    while (excess > 0 && first < _finalList.size()) {
        if (!isSyncedFileRow(_finalList.at(first))) {
            ++first;
            continue;
        }
        int last = first;
        while (last - first + 1 < excess && last + 1 < _finalList.size() && isSyncedFileRow(_finalList.at(last + 1))) {
            ++last;
        }
        beginRemoveRows({}, first, last);
        _finalList.remove(first, last - first + 1);
        endRemoveRows();
        excess -= last - first + 1;
    }
}

// Appends the rows in one insertion and keeps the conflict list and the set of shown notifications
// up to date. A notification whose id is already shown is left out.
void ActivityListModel::insertEntries(const ActivityList &activityList)
{
    ActivityList toAdd;
    std::copy_if(activityList.cbegin(), activityList.cend(), std::back_inserter(toAdd), [this](const Activity &activity) {
        return activity._type != Activity::NotificationType || !_presentedNotifications.contains(activity._id);
    });
    if (toAdd.isEmpty()) {
        return;
    }
    const int startRow = int(_finalList.size());
    const qsizetype conflicts = _conflictActivities.size();
    // The last row is included in the range: three rows added to ten are announced as 10 to 12.
    beginInsertRows({}, startRow, startRow + int(toAdd.size()) - 1);
    for (const Activity &activity : std::as_const(toAdd)) {
        _finalList.append(activity);
        if (activity._syncFileItemStatus == SyncFileItem::Conflict) {
            _conflictActivities.append(activity);
        }
        if (activity._type == Activity::NotificationType) {
            _presentedNotifications.insert(activity._id);
        }
    }
    endInsertRows();
    // Announced only after endInsertRows(), when list and model agree again, and once for the
    // whole batch.
    if (_conflictActivities.size() != conflicts) {
        conflictsChanged();
    }
}

// Each call announces the conflicts, but hasSyncConflictsChanged() is sent only when the list
// turns from empty to filled or back; a second conflict sends just the first signal.
void ActivityListModel::conflictsChanged()
{
    emit allConflictsChanged();
    const bool any = !_conflictActivities.isEmpty();
    if (any != _hasSyncConflicts) {
        _hasSyncConflicts = any;
        emit hasSyncConflictsChanged();
    }
}

void ActivityListModel::addNotificationToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Notification successfully added to the notification list: " << activity._subject;
    addEntriesToActivityList({activity});
    for (const ActivityLink &link : activity._links) {
        // The signal goes out once for each link with one of these verbs, so a row with POST and
        // WEB sends it twice; DELETE alone sends none.
        if (link._verb == "POST" || link._verb == "REPLY" || link._verb == "WEB") {
            emit interactiveActivityReceived();
        }
    }
}

// Sync errors are taken at once. A network error counts only after the account has been
// disconnected for longer than _networkErrorDelayMs, so a short break leaves no row; while the
// timer is not running it is ignored. Other types are dropped.
void ActivityListModel::addErrorToActivityList(const Activity &activity, ErrorType type)
{
    const bool networkErrorDue = _disconnectedTimer.isValid() && _disconnectedTimer.elapsed() > _networkErrorDelayMs;
    if (type != ErrorType::SyncError && !(type == ErrorType::NetworkError && networkErrorDue)) {
        return;
    }
    qCWarning(lcActivity) << "Error successfully added to the notification list: " << type << activity._message
                          << activity._subject << activity._syncResultStatus << activity._syncFileItemStatus;
    Activity error = activity;
    if (type == ErrorType::NetworkError) {
        error._subject = tr("Network error occurred: client will retry syncing.");
    }
    addEntriesToActivityList({error});
    _errorActivities.prepend(error);
}

void ActivityListModel::addSyncFileItemToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Successfully added to the activity list: " << activity._subject;
    addEntriesToActivityList({activity});
    // Trims once more, because the flush inside addEntriesToActivityList() did so before this row
    // was there.
    dropOldSyncedFileRows();
}

// The copy of the activity is wrapped in a maker, so queued rows of both kinds take the same way.
// Only items that went well are marked as synced, which keeps an error from being dropped from the
// queue.
void ActivityListModel::queueSyncFileItem(const Activity &activity)
{
    qCDebug(lcActivity) << "Successfully added to the activity list: " << activity._subject;
    queueRow({[activity] { return std::optional(activity); }, isSyncedFileRow(activity)});
}

// The row is made only at the flush, which saves the work for entries dropped before it. It is
// counted as a synced file unseen, so callers must use this for such rows only.
void ActivityListModel::queueSyncFileItem(RowMaker makeSyncedRow)
{
    queueRow({std::move(makeSyncedRow), true});
}

void ActivityListModel::queueRow(QueuedRow row)
{
    _queuedSyncRows.append(std::move(row));
    // Only the first entry is looked at: a synced one makes room for the new row, while an error
    // at the front stays and lets the queue grow beyond 100.
    if (_queuedSyncRows.size() > maxActivities && _queuedSyncRows.constFirst().synced) {
        _queuedSyncRows.removeFirst();
    }
    // A running timer is left alone, so that a steady stream of rows cannot put the flush off. The
    // wait is the rest of _syncRowApartMs, but at least _syncRowGatherMs: if these were 1000 and
    // 50, a flush 300 ms ago would give 700 ms, and one 5 seconds ago, or none yet, 50 ms.
    if (!_syncRowTimer.isActive()) {
        const qint64 sinceFlush = _sinceSyncRowFlush.isValid() ? _sinceSyncRowFlush.elapsed() : _syncRowApartMs;
        _syncRowTimer.start(int(std::max<qint64>(_syncRowGatherMs, _syncRowApartMs - sinceFlush)));
    }
}

void ActivityListModel::removeActivityFromActivityList(const Activity &activity)
{
    // The row may still be waiting in the queue, and only rows in _finalList can be found.
    slotFlushSyncFileItems();
    const qsizetype row = _finalList.indexOf(activity);
    if (row < 0) {
        return;
    }
    beginRemoveRows({}, int(row), int(row));
    _finalList.removeAt(row);
    endRemoveRows();

    if (activity._syncFileItemStatus == SyncFileItem::Conflict && _conflictActivities.removeOne(activity)) {
        conflictsChanged();
    }
    if (activity._type == Activity::NotificationType) {
        // Forgetting the id lets the same notification be listed again if it is received later.
        _presentedNotifications.remove(activity._id);
    }
    if (activity._type == Activity::SyncResultType || activity._type == Activity::SyncFileItemType) {
        _errorActivities.removeOne(activity);
    }
}

void ActivityListModel::removeActivityFromActivityList(int row)
{
    if (row < 0 || row >= _finalList.size()) {
        return;
    }
    // Passes a copy, since the flush and the removal change the list that a reference would point
    // into. The row is then searched again by its content, as the flush may have moved it.
    removeActivityFromActivityList(Activity(_finalList.at(row)));
}

// receivedNotifications has to be the full set: a notification row missing from it is removed. The
// rows are collected first and removed afterwards, because each removal changes the list being
// walked.
void ActivityListModel::removeOutdatedNotifications(const ActivityList &receivedNotifications)
{
    ActivityList outdated;
    for (const Activity &activity : std::as_const(_finalList)) {
        if (activity._type == Activity::NotificationType && !receivedNotifications.contains(activity)) {
            qCDebug(lcActivity) << "marking notification activity for removal"
                                << " activity.type=" << activity._type << " activity.id=" << activity._id
                                << " activity.objectType=" << activity._objectType
                                << " activity.accName=" << activity._accountName;
            outdated.append(activity);
        }
    }
    for (const Activity &activity : std::as_const(outdated)) {
        removeActivityFromActivityList(activity);
    }
}

void ActivityListModel::setReplyMessageSent(int activityIndex, const QString &message)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    _finalList[activityIndex]._tolviNotificationData._messageSent = message;
    const QModelIndex changed = index(activityIndex);
    emit dataChanged(changed, changed, {TolviNotificationMessageSentRole});
}

// Follows the new account's state signal and lets go of the old one; rows already listed stay, and
// slotRemoveAccount() is what clears them.
void ActivityListModel::setAccountState(AccountState *state)
{
    if (_accountState == state) {
        return;
    }
    if (_accountState) {
        disconnect(_accountState, nullptr, this, nullptr);
    }
    _accountState = state;
    emit accountStateChanged();
    if (_accountState) {
        connect(_accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged);
        // The connection the account has now: one that is lost later starts the clock of
        // network errors even when the model never saw it come up.
        _accountWasConnected = _accountState->isConnected();
    }
}

void ActivityListModel::accountStateHasChanged()
{
    // stateChanged can also come for a step between two unconnected states. Only a real loss or
    // return of the connection gets past this test, so such a step does not start the clock of
    // network errors anew.
    if (!_accountState || _accountState->isConnected() == _accountWasConnected) {
        return;
    }
    if (_accountState->isConnected()) {
        _disconnectedTimer.invalidate();
    } else {
        _disconnectedTimer.start();
    }
    _accountWasConnected = _accountState->isConnected();
}

void ActivityListModel::slotTriggerDefaultAction(int activityIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger default action at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    // Read through data(), so that a row whose account is gone yields no path while the model has
    // an account.
    const QString path = data(index(activityIndex), PathRole).toString();
    // A copy, as the dialogs and signals below can lead to changes in the list.
    const Activity activity = _finalList.at(activityIndex);
    switch (activity._syncFileItemStatus) {
    case SyncFileItem::Conflict:
        openConflictDialog(activity);
        return;
    case SyncFileItem::FileNameClash:
        triggerCaseClashAction(activity);
        return;
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
        openInvalidFilenameDialog(activity);
        return;
    default:
        break;
    }
    if (activity._type == Activity::OpenSettingsNotificationType) {
        emit showSettingsDialog();
    }
    // The file itself goes before the link; a row without a usable local file opens its link in
    // the browser.
    if (path.isEmpty()) {
        Utility::openBrowser(QUrl(data(index(activityIndex), LinkRole).toString()));
    } else {
        Utility::openLocalFileOrItsFolder(path);
    }
}

// folder must not be null: it is the receiver of the accepted signal and gets scheduled for a sync
// when the user accepts.
void ActivityListModel::showDialog(QDialog *dialog, Folder *folder)
{
    connect(dialog, &QDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
    dialog->open();
    tandrelGui::raiseDialog(dialog);
}

void ActivityListModel::openConflictDialog(const Activity &activity)
{
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(activity._folder) : nullptr;
    if (!folder) {
        return;
    }
    const QString baseRelative = QString::fromUtf8(folder->journalDb()->conflictFileBaseName(activity._file.toUtf8()));
    // Without a base file the dialog would offer to keep "the server version" of the folder
    // itself and delete the local copy for it.
    if (baseRelative.isEmpty()) {
        qCWarning(lcActivity) << "No base file known for the conflict" << activity._file << "; no dialog opened";
        return;
    }
    const QString conflictedPath = folder->filePath(activity._file);
    const QString basePath = folder->filePath(baseRelative);
    if (_conflictDialog) {
        _conflictDialog->close();
    }
    auto *dialog = new ConflictDialog;
    _conflictDialog = dialog;
    dialog->setBaseFilename(QFileInfo(basePath).fileName());
    // The conflict copy holds the local version, and the file under the base name holds the
    // server's.
    dialog->setLocalVersionFilename(conflictedPath);
    dialog->setRemoteVersionFilename(basePath);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    showDialog(dialog, folder);
}

void ActivityListModel::openInvalidFilenameDialog(const Activity &activity)
{
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(activity._folder) : nullptr;
    if (!folder) {
        return;
    }
    if (_invalidFilenameDialog) {
        _invalidFilenameDialog->close();
    }
    const bool onServer = activity._syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer;
    auto *dialog = new InvalidFilenameDialog(
        folder->accountState()->account(), folder, folder->filePath(activity._file),
        onServer ? InvalidFilenameDialog::FileOrigin::LocalOnly : InvalidFilenameDialog::FileOrigin::KnownToServer,
        onServer ? InvalidFilenameDialog::NameRejectedBy::Server : InvalidFilenameDialog::NameRejectedBy::System);
    _invalidFilenameDialog = dialog;
    connect(dialog, &InvalidFilenameDialog::acceptedInvalidName, folder, [folder](const QString &name) {
        folder->acceptInvalidFileName(name);
        folder->scheduleThisFolderSoon();
    });
    showDialog(dialog, folder);
}

// Finds the action by its position in the row's full list of links and carries it out by verb. A
// web link opens the browser, the two repair verbs lead to the dialogs of the default action, and
// the selective-sync verbs go to the folder manager and remove the row. What is left over goes out
// as sendNotificationRequest().
void ActivityListModel::slotTriggerAction(int activityIndex, int actionIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    const Activity &activity = _finalList.at(activityIndex);
    if (actionIndex < 0 || actionIndex >= activity._links.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action at index" << actionIndex
                              << "/ actions list size:" << activity._links.size();
        return;
    }
    const ActivityLink action = activity._links.at(actionIndex);
    if (action._verb == "WEB") {
        Utility::openBrowser(QUrl(action._link));
        return;
    }
    // These verbs count only on a sync item in one of the four states that have a dialog; from
    // another row they go out as a request like an unknown verb.
    if ((action._verb == "FIX_CONFLICT_LOCALLY" || action._verb == "RENAME_LOCAL_FILE")
        && activity._type == Activity::SyncFileItemType
        && (activity._syncFileItemStatus == SyncFileItem::Conflict
            || activity._syncFileItemStatus == SyncFileItem::FileNameInvalid
            || activity._syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer
            || activity._syncFileItemStatus == SyncFileItem::FileNameClash)) {
        slotTriggerDefaultAction(activityIndex);
        return;
    }
    // The selective-sync verbs act only on the rows the client made itself: a server
    // notification could otherwise name any local folder and have its copies removed.
    const bool selectiveSyncVerb = action._verb == "WHITELIST_FOLDER" || action._verb == "BLACKLIST_FOLDER";
    if (selectiveSyncVerb && !activity._fromServer && !activity._file.isEmpty() && FolderMan::instance()) {
        if (action._verb == "WHITELIST_FOLDER") {
            FolderMan::instance()->whitelistFolderPath(activity._file);
        } else {
            FolderMan::instance()->blacklistFolderPath(activity._file);
        }
        removeActivityFromActivityList(activityIndex);
        return;
    }
    emit sendNotificationRequest(activity._accountName, action._link, action._verb, activityIndex);
}

// Builds the address of this notification from the account's URL and the row's id and asks for its
// deletion by signal. The row itself is not taken out here.
void ActivityListModel::slotTriggerDismiss(int activityIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    const Activity &activity = _finalList.at(activityIndex);
    const QUrl accountUrl = _accountState && _accountState->account() ? _accountState->account()->url() : QUrl();
    const QString path = QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications/") + QString::number(activity._id);
    const QUrl link = Utility::concatUrlPath(accountUrl, path, QUrlQuery());
    emit sendNotificationRequest(activity._accountName, link.toString(), "DELETE", activityIndex);
}

void ActivityListModel::triggerCaseClashAction(const Activity &activity)
{
    qCInfo(lcActivity) << "case clash conflict" << activity._file << activity._syncFileItemStatus;
    if (_caseClashDialog) {
        _caseClashDialog->close();
    }
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(activity._folder) : nullptr;
    if (!folder) {
        return;
    }
    // The dialog needs two paths: that of the row's file and that of the clashing copy, which
    // comes from the journal record.
    const ConflictRecord record = folder->journalDb()->caseConflictRecordByBasePath(activity._file);
    // Without a record the copy's path would be the folder itself.
    if (!record.isValid()) {
        qCWarning(lcActivity) << "No case clash record for" << activity._file << "; no dialog opened";
        return;
    }
    auto *dialog = new CaseClashFilenameDialog(folder->accountState()->account(), folder,
                                               folder->filePath(activity._file),
                                               folder->filePath(QString::fromUtf8(record._path)));
    _caseClashDialog = dialog;
    // Copied now, because the signal comes later, when the row may be gone. It is the row's
    // message, not its file, that names the item to the folder.
    const QString clashingItem = activity._message;
    connect(dialog, &CaseClashFilenameDialog::successfulRename, folder, [folder, clashingItem](const QString &filePath) {
        qCInfo(lcActivity) << "successfulRename" << filePath << clashingItem;
        folder->acceptCaseClashConflictFileName(clashingItem);
        folder->scheduleThisFolderSoon();
    });
    // Opened without showDialog(), so the folder is scheduled by the successful rename and not by
    // merely accepting the dialog.
    dialog->open();
    tandrelGui::raiseDialog(dialog);
}

} // namespace TDC
