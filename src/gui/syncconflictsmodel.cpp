/*
 * Turns a list of conflict activities into rows that a view can show and tick, then has the ticked
 * ones solved. setConflictActivities rebuilds _conflictData through rowFor, one row per activity
 * and in the same order, so an index means the same conflict in both lists. Ticks arrive singly
 * through setData or in bulk through selectAll, and both keep the two "all selected" flags in step
 * with the rows. applySolution reads the ticks and passes each usable row to the function held by
 * solveFunction, which all models share.
 */
#include "syncconflictsmodel.h"

#include "folder.h"
#include "folderman.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMetaEnum>

namespace TDC {

Q_LOGGING_CATEGORY(lcConflictsModel, "cirrane.syncconflictsmodel", QtInfoMsg)

namespace {
// The absolute path of a file is appended directly to this, so the image provider receives the
// path as part of the image id.
const QString fileIconPrefix = QStringLiteral("image://tray-image-provider/:/fileicon");

// Returns a reference to a function-local static: it is built on first use, and setSolveFunction
// replaces it for every model in the process, existing ones included.
SyncConflictsModel::SolveFunction &solveFunction()
{
    static SyncConflictsModel::SolveFunction solve = [](ConflictSolver &solver, ConflictSolver::Solution solution) {
        solver.solve(solution);
    };
    return solve;
}

// In the user's locale, short: the row gives it half its width.
QString dateText(const QString &path)
{
    return QLocale().toString(QFileInfo(path).lastModified(), QLocale::ShortFormat);
}
} // namespace

void SyncConflictsModel::setSolveFunction(const SolveFunction &solve)
{
    solveFunction() = solve;
}

SyncConflictsModel::SyncConflictsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// A flat list: a valid parent is a row, and rows have no children. The count comes from the
// activities while data() reads _conflictData, so the two lists must keep equal lengths.
int SyncConflictsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_conflictActivities.size());
}

QVariant SyncConflictsModel::data(const QModelIndex &index, int role) const
{
    // Rejects an invalid index, one of another model and one past the last row, which is what
    // keeps the at() below in bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const SyncConflictRow &row = _conflictData.at(index.row());
    switch (role) {
    case ExistingFileName:
        return row.existingFileName;
    case ExistingSize:
        return row.existingSize;
    case ConflictSize:
        return row.conflictSize;
    case ExistingDate:
        return row.existingDate;
    case ConflictDate:
        return row.conflictDate;
    case ExistingSelected:
        return row.existingSelected;
    case ConflictSelected:
        return row.conflictSelected;
    case ExistingPreviewUrl:
        return row.existingPreviewUrl;
    case ConflictPreviewUrl:
        return row.conflictPreviewUrl;
    case ConflictFileName:
        return row.conflictFileName;
    }
    // Roles outside the enum, Qt::DisplayRole among them, give an invalid QVariant.
    return {};
}

bool SyncConflictsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The two ticks are the only editable values; everything else in a row is derived from the
    // files and can change only by a rebuild.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || (role != ExistingSelected && role != ConflictSelected)) {
        return false;
    }
    setSelected(index.row(), role, value.toBool());
    return true;
}

QHash<int, QByteArray> SyncConflictsModel::roleNames() const
{
    // Starts from the base class's names, so the standard roles remain available beside the ones
    // added here. QML delegates bind to these strings, so renaming one breaks them without a
    // compile error.
    auto roles = QAbstractListModel::roleNames();
    roles.insert(ExistingFileName, "existingFileName");
    roles.insert(ExistingSize, "existingSize");
    roles.insert(ConflictSize, "conflictSize");
    roles.insert(ExistingDate, "existingDate");
    roles.insert(ConflictDate, "conflictDate");
    roles.insert(ExistingSelected, "existingSelected");
    roles.insert(ConflictSelected, "conflictSelected");
    roles.insert(ExistingPreviewUrl, "existingPreviewUrl");
    roles.insert(ConflictPreviewUrl, "conflictPreviewUrl");
    roles.insert(ConflictFileName, "conflictFileName");
    return roles;
}

Qt::ItemFlags SyncConflictsModel::flags(const QModelIndex &index) const
{
    return QAbstractListModel::flags(index);
}

void SyncConflictsModel::setConflictActivities(const ActivityList &activities)
{
    // Rebuilt rows start with both ticks off, so an equal list must leave before the reset or the
    // user's choices would be lost.
    if (activities == _conflictActivities) {
        return;
    }
    // Both lists change between beginResetModel and endResetModel: attached views drop their old
    // indexes and read the rows again afterwards.
    beginResetModel();
    _conflictActivities = activities;
    emit conflictActivitiesChanged();
    updateConflictsData();
    endResetModel();
}

// Appends a row even when rowFor finds no files, since skipping one would shift later rows against
// their activities and make rowCount too large.
void SyncConflictsModel::updateConflictsData()
{
    _conflictData.clear();
    for (const auto &activity : std::as_const(_conflictActivities)) {
        _conflictData.append(rowFor(activity));
    }
}

