#pragma once

#include <QIcon>
#include <QWizardPage>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;

namespace TDC {

class ElidedLabel;
class QProgressIndicator;
class TandrelWizard;

// The account wizard's last page: who is connected, the local folder (proposed, changeable,
// its free space), what to sync (everything, a selection, or virtual files) and, for a folder
// that is not empty, whether to keep or erase its content. "Connect" asks the controller to
// create the local and the remote folder and waits until the wizard reports that both exist.
class TandrelAdvancedSetupPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit TandrelAdvancedSetupPage(TandrelWizard *wizard);

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override { return -1; }

    QString localFolder() const;
    QStringList blackList() const { return _blackList; }
    bool virtualFilesChosen() const;
    bool bigFolderConfirmationChosen() const;
    void setRemoteFolder(const QString &remoteFolder);
    void foldersCreated();

    // Paints the SVG at path in colour where it has coverage.
    static QIcon recolouredSvgIcon(const QString &path, const QColor &colour, const QSize &size);
    // Tests make one chosen path count as a drive partition root (never true on this platform).
    static void setDrivePartitionRootCheck(std::function<bool(const QString &)> check);

    QRadioButton *syncEverythingButton() const { return _rSyncEverything; }
    QRadioButton *selectiveSyncButton() const { return _rSelectiveSync; }
    QRadioButton *virtualFileSyncButton() const { return _rVirtualFileSync; }
    QRadioButton *keepLocalButton() const { return _rKeepLocal; }
    QRadioButton *syncFromScratchButton() const { return _cbSyncFromScratch; }
    QPushButton *selectLocalFolderButton() const { return _pbSelectLocalFolder; }
    QLabel *errorLabel() const { return _errorLabel; }
    QLabel *syncModeLabel() const { return _syncModeLabel; }
    QLabel *freeSpaceLabel() const { return _lFreeSpace; }
    QLabel *userNameLabel() const { return _userNameLabel; }
    QLabel *serverAddressLabel() const { return _serverAddressLabel; }
    QLabel *syncEverythingSizeLabel() const { return _lSyncEverythingSizeLabel; }
    QLabel *selectiveSyncSizeLabel() const { return _lSelectiveSyncSizeLabel; }
    ElidedLabel *filePathLabel() const { return _filePathLabel; }
    qint64 serverFolderSize() const { return _rSize; }

public slots:
    void setErrorString(const QString &message);
    void slotStyleChanged();

signals:
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);

private slots:
    void slotSelectFolder();
    void slotSyncEverythingClicked();
    void slotSelectiveSyncClicked();
    void slotVirtualFileSyncClicked();
    void slotQuotaRetrieved(const QVariantMap &result);
    void slotQuotaRetrievedWithError();

private:
    void buildForm();
    void applyStyle();
    void refreshStatus();
    void selectStrategy(QAbstractButton *button);
    void updateVirtualFilesOption(const QString &path);
    void setSpinning(bool spinning);
    void showDefaultAvatar();
    void showAccountSummary();
    QUrl accountUrlWithUser() const;
    qint64 freeLocalSpace() const;
    QString localSpaceError(qint64 requiredBytes) const;
    QString virtualFilesOptionText() const;
    void setLocalFolder(const QString &folder);
    void showLocalFolderPath(const QString &folder);

    TandrelWizard *_wizard;
    bool _checking = false;
    bool _created = false;
    bool _localFolderValid = false;
    QString _remoteFolder;
    QStringList _blackList;
    qint64 _rSize = -1;
    QProgressIndicator *_progressIndicator;
    ElidedLabel *_filePathLabel;

    QVBoxLayout *_resultLayout = nullptr;
    QHBoxLayout *_topArea = nullptr;
    QVBoxLayout *_accountColumn = nullptr;
    QVBoxLayout *_arrowColumn = nullptr;
    QVBoxLayout *_locationsColumn = nullptr;
    QVBoxLayout *_strategyColumn = nullptr;
    QHBoxLayout *_selectiveSyncRow = nullptr;
    QLabel *_topLabel = nullptr;
    QLabel *_lServerIcon = nullptr;
    QLabel *_userNameLabel = nullptr;
    QLabel *_serverAddressLabel = nullptr;
    QLabel *_syncLogoLabel = nullptr;
    QLabel *_lLocal = nullptr;
    QLabel *_localFolderDescriptionLabel = nullptr;
    QLabel *_lFreeSpace = nullptr;
    QPushButton *_pbSelectLocalFolder = nullptr;
    QRadioButton *_rSyncEverything = nullptr;
    QLabel *_lSyncEverythingSizeLabel = nullptr;
    QCheckBox *_confCheckBoxSize = nullptr;
    QSpinBox *_confSpinBox = nullptr;
    QRadioButton *_rSelectiveSync = nullptr;
    QLabel *_lSelectiveSyncSizeLabel = nullptr;
    QRadioButton *_rVirtualFileSync = nullptr;
    QLabel *_syncModeLabel = nullptr;
    QRadioButton *_rKeepLocal = nullptr;
    QRadioButton *_cbSyncFromScratch = nullptr;
    QLabel *_errorLabel = nullptr;
    QLabel *_bottomLabel = nullptr;
};

} // namespace TDC
