#pragma once

#include "accountfwd.h"

#include <QLabel>
#include <QTimer>
#include <QWizard>
#include <QWizardPage>

class QCheckBox;
class QLineEdit;
class QNetworkReply;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace TDC {

class LsColJob;
class SelectiveSyncWidget;
class velSnackBar;

// A wizard page whose message bar may list several warnings.
class FormatWarningsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;
    // Rich text for the bar: nothing, one escaped warning, or an escaped list of them.
    QString formatWarnings(const QStringList &warnings) const;
};

// Step 1 of the folder wizard: the local folder.
class FolderWizardLocalPath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardLocalPath(const AccountPtr &account);

    bool isComplete() const override;
    void initializePage() override;
    void cleanupPage() override;

    velSnackBar *snackBar() const { return _snackBar; }

signals:
    // The first folder dialog was closed without a choice.
    void initialFolderSelectionCanceled();

public slots:
    void slotChooseLocalFolder();

protected:
    void changeEvent(QEvent *event) override;

private:
    void changeStyle();
    void showError(const QString &message) const;

    QLabel *_title;
    QLabel *_subTitle;
    QLabel *_description;
    QLineEdit *_localFolderLineEdit;
    QPushButton *_localFolderChooseBtn;
    velSnackBar *_snackBar;
    AccountPtr _account;
    bool _firstChoicePending = true;
};

// Step 2 of the folder wizard: the folder on the server, picked from a lazily listed tree,
// typed, or created below the selected one.
class FolderWizardRemotePath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardRemotePath(const AccountPtr &account);

    bool isComplete() const override;
    void initializePage() override;
    void cleanupPage() override;

    QTreeWidget *folderTree() const { return _folderTreeWidget; }
    QLineEdit *folderEntry() const { return _folderEntry; }
    velSnackBar *snackBar() const { return _snackBar; }
    void setTypedPathDelay(int milliseconds) { _typedPathTimer.setInterval(milliseconds); }

protected slots:
    void showWarn(const QString &message = QString()) const;
    void showSuccess(const QString &message = QString()) const;
    void showError(const QString &message = QString()) const;
    void slotAddRemoteFolder();
    void slotCreateRemoteFolder(const QString &name);
    void slotCreateRemoteFolderFinished();
    void slotHandleMkdirNetworkError(QNetworkReply *reply);
    void slotHandleLsColNetworkError(QNetworkReply *reply);
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);
    void slotRefreshFolders();
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotCurrentItemChanged(QTreeWidgetItem *current);
    void slotFolderEntryEdited(const QString &text);
    void slotLsColFolderEntry();
    void slotTypedPathFound(const QStringList &subpaths);
    void changeStyle();

protected:
    void changeEvent(QEvent *event) override;

private:
    // Shows message in the bar with the look setLook gives; an empty message hides the bar.
    void showInBar(void (velSnackBar::*setLook)(const QString &), const QString &message) const;
    LsColJob *runLsColJob(const QString &path);
    void recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail);
    bool selectByPath(QString path);

    QLabel *_title;
    QLabel *_subTitle;
    QLabel *_description1;
    QLabel *_description2;
    QLineEdit *_folderEntry;
    QTreeWidget *_folderTreeWidget;
    velSnackBar *_snackBar;
    QPushButton *_refreshButton;
    QPushButton *_addFolderButton;
    AccountPtr _account;
    QTimer _typedPathTimer;
    QStringList _encryptedPaths;
};

// A label that reports a left click.
class ClickableLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

// Step 3 of the folder wizard: the sub-folders to leave out, or virtual files instead.
class FolderWizardSelectiveSync : public QWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardSelectiveSync(const AccountPtr &account);

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;

    SelectiveSyncWidget *selectiveSync() const { return _selectiveSync; }
    QCheckBox *virtualFilesCheckbox() const { return _virtualFilesCheckbox; }
    ClickableLabel *virtualFilesCheckboxLabel() const { return _virtualFilesCheckboxLabel; }

private slots:
    void virtualFilesCheckboxClicked();
    void virtualFilesCheckboxLabelClicked();

private:
    void addVirtualFilesRow(QVBoxLayout *layout);
    QString virtualFilesOptionText() const;

    SelectiveSyncWidget *_selectiveSync;
    QCheckBox *_virtualFilesCheckbox = nullptr;
    ClickableLabel *_virtualFilesCheckboxLabel = nullptr;
};

// The three-step dialog that adds a folder sync to an account. Its results: the field
// "sourceFolder" and the properties "targetPath", "selectiveSyncBlackList" and "useVirtualFiles".
class FolderWizard : public QWizard
{
    Q_OBJECT
public:
    explicit FolderWizard(const AccountPtr &account, QWidget *parent = nullptr);

    FolderWizardLocalPath *localPathPage() const { return _folderWizardSourcePage; }
    FolderWizardRemotePath *remotePathPage() const { return _folderWizardTargetPage; }
    FolderWizardSelectiveSync *selectiveSyncPage() const { return _folderWizardSelectiveSyncPage; }

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void changeStyle();

    FolderWizardLocalPath *_folderWizardSourcePage;
    FolderWizardRemotePath *_folderWizardTargetPage = nullptr;
    FolderWizardSelectiveSync *_folderWizardSelectiveSyncPage;
};

} // namespace TDC
