/*
 * Feeds a tree view with the sync folders of one account and, below each, the server's
 * sub-folders, listed one level at a time. An index stores a pointer to the record of its parent
 * row, and each record keeps its row path, so records must stay in place while indexes to them are
 * in use. A listing runs from fetchMore through an LsColJob to slotUpdateDirectories or
 * slotLscolFinishedWithError, and resetChildren undoes it. Check boxes change just the records
 * until slotApplySelectiveSync turns them into the journal's black, white and undecided lists and
 * reloads the tree. Signals from the folders and the folder manager keep the progress and state of
 * the top rows current.
 */
#include "folderstatusmodel.h"

#include "account.h"
#include "asserts.h"
#include "clientsideencryption.h"
#include "davnamespaces.h"
#include "folder.h"
#include "folderman.h"
#include "httplogger.h"
#include "networkjobs.h"
#include "progressinfo.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "utility.h"
#include "varentatheme.h"

#include <QColor>
#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <set>

namespace TDC {

Q_LOGGING_CATEGORY(lcFolderStatus, "cirrane.gui.folder.model", QtInfoMsg)

namespace {
    // One minute, in milliseconds.
    constexpr qint64 listingTimeoutMs = 60000;
    // Names of the dynamic properties a listing job carries: the row it was started for, and two
    // maps from href to property value that makeChild reads back.
    const char parentIndexProperty[] = "td_parentIndex";
    const char permissionMapProperty[] = "td_permissionMap";
    const char encryptionMapProperty[] = "cr_encryptionMap";

    // Built at the first call and then shared, because statusIcon needs it whenever a row's icon
    // is asked for.
    const VarentaTheme &brandTheme()
    {
        static const VarentaTheme theme;
        return theme;
    }

    // For "Photos/2023/" the trailing slash is dropped first, then the text after the last slash
    // is returned: "2023". Without a slash lastIndexOf gives -1, so mid(0) returns the whole
    // string.
    QString lastSegment(QString path)
    {
        if (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }

    // A negative size stands for "not known" (makeChild sets -1 when the listing has no entry),
    // and then the name stands alone. A size of zero is still shown.
    QString nameAndSize(const FolderStatusModel::SubFolderInfo &record)
    {
        if (record._size < 0) {
            return record._name;
        }
        return FolderStatusModel::tr("%1 (%2)").arg(record._name, Utility::octetsToString(record._size));
    }

    // Sets make the list differences in applySelectiveSync simple; order and duplicates are lost
    // on the way.
    QSet<QString> toSet(const QStringList &list)
    {
        return QSet<QString>(list.cbegin(), list.cend());
    }
} // namespace

// Takes a record back to "not listed". The index must be the record's own, since the row signals
// are sent for it. A label row exists only while there are no sub-folder rows, so one of the two
// branches is enough. _lastError is left alone, which lets the error slot set it before calling
// this.
void FolderStatusModel::SubFolderInfo::resetChildren(FolderStatusModel *model, const QModelIndex &index)
{
    // The rows go first, while the record still counts as listed (or listing): a view or tester
    // that asks canFetchMore while the rows are removed must not start a listing in the middle.
    if (hasLabel()) {
        // The flags change between begin and end because rowCount derives the single label row
        // from them.
        model->beginRemoveRows(index, 0, 0);
        _showsErrorRow = false;
        _showsFetchingRow = false;
        model->endRemoveRows();
    } else if (!_subs.isEmpty()) {
        model->beginRemoveRows(index, 0, static_cast<int>(_subs.size()) - 1);
        _subs.clear();
        model->endRemoveRows();
    }
    // deleteLater frees the job only once control is back in the event loop, so it is disconnected
    // first: a late reply must not fill a record that has been reset.
    if (_fetchingJob) {
        QObject::disconnect(_fetchingJob, nullptr, model, nullptr);
        _fetchingJob->deleteLater();
        _fetchingJob.clear();
    }
    _listed = false;
}

FolderStatusModel::FolderStatusModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

FolderStatusModel::~FolderStatusModel() = default;

// The first time is how long after its start a listing is looked at, the second the age it must
// have passed to count as slow. If the first is not the longer one, the check can come too early,
// and the entry then waits for the check of a later listing.
void FolderStatusModel::setFetchProgressTiming(std::chrono::milliseconds checkAfter,
                                               std::chrono::milliseconds slowAfter)
{
    _fetchCheckAfter = checkAfter;
    _fetchSlowAfter = slowAfter;
}

// Loading and addressing

void FolderStatusModel::loadFolders(AccountState *accountState)
{
    connect(accountState->account()->e2e(), &ClientSideEncryption::initializationFinished, this,
            &FolderStatusModel::e2eInitializationFinished);

    // The records are about to be destroyed and indexes point into them, so the views must drop
    // their indexes before _folders is cleared.
    beginResetModel();
    _dirty = false;
    _folders.clear();
    _accountState = accountState;

    auto *folderMan = FolderMan::instance();
    // resetFolders runs this method again for the same objects; without UniqueConnection the slots
    // would then run several times per signal.
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &FolderStatusModel::slotFolderSyncStateChange,
            Qt::UniqueConnection);
    connect(folderMan, &FolderMan::scheduleQueueChanged, this, &FolderStatusModel::slotFolderScheduleQueueChanged,
            Qt::UniqueConnection);

    // The folder manager's map spans accounts, so folders of other accounts are passed over.
    for (Folder *folder : folderMan->map()) {
        if (folder->accountState() != accountState) {
            continue;
        }
        SubFolderInfo record;
        record._folder = folder;
        record._name = folder->alias();
        record._path = QStringLiteral("/");
        // Partly checked is the neutral start: it makes makeChild consult the black list for the
        // children and makes buildBlackList descend into them. The other two states would decide
        // for the whole tree at once.
        record._checkState = Qt::PartiallyChecked;
        // Starting from the present status keeps the first state signal from being taken for a run
        // that has just ended.
        record._lastRunStatus = folder->syncResult().status();
        _folders.append(record);
        connect(folder, &Folder::progressInfo, this, &FolderStatusModel::slotSetProgress, Qt::UniqueConnection);
        connect(folder, &Folder::newBigFolderDiscovered, this, &FolderStatusModel::slotNewBigFolder,
                Qt::UniqueConnection);
    }

    std::sort(_folders.begin(), _folders.end(), [](const SubFolderInfo &a, const SubFolderInfo &b) {
        return a._folder->remotePathOrAppName().compare(b._folder->remotePathOrAppName(), Qt::CaseInsensitive) < 0;
    });
    // Row paths can be given out only after sorting, because parent() uses them as positions in
    // _folders.
    for (int row = 0; row < _folders.size(); ++row) {
        _folders[row]._pathIdx = {row};
    }

    endResetModel();
    emit dirtyChanged();

