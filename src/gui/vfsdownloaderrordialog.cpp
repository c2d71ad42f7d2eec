#include "vfsdownloaderrordialog.h"

#include "ui_vfsdownloaderrordialog.h"

#include <algorithm>

namespace TDC {

VfsDownloadErrorDialog::VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::VfsDownloadErrorDialog>())
{
    _ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _ui->descriptionLabel->setText(tr("Error downloading %1").arg(fileName));
    _ui->explanationLabel->setText(tr("%1 could not be downloaded.").arg(fileName));
    _ui->moreDetailsButton->setText(tr("> More details"));
    _ui->moreDetailsLabel->setText(errorMessage);
    _ui->moreDetailsLabel->hide();
    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // The revealed text wraps at the dialog's width; the dialog grows to show all of it.
    connect(_ui->moreDetailsButton, &QPushButton::clicked, this, [this] {
        layout()->activate();
        resize(width(), std::max(height(), layout()->totalHeightForWidth(width())));
    });
}

VfsDownloadErrorDialog::~VfsDownloadErrorDialog() = default;

} // namespace TDC
