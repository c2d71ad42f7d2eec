#pragma once

#include <QUrl>
#include <QWidget>

namespace TDC {

// The embedded login page as the wizard and the credentials dialog see it. The page itself (the
// web engine) lives in a library of its own that is loaded when a login page is first wanted:
// linked into the program, the engine would map some 20 MiB and make an OpenGL context at every
// start, also for the users who never log in through it.
class LoginWebView : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    // A new login page. Where the web engine's library cannot be loaded, the page says so
    // instead (and the reason is logged).
    static LoginWebView *create(QWidget *parent = nullptr);
    static LoginWebView *createFrom(const QString &libraryFile, QWidget *parent = nullptr);

    virtual void setUrl(const QUrl &url) = 0;

signals:
    void urlCatched(const QString &user, const QString &password, const QString &host);
};

} // namespace TDC
