#include "systray.h"

#include "accountmanager.h"
#include "guisetup.h"
#include "theme.h"
#include "tray/accountstatusmodel.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QScreen>

namespace TDC {

Q_LOGGING_CATEGORY(lcSystray, "cirrane.gui.systray", QtInfoMsg)

Systray *Systray::instance()
{
    static Systray *tray = new Systray; // lives as long as the process, like the icon
    return tray;
}

Systray *Systray::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

Systray::Systray()
{
    setIcon(Theme::instance()->applicationIcon());
    setToolTip(Theme::instance()->appNameGUI());
    // Until the tray shows error dialogs, their texts go to the log.
    connect(this, &Systray::showErrorMessageDialog, this,
            [](const QString &error) { qCWarning(lcSystray) << "Error message for the user:" << error; });
    connect(this, &QSystemTrayIcon::activated, this, [this](ActivationReason reason) {
        if (reason == Trigger) {
            emit openMainDialog();
        }
    });
}

Systray::~Systray() = default;

void Systray::setUpMenu()
{
    _menu = std::make_unique<QMenu>();
    auto *open = _menu->addAction(tr("Open %1").arg(Theme::instance()->appNameGUI()));
    connect(open, &QAction::triggered, this, &Systray::openMainDialog);
    auto *quit = _menu->addAction(tr("Quit %1").arg(Theme::instance()->appNameGUI()));
    connect(quit, &QAction::triggered, this, &Systray::shutdown);
    setContextMenu(_menu.get());
}

void Systray::createWindow()
{
    _engine = std::make_unique<QQmlApplicationEngine>();
    GuiSetup::setUpEngine(_engine.get());
    _model = new AccountStatusModel(AccountManager::instance(), _engine.get());
    QQmlComponent component(_engine.get(),
                            QUrl(QStringLiteral("qrc:/qml/com/kelbrook/solvanekesh/desktopclient/tray/StatusWindow.qml")));
    auto *object = component.createWithInitialProperties(
        {{QStringLiteral("accountModel"), QVariant::fromValue(_model)},
         {QStringLiteral("title"), Theme::instance()->appNameGUI()}});
    _window = qobject_cast<QQuickWindow *>(object);
    if (!_window) {
        qCCritical(lcSystray) << "Cannot create the status window:" << component.errorString();
        delete object;
        return;
    }
    _window->setParent(nullptr);
    connect(_window, &QQuickWindow::frameSwapped, this, [] { qCInfo(lcSystray) << "The status window is drawn"; },
            Qt::SingleShotConnection);
    QObject::connect(_engine.get(), &QObject::destroyed, _window, &QObject::deleteLater);
}

void Systray::showWindow(WindowPosition position)
{
    if (!_window) {
        createWindow();
    }
    if (!_window) {
        return;
    }
    if (position == WindowPosition::Center || !_window->isVisible()) {
        const auto area = QGuiApplication::primaryScreen()->availableGeometry();
        _window->setPosition(area.center() - QPoint(_window->width() / 2, _window->height() / 2));
    }
    _window->show();
    _window->raise();
    _window->requestActivate();
    qCInfo(lcSystray) << "Showing the status window";
}

void Systray::releaseWindow()
{
    delete _window;
    _engine.reset();
    _model = nullptr;
}

void Systray::setIsOpen(bool isOpen)
{
    if (_isOpen == isOpen) {
        return;
    }
    _isOpen = isOpen;
    emit isOpenChanged();
}

void Systray::presentShareViewInTray(const QString &localPath)
{
    qCWarning(lcSystray) << "The file details view is not built yet; not showing it for" << localPath;
}

void Systray::presentFileActionsViewInSystray(const QString &localPath)
{
    qCWarning(lcSystray) << "The file actions view is not built yet; not showing it for" << localPath;
}

void Systray::hideWindow()
{
    if (_window) {
        _window->hide();
    }
}

} // namespace TDC
