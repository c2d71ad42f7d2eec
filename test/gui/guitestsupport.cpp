#include "guitestsupport.h"

#include "testutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPalette>
#include <QTemporaryDir>
#include <QTimer>

namespace TDC::Test {

void isolateGuiUserFolders()
{
    isolateUserFolders();
    static QTemporaryDir runtime(QDir::tempPath() + QStringLiteral("/tdc-runtime-XXXXXX"));
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
}

void setDarkMode(bool dark)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xf0, 0xf0, 0xf0));
    palette.setColor(QPalette::Base, dark ? QColor(0x18, 0x18, 0x18) : QColor(0xff, 0xff, 0xff));
    QApplication::setPalette(palette);
}

void pressOnNextMessageBox(const QString &buttonText, QString *boxText)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, buttonText, boxText] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        if (boxText) {
            *boxText = box->text();
        }
        for (auto *button : box->buttons()) {
            if (button->text().remove(u'&') == buttonText) {
                button->click();
                timer->deleteLater();
                return;
            }
        }
    });
    timer->start();
}

} // namespace TDC::Test
