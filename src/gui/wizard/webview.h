#pragma once

#include "loginwebview.h"

#include <QSize>

class QProgressBar;
class QWebEngineProfile;
class QWebEngineView;

namespace TDC {

class WebEnginePage;
class WebViewPageUrlRequestInterceptor;
class WebViewPageUrlSchemeHandler;

// The embedded login page: the server's own login in a web engine with a profile that keeps
// nothing on disk, a thin load-progress bar, and the catcher of the login callback, whose login
// name, app password and server address it reports through urlCatched.
class WebView : public LoginWebView
{
    Q_OBJECT
public:
    explicit WebView(QWidget *parent = nullptr);
    ~WebView() override;

    // The callback scheme "cr"; the engine takes it only before its first object exists, so it
    // is registered when the library is asked for its first page (and by each test using the
    // view, early at start-up).
    static void registerCallbackScheme();
    // The Accept-Language value for a locale name such as "de_DE".
    static QByteArray acceptLanguage(const QString &localeName);

    void setUrl(const QUrl &url) override;
    QSize minimumSizeHint() const override;

    WebEnginePage *page() const { return _page; }
    QWebEngineProfile *profile() const { return _profile; }

private slots:
    void slotResizeToContents(const QSizeF &size);

private:
    QProgressBar *_progressBar;
    QWebEngineView *_webview;
    QWebEngineProfile *_profile;
    WebEnginePage *_page;
    WebViewPageUrlRequestInterceptor *_interceptor;
    WebViewPageUrlSchemeHandler *_schemeHandler;
    QSize _size;
};

} // namespace TDC

// The library's entry, resolved by LoginWebView::create.
extern "C" Q_DECL_EXPORT TDC::LoginWebView *tdcCreateLoginWebView(QWidget *parent);
