#pragma once

#include "accountfwd.h"
#include "folderstatusmodel.h"

#include <QCoreApplication>
#include <QHash>
#include <QObject>

#include <functional>

class QAction;
class QHBoxLayout;
class QIcon;
class QLabel;
class QPushButton;
class QWidget;

namespace TDC {

class AccountState;
class EncryptFolderJob;

// The end-to-end encryption on an account's settings page: the message area with its icon, text
// and buttons, the first look for the account's keys and their set-up with the mnemonic shown
// afterwards, forgetting the keys on this device, the certificate's migration, and encrypting an
// empty sub-folder of the folder list. The page owns it; dialogs open over the page.
class AccountEncryptionActions : public QObject
{
    // The texts are the account page's.
    Q_DECLARE_TR_FUNCTIONS(TDC::AccountSettings)

public:
    // The page's widgets of the message area.
    struct MessageArea
    {
        QWidget *message;
        QLabel *icon;
        QLabel *label;
        QHBoxLayout *buttons;
    };

    AccountEncryptionActions(QWidget &page, AccountState *accountState, FolderStatusModel *model, const MessageArea &area);

    // Looks for the account's keys; without them, offers their set-up.
    void setUp();
    // Sets the keys up, after the first look when that still runs.
    void generateKeys();
    void markSubfolderEncrypted(FolderStatusModel::SubFolderInfo *folderInfo);
    void setIcon(const QIcon &icon);
    // Asks whether to forget the account's keys on this device and forgets them.
    void forgetOnDevice(const AccountPtr &account);
    // Offers the migration of the account's certificate in the message area.
    void offerCertificateMigration();

private:
    void showSetupMessage();
    QAction *messageAction(const QString &title, const QString &actionId);
    void removeMessageAction(const QString &actionId);
    void removeAllMessageActions();
    void rebuildMessageButtons();
    void keysInitializationFinished(bool isNewMnemonicGenerated);
    void displayMnemonic(const QString &mnemonic);
    bool canEncryptSubfolder(const FolderStatusModel::SubFolderInfo *folderInfo);
    void confirmSubfolderEncryption(const std::function<void()> &encrypt);
    void confirmSubfolderEncryptionWithVirtualFiles(const std::function<void()> &encrypt);
    void encryptSubfolder(const QString &alias, const QString &path, const QByteArray &fileId);
    void encryptFolderFinished(EncryptFolderJob *job, int status);
    void clearForgottenEncryption();
    void migrateCertificate(const AccountPtr &account);

    QWidget &_page;
    AccountState *_accountState;
    FolderStatusModel *_model;
    QWidget *_message;
    QLabel *_icon;
    QLabel *_label;
    QHBoxLayout *_buttons;
    QHash<QAction *, QPushButton *> _messageButtons;
    // The key run going on: the first look for the keys or a set-up.
    enum class KeyRun { None, Check, SetUp };
    KeyRun _keyRun = KeyRun::None;
    bool _keySetUpAfterCheck = false;
};

} // namespace TDC
