// The choice of a hardware token's certificate: the fingerprint property and a search
// of a SoftHSM2 token made for each test, off the GUI thread and without a PIN.
#include "account.h"
#include "certificateauthority.h"
#include "clientsideencryption.h"
#include "clientsideencryptiontokenselector.h"
#include "logcapture.h"
#include "softhsmtoken.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QSet>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <QThread>
#include <QThreadPool>

using namespace TDC;
using TDC::TestServer::CertificateAuthority;

namespace {
// The threads that log in the selector's category while it lives; the messages go on to the
// handler installed before.
class ThreadsOfSelectorLog
{
public:
    // A message handler is a plain function without a context pointer, hence the static members.
    // One object at a time: a second one would save record() as its own predecessor, and
    // forwarding would then call itself without end.
    ThreadsOfSelectorLog() { _previous = qInstallMessageHandler(&ThreadsOfSelectorLog::record); }
    ~ThreadsOfSelectorLog() { qInstallMessageHandler(_previous); }

    // Returns a copy made under the lock, so the caller can inspect it while other threads go on
    // logging.
    QSet<QThread *> threads() const
    {
        const QMutexLocker lock(&_mutex);
        return _threads;
    }

private:
    // Runs in whatever thread logs, and that is why the current thread identifies the logger. The
    // lock ends before the message is passed on, so the previous handler may take its time or log
    // something itself without blocking on this mutex.
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (qstrcmp(context.category, "cirrane.sync.clientsideencryption.selector") == 0) {
            const QMutexLocker lock(&_mutex);
            _threads.insert(QThread::currentThread());
        }
        _previous(type, context, message);
    }

    static inline QtMessageHandler _previous = nullptr;
    static inline QMutex _mutex;
    static inline QSet<QThread *> _threads;
};
} // namespace

class TestClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT

    CertificateAuthority _authority;
    CertificateAuthority::Leaf _older;
    CertificateAuthority::Leaf _newer;

    static QByteArray fingerprint(const CertificateAuthority::Leaf &leaf)
    {
        return QSslCertificate(leaf.certificatePem).digest(QCryptographicHash::Sha256).toBase64();
    }

    // A search reads the token through the module path alone, so the account needs neither a
    // server nor credentials. An empty or missing path is passed by the tests of a failing load.
    AccountPtr tokenAccount(const QString &modulePath = Test::SoftHsmToken::modulePath())
    {
        AccountPtr account = Account::create();
        account->setEncryptionHardwareTokenDriverPath(modulePath);
        return account;
    }

    // Searches and waits; checks that the search ran off this thread and that its outcome was
    // signalled on the selector's.
    void search(ClientSideEncryptionTokenSelector &selector, const AccountPtr &account)
    {
        QSet<QThread *> signalThreads;
        // Direct connections make the lambda run in the emitting thread. An automatic connection
        // would be moved to the selector's thread and hide a signal sent from the worker.
        const auto record = [&signalThreads] { signalThreads.insert(QThread::currentThread()); };
        const QList<QMetaObject::Connection> connections = {
            connect(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged, &selector, record,
                    Qt::DirectConnection),
            connect(&selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged, &selector, record,
                    Qt::DirectConnection),
        };
        ThreadsOfSelectorLog logged;
        QFuture<void> future = selector.searchForCertificates(account);
        // Polls with the event loop running. A blocking wait would hold up this thread, which is
        // the one the outcome has to be signalled on.
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
        // The lambda refers to a set local to this function, while the selector lives on and may
        // search again, so the connections must not outlast the call.
        for (const auto &connection : connections) {
            disconnect(connection);
        }
        QVERIFY(!future.isCanceled());
        // Asked first, because an empty set would let the next check pass without any logging
        // having been seen.
        QVERIFY(!logged.threads().isEmpty());
        QVERIFY(!logged.threads().contains(QThread::currentThread()));
        // Empty is allowed: a search without a usable certificate sends no signal.
        QVERIFY(signalThreads.isEmpty() || signalThreads == QSet<QThread *>{QThread::currentThread()});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_authority.isValid());
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(QSslCertificate(_authority.certificatePem()));
        QSslConfiguration::setDefaultConfiguration(configuration);
        _older = _authority.issue({.notBeforeDays = -10});
        _newer = _authority.issue({.notBeforeDays = -5});
    }

    void fingerprintProperty()
    {
        ClientSideEncryptionTokenSelector selector;
        QSignalSpy setupChanged(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        QSignalSpy changed(&selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged);
        QVERIFY(!selector.isSetup());
        QVERIFY(selector.setProperty("sha256Fingerprint", QByteArray("abc")));
        QVERIFY(selector.property("isSetup").toBool());
        // The same value for a second time sends nothing, so one change is counted. clear()
        // empties the choice without a signal, and setting it by hand does not announce
        // isSetupChanged either; a search does.
        selector.setSha256Fingerprint("abc");
        QCOMPARE(changed.size(), 1);
        selector.clear();
        QVERIFY(!selector.isSetup());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(setupChanged.size(), 0);
    }

    // The newest certificate that is not self-signed, is meant for e-mail and verifies.
    void searchChoosesTheNewestUsableCertificate()
    {
        Test::SoftHsmToken token;
        QVERIFY2(token.errorString().isEmpty(), qPrintable(token.errorString()));
        QVERIFY(token.add("01", QStringLiteral("older"), _older.certificatePem, _older.privateKeyPem));
        QVERIFY(token.add("02", QStringLiteral("newer"), _newer.certificatePem, _newer.privateKeyPem));
        // This and the next three each break one condition: expired, not valid yet, self-signed,
        // not for e-mail. All start later than "newer" (-4, 1, -1 and -1 days against -5), so a
        // missing check would let one of them win by its date. They have no private key, as the
        // search does not ask for one.
        QVERIFY(token.add("03", QStringLiteral("expired"), _authority.issue({.notBeforeDays = -4, .notAfterDays = -1}).certificatePem));
        QVERIFY(token.add("04", QStringLiteral("not yet valid"), _authority.issue({.notBeforeDays = 1, .notAfterDays = 30}).certificatePem));
        QVERIFY(token.add("05", QStringLiteral("self-signed"), _authority.issue({.notBeforeDays = -1, .selfSigned = true}).certificatePem));
        QVERIFY(token.add("06", QStringLiteral("no e-mail"), _authority.issue({.notBeforeDays = -1, .emailProtection = false}).certificatePem));

        ClientSideEncryptionTokenSelector selector;
        QSignalSpy setupChanged(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        QSignalSpy changed(&selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged);
        QSignalSpy failed(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        Test::LogCapture log;
        // Switches on the selector's debug messages for the text checks below; the empty rules
        // afterwards remove the setting, which is global to the process.
        QLoggingCategory::setFilterRules(QStringLiteral("cirrane.sync.clientsideencryption.selector.debug=true"));
        search(selector, tokenAccount());
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(selector.sha256Fingerprint(), fingerprint(_newer));
        QCOMPARE(setupChanged.size(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(failed.size(), 0);
        QVERIFY(log.hasMessage(QStringLiteral("newly found certificate is self signed: goint to ignore it")));
        QVERIFY(log.hasMessage(QStringLiteral("newly found certificate is missing the required EKU extension: Secure Email (1.3.6.1.5.5.7.3.4)")));
        QVERIFY(log.hasMessage(QStringLiteral("selected certificate")));
        QVERIFY(log.hasMessage(QStringLiteral("certificate metadata: label: newer")));

        // The same choice again: announced as set up, the fingerprint did not change.
        search(selector, tokenAccount());
        QCOMPARE(setupChanged.size(), 2);
        QCOMPARE(changed.size(), 1);
    }

    // Nothing usable: no choice, no signal, an earlier choice stays.
    void searchWithoutUsableCertificatesKeepsTheChoice()
    {
        Test::SoftHsmToken token;
        QVERIFY(token.add("01", QStringLiteral("self-signed"), _authority.issue({.selfSigned = true}).certificatePem));
        QVERIFY(token.add("02", QStringLiteral("no e-mail"), _authority.issue({.emailProtection = false}).certificatePem));
        // Right in every respect but the issuer: this authority is not in the default SSL
        // configuration, so the chain cannot be verified.
        QVERIFY(token.add("03", QStringLiteral("other authority"), CertificateAuthority(QStringLiteral("Other")).issue({}).certificatePem));
        ClientSideEncryptionTokenSelector selector;
        // Any value serves, as it is only compared. The spy comes after it, so it sees nothing but
        // the search.
        selector.setSha256Fingerprint("earlier");
        QSignalSpy setupChanged(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        search(selector, tokenAccount());
        QCOMPARE(selector.sha256Fingerprint(), QByteArray("earlier"));
        QCOMPARE(setupChanged.size(), 0);
    }

    // A search still waiting for a worker holds neither its selector nor its account: both may
    // go, the account at once, and the search then touches neither and cancels its future.
    void searchOutlivesSelectorAndAccount()
    {
        Test::SoftHsmToken token;
        QVERIFY(token.add("01", QStringLiteral("newer"), _newer.certificatePem, _newer.privateKeyPem));
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        // With a single worker, kept busy by the semaphore below, the search is certain to be
        // still queued while the selector and the account are released.
        pool->setMaxThreadCount(1);
        QSemaphore poolBusy;
        pool->start([&poolBusy] { poolBusy.acquire(); });

        auto selector = std::make_unique<ClientSideEncryptionTokenSelector>();
        AccountPtr account = tokenAccount();
        QThread *accountDeletedIn = nullptr;
        connect(account.data(), &QObject::destroyed, this,
                [&accountDeletedIn] { accountDeletedIn = QThread::currentThread(); }, Qt::DirectConnection);
        QFuture<void> future = selector->searchForCertificates(account);
        account.reset();
        // Read before the worker is let go. If the queued search kept the account alive, this
        // would still be null, and a later deletion in the worker could not disguise it.
        const QThread *accountGoneAtOnce = accountDeletedIn;
        selector.reset();
        poolBusy.release();
        // Waits for the blocking task and the search alike, so the semaphore on the stack is no
        // longer in use when the test ends. The thread count is put back because the pool is
        // shared by the process.
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
        QTRY_VERIFY(future.isFinished());
        QVERIFY(future.isCanceled());
        QCOMPARE(accountGoneAtOnce, QThread::currentThread());
    }

    void moduleThatDoesNotLoad_data()
    {
        QTest::addColumn<QString>("modulePath");
        QTest::newRow("empty") << QString();
        QTest::newRow("missing") << QStringLiteral("/nonexistent/libpkcs11.so");
    }
    void moduleThatDoesNotLoad()
    {
        QFETCH(QString, modulePath);
        ClientSideEncryptionTokenSelector selector;
        QSignalSpy failed(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        const AccountPtr account = tokenAccount(modulePath);
        Test::LogCapture log;
        // Called directly, as search() also demands that the future was not cancelled, a point
        // this test leaves open.
        QFuture<void> future = selector.searchForCertificates(account);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
        // Polled separately, since the signal may arrive after the future has finished. It carries
        // the account, so a listener can tell whose module failed.
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().value<QSharedPointer<Account>>(), account);
        QVERIFY(log.hasWarning(QStringLiteral("loading pkcs11 engine failed:")));
        QVERIFY(!selector.isSetup());
    }
};

QTEST_GUILESS_MAIN(TestClientSideEncryptionTokenSelector)
#include "tst_clientsideencryptiontokenselector.moc"
