#include "systray.h"

#include "accountmanager.h"
#include "application.h"
#include "brandlinks.h"
#include "configfile.h"
#include "filedetails/filedetails.h"
#include "folder.h"
#include "folderman.h"
#include "guisetup.h"
#include "guiutility.h"
#include "platform/windowattributes.h"
#include "theme.h"
#include "tray/activity.h"
#include "tray/activitylistmodel.h"
#include "tray/imageprovider.h"
#include "tray/trayimageprovider.h"
#include "tray/usermodel.h"
#include "utility.h"
#include "varentatheme.h"

#include <algorithm>
#include <functional>

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QScreen>

namespace TDC {

Q_LOGGING_CATEGORY(lcSystray, "cirrane.gui.systray", QtInfoMsg)

namespace {
    constexpr int messageTimeoutMs = 10000;
    constexpr int trayWindowSpacing = 4;
    constexpr int notificationSpacing = 20;
    const QString statusNotifierWatcherC = QStringLiteral("org.kde.StatusNotifierWatcher");

    QString qmlFile(const QString &path)
    {
        return QStringLiteral("qrc:/qml/com/kelbrook/solvanekesh/desktopclient/") + path;
    }

    // The scene graph frees the textures it no longer needs only at the end of a frame: a shown
    // window draws one more before it goes (a hidden one is not drawn: it would lay out and load
    // what it never showed). The items stay with the window: a view's delegates are its own to
    // delete, and one deleted under it stays referenced by its model for good.
    void releaseScene(QQuickWindow *window)
    {
        if (!window->isVisible()) {
            return;
        }
        window->releaseResources();
        window->grabWindow();
    }

    void bringToFront(QQuickWindow *window)
    {
        window->show();
        window->raise();
        window->requestActivate();
    }

    // The menu's look, dark or light as the desktop is when the menu is built.
    QString contextMenuStyleSheet()
    {
        static const VarentaTheme brand;
        const bool dark = Theme::instance()->darkMode();
        const QString text = dark ? QStringLiteral("#D6E4F5") : QStringLiteral("#001B41");
        const QString hover = dark ? QStringLiteral("#333844") : QStringLiteral("#F4F7FA");
        // "Segoe UI" falls back to the default family where it is not installed.
        return QStringLiteral("QMenu {background-color: %1;border: 1px solid %2;padding: 6px;font-family: %3;"
                              "font-size: %4;font-weight: %5;}QMenu::item {background-color: transparent;"
                              "padding: 8px 16px;color: %6;}QMenu::item:selected {background-color: %7;color: %6;}"
                              "QMenu::item:pressed {background-color: %8;color: %9;}")
            .arg(dark ? QStringLiteral("#1E2126") : QStringLiteral("#FFFFFF"),
                 dark ? QStringLiteral("#5B7699") : QStringLiteral("#2E4360"), QStringLiteral("Segoe UI"),
                 QString::number(brand.fontPixelSize()) + QStringLiteral("px"), QStringLiteral("400"), text, hover,
                 hover, text);
    }

    // Asks whether the desktop's panel takes StatusNotifier items, which is where Qt puts the icon
    // then (it asks once, as the icon is made), rather than into an XEmbed tray; answered gets the
    // answer. Asked without waiting: a panel busy with a call to this program answers only once
    // that call is done, which a blocking call here would hold up to the bus's 25 s timeout.
    void askStatusNotifierHostRegistered(QObject *context, const std::function<void(bool)> &answered)
    {
        QDBusMessage get
            = QDBusMessage::createMethodCall(statusNotifierWatcherC, QStringLiteral("/StatusNotifierWatcher"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << statusNotifierWatcherC << QStringLiteral("IsStatusNotifierHostRegistered");
        auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), context);
        QObject::connect(call, &QDBusPendingCallWatcher::finished, context, [call, answered] {
            const QDBusPendingReply<QDBusVariant> reply = *call;
            answered(reply.isValid() && reply.value().variant().toBool());
            call->deleteLater();
        });
    }

