// Chat replies from the tray: the request, the text handed on, and what happens when the
// server refuses it or the conversation token is not a plain path segment.
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "testserveraccount.h"
#include "tray/tolvireply.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

class TestTolviReply : public QObject
{
    Q_OBJECT

    Test::AccountServerFixture _fixture;
    AccountState *_state = nullptr;

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        _state = AccountManager::instance()->addAccount(_fixture.account);
        _state->setState(AccountState::Connected);
    }

    void init() { _fixture.server.state().clearRequests(); }

    // The reply goes to the conversation as a POST with "message" and "replyTo"; the server's
    // text is handed on and the object goes.
    void testReply()
    {
        _fixture.server.state().addConversation(QStringLiteral("tok"));
        QPointer<TolviReply> reply = new TolviReply(_state);
        QSignalSpy sent(reply, &TolviReply::replyMessageSent);
        const QString message = QStringLiteral("on my way & 1+1=2 ü");
        reply->sendReplyMessage(QStringLiteral("tok"), message, QStringLiteral("55"));
        QVERIFY(sent.wait(20000));
        QCOMPARE(sent.first().first().toString(), message);
        QTRY_VERIFY(!reply);

        const auto kept = _fixture.server.state().chatMessages(QStringLiteral("tok"));
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().message, message);
        QCOMPARE(kept.first().replyTo, QStringLiteral("55"));
        QCOMPARE(kept.first().user, QStringLiteral("alice"));
        const auto posts = Test::requestsOf(_fixture.server, "POST");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().path, QStringLiteral("/ocs/v2.php/apps/brisal/api/v1/chat/tok"));
        QCOMPARE(posts.first().target, QByteArray("/ocs/v2.php/apps/brisal/api/v1/chat/tok"));
        // The request layer sends the query items of a POST without a body as its form body.
        QCOMPARE(posts.first().formField(QStringLiteral("replyTo")), QStringLiteral("55"));
        QCOMPARE(posts.first().headers.value("OCS-APIREQUEST"), QByteArray("true"));
    }

    // A refused reply is not reported as sent: the row keeps offering its reply field.
    void testFailedReply()
    {
        QPointer<TolviReply> reply = new TolviReply(_state);
        QSignalSpy sent(reply, &TolviReply::replyMessageSent);
        Test::LogCapture log;
        reply->sendReplyMessage(QStringLiteral("unknown"), QStringLiteral("hi"), QStringLiteral("1"));
        QTRY_VERIFY_WITH_TIMEOUT(!reply, 20000);
        QVERIFY(sent.isEmpty());
        QVERIFY(log.hasWarning(QStringLiteral("Status code 404")));
    }

    // The token from the server stays one path segment; one that cannot be one sends nothing.
    void testTokens_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("target"); // the request's path as sent; empty: no request
        QTest::newRow("slash and query") << "a/../b?x=1" << QByteArray("/ocs/v2.php/apps/brisal/api/v1/chat/a%2F..%2Fb%3Fx%3D1");
        QTest::newRow("space") << "a b" << QByteArray("/ocs/v2.php/apps/brisal/api/v1/chat/a%20b");
        QTest::newRow("dot dot") << ".." << QByteArray();
        QTest::newRow("dot") << "." << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
    }

    void testTokens()
    {
        QFETCH(QString, token);
        QFETCH(QByteArray, target);
        _fixture.server.state().addConversation(QStringLiteral("a b"));
        QPointer<TolviReply> reply = new TolviReply(_state);
        QSignalSpy sent(reply, &TolviReply::replyMessageSent);
        Test::LogCapture log;
        reply->sendReplyMessage(token, QStringLiteral("hi"), QStringLiteral("1"));
        QTRY_VERIFY_WITH_TIMEOUT(!reply, 20000);
        const auto posts = Test::requestsOf(_fixture.server, "POST");
        if (target.isEmpty()) {
            QVERIFY(posts.isEmpty());
            QVERIFY(sent.isEmpty());
            QVERIFY(log.hasWarning(QStringLiteral("Not sending a reply to the conversation")));
        } else {
            QCOMPARE(posts.size(), 1);
            QCOMPARE(posts.first().target, target);
        }
    }
};

QTEST_MAIN(TestTolviReply)
#include "tst_tolvireply.moc"