    // Listings start after endResetModel, as they rely on valid indexes and may insert rows. When
    // the account is not connected, canFetchMore is false and the folders stay unlisted.
    for (int row = 0; row < _folders.size(); ++row) {
        if (canFetchMore(index(row, 0))) {
            fetchMore(index(row, 0));
        }
    }
}

// Reloads from the journal and the server. Check changes that were not applied are lost with the
// old records, and loadFolders clears _dirty accordingly.
void FolderStatusModel::resetFolders()
{
    if (_accountState) {
        loadFolders(_accountState);
    }
}

// The internal pointer is the parent's record, or null for a top-level row. Among the top-level
// rows, the one just past the last folder is the add-folder row.
FolderStatusModel::RowKind FolderStatusModel::rowKind(const QModelIndex &index) const
{
    if (const auto *parentRecord = static_cast<const SubFolderInfo *>(index.internalPointer())) {
        return parentRecord->hasLabel() ? LabelRow : SubFolderRow;
    }
    return index.row() < _folders.size() ? SyncFolderRow : AddFolderRow;
}

// Gives null for an invalid index, the add-folder row, a label row and a row past the end, so
// callers must check. The pointer leads into a QList and holds only until that list is changed.
// The const_cast lets const lookups and changing callers share this one method.
FolderStatusModel::SubFolderInfo *FolderStatusModel::recordForIndex(const QModelIndex &index) const
{
    if (!index.isValid()) {
        return nullptr;
    }
    auto *parentRecord = static_cast<SubFolderInfo *>(index.internalPointer());
    if (!parentRecord) {
        return index.row() < _folders.size() ? const_cast<SubFolderInfo *>(&_folders.at(index.row())) : nullptr;
    }
    if (parentRecord->hasLabel() || index.row() >= parentRecord->_subs.size()) {
        return nullptr;
    }
    return &parentRecord->_subs[index.row()];
}

// Gives -1 for a folder that is not in this list, such as one of another account.
int FolderStatusModel::topLevelRow(const Folder *folder) const
{
    for (int row = 0; row < _folders.size(); ++row) {
        if (_folders.at(row)._folder == folder) {
            return row;
        }
    }
    return -1;
}

QModelIndex FolderStatusModel::topLevelIndex(const Folder *folder) const
{
    const int row = topLevelRow(folder);
    return row < 0 ? QModelIndex() : index(row, 0);
}

// Finds only children that have been listed already. Names are compared as shown, so an encrypted
// folder known to the journal is found by its readable name.
QModelIndex FolderStatusModel::childIndexNamed(const QModelIndex &parent, const QString &name) const
{
    const auto *record = recordForIndex(parent);
    if (!record || record->hasLabel()) {
        return {};
    }
    for (int row = 0; row < record->_subs.size(); ++row) {
        if (record->_subs.at(row)._name == name) {
            return index(row, 0, parent);
        }
    }
    return {};
}

// Resolves the path from the top by recursion. "Photos/2023" first resolves "Photos" below the
// sync folder, then looks for "2023" among its children. An empty path gives the sync folder
// itself, and the result is invalid as soon as one level is missing or not listed yet.
QModelIndex FolderStatusModel::indexForPath(Folder *folder, const QString &path) const
{
    if (!folder) {
        return {};
    }
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        const QModelIndex top = topLevelIndex(folder);
        return !top.isValid() || path.isEmpty() ? top : childIndexNamed(top, path);
    }
    const QModelIndex parentIndex = indexForPath(folder, path.left(slash));
    // In "Photos/" the slash is the last character, so nothing follows it and the parent is
    // already the answer.
    if (!parentIndex.isValid() || slash == path.size() - 1) {
        return parentIndex;
    }
    return childIndexNamed(parentIndex, path.mid(slash + 1));
}

// Starts at the parent: the row's own encryption does not count.
bool FolderStatusModel::hasEncryptedAncestor(const QModelIndex &index) const
{
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        if (const auto *record = recordForIndex(ancestor); record && record->_encrypted) {
            return true;
        }
    }
    return false;
}

QModelIndex FolderStatusModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0) {
        return {};
    }
    // No upper limit is checked here, because the add-folder row lies one past the end of
    // _folders.
    if (!parent.isValid()) {
        return createIndex(row, column, nullptr);
    }
    // The parent's own pointer tells its level: null means the parent is a sync folder, otherwise
    // it is a sub-folder inside the record pointed to. Either way the new index must carry the
    // parent's record, not its own.
    auto *grandParent = static_cast<SubFolderInfo *>(parent.internalPointer());
    if (!grandParent) {
        if (parent.row() >= _folders.size()) {
            return {};
        }
        return createIndex(row, column, const_cast<SubFolderInfo *>(&_folders.at(parent.row())));
    }
    if (grandParent->hasLabel() || parent.row() >= grandParent->_subs.size()) {
        return {};
    }
    auto *record = &grandParent->_subs[parent.row()];
    // With a label row the list is empty, so the range check would wrongly refuse row 0.
    if (!record->hasLabel() && row >= record->_subs.size()) {
        return {};
    }
    return createIndex(row, column, record);
}

// The index of a parent must carry the record one level further up, so the row path is walked from
// the top and stopped one step early. With _pathIdx {2, 0, 3} the walk starts at _folders[2],
// steps to its _subs[0] and returns row 3 with that record as pointer.
QModelIndex FolderStatusModel::parent(const QModelIndex &child) const
{
    if (!child.isValid()) {
        return {};
    }
    const auto *parentRecord = static_cast<const SubFolderInfo *>(child.internalPointer());
    if (!parentRecord) {
        return {};
    }
    const QList<int> pathIdx = parentRecord->_pathIdx;
    if (pathIdx.isEmpty()) {
        return {};
    }
    // A path of one entry is a sync folder, and top-level indexes carry a null pointer.
    if (pathIdx.size() == 1) {
        return createIndex(pathIdx.at(0), 0, nullptr);
    }
    // A stale index may name rows that are gone: report it and give no parent instead of
    // reading past the end of a list.
    ASSERT(pathIdx.at(0) < _folders.count());
    if (pathIdx.at(0) >= _folders.count()) {
        return {};
    }
    const SubFolderInfo *info = &_folders.at(pathIdx.at(0));
    for (int i = 1; i < pathIdx.size() - 1; ++i) {
        ASSERT(pathIdx.at(i) < info->_subs.count());
        if (pathIdx.at(i) >= info->_subs.count()) {
            return {};
        }
        info = &info->_subs.at(pathIdx.at(i));
    }
    return createIndex(pathIdx.last(), 0, const_cast<SubFolderInfo *>(info));
}

int FolderStatusModel::rowCount(const QModelIndex &parent) const
{
    // The extra row is the add-folder row. It is left out once a folder exists and the theme
    // allows just one.
    if (!parent.isValid()) {
        if (Theme::instance()->singleSyncFolder() && !_folders.isEmpty()) {
            return static_cast<int>(_folders.size());
        }
        return static_cast<int>(_folders.size()) + 1;
    }
    const auto *record = recordForIndex(parent);
    if (!record) {
        return 0;
    }
    return record->hasLabel() ? 1 : static_cast<int>(record->_subs.size());
}

int FolderStatusModel::columnCount(const QModelIndex &) const
{
    return 1;
}