// Collects what the dialog shows about one conflict, as a snapshot: sizes and dates are read from
// disk here and do not follow later changes. On failure the row is empty, and its empty paths are
// what applySolution recognises it by.
SyncConflictRow SyncConflictsModel::rowFor(const Activity &activity) const
{
    auto *folderMan = FolderMan::instance();
    Folder *folder = folderMan ? folderMan->folder(activity._folder) : nullptr;
    if (!folder) {
        qCWarning(lcConflictsModel) << "no Folder instance for" << activity._folder;
        return {};
    }
    const QString baseName = QString::fromUtf8(folder->journalDb()->conflictFileBaseName(activity._file.toUtf8()));
    // Without the base file there is no server version to show or to keep: choosing it
    // would only delete the local version.
    if (baseName.isEmpty()) {
        qCWarning(lcConflictsModel) << "no base file in the journal of" << activity._folder << "for"
                                    << activity._file;
        return {};
    }
    const QDir root(folder->path());
    SyncConflictRow row;
    // Both names are relative to the sync folder. With the root /home/a/Sync, a base "docs/x.txt"
    // becomes /home/a/Sync/docs/x.txt, while the name shown stays "docs/x.txt".
    row.existingPath = root.filePath(baseName);
    row.conflictPath = root.filePath(activity._file);
    // The base with its folders: a copy's base need not sit beside it, nor be the only file of
    // that name in the sync folder.
    row.existingFileName = baseName;
    row.conflictFileName = QFileInfo(row.conflictPath).fileName();
    row.existingSize = sizeText(row.existingPath);
    row.conflictSize = sizeText(row.conflictPath);
    row.existingDate = dateText(row.existingPath);
    row.conflictDate = dateText(row.conflictPath);
    row.existingPreviewUrl = QUrl(fileIconPrefix + row.existingPath);
    row.conflictPreviewUrl = QUrl(fileIconPrefix + row.conflictPath);
    return row;
}

// Uses units of 1024 with two decimals, so 1536 bytes read as 1.50 KiB in an English locale.
// QFileInfo reports size 0 for a file that does not exist.
QString SyncConflictsModel::sizeText(const QString &path) const
{
    return _locale.formattedDataSize(QFileInfo(path).size(), 2, QLocale::DataSizeIecFormat);
}

// Sets one tick and adjusts the matching "all" flag. The row must be in range, as setData has
// checked; a role other than ExistingSelected is taken as the conflict tick.
void SyncConflictsModel::setSelected(int row, int role, bool selected)
{
    const bool existing = role == ExistingSelected;
    SyncConflictRow &record = _conflictData[row];
    (existing ? record.existingSelected : record.conflictSelected) = selected;
    emit dataChanged(index(row), index(row), {role});

    bool &all = existing ? _allExistingsSelected : _allConflictingSelected;
    const auto notify = existing ? &SyncConflictsModel::allExistingsSelectedChanged
                                 : &SyncConflictsModel::allConflictingSelectedChanged;
    // Clearing one tick is enough to end "all selected", so no scan is needed. Setting one needs
    // the scan: with three rows and two ticked, ticking the third makes every row match and turns
    // the flag on. Rows without files count too.
    if (!selected && all) {
        all = false;
        emit(this->*notify)();
    } else if (selected && !all) {
        const bool every = std::all_of(_conflictData.cbegin(), _conflictData.cend(), [existing](const SyncConflictRow &r) {
            return existing ? r.existingSelected : r.conflictSelected;
        });
        if (every) {
            all = true;
            emit(this->*notify)();
        }
    }
}

// Writes the ticks directly and announces the whole range with one dataChanged, instead of a
// signal and a scan per row as setSelected would need.
void SyncConflictsModel::selectAll(int role, bool selected)
{
    const bool existing = role == ExistingSelected;
    for (auto &row : _conflictData) {
        (existing ? row.existingSelected : row.conflictSelected) = selected;
    }
    // An empty list has no first or last index to report.
    if (!_conflictData.isEmpty()) {
        emit dataChanged(index(0), index(int(_conflictData.size()) - 1), {role});
    }
    bool &all = existing ? _allExistingsSelected : _allConflictingSelected;
    if (all != selected) {
        all = selected;
        emit(existing ? allExistingsSelectedChanged() : allConflictingSelectedChanged());
    }
}

void SyncConflictsModel::selectAllExisting(bool selected)
{
    selectAll(ExistingSelected, selected);
}

void SyncConflictsModel::selectAllConflicting(bool selected)
{
    selectAll(ConflictSelected, selected);
}

// Maps the ticks to a solution: both keep both versions, the existing one alone keeps the remote
// version. The last case also catches a row with no tick, so the caller must filter those out
// first.
ConflictSolver::Solution SyncConflictsModel::solutionForRow(const SyncConflictRow &row)
{
    if (row.existingSelected && row.conflictSelected) {
        return ConflictSolver::KeepBothVersions;
    }
    return row.existingSelected ? ConflictSolver::KeepRemoteVersion : ConflictSolver::KeepLocalVersion;
}

void SyncConflictsModel::applySolution()
{
    bool yesToAll = false;
    // Counts all rows, ticked or not: one tick among three rows is still a bulk solution.
    const bool bulk = _conflictData.size() > 1;
    for (const auto &row : std::as_const(_conflictData)) {
        if (!row.existingSelected && !row.conflictSelected) {
            continue;
        }
        // Rows that rowFor could not fill can still be ticked, by selectAll for instance, but have
        // no paths to give the solver.
        if (row.existingPath.isEmpty() || row.conflictPath.isEmpty()) {
            qCWarning(lcConflictsModel) << "Skipping a conflict without files";
            continue;
        }
        const auto solution = solutionForRow(row);
        qCInfo(lcConflictsModel) << row.existingPath << row.conflictPath
                                 << QMetaEnum::fromType<ConflictSolver::Solution>().valueToKey(solution);
        ConflictSolver solver;
        solver.setIsBulkSolution(bulk);
        // Every row gets a new solver, so a "yes to all" answer has to be carried along: it is
        // handed in here and read back after solving, and thus reaches all later rows.
        solver.setYesToAllRequested(yesToAll);
        solver.setLocalVersionFilename(row.conflictPath);
        solver.setRemoteVersionFilename(row.existingPath);
        solveFunction()(solver, solution);
        yesToAll = solver.yesToAllRequested();
    }
}

} // namespace TDC
