#pragma once

#include <QHash>
#include <QPointer>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QJSEngine;
class QMenu;
class QQmlApplicationEngine;
class QQmlEngine;

namespace TDC {

class AccountStatusModel;

// The tray icon and the window it opens. Until the tray window is built, that window is a
// plain status window listing each account with its connection state.
class Systray : public QSystemTrayIcon
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isOpen READ isOpen WRITE setIsOpen NOTIFY isOpenChanged)
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
public:
    enum class WindowPosition { Default = 0, Center = 1 };
    Q_ENUM(WindowPosition)
    // The pages of the file-details views.
    enum class FileDetailsPage { Activity = 0, Sharing = 1 };
    Q_ENUM(FileDetailsPage)

    static Systray *instance();
    static Systray *create(QQmlEngine *, QJSEngine *);
    ~Systray() override;

    // Shows the tray menu's entries and the icon.
    void setUpMenu();
    QQuickWindow *window() const { return _window; }
    // Deletes the window and its QML engine, while the application still runs: the tray
    // itself lives as long as the process. The next showWindow builds them anew.
    void releaseWindow();

    // True while the tray window is shown; the window sets it as it opens and closes.
    bool isOpen() const { return _isOpen; }
    void setIsOpen(bool isOpen);

    // The tray window's title, which the file-details windows show after the file name.
    QString windowTitle() const;
    // The open file-details window of a local path, or null.
    QQuickWindow *fileDetailsWindow(const QString &localPath) const { return _fileDetailsWindows.value(localPath); }

public slots:
    void showWindow(TDC::Systray::WindowPosition position = TDC::Systray::WindowPosition::Default);
    void hideWindow();
    // The file-details views of a local file in the tray window; not built yet (the log says so).
    void presentShareViewInTray(const QString &localPath);
    void presentFileActionsViewInSystray(const QString &localPath);
    // Opens the stand-alone file-details window of a local path, or raises the one open for it.
    void createFileDetailsDialog(const QString &localPath);

signals:
    void openMainDialog();
    void shutdown();
    void showErrorMessageDialog(const QString &error);
    void isOpenChanged();
    // The file-details views of localPath show page.
    void showFileDetailsPage(const QString &localPath, TDC::Systray::FileDetailsPage page);

private:
    Systray();
    void createWindow();
    QQmlApplicationEngine *engine();

    std::unique_ptr<QQmlApplicationEngine> _engine;
    AccountStatusModel *_model = nullptr;
    QPointer<QQuickWindow> _window;
    QHash<QString, QPointer<QQuickWindow>> _fileDetailsWindows;
    std::unique_ptr<QMenu> _menu;
    bool _isOpen = false;
};

} // namespace TDC
