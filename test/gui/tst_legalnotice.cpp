#include "guitestsupport.h"
#include "legalnotice.h"
#include "theme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace TDC;

namespace {
using Test::child;
}

// The legal notice: its form, the notice with its paragraphs, links recoloured with the palette.
class TestLegalNotice : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Test::setDarkMode(false); }

    void form()
    {
        LegalNotice notice;
        QCOMPARE(notice.objectName(), QStringLiteral("TDC__LegalNotice"));
        QCOMPARE(notice.size(), QSize(591, 360));
        QCOMPARE(notice.windowTitle(), QStringLiteral("Legal notice"));
        QVERIFY(!(notice.windowFlags() & Qt::WindowContextHelpButtonHint));
        auto *header = child<QLabel>(notice, "header");
        QCOMPARE(header->text(), QStringLiteral("Legal notice"));
        QCOMPARE(header->font().pointSize(), 13);
        QCOMPARE(header->alignment(), Qt::AlignCenter);
        QCOMPARE(child<QPushButton>(notice, "closeButton")->text(), QStringLiteral("Close"));

        LegalNotice named;
        named.setObjectName(QStringLiteral("mine"));
        QCOMPARE(named.objectName(), QStringLiteral("mine"));
    }

    // The rights statements in one paragraph, the licence, the spacer, then the build's details;
    // selectable, with links usable from the keyboard and opened in the browser.
    void notice()
    {
        LegalNotice notice;
        auto *label = child<QLabel>(notice, "notice");
        const QString text = label->text();
        QVERIFY2(text.startsWith(QStringLiteral("<p>Copyright")), qPrintable(text));
        const int firstEnd = text.indexOf(QStringLiteral("</p>"));
        QVERIFY(text.left(firstEnd).contains(QStringLiteral("<br />")));
        QVERIFY(text.contains(QStringLiteral("licence")));
        const int spacer = text.indexOf(QStringLiteral("<p>&nbsp;</p>"));
        QVERIFY(spacer > firstEnd);
        QVERIFY(text.indexOf(QStringLiteral("This release was supplied by")) > spacer);
        QCOMPARE(label->textInteractionFlags(), Qt::TextBrowserInteraction);
        QVERIFY(label->openExternalLinks());
        QVERIFY(label->wordWrap());
    }

    // The desktop turning dark rebuilds the notice with the other link colour.
    void darkMode()
    {
        LegalNotice notice;
        auto *label = child<QLabel>(notice, "notice");
        QString expected = Theme::instance()->aboutDetails();
        Theme::replaceLinkColorStringBackgroundAware(expected);
        QVERIFY(label->text().endsWith(expected));
        const QString light = label->text();
        Test::setDarkMode(true);
        QApplication::processEvents(); // the palette change reaches the widgets
        expected = Theme::instance()->aboutDetails();
        Theme::replaceLinkColorStringBackgroundAware(expected);
        QVERIFY2(label->text() != light, qPrintable(light));
        QVERIFY(label->text().endsWith(expected));
    }

    // Close ends the modal run accepted.
    void closeAccepts()
    {
        LegalNotice notice;
        QTimer::singleShot(0, &notice, [&notice] { child<QPushButton>(notice, "closeButton")->click(); });
        QCOMPARE(notice.exec(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(TestLegalNotice)
#include "tst_legalnotice.moc"