// A record that has not been listed claims to have children, so that the view offers to expand it
// and the listing can start. Once listed, the real count decides.
bool FolderStatusModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        return true;
    }
    const auto *record = recordForIndex(parent);
    if (!record) {
        return false;
    }
    return record->_listed ? !record->_subs.isEmpty() : true;
}

// Row data

QVariant FolderStatusModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role == Qt::EditRole) {
        return {};
    }
    switch (rowKind(index)) {
    case LabelRow: {
        if (role != Qt::DisplayRole) {
            return {};
        }
        const auto *parentRecord = static_cast<const SubFolderInfo *>(index.internalPointer());
        // Should both flags be set, the error text wins.
        if (parentRecord->_showsErrorRow) {
            return QString(tr("Error while loading the list of folders from the server.") + QStringLiteral("\n")
                           + parentRecord->_lastError);
        }
        return tr("Fetching folder list from server …");
    }
    case SubFolderRow:
        return subFolderData(index, role);
    case SyncFolderRow:
        return syncFolderData(_folders.at(index.row()), role);
    case AddFolderRow:
        return addFolderData(role);
    }
    return {};
}

// Serves rows that stand for server folders. Their internal pointer is never null here, since
// rowKind tells them from top-level rows by it.
QVariant FolderStatusModel::subFolderData(const QModelIndex &index, int role) const
{
    const auto *record = recordForIndex(index);
    if (!record) {
        return {};
    }
    const auto *parentRecord = static_cast<const SubFolderInfo *>(index.internalPointer());
    // An unchecked folder is not synced, so being unable to decrypt it is no reason for a warning.
    const bool showsCannotDecrypt = record->_cannotDecrypt && record->_checkState != Qt::Unchecked;
    switch (role) {
    case Qt::DisplayRole: {
        QString text = nameAndSize(*record);
        // The note appears on the topmost encrypted folder only; repeating it on each folder below
        // would add nothing.
        if (showsCannotDecrypt && !parentRecord->_encrypted) {
            text += QStringLiteral(" - ") + tr("Could not decrypt!");
        }
        return text;
    }
    case Qt::DecorationRole:
        if (showsCannotDecrypt) {
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        }
        if (record->_encrypted) {
            return QIcon(QStringLiteral(":/client/theme/lock-https.svg"));
        }
        // Reached for a folder not marked as encrypted: if it has content and lies below an
        // encrypted one, it gets the broken lock as well.
        if (record->_size > 0 && hasEncryptedAncestor(index)) {
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        }
        return _iconProvider.icon(record->_external ? QFileIconProvider::Network : QFileIconProvider::Folder);
    case Qt::ToolTipRole:
        // The tip is rich text, so the name is escaped: a folder named "a<b" would otherwise be
        // read as markup.
        return QString(QStringLiteral("<qt>") + Utility::escape(nameAndSize(*record)) + QStringLiteral("</qt>"));
    case Qt::ForegroundRole:
        if (record->_undecided || showsCannotDecrypt) {
            return QColor(Qt::red);
        }
        return {};
    case Qt::CheckStateRole:
        // An empty value for this role makes the view draw no check box at all.
        if (record->_folder->supportsSelectiveSync()) {
            return record->_checkState;
        }
        return {};
    case SubFolderFileIdRole:
        return record->_fileId;
    case LocalPathRole:
        // The full local path for a sub-folder, whereas syncFolderData answers the same role with
        // the short form for display.
        return QString(record->_folder->path() + record->_path);
    default:
        return {};
    }
}

QVariant FolderStatusModel::syncFolderData(const SubFolderInfo &record, int role) const
{
    const Folder *folder = record._folder;
    if (!folder) {
        return {};
    }
    const SyncResult result = folder->syncResult();
    switch (role) {
    case Qt::ToolTipRole:
        return folderTooltip(record);
    case AliasRole:
        return folder->alias();
    case HeaderTextRole:
        return folder->remotePathOrAppName();
    case LocalPathRole:
        return folder->shortGuiLocalPath();
    case RemotePathRole:
        return folder->remotePath();
    case ConflictMessagesRole:
        return result.hasUnresolvedConflicts() ? QStringList{tr("There are unresolved conflicts. Click for details.")}
                                               : QStringList{};
    // Joins the errors of the last sync with the notice about a local folder linked to several
    // accounts, which comes as one text and is split so that each line becomes a message of its
    // own.
    case ErrorMessagesRole: {
        QStringList errors = result.errorStrings();
        if (const auto linked = FolderMan::checkLinkedToMultipleAccounts(folder->path())) {
            errors += linked->split(QLatin1Char('\n'));
        }
        return errors;
    }
    case InfoMessagesRole:
        // The note is left out for the Windows cloud files mode.
        if (folder->virtualFilesEnabled() && folder->vfs()->mode() != Vfs::WindowsCfApi) {
            return QStringList{tr("Virtual file support is enabled.")};
        }
        return QStringList{};
    case SyncPausedRole:
        return folder->syncPaused();
    case StatusIconRole:
        return statusIcon(folder);
    case AccountConnectedRole:
        return accountConnected();
    case OverallPercentRole:
        return record._progress._overallPercent;
    case OverallTextRole:
        return record._progress._overallText;
    case ItemTextRole:
        return record._progress._itemText;
    case SyncModeTextRole:
        return folder->virtualFilesEnabled() ? tr("Synchronizing virtual files in local folder")
                                             : tr("Synchronizing files in local folder");
    case GrantAccessRole:
        return false;
    default:
        return {};
    }
}

// This is the only kind of row that answers AddFolderRole; the others return an empty value. The
// tool tip follows the same connection test as flags(), which disables the row while offline.
QVariant FolderStatusModel::addFolderData(int role) const
{
    if (role == AddFolderRole) {
        return true;
    }
    if (role == Qt::ToolTipRole) {
        return accountConnected() ? tr("Click this button to add a folder to synchronize.")
                                  : tr("You need to be connected to add a folder");
    }
    return {};
}

// While a progress record is set, its overall text replaces the state. Otherwise the tip has two
// lines: the state and the local path.
QString FolderStatusModel::folderTooltip(const SubFolderInfo &record) const
{
    if (!record._progress.isEmpty()) {
        return record._progress._overallText;
    }
    const QString state = accountConnected()
        ? Theme::instance()->statusHeaderText(record._folder->syncResult().status())
        : tr("Signed out");
    return state + QStringLiteral("\n") + record._folder->path();
}

