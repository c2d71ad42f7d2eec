// The recolouring image provider of the QML views: ids, pre-coloured variants and the fill.
#include "iconutils.h"
#include "svgimageprovider.h"

#include <QGuiApplication>
#include <QTest>

using namespace TDC;

class TestSvgImageProvider : public QObject
{
    Q_OBJECT

private slots:
    // The colour fills the shape and nothing else; a bare name is black. Black comes from the
    // pre-coloured file as it is, which reports no natural size of its own.
    void testColours_data()
    {
        // The three columns hold the requested id, the colour expected inside the shape, and the
        // size written back through the pointer. The last one is independent of the returned
        // image's size.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QSize>("reported");
        QTest::newRow("bare name") << QStringLiteral("close.svg") << QColor(Qt::black) << QSize(64, 64);
        QTest::newRow("hex colour") << QStringLiteral("caret-down.svg/#1d2d44") << QColor(0x1d, 0x2d, 0x44) << QSize(16, 16);
        QTest::newRow("named colour") << QStringLiteral("caret-down.svg/white") << QColor(Qt::white) << QSize(16, 16);
        // Two slashes in one id: the folder stays part of the name, and the text after the last
        // slash is the colour.
        QTest::newRow("variant folder in the name") << QStringLiteral("black/close.svg/#ff0000") << QColor(Qt::red)
                                                    << QSize(16, 16);
    }

    void testColours()
    {
        QFETCH(QString, id);
        QFETCH(QColor, fill);
        QFETCH(QSize, reported);
        Ui::SvgImageProvider provider;
        QSize size;
        // The requested 32x32 fixes the image, while size receives another value: 64x64 for
        // "close.svg", 16x16 for the recoloured rows.
        const auto image = provider.requestImage(id, &size, QSize(32, 32));
        QCOMPARE(image.size(), QSize(32, 32));
        QCOMPARE(size, reported);
        QCOMPARE(image.pixelColor(16, 16).rgb(), fill.rgb()); // the middle of the shape
        QCOMPARE(image.pixelColor(16, 16).alpha(), 255);
        // A transparent corner next to an opaque middle shows that the fill did not cover the
        // background.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }

    void testBadIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("warning");
        QTest::newRow("empty") << QString() << QStringLiteral("Image id is incorrect!");
        QTest::newRow("slashes only") << QStringLiteral("//") << QStringLiteral("Image id is incorrect!");
        QTest::newRow("no colour") << QStringLiteral("close.svg/notacolour") << QStringLiteral("Image id is incorrect!");
        // The colour is valid here, so the failure comes from the file lookup and the warning
        // names the file.
        QTest::newRow("no such file") << QStringLiteral("nothing.svg/#000000")
                                      << QStringLiteral("Failed to find base SVG file for \"nothing.svg\"");
    }

    void testBadIds()
    {
        QFETCH(QString, id);
        QFETCH(QString, warning);
        Ui::SvgImageProvider provider;
        // Must precede the request. Qt Test also fails the function if the announced message does
        // not arrive, so this checks the exact wording.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        // The size pointer may be null, and a bad id yields a null image.
        QVERIFY(provider.requestImage(id, nullptr, QSize(16, 16)).isNull());
    }

    void testUnreadableSvg()
    {
        QTest::ignoreMessage(QtWarningMsg, "Could no load initial SVG image");
        // A path that cannot be loaded gives a null image even with a valid colour, no size
        // pointer and an empty size.
        QVERIFY(Ui::IconUtils::drawSvgWithCustomFillColor(QStringLiteral(":/no/such.svg"), Qt::red, nullptr, {}).isNull());
    }
};

QTEST_MAIN(TestSvgImageProvider)
#include "tst_svgimageprovider.moc"
