#include "brandlinks.h"

#include <QTest>

using namespace TDC;

// The branding's link addresses: web addresses or nothing, as the build was configured unless a
// test replaced them.
class TestBrandLinks : public QObject
{
    Q_OBJECT

private slots:
    // The addresses of the links are web addresses or nothing: whatever else a build or a test
    // gives them (a file, a program, a catalogue key) takes the link away.
    void testLinkAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QUrl>("expected");
        QTest::newRow("https") << "https://help.example.org/desktop" << QUrl(QStringLiteral("https://help.example.org/desktop"));
        QTest::newRow("http with query") << "http://help.example.org/?lang=en&x=%C3%A9"
                                         << QUrl(QStringLiteral("http://help.example.org/?lang=en&x=%C3%A9"));
        QTest::newRow("none") << QString() << QUrl();
        QTest::newRow("catalogue key") << "Help-Link" << QUrl();
        QTest::newRow("file") << "file:///etc/passwd" << QUrl();
        QTest::newRow("script") << "javascript:alert(1)" << QUrl();
        QTest::newRow("no host") << "https:///path" << QUrl();
    }

    void testLinkAddress()
    {
        QFETCH(QString, address);
        QFETCH(QUrl, expected);
        using Link = BrandLinks::Link;
        const auto links = {Link::Help, Link::LegalNotice, Link::Privacy, Link::OpenSource, Link::MoreInformation};
        for (const auto link : links) {
            BrandLinks::setAddressForTesting(link, address);
            QCOMPARE(BrandLinks::address(link), expected);
            BrandLinks::setAddressForTesting(link, std::nullopt);
        }
        // Addresses from a catalogue follow the same rule.
        QCOMPARE(BrandLinks::webAddress(address), expected);
        // One link's address is not another's.
        const QUrl legalNotice = BrandLinks::address(BrandLinks::Link::LegalNotice);
        BrandLinks::setAddressForTesting(BrandLinks::Link::Privacy, address);
        QCOMPARE(BrandLinks::address(BrandLinks::Link::LegalNotice), legalNotice);
        BrandLinks::setAddressForTesting(BrandLinks::Link::Privacy, std::nullopt);
    }

    // Without a test's address each link has the one the build was configured with (handed to
    // this test in the environment).
    void testConfiguredLinkAddresses()
    {
        const std::pair<BrandLinks::Link, const char *> links[] = {
            {BrandLinks::Link::Help, "TDC_HELP_URL"},
            {BrandLinks::Link::LegalNotice, "TDC_LEGAL_NOTICE_URL"},
            {BrandLinks::Link::Privacy, "TDC_PRIVACY_URL"},
            {BrandLinks::Link::OpenSource, "TDC_OPEN_SOURCE_URL"},
            {BrandLinks::Link::MoreInformation, "TDC_MORE_INFORMATION_URL"},
        };
        for (const auto &[link, variable] : links) {
            QVERIFY2(qEnvironmentVariableIsSet(variable), variable);
            QCOMPARE(BrandLinks::address(link), QUrl(qEnvironmentVariable(variable)));
        }
    }
};

QTEST_GUILESS_MAIN(TestBrandLinks)
#include "tst_brandlinks.moc"
