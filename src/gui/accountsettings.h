#pragma once

#include "accountfwd.h"
#include "folderstatusmodel.h"
#include "userinfo.h"

#include <QHash>
#include <QLoggingCategory>
#include <QPalette>
#include <QUrl>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QMenu;

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

class AccountConnectionStatus;
class AccountEncryptionActions;
class AccountState;
class Folder;
class FolderTreeActions;

namespace Ui {
class AccountSettings;
}

// The settings page of one account: the connection line with the quota and the account's
// notices (AccountConnectionStatus), the end-to-end encryption message (AccountEncryptionActions),
// and the folder list with its menus (FolderTreeActions), the selective-sync apply bar and the
// big-folder notice.
class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(TDC::AccountState *accountState MEMBER accountState)

public:
    AccountSettings(AccountState *accountState, QWidget *parent = nullptr);
    ~AccountSettings() override;

    QSize sizeHint() const override;
    // Gives a popup menu of the page its look.
    static void styleMenu(QMenu *menu);
    // Marks the button of a box or bar as its primary one.
    static void setPrimary(QAbstractButton *button);
    // The page's colours, and those of its dialogs, in the desktop's light or dark scheme.
    static QPalette pagePalette();
    static QString linkColor();

signals:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(TDC::AccountState *account);
    void requestMnemonic();
    void removeAccountFolders(TDC::AccountState *account);
    void styleChanged();

public slots:
    void slotOpenServerLink();
    void slotUpdateQuota(qint64 total, qint64 used);
    void slotAccountStateChanged();
    void slotStyleChanged();
    void slotHideSelectiveSyncWidget();

protected slots:
    void slotAddFolder();
    void slotEnableCurrentFolder(bool terminate = false);
    void slotRemoveCurrentFolder();
    void slotEditCurrentIgnoredFiles();
    void slotEnableVfsCurrentFolder();
    void slotDisableVfsCurrentFolder();
    void slotToggleSignInState();
    void refreshSelectiveSyncStatus();
    void slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &point);
    void slotCustomContextMenuRequested(const QPoint &pos);
    void slotFolderListClicked(const QModelIndex &indx);
    void slotLinkActivated(const QString &link);
    void slotE2eEncryptionMnemonicReady();
    void slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void slotPossiblyUnblacklistE2EeFoldersAndRestartSync();

private slots:
    void updateBlackListAndScheduleFolderSync(const QStringList &blackList, TDC::Folder *folder,
                                              const QStringList &foldersToRemoveFromBlacklist);
    void folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, TDC::Folder *folder,
                                               const QStringList &foldersToRemoveFromBlacklist);
    void customizeStyle();
    void checkClientSideEncryptionState();
    void slotExpandMemoryClicked();

protected:
    bool event(QEvent *e) override;

private:
    std::unique_ptr<Ui::AccountSettings> ui;
    FolderStatusModel *model = nullptr;
    QUrl serverLink;
    AccountState *accountState = nullptr;
    UserInfo userInfo;
    QHash<QString, QMetaObject::Connection> terminatingFolderConnections;
    // The parts of the page, gone before its widgets.
    std::unique_ptr<AccountConnectionStatus> _connectionStatus;
    std::unique_ptr<AccountEncryptionActions> _encryption;
    std::unique_ptr<FolderTreeActions> _folderActions;
};

} // namespace TDC
