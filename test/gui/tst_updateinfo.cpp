// The update server's reply: which elements fill which field, and how an unreadable reply is
// reported.
#include "logcapture.h"
#include "updateinfo.h"

#include <QDomDocument>
#include <QTest>

using namespace TDC;

// Feeds XML texts to UpdateInfo and compares the four fields, the ok flag and the log. The data
// functions supply the replies that parse and those that fail. A further case rebuilds the warning
// for broken XML from the parser's own report, and the last one starts from an element that is
// already parsed. No case needs a server or shares state with another.
class TestUpdateInfo : public QObject
{
    Q_OBJECT

private slots:
    void parses_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QStringList>("fields"); // version, versionString, web, downloadUrl

        // Missing elements are no failure: parsing succeeds and their fields stay empty.
        QTest::newRow("no children") << "<tandrelclient/>" << QStringList{"", "", "", ""};
        QTest::newRow("all four in any order")
            << "<tandrelclient><web>https://w/</web><downloadurl>https://d/setup.msi</downloadurl>"
               "<versionstring>Kesh 34</versionstring><version>34.0.0.1</version></tandrelclient>"
            << QStringList{"34.0.0.1", "Kesh 34", "https://w/", "https://d/setup.msi"};
        QTest::newRow("the last one wins") << "<tandrelclient><version>1.2</version><version>1.3</version></tandrelclient>"
                                           << QStringList{"1.3", "", "", ""};
        // The text is joined from its pieces in document order: " 1.", then "2" from the nested
        // element, ".3<" from the CDATA section and " x". The comment adds nothing, and the outer
        // space remains.
        QTest::newRow("nested text, CDATA, no comments, not trimmed")
            << "<tandrelclient><version> 1.<b>2</b><!-- no --><![CDATA[.3<]]> x</version></tandrelclient>"
            << QStringList{" 1.2.3< x", "", "", ""};
        QTest::newRow("names are case-sensitive, deeper elements and loose text ignored")
            << "<tandrelclient>text<Version>9</Version><other><web>x</web></other><web>y</web></tandrelclient>"
            << QStringList{"", "", "y", ""};
    }

    void parses()
    {
        QFETCH(QString, xml);
        QFETCH(QStringList, fields);
        // Starts as false, so a true afterwards was set by the parser.
        bool ok = false;
        const UpdateInfo info = UpdateInfo::parseString(xml, &ok);
        QVERIFY(ok);
        QCOMPARE((QStringList{info.version(), info.versionString(), info.web(), info.downloadUrl()}), fields);
    }

    void parseErrors_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("message");
        // Text that is not well-formed XML gives a warning, while readable XML with the wrong root
        // element gives a critical message.
        QTest::addColumn<QtMsgType>("level");
        QTest::newRow("empty") << "" << "" << QtWarningMsg;
        QTest::newRow("wrong letter case") << "<TandrelClient><version>9</version></TandrelClient>"
                                           << "Expected 'tandrelclient', got 'TandrelClient'." << QtCriticalMsg;
        QTest::newRow("other root") << "<html/>" << "Expected 'tandrelclient', got 'html'." << QtCriticalMsg;
    }

    void parseErrors()
    {
        QFETCH(QString, xml);
        QFETCH(QString, message);
        QFETCH(QtMsgType, level);
        Test::LogCapture log;
        // Starts as true, the opposite of parses(), so that the parser must clear it.
        bool ok = true;
        const UpdateInfo info = UpdateInfo::parseString(xml, &ok);
        QVERIFY(!ok);
        QVERIFY(info.version().isEmpty() && info.versionString().isEmpty() && info.web().isEmpty()
            && info.downloadUrl().isEmpty());
        // Counted before the second call below, which would log a message of its own.
        QCOMPARE(log.messages().size(), 1);
        QCOMPARE(log.messages().first().type, level);
        QVERIFY(log.messages().first().text.contains(message));
        // Without an ok pointer it fails all the same.
        QVERIFY(UpdateInfo::parseString(xml).version().isEmpty());
    }

    // The warning points at the parser's error: its message and position, the reply's line
    // with that number, a caret under the column, then the whole reply between "->" and "<-".
    void parseErrorWarningPointsAtTheError()
    {
        // The third line closes "web" with "wb", so the error lies within the text and its line
        // can be quoted in the warning.
        const QString xml = QStringLiteral("<tandrelclient>\n<version>1</version>\n<web>x</wb>\n</tandrelclient>");
        QDomDocument document;
        QString error;
        int line = 0;
        int column = 0;
        // Parses the same text directly to learn the message and column. Both depend on the Qt
        // version, so they are not written out here.
        QVERIFY(!document.setContent(xml, &error, &line, &column));
        QCOMPARE(line, 3);

        Test::LogCapture log;
        QVERIFY(UpdateInfo::parseString(xml).version().isEmpty());
        QCOMPARE(log.messages().size(), 1);
        // The caret is preceded by one space less than the column number, as columns count from 1:
        // column 8 would give seven spaces.
        const QString expected = QStringLiteral("%1 at %2,%3\n<web>x</wb>\n%4^\n->%5<-")
                                     .arg(error)
                                     .arg(line)
                                     .arg(column)
                                     .arg(QString(column - 1, QLatin1Char(' ')), xml);
        QCOMPARE(log.messages().first().text, expected);
    }

    void parseElementReadsAParsedElement()
    {
        QDomDocument document;
        QVERIFY(document.setContent(QStringLiteral("<tandrelclient><version>2.0</version></tandrelclient>")));
        bool ok = false;
        QCOMPARE(UpdateInfo::parseElement(document.documentElement(), &ok).version(), QStringLiteral("2.0"));
        QVERIFY(ok);
    }
};

// Runs with a core application only; parsing needs no display.
QTEST_GUILESS_MAIN(TestUpdateInfo)
#include "tst_updateinfo.moc"
