/*
 * Drives a velSnackBar through its setters and checks what comes out: label texts, signals, style
 * sheet and, in one test, the contrast of painted pixels. The child labels are found by object
 * name, so those names belong to the tested behaviour. Colours depend on the desktop mode, a state
 * shared by the whole process, so tests that compare colours set the mode before they build the
 * bar. After a later switch they run the event loop once before looking at the bar again.
 */
#include "guitestsupport.h"
#include "velsnackbar.h"
#include "windowwait.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace TDC;

namespace {
// Builds the first rule of the bar's style sheet for one look. The fill goes in as a ready list
// such as "178, 92, 99, 51", the border colour #b25c63 in decimal plus an alpha of 51 out of 255,
// one fifth opaque. Callers compare with startsWith because label rules follow, and the match is
// by character, so spacing counts.
QString sheetStart(const char *border, const char *rgba, const char *text)
{
    return QStringLiteral("QFrame {border: 1px solid %1; border-radius: 4px;background-color: rgba(%2); color: %3;}")
        .arg(QLatin1String(border), QLatin1String(rgba), QLatin1String(text));
}
} // namespace

// The snack bar: its three looks, the texts and signals of the setters, and the style sheet that
// follows the desktop's dark mode.
class TestVelSnackBar : public QObject
{
    Q_OBJECT

    static QLabel *label(const velSnackBar &bar, const char *name)
    {
        // findChild gives null for an unknown name and the callers use the result at once, so a
        // label renamed in the bar has to be renamed here too.
        return bar.findChild<QLabel *>(QLatin1String(name));
    }

private slots:
    void initTestCase()
    {
        // Qt Test calls this once, ahead of the first test function.
        Test::isolateGuiUserFolders();
    }

    void testNewBarIsAnEmptyError()
    {
        // The expected colours below are the dark ones, so the mode is fixed before the bar
        // exists.
        Test::setDarkMode(true);
        velSnackBar bar;
        QCOMPARE(bar.objectName(), "velSnackBar");
        QCOMPARE(bar.caption(), QString());
        QCOMPARE(bar.message(), QString());
        QCOMPARE(label(bar, "velSnackBarCaption")->text(), QString());
        QCOMPARE(label(bar, "velSnackBarMessage")->text(), QString());
        QVERIFY(label(bar, "velSnackBarMessage")->wordWrap());
        QCOMPARE(label(bar, "velSnackBarIcon")->size(), QSize(24, 24));
        QVERIFY(!label(bar, "velSnackBarIcon")->pixmap().isNull());
        QVERIFY(bar.styleSheet().startsWith(sheetStart("#b25c63", "178, 92, 99, 51", "#d6e4f5")));
        QVERIFY(bar.styleSheet().endsWith(
            "QLabel {border: 0px none; padding 0px; background-color: transparent; color: #d6e4f5;}"
            "QLabel#velSnackBarCaption {font-weight: bold;}"));
        QCOMPARE(bar.layout()->objectName(), "velSnackBarLayout");
        QCOMPARE(bar.layout()->contentsMargins(), QMargins(16, 15, 16, 15));
        // A layout gives up the place of a hidden widget only while this flag is off;
        // testHiddenBarTakesNoSpace shows the effect.
        QVERIFY(!bar.sizePolicy().retainSizeWhenHidden());
    }

    void testRestylingEmitsNothing()
    {
        Test::setDarkMode(true);
        velSnackBar bar;
        // The spies start after construction, so they count only what the mode switch causes. The
        // new sheet at the end proves that the restyling did take place.
        QSignalSpy captions(&bar, &velSnackBar::captionChanged);
        QSignalSpy errors(&bar, &velSnackBar::errorChanged);
        Test::setDarkMode(false);
        QApplication::processEvents();
        QCOMPARE(captions.size(), 0);
        QCOMPARE(errors.size(), 0);
        QVERIFY(bar.styleSheet().startsWith(sheetStart("#eeacb2", "238, 172, 178, 51", "#000000")));
    }