    // A desktop notification through the desktop's notification service. The icon names the
    // kind of message in the notification itself; the tray icon stays as it is (Qt's own
    // notification on a StatusNotifier panel turns the tray icon into a generic attention
    // symbol, grey on grey on a light panel, for as long as the notification shows).
    void notifyDesktop(QObject *context, const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
    {
        const char *iconName = "";
        uchar urgency = 0; // low; warnings are normal, errors critical
        if (icon == QSystemTrayIcon::Information) {
            iconName = "dialog-information";
        } else if (icon == QSystemTrayIcon::Warning) {
            iconName = "dialog-warning";
            urgency = 1;
        } else if (icon == QSystemTrayIcon::Critical) {
            iconName = "dialog-error";
            urgency = 2;
        }
        QDBusMessage notify = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        notify << QGuiApplication::applicationDisplayName() << uint(0) << QString::fromLatin1(iconName) << title
               << message << QStringList() << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(urgency)}}
               << messageTimeoutMs;
        auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), context);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher] {
            const QDBusPendingReply<uint> reply = *watcher;
            if (reply.isError()) {
                qCWarning(lcSystray) << "The desktop showed no notification:" << reply.error().message();
            }
            watcher->deleteLater();
        });
    }

    // The folders of the account manager's accounts.
    QList<Folder *> accountFolders()
    {
        QList<Folder *> folders;
        if (!FolderMan::instance()) {
            return folders;
        }
        const auto accounts = AccountManager::instance()->accounts();
        for (Folder *folder : FolderMan::instance()->map()) {
            const bool ofAnAccount = std::any_of(accounts.cbegin(), accounts.cend(), [folder](const AccountStatePtr &a) {
                return a.data() == folder->accountState();
            });
            if (ofAnAccount) {
                folders.append(folder);
            }
        }
        return folders;
    }
} // namespace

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
    askStatusNotifierHostRegistered(this, [this](bool registered) {
        qCInfo(lcSystray) << (registered ? "The panel takes StatusNotifier items"
                                         : "The panel takes no StatusNotifier items");
        _statusNotifierTray = registered;
    });
    setIcon(Theme::instance()->applicationIcon());
    // Until the tray window shows error dialogs, their texts go to the log.
    connect(this, &Systray::showErrorMessageDialog, this,
            [](const QString &error) { qCWarning(lcSystray) << "Error message for the user:" << error; });

    auto *accounts = AccountManager::instance();
    buildContextMenu();
    connect(accounts, &AccountManager::accountAdded, this, &Systray::updateContextMenu);
    connect(accounts, &AccountManager::accountRemoved, this, &Systray::updateContextMenu);
    connect(Theme::instance(), &Theme::darkModeChanged, this, &Systray::updateContextMenu);
    connect(UserModel::instance(), &UserModel::currentUserChanged, this, &Systray::slotCurrentUserChanged);
    connect(UserModel::instance(), &UserModel::addAccount, this, &Systray::openAccountWizard);
    connect(accounts, &AccountManager::accountAdded, this, [this] { showWindow(); });
    connect(accounts, &AccountManager::appPasswordNotRevoked, this,
            [this](const QString &message) { showMessage(tr("Account removed"), message, Warning); });

    if (auto *folders = FolderMan::instance()) {
        connect(folders, &FolderMan::folderListChanged, this, &Systray::slotSyncFoldersChanged);
        connect(folders, &FolderMan::folderListChanged, this, &Systray::slotUpdateSyncPausedState);
        slotSyncFoldersChanged();
        slotUpdateSyncPausedState();
    }
}

Systray::~Systray()
{
    delete _contextMenu;
}

void Systray::buildContextMenu()
{
    // One menu for the life of the tray, its entries changed in place. A panel that draws the
    // menu itself (a StatusNotifier host) reads it over the session bus: when the icon is given
    // another menu, Qt deletes the old menu's bus adaptor at once, while the panel's requests for
    // that menu may still wait in the queue; they reach the deleted adaptor as long as the old
    // menu lives, and the program crashed. A panel reading the menu while it was swapped also
    // showed it one entry tall.
    // Such a panel also reads the entries before it opens the menu and sizes the menu by them:
    // an entry that appears while it opens (the menu's aboutToShow comes too late for it) leaves
    // the menu one entry tall, a blank row and scroll arrows. The entries follow the accounts and
    // the folders as they change, so opening the menu changes none of them.
    _contextMenu = new QMenu;
    _openAction = _contextMenu->addAction(QString());
    connect(_openAction, &QAction::triggered, this, [this] {
        if (AccountManager::instance()->accounts().isEmpty()) {
            emit openAccountWizard();
        } else {
            showWindow();
        }
    });
    _pauseAction = _contextMenu->addAction(tr("Pause sync"));
    connect(_pauseAction, &QAction::triggered, this, &Systray::slotPauseAllFolders);
    _resumeAction = _contextMenu->addAction(tr("Resume sync"));
    connect(_resumeAction, &QAction::triggered, this, &Systray::slotUnpauseAllFolders);
    connect(_contextMenu->addAction(tr("Settings")), &QAction::triggered, this, &Systray::openSettings);
    _helpAction = _contextMenu->addAction(tr("Help"));
    connect(_helpAction, &QAction::triggered, this, &Systray::openHelp);
    connect(_contextMenu->addAction(tr("Exit %1").arg(Theme::instance()->appNameGUI())), &QAction::triggered, this,
            &Systray::shutdown);
    // The tray window goes before the menu comes: the menu's grab of the keyboard would take the
    // focus from the open window, and the program losing its active window closes every popup,
    // the menu too, so that a second right-click was needed.
    connect(_contextMenu, &QMenu::aboutToShow, this, &Systray::hideWindow);
    updateContextMenu();
    setContextMenu(_contextMenu);
}

