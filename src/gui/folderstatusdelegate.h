#pragma once

#include <QIcon>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QStyledItemDelegate>

namespace TDC {

// Paints the account page's folder rows: the add-folder row and each sync folder with its status
// icon, header, mode and path or a progress bar, its message boxes and the more-options button.
// Sub-folder and label rows keep the standard look.
class FolderStatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    FolderStatusDelegate();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    static QRect moreOptionsButtonRect(QRect within, Qt::LayoutDirection direction);
    static QRect messagesAreaRect(QRect within);
    static QFont makeTitleFont(const QFont &font);
    static int moreOptionsIconSize();
    static QString addFolderSubtitle();

    // Forgets the mouse position, so that the more-options button loses its hover look.
    void setLastMousePos(QPoint pos) { lastMousePos = pos; }

public slots:
    void slotStyleChanged();

private:
    void customizeStyle();
    void paintAddFolderRow(QPainter *painter, const QStyleOptionViewItem &option) const;
    void paintProgress(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                       int textLeft, int line2Top, int titleMargin, int margin) const;
    void paintMoreOptionsButton(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;

    QPoint lastMousePos;
    QPersistentModelIndex pressedIndex;
    QPersistentModelIndex hoveredButtonIndex;
    QIcon moreOptionsIcon;
};

} // namespace TDC
