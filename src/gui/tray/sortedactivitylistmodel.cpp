#include "sortedactivitylistmodel.h"

#include "activity.h"
#include "activitylistmodel.h"

#include <array>
#include <optional>

namespace TDC {

namespace {

std::array<bool, 4> linkFlags(const Activity &activity)
{
    std::array<bool, 4> flags {};
    static const std::array<QByteArray, 4> verbs { "POST", "REPLY", "WEB", "DELETE" };
    for (const ActivityLink &link : activity._links) {
        for (size_t i = 0; i < verbs.size(); ++i) {
            flags[i] = flags[i] || link._verb == verbs[i];
        }
    }
    return flags;
}

// The answer of a rule that sorts the rows having a flag first, when the rows differ in it.
std::optional<bool> flagFirst(bool left, bool right)
{
    return left != right ? std::optional<bool>(left) : std::nullopt;
}

bool syncRunFailed(const Activity &activity)
{
    return activity._syncResultStatus == SyncResult::Problem || activity._syncResultStatus == SyncResult::Error
        || activity._syncResultStatus == SyncResult::SetupError;
}

bool syncItemNotClean(const Activity &activity)
{
    return activity._syncFileItemStatus != SyncFileItem::NoStatus && activity._syncFileItemStatus != SyncFileItem::Success;
}

bool isSecurity(const Activity &activity)
{
    return activity._eventType == QLatin1String("security");
}

} // namespace

SortedActivityListModel::SortedActivityListModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    setDynamicSortFilter(true);
    sort(0, Qt::AscendingOrder);
}

bool SortedActivityListModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (!sourceLeft.isValid() || !sourceRight.isValid()) {
        return false;
    }
    const auto left = sourceLeft.data(ActivityListModel::ActivityRole).value<Activity>();
    const auto right = sourceRight.data(ActivityListModel::ActivityRole).value<Activity>();

    // Both rows are judged, so that the order stays strict: two placeholders of one kind fall
    // through to the later rules.
    if (const auto answer = flagFirst(left._type == Activity::DummyFetchingActivityType,
                                      right._type == Activity::DummyFetchingActivityType)) {
        return *answer;
    }
    if (const auto answer = flagFirst(left._type != Activity::DummyMoreActivitiesAvailableType,
                                      right._type != Activity::DummyMoreActivitiesAvailableType)) {
        return *answer;
    }
    const auto leftFlags = linkFlags(left);
    const auto rightFlags = linkFlags(right);
    for (size_t i = 0; i < leftFlags.size(); ++i) {
        if (const auto answer = flagFirst(leftFlags[i], rightFlags[i])) {
            return *answer;
        }
    }
    for (const auto predicate : {isSecurity, syncRunFailed, syncItemNotClean}) {
        if (const auto answer = flagFirst(predicate(left), predicate(right))) {
            return *answer;
        }
    }
    if (left._type != right._type) {
        return left._type < right._type;
    }
    if (left._syncResultStatus != right._syncResultStatus) {
        return left._syncResultStatus < right._syncResultStatus;
    }
    if (left._syncFileItemStatus != right._syncFileItemStatus) {
        return left._syncFileItemStatus < right._syncFileItemStatus;
    }
    return left._dateTime > right._dateTime;
}

} // namespace TDC
