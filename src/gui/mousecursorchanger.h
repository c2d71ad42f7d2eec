#pragma once

#include <QObject>

class QTreeView;

namespace TDC {

class FolderStatusModel;

// Shows the pointing hand over the parts of a folder row that react to a click.
class MouseCursorChanger : public QObject
{
    Q_OBJECT

public:
    explicit MouseCursorChanger(QObject *parent);

    QTreeView *folderList = nullptr;
    FolderStatusModel *model = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace TDC