// The order of the tests is the order of precedence: no connection hides a pause, and a pause
// hides the result of the last sync.
QIcon FolderStatusModel::statusIcon(const Folder *folder) const
{
    const QString type = QStringLiteral("cpp");
    const auto &theme = brandTheme();
    // drawn in the mode's icon colour, sharp at twice the row's icon size
    const auto icon = [&theme](const QString &path) { return QIcon(theme.coloredPixmap(path, QSize(48, 48))); };
    if (!accountConnected()) {
        return icon(theme.syncOfflineIcon(type));
    }
    if (folder->syncPaused()) {
        return icon(theme.syncPausedIcon(type));
    }
    const SyncResult result = folder->syncResult();
    switch (result.status()) {
    // Folders that wait or have no result yet share the icon of a running sync.
    case SyncResult::Undefined:
    case SyncResult::NotYetStarted:
    case SyncResult::SyncPrepare:
    case SyncResult::SyncRunning:
    case SyncResult::SyncAbortRequested:
        return icon(theme.syncRunningIcon(type));
    case SyncResult::Success:
    case SyncResult::Problem:
        // A sync that ended with problems still shows success; only unresolved conflicts turn it
        // into a warning.
        return icon(result.hasUnresolvedConflicts() ? theme.syncWarningIcon(type) : theme.syncSuccessIcon(type));
    default:
        return icon(theme.syncErrorIcon(type));
    }
}

// Sync folder rows can't be selected, and the add-folder row is enabled only while connected.
// ItemNeverHasChildren keeps the view from offering to expand the add-folder and label rows.
Qt::ItemFlags FolderStatusModel::flags(const QModelIndex &index) const
{
    if (!_accountState || !index.isValid()) {
        return Qt::NoItemFlags;
    }
    switch (rowKind(index)) {
    case SyncFolderRow:
        return Qt::ItemIsEnabled;
    case AddFolderRow:
        return _accountState->isConnected() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::ItemNeverHasChildren;
    case LabelRow:
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    case SubFolderRow:
        break;
    }
    const auto *record = recordForIndex(index);
    if (!record) {
        return Qt::NoItemFlags;
    }
    if (!record->_folder->supportsSelectiveSync()) {
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    }
    // Without client-side encryption on the account, an encrypted folder still shows its check box
    // but is disabled, so the user can't change it.
    if (record->_encrypted
        && (!_accountState || !_accountState->account()->capabilities().clientSideEncryptionAvailable())) {
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    }
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

// Check states

bool FolderStatusModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only check states are handled here; other roles go to the base class.
    if (role != Qt::CheckStateRole) {
        return QAbstractItemModel::setData(index, value, role);
    }
    auto *record = recordForIndex(index);
    if (!record) {
        return false;
    }
    const auto state = static_cast<Qt::CheckState>(value.toInt());
    // Comparing first is what ends the recursion: propagateCheckState calls back here for parents
    // and children, and a row that already has the state passes nothing on.
    if (state != record->_checkState) {
        // Stored before propagating, because the test whether all siblings are checked must
        // already see the new value.
        record->_checkState = state;
        propagateCheckState(index, state);
    }
    _dirty = true;
    emit dirtyChanged();
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

// Carries a change both ways. Say A and B below an unchecked parent are unchecked and A is
// checked: not all children are checked, so the parent becomes partly checked and B stays as it
// is. Checking B too makes the parent checked. That call runs down again but finds no child that
// differs, and stops.
void FolderStatusModel::propagateCheckState(const QModelIndex &index, Qt::CheckState state)
{
    const QModelIndex parentIndex = index.parent();
    const auto *parentRecord = recordForIndex(parentIndex);
    switch (state) {
    case Qt::Checked:
        if (parentRecord && parentRecord->_checkState != Qt::Checked) {
            const bool allChecked = std::all_of(parentRecord->_subs.cbegin(), parentRecord->_subs.cend(),
                                                [](const SubFolderInfo &sub) { return sub._checkState == Qt::Checked; });
            if (allChecked) {
                setData(parentIndex, Qt::Checked, Qt::CheckStateRole);
            } else if (parentRecord->_checkState == Qt::Unchecked) {
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            }
        }
        break;
    case Qt::Unchecked:
        // A parent never becomes unchecked through its children: when the last one is unchecked it
        // stays partly checked, and buildBlackList then names the children one by one.
        if (parentRecord && parentRecord->_checkState == Qt::Checked) {
            setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
        }
        break;
    case Qt::PartiallyChecked:
        if (parentRecord && parentRecord->_checkState != Qt::PartiallyChecked) {
            setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
        }
        // Returns instead of going on to the children, since a partly checked folder says nothing
        // about any single one of them.
        return;
    }
    // Checked and Unchecked run down through every listed descendant.
    const auto *record = recordForIndex(index);
    if (!record || record->hasLabel()) {
        return;
    }
    // Children not listed yet need no visit: makeChild copies a fully checked or unchecked state
    // from the parent when they arrive.
    for (int row = 0; row < record->_subs.size(); ++row) {
        if (record->_subs.at(row)._checkState != state) {
            setData(this->index(row, 0, index), state, Qt::CheckStateRole);
        }
    }
}

// Sub-folder listing

bool FolderStatusModel::accountConnected() const
{
    return _accountState && _accountState->isConnected();
}

// The error row blocks a new listing, as the view would otherwise ask again right after each
// failure and loop. refetch gets past this by resetting the record first.
bool FolderStatusModel::canFetchMore(const QModelIndex &parent) const
{
    if (!accountConnected()) {
        return false;
    }
    const auto *record = recordForIndex(parent);
    return record && !record->_listed && !record->_fetchingJob && !record->_showsErrorRow;
}

void FolderStatusModel::fetchMore(const QModelIndex &parent)
{
    auto *record = recordForIndex(parent);
    if (!_accountState || !record || record->_listed || record->_fetchingJob) {
        return;
    }
    // Takes away an error row left by an earlier attempt, so that the record starts with no rows.
    record->resetChildren(this, parent);

    // With remote path "/docs/", the child path "Photos/" gives "/docs/Photos/". The top record's
    // path "/" adds nothing, as the slash is already there. An encrypted folder is asked for by
    // its mangled path, since _path then holds the readable one.
    QString path = record->_folder->remotePathTrailingSlash();
    const QString relative =
        record->_encrypted && !record->_mangledPath.isEmpty() ? record->_mangledPath : record->_path;
    if (relative != QLatin1String("/")) {
        path += relative;
    }
    auto *job = new LsColJob(_accountState->account(), path);
    record->_fetchingJob = job;
    // Properties outside the DAV namespace are requested with their namespace in front, separated
    // by a colon.
    const QByteArray td = QByteArray(davNamespaceTd) + ':';
    const QByteArray cr = QByteArray(davNamespaceCr) + ':';
    job->setProperties({"resourcetype", td + "size", td + "permissions", cr + "is-mount-root", td + "fileid",
                        cr + "is-encrypted"});
    job->setTimeout(listingTimeoutMs);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderStatusModel::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderStatusModel::slotLscolFinishedWithError);
    // makeChild reads the two maps these slots fill, so an entry gathered after the folder list
    // has arrived would be ignored.
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherPermissions);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherEncryptionStatus);
    job->start();

    // The result slots find their row through this property. A persistent index follows the row
    // when others come or go, and becomes invalid when the row itself is removed.
    const QPersistentModelIndex persistent(parent);
    job->setProperty(parentIndexProperty, QVariant::fromValue(persistent));
    // One entry per row: a listing started again for the same row restarts its clock, so the
    // earlier timer doesn't take it for a slow one too soon.
    const auto found = std::find_if(_fetchStarts.begin(), _fetchStarts.end(),
                                    [&persistent](const FetchStart &start) { return start.index == persistent; });
    if (found != _fetchStarts.end()) {
        found->started.start();
    } else {
        _fetchStarts.append({persistent, {}});
        _fetchStarts.last().started.start();
    }
    QTimer::singleShot(_fetchCheckAfter, this, &FolderStatusModel::slotShowFetchProgress);
}

