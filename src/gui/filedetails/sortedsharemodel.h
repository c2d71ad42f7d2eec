#pragma once

#include <QSortFilterProxyModel>
#include <QtQml/qqmlregistration.h>

namespace TDC {

// The rows of a share model in the order the sharing tab lists them: the link placeholder,
// the links by label, the other shares by kind and recipient, the internal link last.
class SortedShareModel : public QSortFilterProxyModel
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit SortedShareModel(QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

} // namespace TDC
