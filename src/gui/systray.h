#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QSet>
#include <QStringListModel>
#include <QSystemTrayIcon>
#include <QtQml/qqmlregistration.h>

#include "activity.h"

#include <memory>
#include <optional>

#include "accessmanagerfactory.h"
#include "accountstate.h"

class QJSEngine;
class QQmlApplicationEngine;
class QQmlEngine;

namespace TDC {

class Activity;
class Folder;

// The tray icon, its context menu, the tray window and the other QML windows it opens, and
// where they are placed on the screen.
class Systray : public QSystemTrayIcon
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(bool useNormalWindow READ useNormalWindow CONSTANT)
    Q_PROPERTY(bool syncIsPaused READ syncIsPaused WRITE setSyncIsPaused NOTIFY syncIsPausedChanged)
    Q_PROPERTY(bool anySyncFolders READ anySyncFolders NOTIFY anySyncFoldersChanged)
    Q_PROPERTY(bool isOpen READ isOpen WRITE setIsOpen NOTIFY isOpenChanged)
    Q_PROPERTY(bool enableAddAccount READ enableAddAccount CONSTANT)
public:
    enum class TaskBarPosition { Bottom = 0, Left = 1, Top = 2, Right = 3 };
    Q_ENUM(TaskBarPosition)
    enum class NotificationPosition { Default = 0, TopLeft = 1, TopRight = 2, BottomLeft = 3, BottomRight = 4 };
    Q_ENUM(NotificationPosition)
    enum class WindowPosition { Default = 0, Center = 1 };
    Q_ENUM(WindowPosition)
    // The pages of the file-details views.
    enum class FileDetailsPage { Activity = 0, Sharing = 1 };
    Q_ENUM(FileDetailsPage)

    // What placement works with: the current screen's full and available geometry, the tray
    // icon's geometry (or one pixel at the pointer, where the platform does not tell it) and the
    // edge of the screen the tray's panel lies on.
    struct Screen
    {
        QRect full;
        QRect available;
        QRect icon;
        TaskBarPosition edge = TaskBarPosition::Bottom;
    };

    static Systray *instance();
    static Systray *create(QQmlEngine *, QJSEngine *);
    ~Systray() override;

    // Loads the tray window, closed; start-up calls it once it is done. Until then showWindow
    // does nothing.
    void create();
    QQuickWindow *window() const { return _window; }
    // Deletes the window, the dialogs still open and their QML engine, while the application
    // still runs: the tray itself lives as long as the process. The next showWindow builds them
    // anew.
    void releaseWindow();
    // The images of deleted QML windows stay in Qt's image cache once unused, and the scene graph
    // keeps a texture for each cached image even past the last window; the cache outlives the
    // scene graph, so those textures would never be freed. This empties the cache while the scene
    // graph still runs.
    static void releaseCachedImages();
    // The engine of the tray window and of every QML dialog, made on first use: the "qml"
    // folder beside the program and the style module as import paths, the program's access
    // manager with a disk cache, and the tray's image providers.
    QQmlApplicationEngine *engine();

    QString windowTitle() const;
    bool useNormalWindow() const;
    // Whether the desktop shows tray icons, told without waiting for its panel: where the
    // session bus has a StatusNotifier watcher (the bus itself says so, at once), the panel that
    // runs it takes the icon; elsewhere Qt's answer for an XEmbed tray, which asks the X server.
    // Qt's own answer asks the panel and waits for it (Qt makes a new bus connection for each
    // question): a panel busy with a call to this program answers only after the bus's 25 s
    // timeout, and the program would stand still that long, at its start too.
    bool isTrayAvailable() const;
    bool syncIsPaused() const { return _syncIsPaused; }
    bool anySyncFolders() const { return _anySyncFolders; }
    bool isOpen() const { return _isOpen; }
    bool enableAddAccount() const { return true; }
    QMenu *menu() const { return _contextMenu; }

    // Whether the window's losing the focus is the late end of its last showing rather than a
    // new one: hidden while it had the focus and shown again at once, the window is told of the
    // old loss only after the new showing (the display server's focus change comes late), and
    // must not close for it. Answers true once, within 1 s of such a showing.
    Q_INVOKABLE bool isLateDeactivation();

    // The open file-details window of a local path, or null.
    QQuickWindow *fileDetailsWindow(const QString &localPath) const;
    // Raises the tracked file-details windows showing localPath (any, when empty) and stops
    // tracking the others and the closed ones; true when one was raised.
    bool raiseFileDetailsDialogs(const QString &localPath = QString());

