#pragma once

#include <QDialog>

#include <memory>

class QMimeType;

namespace TDC {

class ConflictSolver;
class ElidedLabel;
struct FileVersionGroup;

namespace Ui {
    class ConflictDialog;
}

// Shows the local and the server version of a conflicted file side by side and hands the
// user's choice to its solver; stays open while the solver refuses.
class ConflictDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConflictDialog(QWidget *parent = nullptr);
    ~ConflictDialog() override;

    QString baseFilename() const { return _baseFilename; }
    ConflictSolver *solver() const { return _solver; }

public slots:
    void setBaseFilename(const QString &baseFilename);
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void accept() override;

private:
    void updateAcceptButton();
    void showVersions();
    void fillVersionGroup(const QString &filePath, const QString &linkText, const FileVersionGroup &group);
    void applyDialogStyle();

    std::unique_ptr<Ui::ConflictDialog> _ui;
    ConflictSolver *_solver;
    // The conflict copy's name, so the user sees which two files are compared.
    ElidedLabel *_localVersionName;
    QString _baseFilename;
};

} // namespace TDC
