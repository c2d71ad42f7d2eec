#include "elidedlabel.h"

#include <QApplication>
#include <QTest>

using namespace TDC;

// The elided label: what it shows at each width and mode, and the full text it keeps.
class TestElidedLabel : public QObject
{
    Q_OBJECT

private slots:
    void testElision_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("elided");
        QTest::newRow("never set") << -1 << false;
        QTest::newRow("none") << int(Qt::ElideNone) << false;
        QTest::newRow("right") << int(Qt::ElideRight) << true;
        QTest::newRow("middle") << int(Qt::ElideMiddle) << true;
        QTest::newRow("left") << int(Qt::ElideLeft) << true;
    }

    void testElision()
    {
        QFETCH(int, mode);
        QFETCH(bool, elided);
        const QString text = QStringLiteral("/home/alice/Documents/A rather long folder name/and a file.txt");

        ElidedLabel label;
        label.show();
        if (mode >= 0) {
            label.setElideMode(Qt::TextElideMode(mode));
        }
        label.setText(text);
        QCOMPARE(label.text(), text);
        QCOMPARE(label.fullText(), text);

        label.resize(60, 20);
        const QString narrow = label.text();
        QCOMPARE(label.fullText(), text);
        if (!elided) {
            QCOMPARE(narrow, text);
            return;
        }
        QCOMPARE(narrow, label.fontMetrics().elidedText(text, Qt::TextElideMode(mode), 60));
        QVERIFY(narrow.contains(QChar(0x2026)));
        QVERIFY(narrow.size() < text.size());

        // wide again: the whole text comes back
        label.resize(label.fontMetrics().horizontalAdvance(text) + 20, 20);
        QCOMPARE(label.text(), text);
    }
};

QTEST_MAIN(TestElidedLabel)
#include "tst_elidedlabel.moc"
