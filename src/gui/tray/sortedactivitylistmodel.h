#pragma once

#include <QSortFilterProxyModel>
#include <QtQml/qqmlregistration.h>

namespace TDC {

// The order every activity view shows: the fetching row first, then actionable rows, problems,
// kinds, and newest first; the more-activities row last. Keeps sorting as the source changes.
class SortedActivityListModel : public QSortFilterProxyModel
{
    Q_OBJECT
    QML_ELEMENT
public:
    explicit SortedActivityListModel(QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

} // namespace TDC
