#pragma once

#include "accountfwd.h"
#include "caseclashconflictsolver.h"

#include <QDialog>

#include <memory>

class QLabel;
class QToolButton;

namespace TDC {

class Folder;

namespace Ui {
    class CaseClashFilenameDialog;
}

// Gives a server file whose name differs from a local one only by letter case a new name on
// the server. The solver does the server work; the dialog shows both files, checks the typed
// name and reports a successful rename.
class CaseClashFilenameDialog : public QDialog
{
    Q_OBJECT

public:
    // clashingPath: the local path under the clashing file's server name;
    // caseClashCopyPath: the local path of its case-clash copy.
    CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &clashingPath,
                            const QString &caseClashCopyPath, QWidget *parent = nullptr);
    ~CaseClashFilenameDialog() override;

    // The entry of the folder holding path whose name equals the path's name but for letter
    // case; empty when there is none.
    static QString caseClashConflictFile(const QString &path);

public slots:
    void updateFileWidgetGroup(const QString &filePath, const QString &linkText, QLabel *filenameLabel,
                               QLabel *linkLabel, QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button);
    void accept() override;

signals:
    // The folder's remote path followed by the file's new path relative to the folder.
    void successfulRename(const QString &remotePath);

private:
    void updateRenamePermission();
    void validateNewFilename(const QString &filename);
    void resetButtons(bool withNo = false);
    void applyDialogStyle();

    AccountPtr _account;
    Folder *_folder;
    QString _clashingPath;
    QString _caseClashCopyPath;
    QString _relativeFolder;
    QString _currentRelativeName;
    QString _newRelativeName;
    CaseClashConflictSolver _solver;
    std::unique_ptr<Ui::CaseClashFilenameDialog> _ui;
};

} // namespace TDC
