#include "clientproxy.h"

#include "configfile.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "testutils.h"

#include <QFile>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

using namespace TDC;

namespace {

void writeConfig(const QVariantMap &values)
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        settings.setValue(it.key(), it.value());
    }
}

} // namespace

// Receives the answer of a system-proxy lookup.
class ProxyReceiver : public QObject
{
    Q_OBJECT
public:
    QList<QNetworkProxy> answers;
    Qt::HANDLE thread = nullptr;

signals:
    void answered();

public slots:
    void slotProxy(const QNetworkProxy &proxy)
    {
        answers.append(proxy);
        thread = QThread::currentThreadId();
        emit answered();
    }
};

class TestClientProxy : public QObject
{
    Q_OBJECT

    Test::InMemoryKeychainStore _keychain;

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void init()
    {
        QFile::remove(ConfigFile().configFile());
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
    }

    void withoutConfigurationTheSystemProxyApplies()
    {
        QVERIFY(!ConfigFile().exists());
        QVERIFY(ClientProxy::isUsingSystemDefault());
        Test::LogCapture log;
        ClientProxy().setupQtProxyFromConfig();
        QVERIFY(log.hasMessage(
            QStringLiteral("Set proxy configuration to use the preferred system proxy for http tcp connections")));
        QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
    }

    void configuredProxyIsApplied_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("needsAuth");
        QTest::addColumn<int>("expectedType");
        QTest::addColumn<QString>("expectedHost");
        QTest::addColumn<QString>("expectedUser");
        QTest::addColumn<QString>("logLine");

