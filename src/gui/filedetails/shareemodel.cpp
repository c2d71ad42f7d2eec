/*
 * Turns typed text into a list of possible share recipients. Each change of the search string
 * empties the rows and restarts a single-shot timer; when it fires, fetch asks the server through
 * an OcsShareeJob, and shareesFetched parses the reply, drops blocked recipients and replaces the
 * rows. One placeholder object, created once and reused, closes each fetched list and changes its
 * text and type with the lookup mode. A global search lasts for one reply, after which the mode
 * returns to local.
 */
#include "shareemodel.h"

#include "accountstate.h"
#include "ocsshareejob.h"
#include "theme.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcShareeModel, "com.solvanekesh.shareemodel", QtDebugMsg)

namespace {
constexpr int typingDelayMs = 500;
// The order here is the order of the rows within each part of the reply; a category not listed is
// ignored.
const QStringList categories { QStringLiteral("users"), QStringLiteral("groups"), QStringLiteral("emails"),
    QStringLiteral("remotes"), QStringLiteral("circles"), QStringLiteral("rooms"), QStringLiteral("lookup") };
} // namespace

ShareeModel::ShareeModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // Single shot, so that one pause in typing gives one search and not a repeating one.
    _typingTimer.setSingleShot(true);
    _typingTimer.setInterval(typingDelayMs);
    _searchGloballyPlaceholder = ShareePtr::create(
        QString(), tr("Search globally"), Sharee::LookupServerSearch, QStringLiteral("magnifying-glass.svg"));
    _searchGloballyPlaceholder->setUseColouredIcon(true);
    connect(&_typingTimer, &QTimer::timeout, this, &ShareeModel::fetch);
    connect(Theme::instance(), &Theme::darkModeChanged, this, &ShareeModel::slotDarkModeChanged);
}

int ShareeModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !_accountState ? 0 : int(_sharees.size());
}

QHash<int, QByteArray> ShareeModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles[ShareeRole] = "sharee";
    roles[AutoCompleterStringMatchRole] = "autoCompleterStringMatch";
    roles[TypeRole] = "type";
    roles[IconRole] = "icon";
    return roles;
}

QVariant ShareeModel::data(const QModelIndex &index, int role) const
{
    // value() gives a null pointer for a row outside the list, so an invalid index ends in the
    // check below.
    const ShareePtr sharee = _sharees.value(index.row());
    if (!sharee) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return sharee->format();
    case ShareeRole:
        return QVariant::fromValue(sharee);
    case AutoCompleterStringMatchRole:
        return QString(sharee->displayName() + QStringLiteral(" (") + sharee->shareWith() + QLatin1Char(')'));
    case TypeRole:
        return int(sharee->type());
    case IconRole:
        return sharee->iconUrlColoured();
    default:
        qCWarning(lcShareeModel) << "Got unknown role" << role << "returning null value.";
        return {};
    }
}

void ShareeModel::setAccountState(AccountState *accountState)
{
    if (accountState == _accountState) {
        return;
    }
    _accountState = accountState;
    emit accountStateChanged();
}

void ShareeModel::setShareItemIsFolder(bool shareItemIsFolder)
{
    if (shareItemIsFolder == _shareItemIsFolder) {
        return;
    }
    _shareItemIsFolder = shareItemIsFolder;
    emit shareItemIsFolderChanged();
}

void ShareeModel::setLookupMode(LookupMode lookupMode)
{
    if (lookupMode == _lookupMode) {
        return;
    }
    _lookupMode = lookupMode;
    emit lookupModeChanged();
}

void ShareeModel::resetRows(const QList<ShareePtr> &rows)
{
    beginResetModel();
    _sharees = rows;
    endResetModel();
}

void ShareeModel::setSearchString(const QString &searchString)
{
    if (searchString == _searchString) {
        return;
    }
    // The old rows belong to the old text, so they go at once and not when the next reply comes.
    resetRows({});
    emit shareesReady();
    _searchString = searchString;
    emit searchStringChanged();
    // start() on a running timer begins the delay again. With keystrokes at 0, 200 and 400 ms and
    // the 500 ms delay, the only fetch comes at 900 ms. An emptied search string also gets here,
    // but fetch then returns early and the list stays empty.
    _typingTimer.start();
}

void ShareeModel::setFetchOngoing(bool fetchOngoing)
{
    _fetchOngoing = fetchOngoing;
    emit fetchOngoingChanged();
}

void ShareeModel::searchGlobally()
{
    // The mode must be set before fetch, which reads it to choose the kind of search. The typing
    // delay is not used here, as the text is already complete.
    setLookupMode(LookupMode::GlobalSearch);
    resetRows({});
    emit shareesReady();
    fetch();
}

