/*
 * Drives a real WebView against test servers and checks both sides: signals and page state in the
 * view, recorded requests on the server. One TLS server is shared by the tests, and its request
 * log is cleared before each test function; tests that need plain http start a server of their
 * own. Message boxes are answered by a handler armed before the step that raises them. Callback
 * parsing and the language header are checked as tables, without a view.
 */
#include "guitestsupport.h"
#include "testserver.h"
#include "urlrecorder.h"
#include "utility.h"
#include "webenginepage.h"
#include "webview.h"
#include "webviewpageurlschemehandler.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>

using namespace TDC;

namespace {
using Callback = WebViewPageUrlSchemeHandler::Callback;

// Runs script in the view's page and waits for its result.
QVariant runScript(WebView &view, const QString &script)
{
    QVariant result;
    bool done = false;
    // The engine answers through the event loop, so this call returns before done is set and the
    // wait below has to keep the loop running. A script without a value gives an invalid QVariant.
    view.page()->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    QTest::qWaitFor([&] { return done; }, 10000);
    return result;
}

// The window as the X server shows it, web content included, under TDC_SCREENSHOT_DIR.
void screenshot(QWidget *widget, const QString &name)
{
    // Without the variable nothing is saved and the 300 ms are not spent. A failed save marks the
    // test as failed, but QVERIFY returns only from this helper, so the calling test goes on.
    if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QDir().mkpath(dir);
        QTest::qWait(300); // the engine paints the loaded page a little later
        const QPixmap shot = widget->screen()->grabWindow(widget->winId());
        QVERIFY(shot.save(dir + QStringLiteral("/webview-") + name + QStringLiteral(".png")));
    }
}

bool loadAndWait(WebView &view, const QUrl &url)
{
    // The spy exists before the load starts, so the signal can't be missed. The result is false
    // both when 20 s pass without loadFinished and when the page reports a failed load.
    QSignalSpy loaded(view.page(), &QWebEnginePage::loadFinished);
    view.setUrl(url);
    return loaded.wait(20000) && loaded.first().first().toBool();
}

// Matches the whole path and keeps the order of the log, so callers can tell the first request
// from the second by index.
QList<TestServer::RecordedRequest> requestsTo(TestServer::Server &server, const QString &path)
{
    QList<TestServer::RecordedRequest> found;
    for (const auto &request : server.state().requests()) {
        if (request.path == path) {
            found << request;
        }
    }
    return found;
}
} // namespace

// The embedded login on a real X display: the test server's login form over TLS, the callback
// caught, the https rule, pop-ups sent to the browser; the callback's parsing as a table.
class TestWebView : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Declared after _dir and so destroyed before it: the server is gone when its folder is
    // removed.
    std::unique_ptr<TestServer::Server> _server;