    // Placement. The panel's edge is judged from where the icon is: the side of the work area
    // the icon lies beyond (a panel keeps its space out of the work area); where the work area
    // does not tell, the nearer of the top and bottom edges.
    static TaskBarPosition taskbarScreenEdge(const QRect &full, const QRect &available, const QPoint &iconCenter);
    // The screen the icon is on, or the primary screen.
    Screen currentScreen() const;
    // Moves rect onto bounds (a screen's full geometry or its work area), spacing inside the
    // side it ran over.
    static QRect fitIntoScreen(const QRect &rect, int spacing, const QRect &bounds);
    static QPoint computeWindowReferencePoint(const Screen &screen);
    static QPoint computeWindowPosition(const Screen &screen, int width, int height);
    static QPoint computeNotificationReferencePoint(const Screen &screen, int spacing, NotificationPosition position);
    static QPoint computeNotificationPosition(const Screen &screen, int width, int height, int spacing,
                                              NotificationPosition position);

public slots:
    void showWindow(TDC::Systray::WindowPosition position = TDC::Systray::WindowPosition::Default);
    void hideWindow();
    void setIsOpen(bool isOpen);
    void setSyncIsPaused(bool paused);
    void forceWindowInit(QQuickWindow *window) const;
    void destroyDialog(QQuickWindow *window) const;
    void positionWindowAtTray(QQuickWindow *window) const;
    void positionWindowAtScreenCenter(QQuickWindow *window) const;
    void positionNotificationWindow(QQuickWindow *window) const;
    bool openUrlInBrowser(const QUrl &url) const;

    void showMessage(const QString &title, const QString &message,
                     QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    void showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    // A chat message as a desktop notice; replying happens in the tray window.
    void showTolviMessage(const QString &title, const QString &message, const QString &replyTo,
                          const QString &conversationToken, const TDC::AccountStatePtr &accountState);
    // The incoming-call window of a call notification, at most one per notification.
    void createCallDialog(const TDC::Activity &callNotification, const TDC::AccountStatePtr &accountState);

    // Opens the window that resolves the given sync conflicts; it releases itself with destroyDialog.
    // Without a conflict there is nothing to decide, and no window opens.
    void createResolveConflictsDialog(const TDC::ActivityList &allConflicts);
    // The small window shown while a file is being opened for local editing; at most one.
    void createEditFileLocallyLoadingDialog(const QString &fileName);
    void destroyEditFileLocallyLoadingDialog();
    void createEncryptionTokenDiscoveryDialog();
    void destroyEncryptionTokenDiscoveryDialog();
    void createShareDialog(const QString &localPath);
    void createFileActivityDialog(const QString &localPath);
    // Opens the stand-alone file-details window of a local path, or raises the one open for it.
    void createFileDetailsDialog(const QString &localPath);
    // The file-details views of a local file in the tray window's drawer, sharing page.
    void presentShareViewInTray(const QString &localPath);
    void presentFileActionsViewInSystray(const QString &localPath);
    // The server's actions for a synced file, in a window of their own.
    void showFileActionsDialog(const QString &localPath);

    void slotUpdateSyncPausedState();
    void slotPauseAllFolders();
    void slotUnpauseAllFolders();
    void slotSyncFoldersChanged();
    void slotCurrentUserChanged();

signals:
    void openAccountWizard();
    void openSettings();
    // Asks the settings window to close.
    void hideSettingsDialog();
    void openHelp();
    void shutdown();
    void openSettingsForSandboxReapproval();
    void showErrorMessageDialog(const QString &error);
    void syncIsPausedChanged();
    void anySyncFoldersChanged();
    void isOpenChanged();
    // The file-details views of localPath show page.
    void showFileDetailsPage(const QString &localPath, TDC::Systray::FileDetailsPage page);
    // The tray window opens its file-details drawer for localPath of accountState on page.
    void showFileDetails(TDC::AccountState *accountState, const QString &localPath, TDC::Systray::FileDetailsPage page);
    // Every tray message, as it is shown.
    void messageShown(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon);

private:
    Systray();
    void createWindow();
    void buildContextMenu();
    // The first entry by whether there is an account, Help by its address, and the look.
    void updateContextMenu();
    void updatePauseEntries();
    void pauseOrResumeAllFolders(bool pause);
    QQuickWindow *createWindowFrom(const QString &file, const QVariantMap &properties, const char *what);
    static void applyDarkModeAttributes(QQuickWindow *window);

    // Whether the icon is a StatusNotifier item on the desktop's panel rather than an XEmbed
    // tray icon; unknown until the panel answered.
    std::optional<bool> _statusNotifierTray;
    bool _isOpen = false;
    // Runs from a showing of the window while the program still counted it as focused.
    QElapsedTimer _shownStillFocused;
    bool _syncIsPaused = true;
    bool _anySyncFolders = false;
    // before the engine, which uses it until its end
    AccessManagerFactory _accessManagerFactory;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QPointer<QMenu> _contextMenu;
    QAction *_openAction = nullptr;
    QAction *_pauseAction = nullptr;
    QAction *_helpAction = nullptr;
    QAction *_resumeAction = nullptr;
    QPointer<QQuickWindow> _window;
    QPointer<QObject> _encryptionTokenDiscoveryDialog;
    QPointer<QObject> _editFileLocallyLoadingDialog;
    QList<QPointer<QQuickWindow>> _fileDetailsWindows;
    QSet<qint64> _callsAlreadyNotified;
    QStringListModel _placeholderActivityModel;
};

} // namespace TDC
