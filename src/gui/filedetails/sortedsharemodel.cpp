/*
 * Decides the order of two rows from the shares behind them, fetched through ShareRole. The fixed
 * places of the link placeholder and the internal link are settled first, then links, then the
 * remaining kinds, so each test may rely on the ones before it.
 */
#include "sortedsharemodel.h"

#include "linkshare.h"
#include "sharemodel.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcSortedShareModel, "com.solvanekesh.sortedsharemodel", QtDebugMsg)

SortedShareModel::SortedShareModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Sorting is on from the start, and rows inserted later are placed by lessThan too.
    sort(0, Qt::AscendingOrder);
}

bool SortedShareModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (!sourceLeft.isValid() || !sourceRight.isValid()) {
        return false;
    }
    const auto left = sourceLeft.data(ShareModel::ShareRole).value<SharePtr>();
    const auto right = sourceRight.data(ShareModel::ShareRole).value<SharePtr>();
    if (!left || !right) {
        return false;
    }
    const auto leftType = left->getShareType();
    const auto rightType = right->getShareType();
    if (leftType == Share::TypePlaceholderLink) {
        return true;
    }
    // A right-hand placeholder also ends here: for a link against the placeholder the answer is
    // false, so the placeholder stays ahead.
    if (leftType == Share::TypeInternalLink || rightType == Share::TypePlaceholderLink) {
        return false;
    }
    if (rightType == Share::TypeInternalLink) {
        return true;
    }
    if (leftType == Share::TypeLink && rightType == Share::TypeLink) {
        const auto leftLink = left.objectCast<LinkShare>();
        const auto rightLink = right.objectCast<LinkShare>();
        if (!leftLink || !rightLink) {
            qCWarning(lcSortedShareModel) << "One of compared shares is a null pointer after conversion despite having "
                                             "same share type. Left link share is null:"
                                          << !leftLink << "Right link share is null: " << !rightLink;
            return false;
        }
        return leftLink->getLabel() < rightLink->getLabel();
    }
    if (leftType == Share::TypeLink) {
        return true;
    }
    if (rightType == Share::TypeLink) {
        return false;
    }
    if (leftType == rightType) {
        // Shares without a recipient go after those with one.
        if (!left->getShareWith()) {
            return false;
        }
        if (!right->getShareWith()) {
            return true;
        }
        return left->getShareWith()->format() < right->getShareWith()->format();
    }
    // Different kinds follow the numbers of Share's types, so renumbering them changes the order
    // shown.
    return leftType < rightType;
}

} // namespace TDC
