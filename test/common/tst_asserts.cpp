/*
 * Checks the soft and the hard assertion macro and the bool conversion of the result types. A soft
 * failure is observed in-process, through a message handler that fills a shared list. A hard
 * failure ends the process, so it is observed from outside: the test runs this same executable
 * again with a switch that main answers before any test starts.
 */
#include "asserts.h"
#include "result.h"

#include <QProcess>
#include <QTest>

using namespace TDC;

namespace {
QStringList capturedMessages;

void captureHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Other message types are dropped while this handler is installed, so the list counts failed
    // assertions only.
    if (type == QtCriticalMsg) {
        capturedMessages << message;
    }
}

Result<int, QString> parsePositive(int value)
{
    if (value <= 0) {
        return QStringLiteral("not positive");
    }
    return value;
}
} // namespace

class TestAsserts : public QObject
{
    Q_OBJECT

private slots:
    void softAssertLogsAndContinues()
    {
        capturedMessages.clear();
        const auto previous = qInstallMessageHandler(captureHandler);
        int reached = 0;
        ASSERT(1 + 1 == 3);
        ++reached;
        // reached is 1 here, so this fails and adds the second message; the check for 2 below
        // holds and adds none.
        ASSERT(reached == 0, "reached is counted");
        ++reached;
        ASSERT(reached == 2);
        // Restored before the checks, because a failing QCOMPARE returns at once and would leave
        // the handler installed.
        qInstallMessageHandler(previous);

        QCOMPARE(reached, 2);
        QCOMPARE(capturedMessages.size(), 2);
        QVERIFY(capturedMessages[0].startsWith(QStringLiteral("ASSERT: \"1 + 1 == 3\" in file ")));
        QVERIFY(capturedMessages[0].contains(QStringLiteral("tst_asserts.cpp, line ")));
        QVERIFY(capturedMessages[1].endsWith(QStringLiteral(": reached is counted")));
    }

    void enforceAborts()
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-enforce")});
        QVERIFY(child.waitForFinished(30000));
        // A child that survived ENFORCE would print "after enforce" and exit normally with 0.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QByteArray output = child.readAll();
        QVERIFY2(output.contains("ENFORCE: \"false\" in file"), output.constData());
        QVERIFY(!output.contains("after enforce"));
    }

    void resultCarriesValueOrError()
    {
        const auto good = parsePositive(4);
        QVERIFY(good);
        QCOMPARE(*good, 4);

        const auto bad = parsePositive(-1);
        QVERIFY(!bad);
        QCOMPARE(bad.error(), QStringLiteral("not positive"));

        Result<void, QString> ok;
        QVERIFY(ok);
        Result<void, QString> failed(QStringLiteral("disk full"));
        QVERIFY(!failed);
        QCOMPARE(failed.error(), QStringLiteral("disk full"));

        Optional<int> nothing;
        QVERIFY(!nothing);
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child-enforce") == 0) {
        ENFORCE(false);
        qCritical("after enforce");
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestAsserts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_asserts.moc"
