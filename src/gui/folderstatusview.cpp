/*
 * Paints, hit-tests and refreshes tooltips for the account page's folder tree: the view asks the
 * model which row adds a folder, and the updater pairs the position of the last tooltip event with
 * later model changes.
 */
#include "folderstatusview.h"

#include "folderstatusmodel.h"

#include <QCursor>
#include <QHelpEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QToolTip>

namespace TDC {

FolderStatusView::FolderStatusView(QWidget *parent)
    : QTreeView(parent)
{
}

void FolderStatusView::paintEvent(QPaintEvent *event)
{
    QTreeView::paintEvent(event);
    // The frame goes on top of the finished base painting, and only when the list has focus but no
    // current row to show it.
    if (!hasFocus() || currentIndex().isValid()) {
        return;
    }
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = viewport()->rect();
    QPainter painter(viewport());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

QModelIndex FolderStatusView::indexAt(const QPoint &point) const
{
    const QModelIndex index = QTreeView::indexAt(point);
    if (index.data(FolderStatusModel::AddFolderRole).toBool() && !visualRect(index).contains(point))
        return {};
    return index;
}

QRect FolderStatusView::visualRect(const QModelIndex &index) const
{
    return QTreeView::visualRect(index);
}

ToolTipUpdater::ToolTipUpdater(QAbstractItemView *view)
    : QObject(view)
    , view(view)
{
    // The view must have its model set before this, since the signal is taken from that model
    // once.
    connect(view->model(), &QAbstractItemModel::dataChanged, this, &ToolTipUpdater::dataChanged);
    view->viewport()->installEventFilter(this);
}

bool ToolTipUpdater::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::ToolTip)
        toolTipPos = static_cast<QHelpEvent *>(event)->globalPos();
    // False lets the tooltip event go on to the view.
    return false;
}

void ToolTipUpdater::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (!QToolTip::isVisible() || !roles.contains(Qt::ToolTipRole) || toolTipPos.isNull())
        return;
    const QModelIndex underCursor = view->indexAt(view->viewport()->mapFromGlobal(QCursor::pos()));
    // A change to one other row leaves the tooltip alone; a change spanning several rows refreshes
    // it.
    if (topLeft == bottomRight && topLeft != underCursor)
        return;
    QToolTip::showText(toolTipPos, view->model()->data(underCursor, Qt::ToolTipRole).toString());
}

} // namespace TDC