    // The first column also supplies the names used at run time: "error" leads to the setter
    // setError and the signal errorChanged.
    void testSetters_data()
    {
        QTest::addColumn<QString>("look");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("lightSheet");
        QTest::newRow("error") << "error" << "Error" << sheetStart("#eeacb2", "238, 172, 178, 51", "#000000");
        QTest::newRow("warning") << "warning" << "Warning" << sheetStart("#f4bfab", "244, 191, 171, 51", "#000000");
        QTest::newRow("success") << "success" << "Success" << sheetStart("#9fd89f", "159, 216, 159, 51", "#000000");
    }

    void testSetters()
    {
        QFETCH(QString, look);
        QFETCH(QString, caption);
        QFETCH(QString, lightSheet);
        Test::setDarkMode(false);
        velSnackBar bar;
        QSignalSpy captions(&bar, &velSnackBar::captionChanged);
        // QSignalSpy takes the string form that SIGNAL() produces, which is the signature with a
        // "2" in front, here for example "2errorChanged(QString)".
        QSignalSpy changed(&bar, QByteArray(QByteArray("2") + look.toLatin1() + "Changed(QString)").constData());
        // A new bar already has the error look, so this is the error icon. At the end the icon
        // must still equal it for "error" and differ for the other two looks.
        const auto firstIcon = label(bar, "velSnackBarIcon")->pixmap().toImage();
        // The same text is set twice: the look's own signal comes with both calls, while
        // captionChanged comes once, because the second call leaves the caption as it is.
        for (int i = 0; i < 2; ++i) {
            const QString setter = "set" + look.left(1).toUpper() + look.mid(1);
            // invokeMethod returns false when the meta-object has no matching method, so a renamed
            // setter fails here.
            QVERIFY(QMetaObject::invokeMethod(&bar, setter.toLatin1(), Q_ARG(QString, "The folder could not be read.")));
        }
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(0).toString(), "The folder could not be read.");
        QCOMPARE(captions.size(), 1);
        QCOMPARE(captions.at(0).at(0).toString(), caption);
        QCOMPARE(bar.caption(), caption);
        QCOMPARE(bar.message(), "The folder could not be read.");
        QCOMPARE(label(bar, "velSnackBarCaption")->text(), caption);
        QCOMPARE(label(bar, "velSnackBarMessage")->text(), "The folder could not be read.");
        QVERIFY2(bar.styleSheet().startsWith(lightSheet), qPrintable(bar.styleSheet()));
        QCOMPARE(label(bar, "velSnackBarIcon")->pixmap().toImage() == firstIcon, look == QStringLiteral("error"));
        // The looks are set, never read.
        QVERIFY(!bar.property(look.toLatin1()).isValid());
    }

    void testFollowsDarkModeWithoutACall()
    {
        Test::setDarkMode(false);
        QWidget dialog;
        auto *bar = new velSnackBar(&dialog);
        // No setter runs after this one. The dark sheet further down can therefore come only from
        // the bar's reaction to the mode switch.
        bar->setWarning(QStringLiteral("Low disk space"));
        QVERIFY(bar->styleSheet().startsWith(sheetStart("#f4bfab", "244, 191, 171, 51", "#000000")));
        Test::setDarkMode(true);
        QApplication::processEvents();
        QVERIFY2(bar->styleSheet().startsWith(sheetStart("#c98f5e", "201, 143, 94, 51", "#d6e4f5")),
                 qPrintable(bar->styleSheet()));
        QCOMPARE(bar->caption(), "Warning");
    }

    // A shown bar in each look, drawn on a dialog: the text and the icon stand out from the strip
    // (text reads from a contrast of 4.5, icons from 3), also when the desktop switches modes
    // while the bar is on the screen.
    void testReadsOnTheStrip_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("switched");
        QTest::newRow("light") << false << false;
        QTest::newRow("dark") << true << false;
        QTest::newRow("switched to light") << false << true;
        QTest::newRow("switched to dark") << true << true;
    }

    void testReadsOnTheStrip()
    {
        QFETCH(bool, dark);
        QFETCH(bool, switched);
        QWidget dialog;
        // The bar's fill is only one fifth opaque, so the strip's colour is mostly that of the
        // dialog behind it. The dialog has to paint its own background for the contrast to mean
        // anything.
        dialog.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&dialog);
        auto *bar = new velSnackBar;
        layout->addWidget(bar);
        dialog.resize(400, 100);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, Test::windowWaitMs));
        const auto *caption = label(*bar, "velSnackBarCaption");
        const auto *icon = label(*bar, "velSnackBarIcon");
        for (const auto *setter : {"setError", "setWarning", "setSuccess"}) {
            // For "switched to dark" the setter runs in light mode and the mode turns dark
            // afterwards. In the rows without a switch both calls set the same mode.
            Test::setDarkMode(switched ? !dark : dark);
            QVERIFY(QMetaObject::invokeMethod(bar, setter, Q_ARG(QString, QStringLiteral("The folder could not be read."))));
            Test::setDarkMode(dark);
            QApplication::processEvents();

            const auto shot = dialog.grab().toImage();
            // The labels' positions are relative to their parents, so mapTo converts them to the
            // dialog's coordinates, in which the grabbed picture is read.
            const QRect iconRect(icon->mapTo(&dialog, QPoint(0, 0)), icon->size());
            const auto strip = shot.pixelColor(iconRect.topLeft()); // the icons leave their corners clear
            const auto iconContrast = Test::highestContrast(shot, iconRect, strip);
            QVERIFY2(iconContrast >= 3, qPrintable(QStringLiteral("%1: icon %2 on %3").arg(setter).arg(iconContrast).arg(strip.name())));
            const auto textContrast = Test::highestContrast(shot, QRect(caption->mapTo(&dialog, QPoint(0, 0)), caption->size()), strip);
            QVERIFY2(textContrast >= 4.5, qPrintable(QStringLiteral("%1: text %2 on %3").arg(setter).arg(textContrast).arg(strip.name())));
        }
    }

    void testClearKeepsTheStrings()
    {
        velSnackBar bar;
        bar.setSuccess(QStringLiteral("Saved"));
        // clear() empties the two labels only; caption() and message() go on returning the last
        // values set, so they can differ from what is shown.
        bar.clear();
        QCOMPARE(label(bar, "velSnackBarCaption")->text(), QString());
        QCOMPARE(label(bar, "velSnackBarMessage")->text(), QString());
        QCOMPARE(bar.caption(), "Success");
        QCOMPARE(bar.message(), "Saved");
        bar.setWordWrap(false);
        QVERIFY(!bar.wordWrap());
        QVERIFY(!label(bar, "velSnackBarMessage")->wordWrap());
    }

    void testHiddenBarTakesNoSpace()
    {
        QWidget dialog;
        auto *layout = new QVBoxLayout(&dialog);
        auto *bar = new velSnackBar;
        layout->addWidget(bar);
        auto *below = new QLabel(QStringLiteral("below"));
        layout->addWidget(below);
        bar->setError(QStringLiteral("An error"));
        dialog.show();
        // Taken while the bar is visible, as the reference for the second hint, which has to be
        // smaller once the layout leaves the bar out.
        const auto shownHeight = dialog.sizeHint().height();
        bar->hide();
        QVERIFY(dialog.sizeHint().height() < shownHeight);
    }
};

// Supplies main() with a QApplication, which has to exist before any widget. The include after it
// brings in the meta-object code for the class, needed because a Q_OBJECT class is defined in a
// source file.
QTEST_MAIN(TestVelSnackBar)
#include "tst_velsnackbar.moc"