void ShareeModel::fetch()
{
    if (!_accountState || !_accountState->account() || _searchString.isEmpty()) {
        qCInfo(lcShareeModel) << "Not fetching sharees for searchString: " << _searchString;
        return;
    }
    setFetchOngoing(true);
    auto *job = new OcsShareeJob(_accountState->account());
    connect(job, &OcsShareeJob::shareeJobFinished, this, &ShareeModel::shareesFetched);
    connect(job, &OcsJob::ocsError, this, [this](int statusCode, const QString &message) {
        setFetchOngoing(false);
        emit displayErrorMessage(statusCode, message);
    });
    job->searchSharees(_searchString, _shareItemIsFolder ? QStringLiteral("folder") : QStringLiteral("file"), 1, 50,
        _lookupMode == LookupMode::GlobalSearch);
}

void ShareeModel::shareesFetched(const QJsonDocument &reply)
{
    setFetchOngoing(false);
    qCInfo(lcShareeModel) << "Reply: " << reply;
    // A missing or mistyped key gives an empty object or array at each step, so an unexpected
    // reply yields no matches instead of an error.
    const QJsonObject data = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    const QJsonObject exact = data.value(QStringLiteral("exact")).toObject();
    QList<ShareePtr> newSharees;
    // The server keeps exact matches in a nested object with the same categories. They are read
    // second, so they follow the other matches.
    for (const QJsonObject &matches : { data, exact }) {
        for (const QString &category : categories) {
            for (const QJsonValue &element : matches.value(category).toArray()) {
                const ShareePtr sharee = shareeFromJson(element.toObject());
                if (!isBlocked(sharee)) {
                    newSharees.append(sharee);
                }
            }
        }
    }
    beginResetModel();
    _sharees = newSharees;
    // Has to run inside the reset, because it changes _sharees without announcing rows itself.
    insertSearchGloballyItem(newSharees);
    endResetModel();
    emit shareesReady();
    // Last on purpose: insertSearchGloballyItem needs the mode this reply was fetched with to pick
    // the placeholder's text.
    setLookupMode(LookupMode::LocalSearch);
}

void ShareeModel::insertSearchGloballyItem(const QList<ShareePtr> &newSharees)
{
    // The same object is used for each list, so an earlier entry is taken out before it is
    // appended again and it can never be listed twice.
    _sharees.removeAll(_searchGloballyPlaceholder);
    if (_lookupMode == LookupMode::LocalSearch) {
        _searchGloballyPlaceholder->setDisplayName(tr("Search globally"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearch);
    } else {
        _searchGloballyPlaceholder->setDisplayName(
            newSharees.isEmpty() ? tr("No results found") : tr("Global search results"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearchResults);
    }
    _sharees.append(_searchGloballyPlaceholder);
}

ShareePtr ShareeModel::shareeFromJson(const QJsonObject &element) const
{
    const QJsonObject value = element.value(QStringLiteral("value")).toObject();
    const QString label = element.value(QStringLiteral("label")).toString();
    const QString additionalInfo = value.value(QStringLiteral("shareWithAdditionalInfo")).toString();
    // The label "Printing" with the additional info "Floor 2" becomes "Printing (Floor 2)";
    // without the info it stays "Printing".
    const QString displayName = additionalInfo.isEmpty()
        ? label
        : tr("%1 (%2)", "sharee (shareWithAdditionalInfo)").arg(label, additionalInfo);
    return ShareePtr::create(value.value(QStringLiteral("shareWith")).toString(), displayName,
        static_cast<Sharee::Type>(value.value(QStringLiteral("shareType")).toInt()));
}

bool ShareeModel::isBlocked(const ShareePtr &sharee) const
{
    // Type and id must both match: blocking the user "ops" leaves a group "ops" in the list.
    return std::any_of(_shareeBlocklist.cbegin(), _shareeBlocklist.cend(), [&](const ShareePtr &blocked) {
        return blocked->type() == sharee->type() && blocked->shareWith() == sharee->shareWith();
    });
}

QVariantList ShareeModel::shareeBlocklist() const
{
    QVariantList list;
    for (const ShareePtr &sharee : _shareeBlocklist) {
        list.append(QVariant::fromValue(sharee));
    }
    return list;
}

void ShareeModel::setShareeBlocklist(const QVariantList &shareeBlocklist)
{
    _shareeBlocklist.clear();
    for (const QVariant &entry : shareeBlocklist) {
        // Entries that hold no recipient block nothing.
        if (const auto sharee = entry.value<ShareePtr>()) {
            _shareeBlocklist.append(sharee);
        }
    }
    emit shareeBlocklistChanged();
    // Applies the new list to the rows already shown. Recipients that are no longer blocked come
    // back only with the next fetch.
    filterSharees();
}

void ShareeModel::filterSharees()
{
    // Runs from the end, so that a removal does not shift the rows still to be checked.
    for (int row = int(_sharees.size()) - 1; row >= 0; --row) {
        if (isBlocked(_sharees.at(row))) {
            beginRemoveRows({}, row, row);
            _sharees.removeAt(row);
            endRemoveRows();
        }
    }
    emit shareesReady();
}

void ShareeModel::slotDarkModeChanged()
{
    for (int row = 0; row < _sharees.size(); ++row) {
        if (_sharees.at(row)->updateIconUrlColoured()) {
            emit dataChanged(index(row), index(row), { IconRole });
        }
    }
}

} // namespace TDC