void Systray::updateContextMenu()
{
    // A menu is a top-level widget: whoever deletes every window deletes it too.
    if (!_contextMenu) {
        buildContextMenu();
        return;
    }
    _openAction->setText(AccountManager::instance()->accounts().isEmpty()
                             ? tr("Add account")
                             : tr("Open %1 Desktop").arg(QStringLiteral("Varenta Solvane Kesh")));
    _helpAction->setVisible(!BrandLinks::address(BrandLinks::Link::Help).isEmpty());
    const QString style = contextMenuStyleSheet();
    if (_contextMenu->styleSheet() != style) {
        _contextMenu->setStyleSheet(style);
    }
    updatePauseEntries();
}

void Systray::updatePauseEntries()
{
    bool anyPaused = false;
    bool anyRunning = false;
    qsizetype count = 0;
    if (FolderMan::instance()) {
        const auto &map = FolderMan::instance()->map();
        count = map.size();
        for (const Folder *folder : map) {
            (folder->syncPaused() ? anyPaused : anyRunning) = true;
        }
    }
    _pauseAction->setText(count > 1 ? tr("Pause sync for all") : tr("Pause sync"));
    _pauseAction->setVisible(anyRunning);
    _pauseAction->setEnabled(anyRunning);
    _resumeAction->setText(count > 1 ? tr("Resume sync for all") : tr("Resume sync"));
    _resumeAction->setVisible(anyPaused);
    _resumeAction->setEnabled(anyPaused);
}

void Systray::pauseOrResumeAllFolders(bool pause)
{
    for (Folder *folder : accountFolders()) {
        folder->setSyncPaused(pause);
        if (pause) {
            folder->slotTerminateSync();
        }
    }
}

void Systray::setSyncIsPaused(bool paused)
{
    _syncIsPaused = paused;
    pauseOrResumeAllFolders(paused);
    emit syncIsPausedChanged();
}

void Systray::slotPauseAllFolders()
{
    pauseOrResumeAllFolders(true);
}

void Systray::slotUnpauseAllFolders()
{
    pauseOrResumeAllFolders(false);
}

void Systray::slotUpdateSyncPausedState()
{
    _syncIsPaused = true;
    if (FolderMan::instance()) {
        // Every folder, for the menu's pause and resume entries.
        for (Folder *folder : FolderMan::instance()->map()) {
            connect(folder, &Folder::syncPausedChanged, this, &Systray::slotUpdateSyncPausedState, Qt::UniqueConnection);
            _syncIsPaused = _syncIsPaused && folder->syncPaused();
        }
    }
    emit syncIsPausedChanged();
    updateContextMenu();
}

void Systray::slotSyncFoldersChanged()
{
    const bool any = FolderMan::instance() && !FolderMan::instance()->map().isEmpty();
    if (any != _anySyncFolders) {
        _anySyncFolders = any;
        emit anySyncFoldersChanged();
    }
}

QQmlApplicationEngine *Systray::engine()
{
    if (!_engine) {
        _engine = std::make_unique<QQmlApplicationEngine>();
        _engine->setNetworkAccessManagerFactory(&_accessManagerFactory);
        _engine->addImportPath(GuiSetup::qmlImportPath());
        GuiSetup::setUpEngine(_engine.get());
        _engine->addImageProvider(QStringLiteral("avatars"), new ImageProvider);
        _engine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
        slotCurrentUserChanged();
    }
    return _engine.get();
}

void Systray::slotCurrentUserChanged()
{
    if (_engine) {
        QAbstractItemModel *activities = UserModel::instance()->currentActivityModel();
        if (AccountManager::instance()->accounts().isEmpty() || !activities) {
            activities = &_placeholderActivityModel;
        }
        _engine->rootContext()->setContextProperty(QStringLiteral("activityModel"), activities);
    }
    UserAppsModel::instance()->buildAppList();
}

void Systray::create()
{
    if (!_window) {
        createWindow();
    }
    _isOpen = false;
    emit isOpenChanged();
}

