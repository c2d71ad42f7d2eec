/*
 * Builds the login view around its own engine profile, which carries the user agent, the
 * languages, the request interceptor and the handler of the callback scheme. A load starts in
 * setUrl, and a callback caught by the handler leaves through urlCatched. The scheme has to be
 * registered before a view is constructed, and tdcCreateLoginWebView keeps that order.
 */
#include "webview.h"

#include "httplogger.h"
#include "utility.h"
#include "webenginepage.h"
#include "webviewpageurlrequestinterceptor.h"
#include "webviewpageurlschemehandler.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

namespace TDC {

Q_LOGGING_CATEGORY(lcWizardWebiew, "cirrane.gui.wizard.webview", QtInfoMsg)

namespace {
    const QByteArray callbackScheme = QByteArrayLiteral("cr");
} // namespace

void WebView::registerCallbackScheme()
{
    // An unknown scheme comes back with an empty name, so a repeated call registers nothing a
    // second time.
    if (QWebEngineUrlScheme::schemeByName(callbackScheme).name().isEmpty()) {
        QWebEngineUrlScheme::registerScheme(QWebEngineUrlScheme(callbackScheme));
    }
}

// Puts the locale first, then English, then any language: "de_DE" gives "de-DE,en,*". "en_GB"
// gives "en-GB,*", as English is already named, and the "C" locale, which names no language, gives
// "en,*".
QByteArray WebView::acceptLanguage(const QString &localeName)
{
    const QString name = QString(localeName).replace(QLatin1Char('_'), QLatin1Char('-'));
    if (name == QLatin1String("C")) {
        return QByteArrayLiteral("en,*");
    }
    if (name.startsWith(QLatin1String("en-"))) {
        return name.toUtf8() + ",*";
    }
    return name.toUtf8() + ",en,*";
}

WebView::WebView(QWidget *parent)
    : LoginWebView(parent)
    , _progressBar(new QProgressBar(this))
    , _webview(new QWebEngineView(this))
    , _profile(new QWebEngineProfile(this))
    , _page(new WebEnginePage(_profile))
    , _interceptor(new WebViewPageUrlRequestInterceptor(this))
    , _schemeHandler(new WebViewPageUrlSchemeHandler(this))
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    _progressBar->setMaximumHeight(5);
    _progressBar->setTextVisible(false);
    _progressBar->setValue(0);
    _progressBar->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: rgba(0, 130, 201, 255); }"));
    column->addWidget(_progressBar);
    auto *resultLayout = new QHBoxLayout;
    resultLayout->setObjectName(QStringLiteral("resultLayout"));
    resultLayout->setSpacing(0);
    column->addLayout(resultLayout);
    column->addWidget(_webview, 1);
    grid->addLayout(column, 0, 0);

    const QString userAgent = QString::fromUtf8(Utility::userAgentString());
    _profile->setHttpUserAgent(userAgent);
    // Pages on the default profile, which do not share this view's settings, then send the same
    // user agent.
    QWebEngineProfile::defaultProfile()->setHttpUserAgent(userAgent);
    _profile->setUrlRequestInterceptor(_interceptor);
    _profile->installUrlSchemeHandler(callbackScheme, _schemeHandler);
    _profile->setHttpAcceptLanguage(QString::fromUtf8(acceptLanguage(QLocale::system().name())));

    _webview->setPage(_page);
    // The engine reports progress from 0 to 100, which is the bar's default range, so the value
    // needs no scaling.
    connect(_webview, &QWebEngineView::loadProgress, _progressBar, &QProgressBar::setValue);
    connect(_schemeHandler, &WebViewPageUrlSchemeHandler::urlCatched, this, &WebView::urlCatched);
    connect(_page, &QWebEnginePage::contentsSizeChanged, this, &WebView::slotResizeToContents);
    // Told so that a trial run knows when the page can be typed into.
    connect(_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        qCInfo(lcWizardWebiew) << "Web view loaded" << HttpLogger::urlText(_page->url()) << "ok:" << ok;
    });
}

WebView::~WebView()
{
    // The page goes before its profile (a child of this view), or the engine complains and
    // keeps the profile's data; the view showing the page goes first.
    delete _webview;
    delete _page;
}

void WebView::setUrl(const QUrl &url)
{
    // Set before the load, so that the navigation it leads to is judged by the new address and not
    // by the previous one. For an http address the filter is off.
    _page->setHttpsOnly(url.scheme() == QLatin1String("https"));
    _page->setUrl(url);
}

QSize WebView::minimumSizeHint() const
{
    // Invalid, that is no minimum, until the page has reported its first contents size.
    return _size;
}

void WebView::slotResizeToContents(const QSizeF &size)
{
    // The bar sits above the page, so its height is added before rounding: contents of 400 x 599.6
    // under a bar of 5 give 400 x 605.
    _size = QSize(qRound(size.width()), qRound(size.height() + _progressBar->height()));
    updateGeometry();
    // Only the first reported size counts; later changes of the contents would otherwise keep
    // altering the minimum size while the user is logging in.
    disconnect(_page, &QWebEnginePage::contentsSizeChanged, this, &WebView::slotResizeToContents);
}

} // namespace TDC

TDC::LoginWebView *tdcCreateLoginWebView(QWidget *parent)
{
    TDC::WebView::registerCallbackScheme();
    return new TDC::WebView(parent);
}
