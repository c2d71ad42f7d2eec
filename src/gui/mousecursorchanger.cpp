#include "mousecursorchanger.h"

#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"

#include <QCursor>
#include <QEvent>
#include <QTreeView>

namespace TDC {

MouseCursorChanger::MouseCursorChanger(QObject *parent)
    : QObject(parent)
{
}

bool MouseCursorChanger::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::HoverMove) {
        const QPoint pos = folderList->viewport()->mapFromGlobal(QCursor::pos());
        const QModelIndex index = folderList->indexAt(pos);
        Qt::CursorShape shape = Qt::ArrowCursor;
        if (model->rowKind(index) == FolderStatusModel::SyncFolderRow && index.isValid()) {
            const QRect rect = folderList->visualRect(index);
            if (FolderStatusDelegate::messagesAreaRect(rect).contains(pos)
                || FolderStatusDelegate::moreOptionsButtonRect(rect, folderList->layoutDirection()).contains(pos))
                shape = Qt::PointingHandCursor;
        }
        folderList->setCursor(QCursor(shape));
    }
    return QObject::eventFilter(watched, event);
}

} // namespace TDC