void Systray::createWindow()
{
    QQmlComponent component(engine(), QUrl(qmlFile(QStringLiteral("tray/MainWindow.qml"))));
    if (component.isError()) {
        qCWarning(lcSystray) << component.errorString();
        return;
    }
    QObject *object = component.create();
    _window = qobject_cast<QQuickWindow *>(object);
    if (!_window) {
        qCWarning(lcSystray) << "The tray window is not a window:" << component.errorString();
        delete object;
        return;
    }
    connect(_window, &QQuickWindow::frameSwapped, this, [] { qCInfo(lcSystray) << "The tray window is drawn"; },
            Qt::SingleShotConnection);
    QObject::connect(_engine.get(), &QObject::destroyed, _window, &QObject::deleteLater);
    _window->hide();
}

void Systray::showWindow(WindowPosition position)
{
    // Before create() there is no tray window to show.
    if (!_window || (_isOpen && _window->isVisible())) {
        return;
    }
    if (position == WindowPosition::Center) {
        positionWindowAtScreenCenter(_window);
    } else {
        positionWindowAtTray(_window);
    }
    if (_window->isActive()) {
        _shownStillFocused.start();
    } else {
        _shownStillFocused.invalidate();
    }
    bringToFront(_window);
    setIsOpen(true);
    qCInfo(lcSystray) << "Showing the tray window";
    UserModel::instance()->fetchCurrentActivityModel();
}

bool Systray::isLateDeactivation()
{
    // The display server's news of a lost focus comes well within this time, also on a busy machine.
    constexpr qint64 lateDeactivationMs = 1000;
    const bool late = _shownStillFocused.isValid() && _shownStillFocused.elapsed() <= lateDeactivationMs;
    _shownStillFocused.invalidate();
    return late;
}

void Systray::hideWindow()
{
    if (!_isOpen || !_window) {
        return;
    }
    _window->hide();
    setIsOpen(false);
}

void Systray::releaseWindow()
{
    if (_window) {
        releaseScene(_window);
    }
    delete _window;
    // The dialogs made with the engine go now too: left to the engine's deferred deletion, their
    // images would reach the cache only after it was emptied below.
    const auto windows = QGuiApplication::topLevelWindows();
    QList<QPointer<QWindow>> dialogs(windows.cbegin(), windows.cend());
    for (const auto &dialog : std::as_const(dialogs)) {
        if (dialog && _engine && qmlEngine(dialog) == _engine.get()) {
            delete dialog;
        }
    }
    // A view deletes the rows it lets go (those of a model that changed since the window's last
    // frame let go at the one above) only once control is back in the event loop, which at exit
    // it never is: they go now, while their engine is there, and their images reach the cache.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    _engine.reset();
    _isOpen = false;
    releaseCachedImages();
}

void Systray::releaseCachedImages()
{
    // Releasing a window's resources empties the image cache: the scene graph queues the textures
    // of the freed images for deletion at the end of its next frame, which this window draws.
    QQuickWindow emptier;
    emptier.resize(1, 1);
    emptier.releaseResources();
    emptier.grabWindow();
}

void Systray::setIsOpen(bool isOpen)
{
    _isOpen = isOpen;
    emit isOpenChanged();
}

QString Systray::windowTitle() const
{
    return Theme::instance()->appNameGUI();
}

bool Systray::useNormalWindow() const
{
    return !isTrayAvailable() || ConfigFile().showMainDialogAsNormalWindow();
}

bool Systray::isTrayAvailable() const
{
    // A watcher whose panel said it hosts no items leaves the icon to an XEmbed tray.
    if (_statusNotifierTray.value_or(true)) {
        const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        if (bus && bus->isServiceRegistered(statusNotifierWatcherC)) {
            return true;
        }
    }
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void Systray::forceWindowInit(QQuickWindow *window) const
{
    // The platform window is made, never shown: a window shown and hidden at once stays mapped
    // on some desktops, blank and in the taskbar, until it is shown for real.
    window->create();
}

void Systray::destroyDialog(QQuickWindow *window) const
{
    if (!window) {
        return;
    }
    window->destroy();
    window->deleteLater();
}

bool Systray::openUrlInBrowser(const QUrl &url) const
{
    return Utility::openBrowser(url);
}

void Systray::showMessage(const QString &title, const QString &message, MessageIcon icon)
{
    qCInfo(lcSystray) << "Showing a desktop notification";
    if (_statusNotifierTray.value_or(false)) {
        notifyDesktop(this, title, message, icon);
    } else {
        QSystemTrayIcon::showMessage(title, message, icon, messageTimeoutMs);
    }
    emit messageShown(title, message, icon);
}

void Systray::showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl)
{
    Q_UNUSED(webUrl)
    showMessage(title, message, Information);
}

