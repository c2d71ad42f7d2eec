#include "qprogressindicator.h"

#include <QApplication>
#include <QImage>
#include <QTest>

using namespace TDC;

namespace {
// The widget drawn on a transparent image of its own size.
QImage rendered(QProgressIndicator &spinner)
{
    QImage image(spinner.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    spinner.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

bool isBlank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                return false;
            }
        }
    }
    return true;
}
} // namespace

// The spinner: its geometry, its animation timer and when it draws.
class TestQProgressIndicator : public QObject
{
    Q_OBJECT

private slots:
    void testGeometry_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("outer");
        QTest::addColumn<int>("inner");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("radius");
        // 9.5 -> 10, 3.61 -> 4, 6 * 0.35 = 2.1 -> 2
        QTest::newRow("20x20") << QSize(20, 20) << 10 << 4 << 6 << 2 << 1;
        // 31.5 -> 32, 11.97 -> 12, 20 * 0.23 = 4.6 -> 5
        QTest::newRow("64x64") << QSize(64, 64) << 32 << 12 << 20 << 5 << 2;
        // the smaller side counts; 33 takes the narrow spokes, 32 the wide ones (3.5 -> 4)
        QTest::newRow("33x80 narrow") << QSize(33, 80) << 16 << 6 << 10 << 2 << 1;
        QTest::newRow("32x32") << QSize(32, 32) << 16 << 6 << 10 << 4 << 2;
    }

    void testGeometry()
    {
        QFETCH(QSize, size);
        QFETCH(int, outer);
        QFETCH(int, inner);
        QFETCH(int, length);
        QFETCH(int, width);
        QFETCH(int, radius);
        const auto geometry = QProgressIndicator::geometryFor(size);
        QCOMPARE(geometry.outerRadius, outer);
        QCOMPARE(geometry.innerRadius, inner);
        QCOMPARE(geometry.spokeLength, length);
        QCOMPARE(geometry.spokeWidth, width);
        QCOMPARE(geometry.cornerRadius, radius);
    }

    void testDefaults()
    {
        QProgressIndicator spinner;
        QCOMPARE(spinner.sizeHint(), QSize(20, 20));
        QCOMPARE(spinner.heightForWidth(37), 37);
        QCOMPARE(spinner.animationDelay(), 40);
        QVERIFY(!spinner.isAnimated());
        QVERIFY(!spinner.isDisplayedWhenStopped());
        QCOMPARE(spinner.color(), QColor(Qt::black));
        QCOMPARE(spinner.focusPolicy(), Qt::NoFocus);
        QCOMPARE(spinner.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(spinner.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(spinner.property("delay").toInt(), 40);
    }

    // Each tick turns by 30 degrees; a restart begins at 0; a delay set while stopped is only stored.
    void testAnimation()
    {
        QProgressIndicator spinner;
        spinner.setAnimationDelay(5);
        QVERIFY(!spinner.isAnimated());
        QCOMPARE(spinner.animationDelay(), 5);

        spinner.startAnimation();
        QVERIFY(spinner.isAnimated());
        QTRY_VERIFY(spinner.angle() != 0);
        QCOMPARE(spinner.angle() % 30, 0);

        spinner.setAnimationDelay(1);
        QVERIFY(spinner.isAnimated());
        spinner.stopAnimation();
        QVERIFY(!spinner.isAnimated());
        const int stoppedAt = spinner.angle();
        QTest::qWait(20);
        QCOMPARE(spinner.angle(), stoppedAt);

        spinner.startAnimation();
        QCOMPARE(spinner.angle(), 0);
        spinner.stopAnimation();
    }

    // Stopped, it draws only when asked to, and then at the angle where it stopped.
    void testPainting()
    {
        QProgressIndicator spinner;
        spinner.resize(20, 20);
        QVERIFY(isBlank(rendered(spinner)));

        spinner.setDisplayedWhenStopped(true);
        const QImage atZero = rendered(spinner);
        QVERIFY(!isBlank(atZero));

        spinner.setAnimationDelay(1);
        spinner.startAnimation();
        QTRY_VERIFY(spinner.angle() != 0);
        spinner.stopAnimation();
        const int stoppedAt = spinner.angle();
        const QImage stopped = rendered(spinner);
        QVERIFY(!isBlank(stopped));
        QCOMPARE(spinner.angle(), stoppedAt);
        QVERIFY(stopped != atZero);

        spinner.setColor(Qt::red);
        const QImage red = rendered(spinner);
        QCOMPARE(red.size(), stopped.size());
        bool anyRed = false;
        for (int y = 0; y < red.height() && !anyRed; ++y) {
            for (int x = 0; x < red.width() && !anyRed; ++x) {
                const QRgb pixel = red.pixel(x, y);
                anyRed = qAlpha(pixel) == 255 && qRed(pixel) == 255 && qGreen(pixel) == 0;
            }
        }
        QVERIFY(anyRed);
    }
};

QTEST_MAIN(TestQProgressIndicator)
#include "tst_qprogressindicator.moc"