// Needed wherever a record may be listed or have a job running, because fetchMore alone would
// return at once. The children are rebuilt from the parent's state and the black list, so their
// unapplied check changes are lost.
void FolderStatusModel::refetch(const QModelIndex &index)
{
    auto *record = recordForIndex(index);
    if (!record) {
        return;
    }
    record->resetChildren(this, index);
    fetchMore(index);
}

// makeChild decides whether a folder can be decrypted when it builds the record, so the trees are
// listed anew once encryption is set up. The result flag plays no part.
void FolderStatusModel::e2eInitializationFinished(bool)
{
    for (int row = 0; row < _folders.size(); ++row) {
        refetch(index(row, 0));
    }
}

// Must be reached through a signal of a Folder, since the folder is taken from sender(). The
// listing is started before the row is suggested for expansion.
void FolderStatusModel::slotNewBigFolder()
{
    auto *folder = qobject_cast<Folder *>(sender());
    ASSERT(folder);
    const QModelIndex top = topLevelIndex(folder);
    if (!folder || !top.isValid()) {
        return;
    }
    refetch(top);
    emit suggestExpand(top);
    emit dirtyChanged();
}

// Each entry older than the limit is handled once and dropped, whether its listing still runs or
// not; younger ones stay. With a limit of 1000 ms, an entry of 1000 ms stays and one of 1001 ms is
// handled.
void FolderStatusModel::slotShowFetchProgress()
{
    for (auto it = _fetchStarts.begin(); it != _fetchStarts.end();) {
        if (it->started.elapsed() <= _fetchSlowAfter.count()) {
            ++it;
            continue;
        }
        const QModelIndex listed = it->index;
        if (auto *record = recordForIndex(listed); record && record->_fetchingJob) {
            // A record has at most one label row. If one is there already, only the flag is set
            // and no row is announced.
            if (!record->hasLabel()) {
                beginInsertRows(listed, 0, 0);
                record->_showsFetchingRow = true;
                endInsertRows();
            } else {
                record->_showsFetchingRow = true;
            }
        }
        it = _fetchStarts.erase(it);
    }
}

// Collects one property over the entries of a listing, as a map stored on the job. It is called
// directly from the two slots, so sender() is still the job. An entry without the property adds
// nothing and later reads as an empty string.
void FolderStatusModel::gatherProperty(const QString &href, const QMap<QString, QString> &properties,
                                       const QString &key, const char *jobProperty)
{
    if (!properties.contains(key)) {
        return;
    }
    QObject *job = sender();
    ASSERT(!href.endsWith(QLatin1Char('/')), "LsColXMLParser::parse should remove the trailing slash before calling us.");
    auto map = job->property(jobProperty).toMap();
    // The job's copy is cleared first so that the map is no longer shared; otherwise Qt's implicit
    // sharing would copy the whole map for each entry added.
    job->setProperty(jobProperty, QVariant());
    map[href] = properties.value(key);
    job->setProperty(jobProperty, map);
}

void FolderStatusModel::slotGatherPermissions(const QString &href, const QMap<QString, QString> &properties)
{
    gatherProperty(href, properties, QStringLiteral("permissions"), permissionMapProperty);
}

void FolderStatusModel::slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties)
{
    gatherProperty(href, properties, QStringLiteral("is-encrypted"), encryptionMapProperty);
}

// Builds the record for one listed entry, but inserts nothing. The row given must be its final
// place in the parent's _subs, because it becomes the last step of the row path that parent()
// follows.
FolderStatusModel::SubFolderInfo FolderStatusModel::makeChild(const SubFolderInfo &parent, const QString &entry,
                                                              int row, const QStringList &blackList,
                                                              const LsColJob &job) const
{
    // With a base of "/dav/docs/" the entry "/dav/docs/Photos/" becomes "Photos/", the form the
    // selective sync lists use.
    const QString base = Utility::trailingSlashPath(parent._folder->remoteUrl().path(QUrl::FullyDecoded));
    const QString relative = entry.mid(base.size());
    // The gathered maps have keys without a trailing slash, while _folderInfos below is searched
    // with the entry as listed.
    QString key = entry;
    if (key.endsWith(QLatin1Char('/'))) {
        key.chop(1);
    }

    SubFolderInfo child;
    child._folder = parent._folder;
    child._pathIdx = parent._pathIdx + QList<int>{row};
    child._external = job.property(permissionMapProperty).toMap().value(key).toString().contains(QLatin1Char('M'));
    child._encrypted = job.property(encryptionMapProperty).toMap().value(key).toString() == QLatin1String("1");
    child._path = relative;
    auto *e2e = _accountState ? _accountState->account()->e2e() : nullptr;
    child._cannotDecrypt = child._encrypted && e2e && !e2e->isInitialized();

    QString mangledName = relative;
    if (mangledName.endsWith(QLatin1Char('/'))) {
        mangledName.chop(1);
    }
    SyncJournalFileRecord journalRecord;
    if (!parent._folder->journalDb()->getFileRecordByE2eMangledName(mangledName, &journalRecord)) {
        qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB" << mangledName;
    }
    // For an encrypted folder the journal supplies the readable path. If "Docs/ab12/" is recorded
    // as "Docs/Plans", the name becomes "Plans", _mangledPath "Docs/ab12/" and _path
    // "Docs/Plans/". The slash is added because prefix tests on paths depend on it.
    if (journalRecord.isValid()) {
        child._name = lastSegment(journalRecord.path());
        if (journalRecord.isE2eEncrypted() && !journalRecord.e2eMangledName().isEmpty()) {
            child._mangledPath = relative;
            child._path = journalRecord.path();
        }
        if (!child._path.endsWith(QLatin1Char('/'))) {
            child._path += QLatin1Char('/');
        }
    } else {
        child._name = lastSegment(relative);
    }

    const auto info = job._folderInfos.constFind(entry);
    child._fileId = info != job._folderInfos.cend() ? info->fileId : QByteArray();
    child._size = info != job._folderInfos.cend() ? info->size : -1;

    // A fully checked or unchecked parent decides for its children, and the black list counts only
    // below a partly checked one.
    if (parent._checkState != Qt::PartiallyChecked) {
        child._checkState = parent._checkState;
        return child;
    }
    // With "Photos/2023/" on the list, "Photos/" is a prefix and becomes partly checked, and
    // "Photos/2023/" itself matches and is unchecked. The loop goes on after a prefix match
    // because a later entry may match exactly. The trailing slash keeps "Photos/" from matching
    // "Photos2/".
    for (const QString &blackEntry : blackList) {
        if (blackEntry == relative || blackEntry == QLatin1String("/")) {
            child._checkState = Qt::Unchecked;
            break;
        }
        if (blackEntry.startsWith(relative)) {
            child._checkState = Qt::PartiallyChecked;
        }
    }
    return child;
}

