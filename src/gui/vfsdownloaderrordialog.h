#pragma once

#include <QDialog>

#include <memory>

namespace TDC {

namespace Ui {
    class VfsDownloadErrorDialog;
}

// Tells the user that a virtual file could not be fetched; the technical error text waits
// behind "> More details". Modeless: nothing waits for it.
class VfsDownloadErrorDialog : public QDialog
{
    Q_OBJECT
public:
    VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent = nullptr);
    ~VfsDownloadErrorDialog() override;

private:
    std::unique_ptr<Ui::VfsDownloadErrorDialog> _ui;
};

} // namespace TDC
