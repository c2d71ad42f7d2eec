#pragma once

#include "accountfwd.h"

#include <QDialog>
#include <QVariantMap>

#include <memory>

class QNetworkReply;

namespace TDC {

class Folder;

namespace Ui {
    class InvalidFilenameDialog;
}

// Renames a file whose name the server or the local system rejected: on the server when the
// server has the file, else on the local disk. It closes as accepted only after a rename that
// worked.
class InvalidFilenameDialog : public QDialog
{
    Q_OBJECT

public:
    enum class FileOrigin {
        KnownToServer = 0, // may exist on the server: the rename permission is asked there first
        LocalOnly = 1, // a new local file the server never accepted
    };
    Q_ENUM(FileOrigin)

    enum class NameRejectedBy {
        System = 0,
        Server = 1,
    };
    Q_ENUM(NameRejectedBy)

    InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath, FileOrigin fileOrigin,
                          NameRejectedBy rejectedBy, QWidget *parent = nullptr);
    ~InvalidFilenameDialog() override;

    void accept() override;

signals:
    void acceptedInvalidName(const QString &filePath);

private slots:
    void useInvalidName();

private:
    // The server path of a name relative to the folder: exactly one "/" between the folder's
    // remote path and the name.
    QString serverPath(const QString &relativeName) const;
    void checkPermissions();
    void evaluatePermissions(const QVariantMap &values, QNetworkReply *failedReply);
    void allowRenaming();
    bool reportSpaces(const QString &name);
    void validateName(const QString &text);
    void setOkEnabled(bool enabled);
    void showError(const QString &text);
    void onNewNameChecked(bool exists);
    void moveOnServer();
    void renameLocally();
    void applyStyle();

    std::unique_ptr<Ui::InvalidFilenameDialog> _ui;
    AccountPtr _account;
    Folder *_folder;
    QString _filePath;
    QString _relativeDirectory;
    QString _originalName;
    QString _newName;
    FileOrigin _fileOrigin;
};

} // namespace TDC