private slots:
    void initTestCase()
    {
        // Port 0 lets the system pick a free port, so tests build their addresses from url(). The
        // last argument turns TLS on.
        _server = std::make_unique<TestServer::Server>(_dir.path());
        _server->state().addUser(QStringLiteral("alice"), "secret");
        QVERIFY2(_server->start(QHostAddress::LocalHost, 0, true), qPrintable(_server->errorString()));
    }

    void init() { _server->state().clearRequests(); }

    void testCallbackParsing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("server");
        QTest::newRow("all three") << "cr://login/server:https://cloud.example&user:alice&password:pw1" << "alice" << "pw1"
                                   << "https://cloud.example";
        QTest::newRow("any order") << "cr://login/password:pw1&user:alice&server:https://cloud.example" << "alice" << "pw1"
                                   << "https://cloud.example";
        QTest::newRow("server without scheme") << "cr://login/server:cloud.example/sub&user:a&password:b" << "a" << "b"
                                               << "https://cloud.example/sub";
        QTest::newRow("http kept") << "cr://x/server:http://cloud.example&user:a&password:b" << "a" << "b"
                                   << "http://cloud.example";
        QTest::newRow("encoded user") << "cr://login/server:s&user:al%C3%AFce%40home&password:b" << QString::fromUtf8("alïce@home")
                                      << "b" << "https://s";
        QTest::newRow("plus is a blank") << "cr://login/server:s&user:a+b&password:p+q" << "a b" << "p q" << "https://s";
        // Percent decoding comes before the plus is turned into a blank: a%2Bb becomes a+b and
        // then "a b", the same as a bare plus.
        QTest::newRow("encoded plus too") << "cr://login/server:s&user:a%2Bb&password:x" << "a b" << "x" << "https://s";
        // The first pass turns %25 into %, which leaves a%41; the second turns %41 into A.
        QTest::newRow("percent decoded twice") << "cr://login/server:s&user:a%2541&password:x" << "aA" << "x" << "https://s";
        QTest::newRow("later part wins") << "cr://login/user:first&server:s&user:second&password:x" << "second" << "x"
                                         << "https://s";
        QTest::newRow("nothing") << "cr://login/" << "" << "" << "https://";
        QTest::newRow("case matters") << "cr://login/User:a&Password:b&Server:c" << "" << "" << "https://";
    }

    void testCallbackParsing()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, server);
        const Callback callback = WebViewPageUrlSchemeHandler::parse(QUrl(url));
        QCOMPARE(callback.user, user);
        QCOMPARE(callback.password, password);
        QCOMPARE(callback.server, server);
    }

    void testAcceptLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("expected");
        // The underscore becomes a hyphen, and en follows as a fallback unless the locale is
        // already English; C gives plain en. The * at the end accepts any other language.
        QTest::newRow("C") << "C" << QByteArray("en,*");
        QTest::newRow("en_GB") << "en_GB" << QByteArray("en-GB,*");
        QTest::newRow("de_DE") << "de_DE" << QByteArray("de-DE,en,*");
    }

    void testAcceptLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, expected);
        QCOMPARE(WebView::acceptLanguage(locale), expected);
    }

    // The login page as the program loads it, on the server's form over TLS: the certificate is
    // accepted only on Yes, the login answers with the callback, which the view catches; its app
    // password works for WebDAV.
    void testLoginThroughForm()
    {
        const std::unique_ptr<LoginWebView> loaded(LoginWebView::create());
        // Checks the real type first, as the static_cast below doesn't.
        QVERIFY2(qobject_cast<WebView *>(loaded.get()), "the login page comes from the web view's library");
        WebView &view = *static_cast<WebView *>(loaded.get());
        view.resize(800, 600);
        view.show();
        // The hint is invalid before a page has loaded; the valid one is polled for further down
        // because it may come after loadFinished.
        QCOMPARE(view.minimumSizeHint(), QSize());
        QVERIFY2(view.profile()->isOffTheRecord(), "nothing of the login is kept on disk");
        QSignalSpy caught(&view, &WebView::urlCatched);
        QString question;
        // Armed before the load, because the certificate question comes up while loadAndWait runs
        // the event loop.
        Test::pressOnNextMessageBox(QStringLiteral("Yes"), &question);
        const QUrl start(_server->url().toString() + QStringLiteral("/index.php/login/flow"));
        QVERIFY(loadAndWait(view, start));
        QCOMPARE(question, QStringLiteral("Invalid certificate detected"));
        QVERIFY(view.page()->httpsOnly());
        QTRY_VERIFY(view.minimumSizeHint().isValid());
        screenshot(&view, QStringLiteral("login-form"));

        runScript(view, QStringLiteral("document.getElementById('user').value = 'alice';"
                                       "document.getElementById('password').value = 'secret';"
                                       "document.forms[0].submit();"));
        // The signal carries user, password and server in this order. The password is expected to
        // be an app password issued by the server, so its value can't be known here and the server
        // is asked whether it knows it.
        QTRY_COMPARE_WITH_TIMEOUT(caught.size(), 1, 20000);
        const auto arguments = caught.first();
        QCOMPARE(arguments.at(0).toString(), QStringLiteral("alice"));
        QCOMPARE(arguments.at(2).toString(), _server->url().toString());
        QVERIFY(_server->state().isAppPassword(QStringLiteral("alice"), arguments.at(1).toString().toUtf8()));

        const auto gets = requestsTo(*_server, QStringLiteral("/index.php/login/flow"));
        // The form posts to the path it was loaded from, so the list holds both the GET and the
        // POST. The count also shows that the page was fetched just once.
        QCOMPARE(gets.size(), 2);
        QCOMPARE(gets.at(0).method, QByteArray("GET"));
        QCOMPARE(gets.at(0).headers.value("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(gets.at(0).headers.value("User-Agent"), QByteArray(Utility::userAgentString()));
        QCOMPARE(gets.at(1).method, QByteArray("POST"));
        QVERIFY2(!gets.at(1).headers.contains("OCS-APIREQUEST"), "the page's own requests are left alone");
    }

    // A rejected login is answered by a page, not by the callback, so the test reads the message
    // from the new page and expects no urlCatched.
    void testWrongPasswordShowsFormAgain()
    {
        WebView view;
        QSignalSpy caught(&view, &WebView::urlCatched);
        Test::pressOnNextMessageBox(QStringLiteral("Yes"));
        QVERIFY(loadAndWait(view, QUrl(_server->url().toString() + QStringLiteral("/index.php/login/flow"))));
        QSignalSpy loaded(view.page(), &QWebEnginePage::loadFinished);
        runScript(view, QStringLiteral("document.getElementById('user').value = 'alice';"
                                       "document.getElementById('password').value = 'wrong';"
                                       "document.forms[0].submit();"));
        QVERIFY(loaded.wait(20000));
        QCOMPARE(runScript(view, QStringLiteral("document.getElementById('message').textContent")).toString(),
                 QStringLiteral("Wrong login or password."));
        QVERIFY(caught.isEmpty());
    }

    void testCertificateRefused()
    {
        WebView view;
        Test::pressOnNextMessageBox(QStringLiteral("No"));
        QVERIFY(!loadAndWait(view, QUrl(_server->url().toString() + QStringLiteral("/index.php/login/flow"))));
        // The certificate is judged in the TLS handshake, before an HTTP request is sent, so a
        // refusal leaves the log empty.
        QVERIFY(requestsTo(*_server, QStringLiteral("/index.php/login/flow")).isEmpty());
    }

    // From an https page only https (and the callback) may be followed; from http anything.
    void testHttpsOnly()
    {
        QTemporaryDir plainDir;
        TestServer::Server plain(plainDir.path());
        QVERIFY(plain.start());
        // The same http address is tried from both pages, so the scheme of the page it is followed
        // from makes the difference.
        const QString target = plain.url().toString() + QStringLiteral("/index.php/login");
        {
            WebView view;
            Test::pressOnNextMessageBox(QStringLiteral("Yes"));
            QVERIFY(loadAndWait(view, QUrl(_server->url().toString() + QStringLiteral("/index.php/login/flow"))));
            QString warning;
            Test::pressOnNextMessageBox(QStringLiteral("OK"), &warning);
            runScript(view, QStringLiteral("location.href = '%1';").arg(target));
            QTRY_COMPARE_WITH_TIMEOUT(warning, QStringLiteral("Can not follow non https link on a https website. This might "
                                                              "be a security issue. Please contact your administrator"), 20000);
            QVERIFY(requestsTo(plain, QStringLiteral("/index.php/login")).isEmpty());
        }
        WebView view;
        QVERIFY(loadAndWait(view, QUrl(plain.url().toString() + QStringLiteral("/index.php/login/flow"))));
        QVERIFY(!view.page()->httpsOnly());
        QSignalSpy loaded(view.page(), &QWebEnginePage::loadFinished);
        runScript(view, QStringLiteral("location.href = '%1';").arg(target));
        QVERIFY(loaded.wait(20000));
        // The log of plain has not been cleared since the blocked attempt, so a single entry
        // proves that only the second one got through. The flow page has a longer path and isn't
        // counted.
        QCOMPARE(requestsTo(plain, QStringLiteral("/index.php/login")).size(), 1);
    }

    // A link that asks for a new window opens in the system browser, never in the view.
    void testNewWindowGoesToBrowser()
    {
        QTemporaryDir plainDir;
        TestServer::Server plain(plainDir.path());
        QVERIFY(plain.start());
        // Declared before the view, so the handlers are still in place while the view is
        // destroyed.
        Test::UrlRecorder browser;
        WebView view;
        QVERIFY(loadAndWait(view, QUrl(plain.url().toString() + QStringLiteral("/index.php/login/flow"))));
        const QUrl help(QStringLiteral("https://help.example/privacy"));
        runScript(view, QStringLiteral("window.open('%1', '_blank');").arg(help.toString()));
        QTRY_COMPARE_WITH_TIMEOUT(browser.urls, QList<QUrl> { help }, 20000);
    }
};

int main(int argc, char **argv)
{
    // Qt WebEngine takes custom schemes only before the application object exists, and shared
    // OpenGL contexts must be asked for before it too.
    WebView::registerCallbackScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestWebView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webview.moc"
