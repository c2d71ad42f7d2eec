#include "guitestsupport.h"
#include "linkbutton.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
// Counts the style-change events the label receives.
class CountingLinkButton : public LinkButton
{
public:
    int styleChanges = 0;

protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange) {
            ++styleChanges;
        }
        LinkButton::changeEvent(event);
    }
};
} // namespace

// The link button: its colour by dark mode, its font, and clicks on a left press only.
class TestLinkButton : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
    }

    void testPresses_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("clicks");
        QTest::newRow("left") << Qt::LeftButton << 1;
        QTest::newRow("right") << Qt::RightButton << 0;
        QTest::newRow("middle") << Qt::MiddleButton << 0;
    }

    void testPresses()
    {
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, clicks);
        LinkButton link;
        link.setText(QStringLiteral("Legal notice"));
        QSignalSpy clicked(&link, &LinkButton::clicked);
        QTest::mousePress(&link, button);
        // Emitted on the press itself; the release does not matter.
        QCOMPARE(clicked.size(), clicks);
        QCOMPARE(link.cursor().shape(), Qt::PointingHandCursor);
    }

    // Reached by Tab, the link acts on Space and Enter like a click; other keys do nothing.
    void testKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("clicks");
        QTest::newRow("space") << int(Qt::Key_Space) << 1;
        QTest::newRow("return") << int(Qt::Key_Return) << 1;
        QTest::newRow("enter") << int(Qt::Key_Enter) << 1;
        QTest::newRow("letter") << int(Qt::Key_A) << 0;
    }

    void testKeys()
    {
        QFETCH(int, key);
        QFETCH(int, clicks);
        LinkButton link;
        link.setText(QStringLiteral("Check Now"));
        QCOMPARE(link.focusPolicy(), Qt::TabFocus);
        QSignalSpy clicked(&link, &LinkButton::clicked);
        QTest::keyClick(&link, Qt::Key(key));
        QCOMPARE(clicked.size(), clicks);
    }

    void testColourFollowsDarkMode()
    {
        Test::setDarkMode(false);
        LinkButton link;
        const auto light = QStringLiteral("QLabel { color: #02306A; text-decoration: underline; font-size: 16px; font-weight: 600; }");
        QCOMPARE(link.styleSheet(), light);
        Test::setDarkMode(true);
        QApplication::processEvents();
        QCOMPARE(link.styleSheet(),
                 QStringLiteral("QLabel { color: #5FA8E0; text-decoration: underline; font-size: 16px; font-weight: 600; }"));
        Test::setDarkMode(false);
        QApplication::processEvents();
        QCOMPARE(link.styleSheet(), light);
    }

    void testRestylingDoesNotCycle()
    {
        Test::setDarkMode(false);
        CountingLinkButton link;
        link.styleChanges = 0;
        Test::setDarkMode(true);
        QApplication::processEvents();
        // The palette change restyles once; the style change that setStyleSheet sends returns at once.
        QVERIFY(link.styleChanges <= 1);
        QVERIFY(link.styleSheet().contains(QStringLiteral("#5FA8E0")));
    }
};

QTEST_MAIN(TestLinkButton)
#include "tst_linkbutton.moc"
