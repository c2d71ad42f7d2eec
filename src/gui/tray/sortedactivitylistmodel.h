#pragma once

#include <QSortFilterProxyModel>
#include <QtQml/qqml.h>

namespace TDC {

// The proxy's bases, for the QML tooling.
struct QAbstractProxyModelForeign
{
    Q_GADGET
    QML_FOREIGN(QAbstractProxyModel)
    QML_ANONYMOUS
};

struct QSortFilterProxyModelForeign
{
    Q_GADGET
    QML_FOREIGN(QSortFilterProxyModel)
    QML_ANONYMOUS
};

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
