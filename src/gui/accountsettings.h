#pragma once

#include "accountfwd.h"
#include "folderstatusmodel.h"
#include "userinfo.h"

#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QPushButton;
class QTreeView;

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

class AccountState;
class Folder;
enum class PinState;

// The settings page of one account: the connection line with the quota and the account's
// notices (a client certificate the keychain did not take), the end-to-end encryption message,
// and the folder list with its menus, the selective-sync apply bar and the big-folder notice.
class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(TDC::AccountState *accountState MEMBER accountState)

public:
    struct Ui;

    AccountSettings(AccountState *accountState, QWidget *parent = nullptr);
    ~AccountSettings() override;

    QSize sizeHint() const override;
    // Gives a popup menu of the page its look.
    static void styleMenu(QMenu *menu);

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
    void slotScheduleCurrentFolder();
    void slotScheduleCurrentFolderForceRemoteDiscovery();
    void slotForceSyncCurrentFolder();
    void slotRemoveCurrentFolder();
    void slotOpenCurrentFolder();
    void slotOpenCurrentLocalSubFolder();
    void slotEditCurrentIgnoredFiles();
    void slotOpenMakeFolderDialog();
    void slotEditCurrentLocalIgnoredFiles();
    void slotEnableVfsCurrentFolder();
    void slotDisableVfsCurrentFolder();
    void slotSetCurrentFolderAvailability(TDC::PinState state);
    void slotSetSubFolderAvailability(TDC::Folder *folder, const QString &path, TDC::PinState state);
    void slotFolderWizardAccepted();
    void slotFolderWizardRejected();
    void slotToggleSignInState();
    void refreshSelectiveSyncStatus();
    void slotMarkSubfolderEncrypted(TDC::FolderStatusModel::SubFolderInfo *folderInfo);
    void slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &point);
    void slotCustomContextMenuRequested(const QPoint &pos);
    void slotFolderListClicked(const QModelIndex &indx);
    void doExpand();
    void slotLinkActivated(const QString &link);
    void slotE2eEncryptionMnemonicReady();
    void slotE2eEncryptionGenerateKeys();
    void slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated);
    void slotEncryptFolderFinished(int status);
    void slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void slotPossiblyUnblacklistE2EeFoldersAndRestartSync();
    void slotE2eEncryptionCertificateNeedMigration();

private slots:
    void updateBlackListAndScheduleFolderSync(const QStringList &blackList, TDC::Folder *folder,
                                              const QStringList &foldersToRemoveFromBlacklist);
    void folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, TDC::Folder *folder,
                                               const QStringList &foldersToRemoveFromBlacklist);
    void displayMnemonic(const QString &mnemonic);
    void forgetEncryptionOnDeviceForAccount(const TDC::AccountPtr &account);
    void migrateCertificateForAccount(const TDC::AccountPtr &account);
    void showConnectionLabel(const QString &message, QStringList errors);
    void showConnectionLabel(const QString &message);
    void openIgnoredFilesDialog(const QString &absFolderPath);
    void customizeStyle();
    void setupE2eEncryption();
    void forgetE2eEncryption();
    void removeActionFromEncryptionMessage(const QString &actionId);
    void checkClientSideEncryptionState();
    void slotExpandMemoryClicked();

protected:
    bool event(QEvent *e) override;

private:
    // The folder of the list's current row, or null.
    QString currentFolderAlias() const;
    // The account's standing notices, shown with the connection line's errors.
    QStringList accountNotices() const;
    Folder *currentFolder() const;
    void openFolderMenu(const QModelIndex &index, const QPoint &pos);
    // Runs switch once f has finished its sync, or at once when it is idle; a folder removed
    // meanwhile is not switched.
    void switchVfsWhenIdle(Folder *f, const std::function<void(Folder *)> &switchSteps);
    void enableVfs(Folder *f);
    void disableVfs(Folder *f);
    QAction *encryptionMessageAction(const QString &title, const QString &actionId);
    void rebuildEncryptionMessageButtons();
    void setEncryptionIcon(const QIcon &icon);
    void showEncryptionSetupMessage();
    void removeAllEncryptionMessageActions();
    bool canEncryptSubfolder(const FolderStatusModel::SubFolderInfo *folderInfo);
    void confirmSubfolderEncryption(const std::function<void()> &encrypt);
    void confirmSubfolderEncryptionWithVirtualFiles(const std::function<void()> &encrypt);
    void encryptSubfolder(const QString &alias, const QString &path, const QByteArray &fileId);

    std::unique_ptr<Ui> ui;
    FolderStatusModel *model = nullptr;
    QUrl serverLink;
    AccountState *accountState = nullptr;
    UserInfo userInfo;
    QHash<QString, QMetaObject::Connection> terminatingFolderConnections;
    QHash<QAction *, QPushButton *> encryptionMessageButtons;
    QString quotaText;
    // The key run of the page going on: the first look for the keys or a set-up.
    enum class KeyRun { None, Check, SetUp };
    KeyRun _keyRun = KeyRun::None;
    bool _keySetUpAfterCheck = false;
};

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
