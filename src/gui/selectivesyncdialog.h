#pragma once

#include "accountfwd.h"
#include "vorel_exclude.h"

#include <QDialog>
#include <QTreeWidgetItem>
#include <QWidget>

class QLabel;
class QNetworkReply;
class QPushButton;
class QTreeWidget;

namespace TDC {

class LsColJob;

// The sub-folders of one remote folder as a check tree with three states, filled lazily by
// listings; the unchecked folders make the selective-sync black list (paths relative to the
// remote folder, each ending in "/"; "/" alone is the whole folder).
class SelectiveSyncWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SelectiveSyncWidget(AccountPtr account, QWidget *parent = nullptr);

    // Lists remotePath (one leading "/" dropped) afresh; rootLabel names the top item and
    // oldBlackList gives the first check states.
    void setRemoteFolder(const QString &remotePath, const QString &rootLabel, const QStringList &oldBlackList);
    void reloadTree();

    // Of item (the top item when null): the unchecked folders, none below another.
    QStringList currentBlackList(QTreeWidgetItem *item = nullptr) const;
    // The black list the widget was given; an old ["/"] becomes the listed sub-folders.
    QStringList oldBlackList() const { return _oldBlackList; }
    // Bytes of the checked content of item (the top item when null); -1 when unknown.
    qint64 selectedSize(QTreeWidgetItem *item = nullptr) const;

    QSize sizeHint() const override;

    QTreeWidget *folderTree() const { return _folderTree; }
    QLabel *loadingLabel() const { return _loadingLabel; }
    qint64 rootFilesSize() const { return _rootFilesSize; }

private slots:
    void slotUpdateDirectories(QStringList list);
    void slotUpdateRootFolderFilesSize(const QStringList &subfolders);
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotItemChanged(QTreeWidgetItem *item, int column);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);

private:
    void insertPath(QTreeWidgetItem *parent, QStringList parts, const QString &path, qint64 size);
    QString listedBase() const;
    void showLoadingText(const QString &text);

    AccountPtr _account;
    QString _remoteFolder;
    QString _rootLabel;
    QStringList _oldBlackList;
    bool _inserting = false;
    QLabel *_loadingLabel = nullptr;
    QTreeWidget *_folderTree = nullptr;
    ExcludedFiles _excludes;
    QStringList _encryptedPaths;
    qint64 _rootFilesSize = 0;
};

// A folder of the selective-sync tree; sorts by size when the tree sorts by its size column.
class SelectiveSyncTreeViewItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem &other) const override;
};

// The selective-sync tree in a dialog of its own ("Choose What to Sync"), for the account set-up.
class SelectiveSyncDialog : public QDialog
{
    Q_OBJECT
public:
    SelectiveSyncDialog(AccountPtr account, const QString &remoteFolder, const QStringList &oldBlackList,
        QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    QStringList currentBlackList() const { return _selectiveSync->currentBlackList(); }
    QStringList oldBlackList() const { return _selectiveSync->oldBlackList(); }
    // The names the account set-up reads the lists by.
    QStringList chosenExcludeList() const { return currentBlackList(); }
    QStringList initialExcludeList() const { return oldBlackList(); }
    qint64 selectedSize() const { return _selectiveSync->selectedSize(); }

    SelectiveSyncWidget *selectiveSyncWidget() const { return _selectiveSync; }
    QPushButton *okButton() const { return _okButton; }

private:
    SelectiveSyncWidget *_selectiveSync;
    QPushButton *_okButton;
};

} // namespace TDC