void Systray::showTolviMessage(const QString &title, const QString &message, const QString &replyTo,
                               const QString &conversationToken, const AccountStatePtr &accountState)
{
    Q_UNUSED(replyTo)
    Q_UNUSED(conversationToken)
    Q_UNUSED(accountState)
    showMessage(title, message, Information);
}

void Systray::createCallDialog(const Activity &callNotification, const AccountStatePtr &accountState)
{
    qCDebug(lcSystray) << "Starting a new call dialog for notification with id: " << callNotification._id
                       << "with text: " << callNotification._subject;
    if (_callsAlreadyNotified.contains(callNotification._id)) {
        return;
    }
    const TolviNotificationData &chat = callNotification._tolviNotificationData;
    QVariantList links;
    for (const ActivityLink &link : callNotification._links) {
        links.append(QVariantMap{{QStringLiteral("imageSource"), link._imageSource},
                                 {QStringLiteral("imageSourceHovered"), link._imageSourceHovered},
                                 {QStringLiteral("label"), link._label},
                                 {QStringLiteral("link"), link._link},
                                 {QStringLiteral("primary"), link._primary},
                                 {QStringLiteral("verb"), link.verbText()}});
    }
    const QVariantMap properties{
        {QStringLiteral("accountState"), QVariant::fromValue(accountState.data())},
        {QStringLiteral("tolviNotificationData"),
         QVariantMap{{QStringLiteral("conversationToken"), chat._conversationToken},
                     {QStringLiteral("messageId"), chat._messageId},
                     {QStringLiteral("messageSent"), chat._messageSent},
                     {QStringLiteral("userAvatar"), chat._userAvatar}}},
        {QStringLiteral("links"), links},
        {QStringLiteral("subject"), callNotification._subject},
        {QStringLiteral("link"), callNotification._link}};
    if (createWindowFrom(QStringLiteral("tray/CallNotificationDialog.qml"), properties, "incoming call")) {
        _callsAlreadyNotified.insert(callNotification._id);
    }
}

QQuickWindow *Systray::createWindowFrom(const QString &file, const QVariantMap &properties, const char *what)
{
    QQmlComponent component(engine(), QUrl(qmlFile(file)));
    if (component.isError()) {
        qCWarning(lcSystray) << "Could not create the" << what << "window:" << component.errorString();
        return nullptr;
    }
    QObject *object = component.createWithInitialProperties(properties);
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        qCWarning(lcSystray) << "The" << what << "component did not make a window:" << component.errorString();
        delete object;
        return nullptr;
    }
    QObject::connect(_engine.get(), &QObject::destroyed, window, &QObject::deleteLater);
    connect(window, &QQuickWindow::frameSwapped, this, [what] { qCInfo(lcSystray) << "The" << what << "window is drawn"; },
            Qt::SingleShotConnection);
    return window;
}

void Systray::applyDarkModeAttributes(QQuickWindow *window)
{
    Application::setDarkModeAttribute(window->winId(), Theme::instance()->darkMode());
    Platform::WindowAttributes::set(window->winId(), Platform::WindowAttributes::WindowCornerPreference,
                                    Platform::WindowAttributes::DoNotRound);
}

void Systray::createResolveConflictsDialog(const ActivityList &allConflicts)
{
    if (allConflicts.isEmpty()) {
        qCInfo(lcSystray) << "No conflict is left to resolve";
        return;
    }
    qCDebug(lcSystray) << "Opening a resolve conflicts dialog for" << allConflicts.size() << "conflicts";
    QQuickWindow *window = createWindowFrom(QStringLiteral("ResolveConflictsDialog.qml"),
                                            {{QStringLiteral("allConflicts"), QVariant::fromValue(allConflicts)}},
                                            "resolve conflicts");
    if (!window) {
        return;
    }
    bringToFront(window);
    applyDarkModeAttributes(window);
}

void Systray::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    if (_editFileLocallyLoadingDialog) {
        return;
    }
    qCDebug(lcSystray) << "Opening a file local editing dialog...";
    _editFileLocallyLoadingDialog = createWindowFrom(QStringLiteral("tray/EditFileLocallyLoadingDialog.qml"),
                                                     {{QStringLiteral("fileName"), fileName}}, "edit locally loading");
}