// Turns a finished listing into rows: removes the label row, builds the children, inserts them in
// one step, then suggests which to expand. If the row has gone in the meantime, the result is
// dropped.
void FolderStatusModel::slotUpdateDirectories(const QStringList &list)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    ASSERT(job);
    if (!job) {
        return;
    }
    const QModelIndex listedIndex = job->property(parentIndexProperty).value<QPersistentModelIndex>();
    auto *parentInfo = recordForIndex(listedIndex);
    if (!parentInfo) {
        return;
    }
    ASSERT(parentInfo->_fetchingJob == job);
    ASSERT(parentInfo->_subs.isEmpty());

    // The fetching label must go before sub-folder rows come, since rowCount reports one row for
    // as long as a label flag is set.
    if (parentInfo->hasLabel()) {
        beginRemoveRows(listedIndex, 0, 0);
        parentInfo->_showsErrorRow = false;
        parentInfo->_showsFetchingRow = false;
        endRemoveRows();
    }
    parentInfo->_lastError.clear();
    parentInfo->_fetchingJob.clear();
    parentInfo->_listed = true;

    auto *journal = parentInfo->_folder->journalDb();
    bool blackListOk = true;
    QStringList blackList;
    // makeChild looks at the black list only below a partly checked parent, so it is read only
    // then.
    if (parentInfo->_checkState == Qt::PartiallyChecked) {
        blackList = journal->getSelectiveSyncList(SyncJournalDb::BlackList, &blackListOk);
    }
    bool undecidedOk = true;
    QStringList undecidedList = journal->getSelectiveSyncList(SyncJournalDb::UndecidedList, &undecidedOk);
    // Check states and undecided marks can't be worked out without these lists, so no children are
    // inserted. The record already counts as listed and stays empty until it is reset.
    if (!blackListOk || !undecidedOk) {
        qCWarning(lcFolderStatus) << "Could not retrieve selective sync info from journal";
        return;
    }

    // An ordered set, so that lower_bound finds the first undecided path at or below a given
    // folder. Only paths below this record are taken in.
    std::set<QString> undecidedSet;
    for (const QString &entry : std::as_const(undecidedList)) {
        if (parentInfo->_path == QLatin1String("/") || entry.startsWith(parentInfo->_path)) {
            undecidedSet.insert(entry);
        }
    }

    QStringList entries = list;
    // The server's answer includes the folder that was asked for, which must not become its own
    // child.
    entries.removeIf([job](const QString &entry) { return job->isListedFolder(entry); });
    Utility::sortFilenames(entries);

    const QString base = Utility::trailingSlashPath(parentInfo->_folder->remoteUrl().path(QUrl::FullyDecoded));
    QList<SubFolderInfo> children;
    QList<int> toExpand;
    for (const QString &entry : std::as_const(entries)) {
        const QString relative = entry.mid(base.size());
        if (parentInfo->_folder->isRelativePathExcluded(relative)) {
            continue;
        }
        // Counted from the accepted children, so that skipped entries leave no gaps in the row
        // paths.
        const int row = static_cast<int>(children.size());
        SubFolderInfo child = makeChild(*parentInfo, entry, row, blackList, *job);
        if (relative.isEmpty()) {
            continue;
        }
        // An exact match marks this child as undecided. If the match lies deeper, as
        // "Photos/2023/" does for "Photos/", the child is put down for expansion so that the
        // undecided folder can be reached.
        const auto next = undecidedSet.lower_bound(relative);
        if (next != undecidedSet.end()) {
            if (*next == relative) {
                child._undecided = true;
                undecidedSet.erase(next);
            } else if (next->startsWith(relative)) {
                toExpand.append(row);
                // Raising the last character gives the first string that sorts after everything
                // below the folder: "Photos/" becomes "Photos0", as "0" follows "/". The range
                // erased is thus exactly the paths that start with "Photos/".
                QString pastBelow = relative;
                pastBelow.back() = QChar(pastBelow.back().unicode() + 1);
                undecidedSet.erase(next, undecidedSet.lower_bound(pastBelow));
            }
        }
        children.append(child);
    }

    // An empty list is skipped because beginInsertRows would get a last row of -1.
    if (!children.isEmpty()) {
        beginInsertRows(listedIndex, 0, static_cast<int>(children.size()) - 1);
        parentInfo->_subs = children;
        endInsertRows();
    }
    // Only now do the rows exist, so that index() can address them.
    for (const int row : std::as_const(toExpand)) {
        emit suggestExpand(index(row, 0, listedIndex));
    }

    // Undecided folders below this one that the server no longer lists are forgotten.
    if (!undecidedSet.empty()) {
        // Undecided paths elsewhere in the tree never entered the set and are kept. The journal is
        // written only if an entry was really removed.
        const auto before = undecidedList.size();
        undecidedList.removeIf([&undecidedSet](const QString &entry) { return undecidedSet.count(entry) > 0; });
        if (undecidedList.size() != before) {
            journal->setSelectiveSyncList(SyncJournalDb::UndecidedList, undecidedList);
            emit dirtyChanged();
        }
    }
}

void FolderStatusModel::slotLscolFinishedWithError(QNetworkReply *reply)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    ASSERT(job);
    if (!job) {
        return;
    }
    const QModelIndex listedIndex = job->property(parentIndexProperty).value<QPersistentModelIndex>();
    auto *parentInfo = listedIndex.isValid() ? recordForIndex(listedIndex) : nullptr;
    if (!parentInfo) {
        return;
    }
    qCWarning(lcFolderStatus) << (reply ? HttpLogger::redactSecrets(reply->errorString()) : QString())
                              << HttpLogger::redactSecrets(job->errorString());
    // Set before the reset, which keeps it; the error row shows this text.
    parentInfo->_lastError = job->errorString();
    parentInfo->resetChildren(this, listedIndex);
    // The folder does not exist on the server, which is no error to show: the record counts as
    // listed and empty, and is not asked for again until it is reset.
    if (reply && reply->error() == QNetworkReply::ContentNotFoundError) {
        parentInfo->_listed = true;
        return;
    }
    ASSERT(!parentInfo->hasLabel());
    beginInsertRows(listedIndex, 0, 0);
    parentInfo->_showsErrorRow = true;
    endInsertRows();
}

// Applying selective sync

QStringList FolderStatusModel::buildBlackList(const SubFolderInfo &record, const QStringList &oldBlackList) const
{
    switch (record._checkState) {
    case Qt::Unchecked:
        return {record._path};
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }
    QStringList result;
    if (!record._listed) {
        // The children were never listed: what was excluded below stays excluded.
        for (const QString &entry : oldBlackList) {
            if (entry.startsWith(record._path)) {
                result.append(entry);
            }
        }
        return result;
    }
    for (const SubFolderInfo &sub : record._subs) {
        result += buildBlackList(sub, oldBlackList);
    }
    return result;
}

