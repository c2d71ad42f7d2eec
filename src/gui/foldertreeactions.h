#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <functional>

class QModelIndex;
class QPoint;
class QWidget;

namespace TDC {

class AccountEncryptionActions;
class AccountSettings;
class AccountState;
class Folder;
class FolderStatusModel;
class FolderStatusView;
class FolderWizard;
enum class PinState;

// What the folder tree of an account's settings page does: the menus of a sync folder and of a
// sub-folder, clicks on a row, the actions on the current folder (open it, edit its ignored
// files, create a sub-folder, pause or resume, force a sync, remove the connection), switching
// its virtual files and setting the availability, and adding a folder sync through the wizard.
// The page owns it; dialogs open over the page, and the page's signals tell its owner.
class FolderTreeActions : public QObject
{
    // The texts are the account page's.
    Q_DECLARE_TR_FUNCTIONS(TDC::AccountSettings)

public:
    FolderTreeActions(AccountSettings &page, AccountState *accountState, FolderStatusModel *model,
                      FolderStatusView *list, QWidget *selectiveSyncStatus, AccountEncryptionActions &encryption);

    // Expands every sync folder's row.
    void expandFolders();

    void showContextMenu(const QPoint &pos);
    void openSubfolderMenu(const QModelIndex &idx, const QPoint &point);
    void folderListClicked(const QModelIndex &indx);

    void openCurrentFolder();
    void openCurrentLocalSubFolder();
    void editCurrentIgnoredFiles();
    void editCurrentLocalIgnoredFiles();
    void openMakeFolderDialog();
    // Pauses or resumes the current folder; a running sync is stopped after a question, or at
    // once with terminate.
    void enableCurrentFolder(bool terminate);
    void forceSyncCurrentFolder();
    void scheduleCurrentFolder();
    void scheduleCurrentFolderForceRemoteDiscovery();
    void removeCurrentFolder();

    void enableVfsCurrentFolder();
    void disableVfsCurrentFolder();
    void setCurrentFolderAvailability(PinState state);
    void setSubFolderAvailability(Folder *folder, const QString &path, PinState state);

    void addFolder();

private:
    // The folder of the list's current row, or null.
    QString currentFolderAlias() const;
    Folder *currentFolder() const;
    void openFolderMenu(const QModelIndex &index, const QPoint &pos);
    void openIgnoredFilesDialog(const QString &absFolderPath);
    // Runs switch once f has finished its sync, or at once when it is idle; a folder removed
    // meanwhile is not switched.
    void switchVfsWhenIdle(Folder *f, const std::function<void(Folder *)> &switchSteps);
    void enableVfs(Folder *f);
    void disableVfs(Folder *f);
    void folderWizardRejected();
    void folderWizardAccepted(const FolderWizard &wizard);

    AccountSettings &_page;
    AccountState *_accountState;
    FolderStatusModel *_model;
    FolderStatusView *_list;
    QWidget *_selectiveSyncStatus;
    AccountEncryptionActions &_encryption;
};

} // namespace TDC