void Systray::destroyEditFileLocallyLoadingDialog()
{
    if (!_editFileLocallyLoadingDialog) {
        return;
    }
    qCDebug(lcSystray) << "Closing a file local editing dialog...";
    // Its scene lets go of its textures while the window is still up; then it is hidden at once.
    if (auto *window = qobject_cast<QQuickWindow *>(_editFileLocallyLoadingDialog)) {
        releaseScene(window);
        window->hide();
    }
    _editFileLocallyLoadingDialog->deleteLater();
    _editFileLocallyLoadingDialog = nullptr;
}

void Systray::createEncryptionTokenDiscoveryDialog()
{
    if (_encryptionTokenDiscoveryDialog) {
        return;
    }
    qCDebug(lcSystray) << "Opening an encryption token discovery dialog...";
    _encryptionTokenDiscoveryDialog = createWindowFrom(QStringLiteral("tray/EncryptionTokenDiscoveryDialog.qml"), {},
                                                       "encryption token discovery");
}

void Systray::destroyEncryptionTokenDiscoveryDialog()
{
    if (!_encryptionTokenDiscoveryDialog) {
        return;
    }
    qCDebug(lcSystray) << "Closing an encryption token discovery dialog...";
    _encryptionTokenDiscoveryDialog->deleteLater();
    _encryptionTokenDiscoveryDialog = nullptr;
}

QQuickWindow *Systray::fileDetailsWindow(const QString &localPath) const
{
    for (const auto &window : _fileDetailsWindows) {
        if (window && window->isVisible() && window->property("localPath").toString() == localPath) {
            return window;
        }
    }
    return nullptr;
}

bool Systray::raiseFileDetailsDialogs(const QString &localPath)
{
    if (_fileDetailsWindows.isEmpty()) {
        return false;
    }
    QList<QPointer<QQuickWindow>> kept;
    for (const auto &window : std::as_const(_fileDetailsWindows)) {
        if (!window) {
            continue;
        }
        if (!window->isVisible()) {
            window->deleteLater();
            continue;
        }
        if (localPath.isEmpty() || window->property("localPath").toString() == localPath) {
            bringToFront(window);
            kept.append(window);
        }
    }
    _fileDetailsWindows = kept;
    return !_fileDetailsWindows.isEmpty();
}

void Systray::createFileDetailsDialog(const QString &localPath)
{
    if (raiseFileDetailsDialogs(localPath)) {
        qCDebug(lcSystray) << "Reopening an existing file details dialog for " << localPath;
        return;
    }
    qCDebug(lcSystray) << "Opening new file details dialog for " << localPath;
    const Folder *folder = FileDetails::folderForPath(localPath);
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath << "no responsible folder found";
        return;
    }
    QQuickWindow *window = createWindowFrom(
        QStringLiteral("filedetails/FileDetailsWindow.qml"),
        {{QStringLiteral("accountState"), QVariant::fromValue(folder->accountState())},
         {QStringLiteral("localPath"), localPath}},
        "file details");
    if (!window) {
        return;
    }
    _fileDetailsWindows.append(window);
    // A closed window goes at once; the walk above forgets it.
    connect(window, &QQuickWindow::visibleChanged, window, [window] {
        if (!window->isVisible()) {
            window->deleteLater();
        }
    });
    bringToFront(window);
    applyDarkModeAttributes(window);
}

void Systray::createShareDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    emit showFileDetailsPage(localPath, FileDetailsPage::Sharing);
}

void Systray::createFileActivityDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    emit showFileDetailsPage(localPath, FileDetailsPage::Activity);
}

void Systray::presentShareViewInTray(const QString &localPath)
{
    if (localPath.isEmpty()) {
        return;
    }
    const Folder *folder = FolderMan::instance()->folderForPath(localPath);
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details view in tray for" << localPath << "no responsible folder found";
        return;
    }
    qCDebug(lcSystray) << "Opening file details view in tray for " << localPath;
    emit showFileDetails(folder->accountState(), localPath, FileDetailsPage::Sharing);
}

void Systray::presentFileActionsViewInSystray(const QString &localPath)
{
    qCDebug(lcSystray) << "Opening file actions view in tray for " << localPath;
    showFileActionsDialog(localPath);
}

void Systray::showFileActionsDialog(const QString &localPath)
{
    const Folder *folder = FolderMan::instance()->folderForPath(localPath);
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "no responsible folder found";
        return;
    }
    if (!folder->accountState()) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "no account state provided";
        return;
    }
    QQuickWindow *window = createWindowFrom(
        QStringLiteral("integration/FileActionsWindow.qml"),
        {{QStringLiteral("accountState"), QVariant::fromValue(folder->accountState())},
         {QStringLiteral("fileId"), QByteArray()},
         {QStringLiteral("remoteItemPath"), QString()},
         {QStringLiteral("shortLocalPath"), QFileInfo(localPath).fileName()},
         {QStringLiteral("localPath"), localPath}},
        "file actions");
    if (window) {
        bringToFront(window);
    }
}

