#pragma once

#include <QDialog>

#include <memory>

class QDialogButtonBox;
class QLineEdit;

namespace TDC {

class velSnackBar;

// Creates a new local directory inside destination: proposes a free name, says at once when the
// typed one is taken, creates it on OK and announces it.
class FolderCreationDialog : public QDialog
{
    Q_OBJECT

public:
    FolderCreationDialog(const QString &destination, QWidget *parent = nullptr);
    ~FolderCreationDialog() override;

    void accept() override;

signals:
    void folderCreated(const QString &path);

private slots:
    void slotNewFolderNameEditTextEdited();

private:
    struct Ui;

    void customizeStyle();
    void fitSize();
    // A name that would leave destination or name no directory of its own.
    static bool isRefusedName(const QString &name);

    std::unique_ptr<Ui> ui;
    QString destination;
};

} // namespace TDC