// A folder whose sub-folders were never listed has nothing to decide on: its undecided
// list is just emptied. False for a listed folder.
bool FolderStatusModel::emptyUndecidedIfUnlisted(const SubFolderInfo &record)
{
    if (record._listed) {
        return false;
    }
    record._folder->journalDb()->setSelectiveSyncList(SyncJournalDb::UndecidedList, {});
    return true;
}

// Writes the check states of one sync folder to its journal. The old black list is read before it
// is replaced, as both the white list and the set of changes come from comparing old and new.
// False means it could not be read, and nothing was written.
bool FolderStatusModel::applySelectiveSync(const SubFolderInfo &record)
{
    if (emptyUndecidedIfUnlisted(record)) {
        return true;
    }
    Folder *folder = record._folder;
    auto *journal = folder->journalDb();
    bool ok = false;
    const QStringList oldBlackList = journal->getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
    if (!ok) {
        qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
        return false;
    }
    const QStringList blackList = buildBlackList(record, oldBlackList);
    journal->setSelectiveSyncList(SyncJournalDb::BlackList, blackList);

    const QSet<QString> oldBlackSet = toSet(oldBlackList);
    const QSet<QString> blackSet = toSet(blackList);
    bool undecidedOk = false;
    const QStringList undecided = journal->getSelectiveSyncList(SyncJournalDb::UndecidedList, &undecidedOk);
    // Folders that were excluded or undecided and are no longer excluded. With old black list A,
    // B, undecided C and new black list B, C, only A goes to the white list.
    const QSet<QString> toWhiteList = (oldBlackSet + toSet(undecided)) - blackSet;
    if (!toWhiteList.isEmpty()) {
        bool whiteOk = false;
        QStringList whiteList = journal->getSelectiveSyncList(SyncJournalDb::WhiteList, &whiteOk);
        if (whiteOk) {
            whiteList += toWhiteList.values();
            journal->setSelectiveSyncList(SyncJournalDb::WhiteList, whiteList);
        }
    }
    journal->setSelectiveSyncList(SyncJournalDb::UndecidedList, {});

    // Paths that entered or left the black list; in the example above, A left and C entered, if C
    // was not on it before. A new sync is scheduled only when there are such paths.
    const QSet<QString> changes = (oldBlackSet - blackSet) + (blackSet - oldBlackSet);
    if (!changes.isEmpty()) {
        folder->rediscover(changes.values());
        FolderMan::instance()->scheduleFolderForImmediateSync(folder);
    }
    return true;
}

void FolderStatusModel::slotApplySelectiveSync()
{
    for (const SubFolderInfo &record : std::as_const(_folders)) {
        applySelectiveSync(record);
    }
    // Reloading clears _folders, so it must wait until the loop over it has ended.
    resetFolders();
}

// Accepts the undecided folders of one sync folder: they leave the black list, join the white list
// and are discovered again in the next sync. Each read is tried only if the one before succeeded,
// and the undecided list is emptied only after all of them did.
bool FolderStatusModel::syncPendingBigFolders(const SubFolderInfo &record)
{
    if (emptyUndecidedIfUnlisted(record)) {
        return true;
    }
    Folder *folder = record._folder;
    auto *journal = folder->journalDb();
    bool ok = false;
    const QStringList undecided = journal->getSelectiveSyncList(SyncJournalDb::UndecidedList, &ok);
    if (ok && undecided.isEmpty()) {
        return true;
    }
    QStringList blackList;
    if (ok) {
        blackList = journal->getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
    }
    if (ok) {
        for (const QString &path : undecided) {
            blackList.removeAll(path);
        }
        journal->setSelectiveSyncList(SyncJournalDb::BlackList, blackList);
    }
    QStringList whiteList;
    if (ok) {
        whiteList = journal->getSelectiveSyncList(SyncJournalDb::WhiteList, &ok);
    }
    if (!ok) {
        qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
        return false;
    }
    journal->setSelectiveSyncList(SyncJournalDb::WhiteList, whiteList + undecided);
    journal->setSelectiveSyncList(SyncJournalDb::UndecidedList, {});

    folder->rediscover(undecided);
    FolderMan::instance()->scheduleFolder(folder);
    return true;
}

void FolderStatusModel::slotSyncAllPendingBigFolders()
{
    for (const SubFolderInfo &record : std::as_const(_folders)) {
        // The first failure ends the loop, and the tree is then not reloaded.
        if (!syncPendingBigFolders(record)) {
            return;
        }
    }
    resetFolders();
}

// Only the undecided lists are emptied. The black lists stay untouched, so a folder standing there
// remains excluded.
void FolderStatusModel::slotSyncNoPendingBigFolders()
{
    for (const SubFolderInfo &record : std::as_const(_folders)) {
        record._folder->journalDb()->setSelectiveSyncList(SyncJournalDb::UndecidedList, {});
    }
    resetFolders();
}

// Progress

void FolderStatusModel::announce(int row, const QList<int> &roles)
{
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed, roles);
}

void FolderStatusModel::slotSetProgress(const ProgressInfo &progress)
{
    // While the page is hidden, progress is dropped rather than stored, which spares the work for
    // texts nobody sees.
    const auto *page = qobject_cast<QWidget *>(QObject::parent());
    if (!page || !page->isVisible()) {
        return;
    }
    const auto *folder = qobject_cast<Folder *>(sender());
    const int row = folder ? topLevelRow(folder) : -1;
    if (row < 0) {
        return;
    }
    // A new run must not inherit the flag from the last one, or an estimate of zero at its start
    // would read as "A few seconds left".
    if (progress.status() == ProgressInfo::RunStarting) {
        _showingEta = false;
    }
    setFolderProgress(progress, &_folders[row]._progress);
    announce(row, {ItemTextRole, Qt::ToolTipRole});
}