// Placement.

Systray::TaskBarPosition Systray::taskbarScreenEdge(const QRect &full, const QRect &available, const QPoint &iconCenter)
{
    const std::pair<int, TaskBarPosition> beyond[] = {
        {available.top() - iconCenter.y(), TaskBarPosition::Top},
        {iconCenter.y() - available.bottom(), TaskBarPosition::Bottom},
        {available.left() - iconCenter.x(), TaskBarPosition::Left},
        {iconCenter.x() - available.right(), TaskBarPosition::Right},
    };
    const auto farthest = std::max_element(std::cbegin(beyond), std::cend(beyond),
                                           [](const auto &a, const auto &b) { return a.first < b.first; });
    if (farthest->first > 0) {
        return farthest->second;
    }
    return iconCenter.y() < full.center().y() ? TaskBarPosition::Top : TaskBarPosition::Bottom;
}

Systray::Screen Systray::currentScreen() const
{
    const QRect iconGeometry = geometry();
    // Without the icon's place, the pointer is on the icon that was clicked (or on its menu).
    const QRect icon = iconGeometry.isValid() ? iconGeometry : QRect(QCursor::pos(), QSize(1, 1));
    QScreen *screen = QGuiApplication::screenAt(icon.center());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect full = screen->geometry();
    const QRect available = screen->availableGeometry();
    return {full, available, icon, taskbarScreenEdge(full, available, icon.center())};
}

QRect Systray::fitIntoScreen(const QRect &rect, int spacing, const QRect &bounds)
{
    int dx = 0;
    int dy = 0;
    if (rect.left() < bounds.left()) {
        dx = spacing + bounds.left() - rect.left();
    } else if (rect.right() > bounds.right()) {
        dx = bounds.right() - spacing - rect.right();
    }
    if (rect.top() < bounds.top()) {
        dy = spacing + bounds.top() - rect.top();
    } else if (rect.bottom() > bounds.bottom()) {
        dy = bounds.bottom() - spacing - rect.bottom();
    }
    return rect.translated(dx, dy);
}

QPoint Systray::computeWindowReferencePoint(const Screen &screen)
{
    const QRect &a = screen.available;
    const QRect &icon = screen.icon;
    const QPoint c = icon.center();
    qCDebug(lcSystray) << "screenRect:" << a;
    qCDebug(lcSystray) << "taskbarScreenEdge:" << screen.edge;
    qCDebug(lcSystray) << "trayIconCenter:" << c;
    // Beside the work area, or beside the icon where the panel lies inside the work area.
    switch (screen.edge) {
    case TaskBarPosition::Left:
        return {std::max(a.left(), icon.right() + 1) + trayWindowSpacing, c.y()};
    case TaskBarPosition::Top:
        return {c.x(), std::max(a.top(), icon.bottom() + 1) + trayWindowSpacing};
    case TaskBarPosition::Right:
        return {std::min(a.right(), icon.left() - 1) - trayWindowSpacing, c.y()};
    case TaskBarPosition::Bottom:
        break;
    }
    return {c.x(), std::min(a.bottom(), icon.top() - 1) - trayWindowSpacing};
}

QPoint Systray::computeWindowPosition(const Screen &screen, int width, int height)
{
    const QPoint r = computeWindowReferencePoint(screen);
    QPoint topLeft;
    switch (screen.edge) {
    case TaskBarPosition::Bottom:
        topLeft = {r.x() - width / 2, r.y() - height};
        break;
    case TaskBarPosition::Left:
        topLeft = r;
        break;
    case TaskBarPosition::Top:
        topLeft = {r.x() - width / 2, r.y()};
        break;
    case TaskBarPosition::Right:
        topLeft = {r.x() - width, r.y()};
        break;
    }
    const QRect reference(topLeft, topLeft + QPoint(width, height));
    // Inside the work area, so that no panel covers the window.
    const QRect adjusted = fitIntoScreen(reference, trayWindowSpacing, screen.available);
    qCDebug(lcSystray) << "taskbarScreenEdge:" << screen.edge;
    qCDebug(lcSystray) << "screenRect:" << screen.available;
    qCDebug(lcSystray) << "windowRect (reference)" << reference;
    qCDebug(lcSystray) << "windowRect (adjusted)" << adjusted;
    return adjusted.topLeft();
}

