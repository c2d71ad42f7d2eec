/*
 * Writes small netrc files, lets NetrcParser read them and checks two results: what parse()
 * returns for the file, and which login and password find() then gives for a host. Most cases are
 * rows of one table, handled by a single test body. Two tests stand apart: one for a file that
 * breaks off after a keyword, one for a parser built without a path, which reads .netrc in the
 * home folder. In each, the file has to be in place before parse() runs, and find() is asked after
 * it.
 */
#include "netrcparser.h"

#include "testutils.h"

#include <QTest>

using namespace TDC;

using LoginPair = NetrcParser::LoginPair;

namespace {
// Writes a netrc file as its owner keeps it: readable by the owner only.
bool writeNetrc(const QString &dir, const QString &name, const QByteArray &contents)
{
    // The mode can be set once the file exists, so the write comes first; if it fails, && returns
    // false without trying the permissions.
    return Test::writeFile(dir, name, contents)
        && QFile::setPermissions(dir + QLatin1Char('/') + name, QFile::ReadOwner | QFile::WriteOwner);
}
} // namespace

class TestNetrcParser : public QObject
{
    Q_OBJECT

private slots:
    void testParse_data()
    {
        // "parsed" is the result for the file as a whole, "expected" the answer for one host. A
        // default LoginPair means that no entry applies.
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("host");
        QTest::addColumn<LoginPair>("expected");

        const QByteArray one = "machine a login u password p";
        QTest::newRow("one line") << one << true << "a" << LoginPair("u", "p");
        // A host without an entry is no parse error: parse() still returns true and find() gives
        // an empty pair.
        QTest::newRow("other host") << one << true << "b" << LoginPair();
        QTest::newRow("several lines") << QByteArray("machine a\nlogin u\npassword p") << true << "a"
                                       << LoginPair("u", "p");
        QTest::newRow("trailing line break") << one + "\n" << true << "a" << LoginPair("u", "p");
        QTest::newRow("default only") << QByteArray("default login d password q") << true << "any"
                                      << LoginPair("d", "q");
        // With both entries present, host a gets u and p from its own one, while b falls back to d
        // and q.
        const QByteArray withDefault = one + "\ndefault login d password q";
        QTest::newRow("machine before default") << withDefault << true << "a" << LoginPair("u", "p");
        QTest::newRow("default for others") << withDefault << true << "b" << LoginPair("d", "q");
        QTest::newRow("later entry wins") << one + "\nmachine a login v password w" << true << "a"
                                          << LoginPair("v", "w");
        // A password may be absent and is then empty, but an entry without a login makes parse()
        // fail, as the next row shows.
        QTest::newRow("empty password") << QByteArray("machine a login u") << true << "a" << LoginPair("u", "");
        QTest::newRow("no login") << QByteArray("machine a password p") << false << "a" << LoginPair();
        // Blank lines and indentation carry nothing: every entry is still read.
        QTest::newRow("leading blank line") << "\n" + one << true << "a" << LoginPair("u", "p");
        QTest::newRow("indented triples") << QByteArray("  machine a\n  login u\n  password p\n") << true << "a"
                                          << LoginPair("u", "p");
        QTest::newRow("keywords are case-sensitive") << QByteArray("Machine a LOGIN u password p") << false << "a"
                                                     << LoginPair();
        QTest::newRow("hosts are case-sensitive") << QByteArray("machine Host login u password p") << true
                                                  << "host" << LoginPair();
        // "account" takes "x" with it, so the login that follows still belongs to machine a.
        QTest::newRow("unknown word swallows its value")
            << QByteArray("machine a account x login u password p") << true << "a" << LoginPair("u", "p");
        QTest::newRow("empty file") << QByteArray() << false << "a" << LoginPair();
        QTest::newRow("white space only") << QByteArray(" \n\t\n") << false << "a" << LoginPair();
        QTest::newRow("utf-8") << QByteArray("machine a login \xc3\xa9mile password p\xc3\xa4ss") << true << "a"
                               << LoginPair(QString::fromUtf8("\xc3\xa9mile"), QString::fromUtf8("p\xc3\xa4ss"));
    }

    void testParse()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, parsed);
        QFETCH(QString, host);
        QFETCH(LoginPair, expected);

        Test::TemporaryTree dir;
        QVERIFY(writeNetrc(dir.path(), QStringLiteral("netrc"), contents));
        NetrcParser parser(dir.file(QStringLiteral("netrc")));
        // The lookup below also runs after a failed parse, where the rows expect an empty pair.
        QCOMPARE(parser.parse(), parsed);
        QCOMPARE(parser.find(host), expected);
    }

    void testKeywordWithoutValue()
    {
        Test::TemporaryTree dir;
        QVERIFY(writeNetrc(dir.path(), QStringLiteral("netrc"), "machine a login u password"));
        NetrcParser parser(dir.file(QStringLiteral("netrc")));
        // Has to be announced before parse() runs; the test also fails if this message never
        // comes.
        QTest::ignoreMessage(QtDebugMsg, "error fetching value for \"password\"");
        QVERIFY(parser.parse());
        QCOMPARE(parser.find(QStringLiteral("a")), LoginPair("u", ""));
    }

    void testDefaultLocation()
    {
        // Has to come first: the parser without a path must find no .netrc at the start, and the
        // test later writes one into the home folder.
        Test::isolateUserFolders();
        NetrcParser missing;
        QVERIFY(!missing.parse());

        QVERIFY(writeNetrc(QDir::homePath(), QStringLiteral(".netrc"), "machine h login u password p"));
        NetrcParser parser;
        QVERIFY(parser.parse());
        QCOMPARE(parser.find(QStringLiteral("h")), LoginPair("u", "p"));
    }
};

QTEST_GUILESS_MAIN(TestNetrcParser)
#include "tst_netrcparser.moc"
