#include "guitestsupport.h"

#include "abstractcredentials.h"
#include "creds/systemkeychainstore.h"
#include "testutils.h"
#include "theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QPalette>
#include <QQuickView>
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

QString programPath()
{
    return qEnvironmentVariable("TDC_BIN_DIR") + QStringLiteral("/varenta_solvane_kesh");
}

bool storeAppPassword(const QUrl &url, const QString &user, const QString &id, const QByteArray &secret)
{
    const QString appName = Theme::instance()->appName();
    const QString key = AbstractCredentials::keychainKey(url.toString(), user, id, appName);
    bool stored = false;
    QEventLoop loop;
    keychainStore().write(appName, key, secret, [&](const Platform::KeychainReply &reply) {
        stored = reply.error == Platform::KeychainReply::NoError;
        loop.quit();
    });
    loop.exec();
    return stored;
}

void setDarkMode(bool dark)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xf0, 0xf0, 0xf0));
    palette.setColor(QPalette::Base, dark ? QColor(0x18, 0x18, 0x18) : QColor(0xff, 0xff, 0xff));
    QApplication::setPalette(palette);
}

void answerNextModalWidget(const std::function<bool(QWidget *)> &answer)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        auto *widget = QApplication::activeModalWidget();
        if (widget && answer(widget)) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

void pressOnNextMessageBox(const QString &buttonText, QString *boxText)
{
    answerNextModalWidget([buttonText, boxText](QWidget *widget) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box) {
            return false;
        }
        if (boxText) {
            *boxText = box->text();
        }
        for (auto *button : box->buttons()) {
            if (button->text().remove(u'&') == buttonText) {
                button->click();
                return true;
            }
        }
        return false;
    });
}

void QuickViewDeleter::operator()(QQuickView *view) const
{
    view->setSource(QUrl());
    view->releaseResources();
    view->grabWindow();
    delete view;
}

} // namespace TDC::Test
