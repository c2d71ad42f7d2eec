#include "systray.h"

#include "accountmanager.h"
#include "folder.h"
#include "folderman.h"
#include "guisetup.h"
#include "theme.h"
#include "tray/accountstatusmodel.h"
#include "tray/trayimageprovider.h"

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

QQmlApplicationEngine *Systray::engine()
{
    if (!_engine) {
        _engine = std::make_unique<QQmlApplicationEngine>();
        GuiSetup::setUpEngine(_engine.get());
        _engine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
    }
    return _engine.get();
}

void Systray::createWindow()
{
    _model = new AccountStatusModel(AccountManager::instance(), engine());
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

QString Systray::windowTitle() const
{
    return Theme::instance()->appNameGUI();
}

void Systray::createFileDetailsDialog(const QString &localPath)
{
    if (QQuickWindow *open = _fileDetailsWindows.value(localPath)) {
        open->show();
        open->raise();
        open->requestActivate();
        return;
    }
    const Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(localPath) : nullptr;
    const QVariant accountState = folder ? QVariant::fromValue(folder->accountState()) : QVariant();
    QQmlComponent component(engine(),
                            QUrl(QStringLiteral("qrc:/qml/com/kelbrook/solvanekesh/desktopclient/filedetails/FileDetailsWindow.qml")));
    auto *object = component.createWithInitialProperties(
        {{QStringLiteral("accountState"), accountState}, {QStringLiteral("localPath"), localPath}});
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        qCCritical(lcSystray) << "Cannot create the file details window:" << component.errorString();
        delete object;
        return;
    }
    _fileDetailsWindows.insert(localPath, window);
    connect(window, &QQuickWindow::visibleChanged, window, [window] {
        if (!window->isVisible()) {
            window->deleteLater();
        }
    });
    QObject::connect(_engine.get(), &QObject::destroyed, window, &QObject::deleteLater);
    window->show();
    window->raise();
    window->requestActivate();
}

void Systray::hideWindow()
{
    if (_window) {
        _window->hide();
    }
}

} // namespace TDC