// Fills the row's progress texts and percentage. While changes are being discovered or reconciled
// only the overall text is replaced, and the item text and percentage keep their values.
void FolderStatusModel::setFolderProgress(const ProgressInfo &progress, SubFolderInfo::Progress *out)
{
    if (progress.status() == ProgressInfo::Discovering) {
        if (!progress._discoveringRemoteFolder.isEmpty()) {
            out->_overallText = tr("Checking for changes in remote \"%1\"").arg(progress._discoveringRemoteFolder);
            return;
        }
        if (!progress._discoveringLocalFolder.isEmpty()) {
            out->_overallText = tr("Checking for changes in local \"%1\"").arg(progress._discoveringLocalFolder);
            return;
        }
    }
    if (progress.status() == ProgressInfo::Reconciling) {
        out->_overallText = tr("Syncing local and remote changes");
        return;
    }

    if (!progress._latestCompletedItem.isEmpty() && Progress::isWarningKind(progress._latestCompletedItem._status)) {
        out->_warningCount++;
    }

    // The item to describe: the biggest one of those in transfer that count bytes.
    SyncFileItem current = progress._latestCompletedItem;
    // -1 means that no item in transfer has been seen yet, so the first is taken whatever its
    // kind. Later ones replace it only if they count bytes and are bigger: after a deletion, an
    // upload of 5 MB is taken, and a following one of 2 MB is not.
    qint64 currentProgress = -1;
    qint64 biggestSize = 0;
    qint64 uploadRate = 0;
    qint64 downloadRate = 0;
    QStringList names;
    for (const auto &item : progress._itemsInProgress) {
        const SyncFileItem &fileItem = item._fileItem;
        if (currentProgress == -1 || (ProgressInfo::isSizeDependent(fileItem) && biggestSize < fileItem._size)) {
            currentProgress = item._itemProgress.completed();
            current = fileItem;
            biggestSize = fileItem._size;
        }
        const qint64 rate = progress.fileProgress(fileItem).speed;
        (fileItem._direction == SyncFileItem::Up ? uploadRate : downloadRate) += rate;
        // Two names at most keep the text short, while the rates add up over all items.
        if (names.size() < 2) {
            names.append(QStringLiteral("\"%1\"").arg(QFileInfo(fileItem._file).fileName()));
        }
    }
    // Nothing is in transfer, so the last completed item is described, and it counts as fully
    // done.
    if (currentProgress == -1) {
        currentProgress = current._size;
    }

    const QString kind = Progress::asActionString(current);
    QString itemText;
    if (ProgressInfo::isSizeDependent(current)) {
        if (uploadRate != 0 || downloadRate != 0) {
            itemText = tr("%1 %2 …").arg(kind, names.join(QStringLiteral(", ")));
            if (downloadRate > 0) {
                itemText += tr(", ") + tr("Download %1/s").arg(Utility::octetsToString(downloadRate));
            }
            if (uploadRate > 0) {
                itemText += tr(", ") + tr("Upload %1/s").arg(Utility::octetsToString(uploadRate));
            }
        } else {
            itemText = tr("%1 %2 (%3 of %4)")
                           .arg(kind, current._file, Utility::octetsToString(currentProgress),
                                Utility::octetsToString(current._size));
        }
    } else if (!kind.isEmpty()) {
        itemText = tr("%1 %2").arg(kind, current._file);
    }
    out->_itemText = itemText;

    const qint64 completedSize = progress.completedSize();
    const qint64 completedFiles = progress.completedFiles();
    const qint64 currentFile = progress.currentFile();
    // The current count can run ahead of the announced total; taking the larger one avoids texts
    // such as "file 5 of 4".
    const qint64 fileTotal = std::max(progress.totalFiles(), currentFile);
    const qint64 sizeTotal = std::max(progress.totalSize(), completedSize);

    QString overallText;
    if (sizeTotal > 0 && completedSize > 0) {
        const QString done = Utility::octetsToString(completedSize);
        const QString total = Utility::octetsToString(sizeTotal);
        const quint64 eta = progress.totalProgress().etaMsecs;
        // An estimate of zero is trusted only after a real one has been shown: before that it may
        // mean that there is none yet, afterwards that the end is near.
        if (!progress.trustEta() || (eta == 0 && !_showingEta)) {
            overallText = tr("%1 of %2, file %3 of %4").arg(done, total).arg(currentFile).arg(fileTotal);
        } else {
            _showingEta = true;
            // arg() fills the lowest numbers left, so the time, although first in the text, is %5
            // and comes last.
            overallText = eta == 0
                ? tr("A few seconds left, %1 of %2, file %3 of %4").arg(done, total).arg(currentFile).arg(fileTotal)
                : tr("%5 left, %1 of %2, file %3 of %4")
                      .arg(done, total)
                      .arg(currentFile)
                      .arg(fileTotal)
                      .arg(Utility::durationToDescriptiveString1(eta));
        }
    } else if (fileTotal > 0 && currentFile > 0) {
        overallText = tr("File %1 of %2").arg(currentFile).arg(fileTotal);
    }
    out->_overallText = overallText;

    int percent = 0;
    if (fileTotal >= 1) {
        // Bytes and files are added up, each file weighing as much as one byte, so that runs
        // without transfers move on too. With 3 of 4 files and no bytes this is 3/4, or 75. With
        // 500 of 1000 bytes and 1 of 4 files it is 501/1004, rounded to 50.
        const double share = double(completedSize + completedFiles) / double(sizeTotal + fileTotal);
        percent = static_cast<int>(std::lround(share * 100.0));
    }
    out->_overallPercent = std::clamp(percent, 0, 100);
}

// Sets the progress text that fits the folder's new state, repaints its row and lists its
// sub-folders again if a run has changed them. A running sync leaves the progress alone, as
// slotSetProgress fills it.
void FolderStatusModel::slotFolderSyncStateChange(Folder *folder)
{
    const int row = folder ? topLevelRow(folder) : -1;
    if (row < 0) {
        return;
    }
    auto &progress = _folders[row]._progress;
    const SyncResult result = folder->syncResult();
    const auto status = result.status();
    // True only when the status has just changed. Changes to the schedule queue also lead here,
    // with the same status as before, and would otherwise list the tree again each time.
    const bool runEnded = status != _folders[row]._lastRunStatus
        && (status == SyncResult::Success || status == SyncResult::Problem);
    _folders[row]._lastRunStatus = status;
    if (!folder->canSync() || status == SyncResult::Success || status == SyncResult::Problem
        || status == SyncResult::Error) {
        progress = {};
    } else if (status == SyncResult::NotYetStarted) {
        auto *folderMan = FolderMan::instance();
        // Folders ahead in the queue plus other folders that are busy. At queue position 1 with
        // one folder busy, two others come first. indexOf gives -1 for a folder not in the queue.
        int position = static_cast<int>(folderMan->scheduleQueue().indexOf(folder));
        for (Folder *other : folderMan->map()) {
            if (other != folder && other->isBusy()) {
                ++position;
            }
        }
        progress = {};
        progress._overallText = position > 0 ? tr("Waiting for %n other folder(s) …", "", position)
                                             : tr("About to start syncing");
    } else if (status == SyncResult::SyncPrepare) {
        progress = {};
        progress._overallText = tr("Preparing to sync …");
    }
    slotUpdateFolderState(folder);

    // Comes last, because it removes the rows below the folder and starts a new listing.
    if (runEnded && result.folderStructureWasChanged()) {
        refetch(index(row, 0));
    }
}

// One change in the queue can move every waiting folder, so all are updated. Folders of other
// accounts have no row here and are skipped.
void FolderStatusModel::slotFolderScheduleQueueChanged()
{
    for (Folder *folder : FolderMan::instance()->map()) {
        slotFolderSyncStateChange(folder);
    }
}

void FolderStatusModel::slotUpdateFolderState(Folder *folder)
{
    if (!folder) {
        return;
    }
    for (int row = 0; row < _folders.size(); ++row) {
        if (_folders.at(row)._folder == folder) {
            announce(row, {});
        }
    }
}

} // namespace TDC