        QTest::newRow("http") << 3 << "proxy" << false << int(QNetworkProxy::HttpProxy) << "proxy" << ""
                              << "Set proxy configuration to HTTP \"HttpProxy://proxy:3128\"";
        QTest::newRow("http with user") << 3 << "proxy" << true << int(QNetworkProxy::HttpProxy) << "proxy"
                                        << "anna" << "HttpProxy://proxy:3128";
        QTest::newRow("socks without host") << 1 << "" << false << int(QNetworkProxy::Socks5Proxy) << "" << ""
                                            << "Set proxy configuration to SOCKS5 \"Socks5Proxy://:0\"";
        QTest::newRow("no proxy despite host") << 2 << "proxy" << true << int(QNetworkProxy::NoProxy) << "" << ""
                                               << "Set proxy configuration to use NO proxy";
    }
    void configuredProxyIsApplied()
    {
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(bool, needsAuth);
        ConfigFile().setProxyType(type, host, 3128, needsAuth, QStringLiteral("anna"), QStringLiteral("pw"));
        QCOMPARE(ClientProxy::isUsingSystemDefault(), false);

        Test::LogCapture log;
        ClientProxy().setupQtProxyFromConfig();
        const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        QTEST(int(proxy.type()), "expectedType");
        QTEST(proxy.hostName(), "expectedHost");
        QTEST(proxy.user(), "expectedUser");
        QCOMPARE(proxy.password(), proxy.user().isEmpty() ? QString() : QStringLiteral("pw"));
        QFETCH(QString, logLine);
        QVERIFY2(log.hasMessage(logLine), qPrintable(logLine));
    }

    void unknownTypeChangesNothing()
    {
        const QNetworkProxy before(QNetworkProxy::HttpProxy, QStringLiteral("kept"), 8080);
        QNetworkProxy::setApplicationProxy(before);
        writeConfig({{QStringLiteral("Proxy/type"), 7}, {QStringLiteral("Proxy/host"), QStringLiteral("other")}});
        ClientProxy().setupQtProxyFromConfig();
        QCOMPARE(QNetworkProxy::applicationProxy(), before);
    }

    void proxyNames()
    {
        QCOMPARE(ClientProxy::printQNetworkProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "h", 1080)),
                 QStringLiteral("Socks5Proxy://h:1080"));
        QCOMPARE(ClientProxy::proxyTypeToCStr(QNetworkProxy::HttpCachingProxy), "HttpCachingProxy");
        QCOMPARE(ClientProxy::proxyTypeToCStr(QNetworkProxy::NoProxy), "NoProxy");
    }

    void saveFromSettings()
    {
        QTemporaryFile otherFile;
        QVERIFY(otherFile.open());
        QSettings other(otherFile.fileName(), QSettings::IniFormat);
        other.setValue(QStringLiteral("Proxy/host"), QStringLiteral("ignored"));

        Test::LogCapture log;
        ClientProxy().saveProxyConfigurationFromSettings(other);
        QVERIFY(log.hasMessage(QStringLiteral("No Proxy settings found.")));
        QVERIFY(ConfigFile().proxyHostName().isEmpty());

        other.setValue(QStringLiteral("Proxy/type"), 3);
        other.setValue(QStringLiteral("Proxy/port"), 3128);
        other.setValue(QStringLiteral("Proxy/needsAuth"), true);
        other.setValue(QStringLiteral("Proxy/user"), QStringLiteral("anna"));
        other.setValue(QStringLiteral("Proxy/pass"), QStringLiteral("pw"));
        ClientProxy().saveProxyConfigurationFromSettings(other);
        const ConfigFile config;
        QCOMPARE(config.proxyType(), 3);
        QCOMPARE(config.proxyHostName(), QStringLiteral("ignored"));
        QCOMPARE(config.proxyPort(), 3128);
        QVERIFY(config.proxyNeedsAuth());
        QCOMPARE(config.proxyUser(), QStringLiteral("anna"));
        QCOMPARE(config.proxyPassword(), QStringLiteral("pw"));
    }

    void cleanupRemovesTheGlobalKeys()
    {
        ConfigFile().setProxyType(3, QStringLiteral("proxy"), 3128, true, QStringLiteral("anna"), QStringLiteral("pw"));
        writeConfig({{QStringLiteral("Proxy/pass"), QStringLiteral("old")}, {QStringLiteral("General/other"), 1}});
        ClientProxy().cleanupGlobalNetworkConfiguration();
        const QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        for (const char *key : {"Proxy/type", "Proxy/host", "Proxy/port", "Proxy/user", "Proxy/pass", "Proxy/needsAuth"}) {
            QVERIFY2(!settings.contains(QLatin1String(key)), key);
        }
        QVERIFY(settings.contains(QStringLiteral("General/other")));
    }

    // The lookup answers on the receiver's thread, with the environment's proxy or,
    // when there is none, with an explicit no-proxy value.
    void systemLookupAlwaysAnswers_data()
    {
        QTest::addColumn<QByteArray>("httpProxy");
        QTest::addColumn<int>("expectedType");
        QTest::addColumn<QString>("expectedHost");
        QTest::newRow("from http_proxy") << QByteArray("http://127.0.0.1:3129") << int(QNetworkProxy::HttpProxy)
                                         << "127.0.0.1";
        QTest::newRow("none") << QByteArray() << int(QNetworkProxy::NoProxy) << "";
    }
    void systemLookupAlwaysAnswers()
    {
        QFETCH(QByteArray, httpProxy);
        qputenv("http_proxy", httpProxy);
        qunsetenv("no_proxy");
        ProxyReceiver receiver;
        QSignalSpy answered(&receiver, &ProxyReceiver::answered);
        ClientProxy::lookupSystemProxyAsync(QUrl(QStringLiteral("http://cloud.example/")), &receiver,
                                            SLOT(slotProxy(QNetworkProxy)));
        QVERIFY(answered.wait());
        QCOMPARE(receiver.answers.size(), 1);
        QCOMPARE(receiver.thread, QThread::currentThreadId());
        QTEST(int(receiver.answers.first().type()), "expectedType");
        QTEST(receiver.answers.first().hostName(), "expectedHost");
        qunsetenv("http_proxy");
    }
};

QTEST_GUILESS_MAIN(TestClientProxy)
#include "tst_clientproxy.moc"