namespace {
    // The edge and the side (left or upper: true) a notification goes to.
    std::pair<Systray::TaskBarPosition, bool> notificationCorner(const Systray::Screen &screen,
                                                                 Systray::NotificationPosition position)
    {
        using Edge = Systray::TaskBarPosition;
        switch (position) {
        case Systray::NotificationPosition::TopLeft:
            return {Edge::Top, true};
        case Systray::NotificationPosition::TopRight:
            return {Edge::Top, false};
        case Systray::NotificationPosition::BottomLeft:
            return {Edge::Bottom, true};
        case Systray::NotificationPosition::BottomRight:
            return {Edge::Bottom, false};
        case Systray::NotificationPosition::Default:
            break;
        }
        const QPoint centre = screen.available.center();
        const QPoint icon = screen.icon.center();
        const bool horizontal = screen.edge == Edge::Top || screen.edge == Edge::Bottom;
        return {screen.edge, horizontal ? icon.x() < centre.x() : icon.y() < centre.y()};
    }
} // namespace

QPoint Systray::computeNotificationReferencePoint(const Screen &screen, int spacing, NotificationPosition position)
{
    const auto [edge, firstSide] = notificationCorner(screen, position);
    const QRect &a = screen.available;
    qCDebug(lcSystray) << "screenRect:" << a;
    qCDebug(lcSystray) << "taskbarScreenEdge:" << edge;
    qCDebug(lcSystray) << "trayIconCenter:" << screen.icon.center();
    const int x = firstSide ? a.left() + spacing : a.right() - spacing;
    const int y = firstSide ? a.top() + spacing : a.bottom() - spacing;
    switch (edge) {
    case TaskBarPosition::Bottom:
        return {x, a.bottom() - spacing};
    case TaskBarPosition::Top:
        return {x, a.top() + spacing};
    case TaskBarPosition::Left:
        return {a.left() + spacing, y};
    case TaskBarPosition::Right:
        break;
    }
    return {a.right() - spacing, y};
}

QPoint Systray::computeNotificationPosition(const Screen &screen, int width, int height, int spacing,
                                            NotificationPosition position)
{
    const auto [edge, firstSide] = notificationCorner(screen, position);
    const QPoint r = computeNotificationReferencePoint(screen, spacing, position);
    const bool horizontal = edge == TaskBarPosition::Top || edge == TaskBarPosition::Bottom;
    // Left of the point on the right side (or right edge), above it on the lower side (or bottom edge).
    const bool leftOfPoint = horizontal ? !firstSide : edge == TaskBarPosition::Right;
    const bool abovePoint = horizontal ? edge == TaskBarPosition::Bottom : !firstSide;
    const QPoint topLeft(leftOfPoint ? r.x() - width : r.x(), abovePoint ? r.y() - height : r.y());
    const QRect reference(topLeft, topLeft + QPoint(width, height));
    const QRect adjusted = fitIntoScreen(reference, spacing, screen.full);
    qCDebug(lcSystray) << "taskbarScreenEdge:" << edge;
    qCDebug(lcSystray) << "screenRect:" << screen.full;
    qCDebug(lcSystray) << "windowRect (reference)" << reference;
    qCDebug(lcSystray) << "windowRect (adjusted)" << adjusted;
    qCDebug(lcSystray) << "referencePoint" << r;
    return adjusted.topLeft();
}

void Systray::positionWindowAtTray(QQuickWindow *window) const
{
    if (useNormalWindow()) {
        return;
    }
    const QSize size = window->size();
    const Screen screen = currentScreen();
    window->setPosition(computeWindowPosition(screen, size.width(), size.height()));
    window->setScreen(QGuiApplication::screenAt(screen.full.center()));
    window->resize(size);
}

void Systray::positionWindowAtScreenCenter(QQuickWindow *window) const
{
    if (useNormalWindow()) {
        return;
    }
    const Screen screen = currentScreen();
    window->setScreen(QGuiApplication::screenAt(screen.full.center()));
    const QPoint m = screen.available.center();
    window->setPosition(m.x() - window->width() / 2, m.y() - window->height() / 2);
}

void Systray::positionNotificationWindow(QQuickWindow *window) const
{
    if (useNormalWindow()) {
        return;
    }
    const Screen screen = currentScreen();
    window->setScreen(QGuiApplication::screenAt(screen.full.center()));
    int spacing = notificationSpacing;
    auto position = NotificationPosition::Default;
    if (!geometry().isValid()) {
        if (!qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QStringLiteral("GNOME"))) {
            positionWindowAtScreenCenter(window);
            return;
        }
        spacing = 0;
        position = NotificationPosition::TopRight;
    }
    window->setPosition(computeNotificationPosition(screen, window->width(), window->height(), spacing, position));
}

} // namespace TDC
