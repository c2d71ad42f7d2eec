/*
 * Checks which URLs are handed to the desktop, how a mail draft is encoded as a mailto URL, and
 * the fixed texts for file availability and search result types. A recorder shared by the tests
 * collects the opened URLs instead of a real browser or mail program. Each opener test therefore
 * looks at two things: the returned bool and what arrived in the recorder.
 */
#include "guitestsupport.h"
#include "guiutility.h"
#include "urlrecorder.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

using namespace TDC;

// The browser and mail openers hand only safe URLs to the desktop; the shared texts.
class TestGuiUtility : public QObject
{
    Q_OBJECT

private slots:
    // The recorder lives as long as the test object, and the tests compare its whole list or its
    // size, so URLs from an earlier row must go first.
    void init() { _recorder.urls.clear(); }

    void testOpenBrowser_data()
    {
        // Acceptance goes by scheme: http and https pass, in capitals too, since QUrl lowercases
        // the scheme when parsing. The warning column holds the start of the expected message and
        // is empty for accepted URLs.
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("warning");
        const QString scheme = QStringLiteral("URL scheme is not allowed and has been rejected:");
        QTest::newRow("https") << QUrl(QStringLiteral("https://cloud.example.org/login?user=alice")) << true << QString();
        QTest::newRow("http") << QUrl(QStringLiteral("http://cloud.example.org/")) << true << QString();
        QTest::newRow("HTTPS in capitals") << QUrl(QStringLiteral("HTTPS://cloud.example.org/")) << true << QString();
        QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/passwd")) << false << scheme;
        QTest::newRow("mailto") << QUrl(QStringLiteral("mailto:alice@example.org")) << false << scheme;
        QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://files.example.org/a")) << false << scheme;
        // invalid before the scheme is looked at: an http URL with a bad port
        QTest::newRow("invalid") << QUrl(QStringLiteral("http://cloud.example.org:99999999/")) << false
                                 << QStringLiteral("URL format is invalid and has been rejected:");
    }

    void testOpenBrowser()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, accepted);
        QFETCH(QString, warning);
        // Only the start of the message is pinned, as its end may vary with the URL. The text is
        // escaped so that its punctuation is matched literally. An expected warning that never
        // appears fails the row.
        if (!warning.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(warning)));
        }
        QCOMPARE(Utility::openBrowser(url), accepted);
        // A refused URL must leave the list empty, so returning false after opening it anyway
        // would be caught.
        QCOMPARE(_recorder.urls, accepted ? QList<QUrl>{url} : QList<QUrl>{});
    }

    void testOpenEmailComposer_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        // The ampersand and the line feed are the hard cases: left unencoded, "&" would cut the
        // subject to "Debug log " and start a third query item.
        QTest::newRow("both") << QStringLiteral("Debug log & more") << QStringLiteral("Line one\nLine two");
        QTest::newRow("empty subject") << QString() << QStringLiteral("Body");
        QTest::newRow("empty body") << QStringLiteral("Subject") << QString();
    }

    void testOpenEmailComposer()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QVERIFY(Utility::openEmailComposer(subject, body));
        QCOMPARE(_recorder.urls.size(), 1);
        const QUrl url = _recorder.urls.constFirst();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        const QUrlQuery query(url);
        // Full decoding turns %26 and %0A back into "&" and a line feed, so the items can be
        // compared with the original texts. Item order matters too: subject first, then body.
        const auto items = query.queryItems(QUrl::FullyDecoded);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).first, QStringLiteral("subject"));
        // For the empty rows this compares an empty value with a null QString, which Qt treats as
        // equal.
        QCOMPARE(items.at(0).second, subject);
        QCOMPARE(items.at(1).first, QStringLiteral("body"));
        QCOMPARE(items.at(1).second, body);
        // an empty value is still an item: "subject=" rather than a missing key
        QVERIFY(url.toString().contains(QStringLiteral("subject=")));
    }

    void testTexts()
    {
        // AllDehydrated and OnlineOnly share one text, so the wording alone does not tell them
        // apart.
        QCOMPARE(Utility::vfsCurrentAvailabilityText(VfsItemAvailability::AlwaysLocal), QStringLiteral("Always available locally"));
        QCOMPARE(Utility::vfsCurrentAvailabilityText(VfsItemAvailability::AllHydrated), QStringLiteral("Currently available locally"));
        QCOMPARE(Utility::vfsCurrentAvailabilityText(VfsItemAvailability::Mixed), QStringLiteral("Some available online only"));
        QCOMPARE(Utility::vfsCurrentAvailabilityText(VfsItemAvailability::AllDehydrated), QStringLiteral("Available online only"));
        QCOMPARE(Utility::vfsCurrentAvailabilityText(VfsItemAvailability::OnlineOnly), QStringLiteral("Available online only"));
        QCOMPARE(Utility::vfsPinActionText(), QStringLiteral("Make always available locally"));
        QCOMPARE(Utility::vfsFreeUpSpaceActionText(), QStringLiteral("Free up local space"));
        QCOMPARE(unifiedSearchResultTypeAsString(0), QByteArray("Default"));
        QCOMPARE(unifiedSearchResultTypeAsString(1), QByteArray("FetchMoreTrigger"));
        // Values beyond the two named ones, here the next one and a distant one, give an empty
        // array instead of a made-up name.
        QCOMPARE(unifiedSearchResultTypeAsString(2), QByteArray());
        QCOMPARE(unifiedSearchResultTypeAsString(255), QByteArray());
    }

private:
    // The refused schemes file and ftp are listed as well, so that a URL let through by mistake
    // would be recorded. The mailto entry also serves the composer test.
    Test::UrlRecorder _recorder{{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("HTTPS"),
                                 QStringLiteral("file"), QStringLiteral("mailto"), QStringLiteral("ftp")}};
};

QTEST_MAIN(TestGuiUtility)
#include "tst_guiutility.moc"
