#pragma once

#include <QTreeView>

namespace TDC {

// The account page's folder list: a tree whose add-folder row is hit only inside its painted
// rectangle.
class FolderStatusView : public QTreeView
{
    Q_OBJECT

public:
    explicit FolderStatusView(QWidget *parent = nullptr);

    QModelIndex indexAt(const QPoint &point) const override;
    QRect visualRect(const QModelIndex &index) const override;

protected:
    // Reached by Tab with no row to mark (only the add-folder row), the list marks itself.
    void paintEvent(QPaintEvent *event) override;
};

// Keeps a visible tooltip of a view current while the row under the cursor changes.
class ToolTipUpdater : public QObject
{
    Q_OBJECT

public:
    explicit ToolTipUpdater(QAbstractItemView *view);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);

private:
    QAbstractItemView *view;
    QPoint toolTipPos;
};

} // namespace TDC
