#include "tandrelwizard.h"

#include "vfs.h"

#include <QMessageBox>
#include <QPushButton>

namespace TDC {

void TandrelWizard::confirmVirtualFilesChoice(QWidget *receiver, const std::function<void(bool)> &callback)
{
    switch (bestAvailableVfsMode()) {
    case Vfs::WindowsCfApi:
        callback(true);
        return;
    case Vfs::WithSuffix:
        break;
    default:
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Enable experimental feature?"),
        tr("When the \"virtual files\" mode is enabled no files will be downloaded initially. Instead, a tiny \"%1\" "
           "file will be created for each file that exists on the server. The contents can be downloaded by running "
           "these files or by using their context menu.\n\n"
           "The virtual files mode is mutually exclusive with selective sync. Currently unselected folders will be "
           "translated to online-only folders and your selective sync settings will be reset.\n\n"
           "Switching to this mode will abort any currently running synchronization.\n\n"
           "This is a new, experimental mode. If you decide to use it, please report any issues that come up.")
            .arg(QStringLiteral(".VarentaSolvaneKesh_virtual")),
        QMessageBox::NoButton, receiver);
    auto *enable = box->addButton(tr("Enable experimental placeholder mode"), QMessageBox::AcceptRole);
    box->addButton(tr("Stay safe"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, receiver, [box, enable, callback] {
        callback(box->clickedButton() == enable);
        box->deleteLater();
    });
    box->open();
}

} // namespace TDC
