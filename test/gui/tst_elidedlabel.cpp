/*
 * Checks how a label shortens its text with an ellipsis or breaks it onto lines, while fullText()
 * keeps the text as it was set. Each data row runs on a fresh label: mode and text are set, the
 * label is shown and resized, and text() is then read as what is displayed. Widths and expected
 * results come from the label's own font metrics, so they follow whatever font the machine has.
 */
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
        // -1 is no Qt::TextElideMode value; testElision() then skips setElideMode(), so this row
        // covers the mode a label starts with.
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
        // The text gets the full 60 pixels, with no margin taken off. U+2026 is the ellipsis that
        // elidedText() inserts.
        QCOMPARE(narrow, label.fontMetrics().elidedText(text, Qt::TextElideMode(mode), 60));
        QVERIFY(narrow.contains(QChar(0x2026)));
        QVERIFY(narrow.size() < text.size());

        // wide again: the whole text comes back
        label.resize(label.fontMetrics().horizontalAdvance(text) + 20, 20);
        QCOMPARE(label.text(), text);
    }

    // With lines allowed, a text is broken onto them at the label's width and shortened only
    // when it does not fit on all of them; no line is wider than the label.
    void testLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("widthPercent"); // of the text's advance on one line
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("shortened");
        const QString path = QStringLiteral("/home/alice/Varenta Solvane Kesh");
        const QString names = QStringLiteral("/home/alice/Übersicht/日本語のファイル/e\u0301te\u0301 🎉🎉 und noch mehr");
        QTest::newRow("fits on one line") << path << 120 << 1 << false;
        QTest::newRow("two lines") << path << 60 << 2 << false;
        QTest::newRow("three lines of names") << names << 50 << 3 << false;
        // Three lines at 20 percent hold at most 60 percent of the text, so some of it must go; at
        // 40 percent, as in the next row, they have room for 120 percent.
        QTest::newRow("too long for three") << names << 20 << 3 << true;
        QTest::newRow("one word, broken anywhere") << QStringLiteral("Übersichtsdokumentationsverzeichnis") << 40 << 3
                                                   << false;
    }

    void testLines()
    {
        QFETCH(QString, text);
        QFETCH(int, widthPercent);
        QFETCH(int, lines);
        QFETCH(bool, shortened);
        ElidedLabel label;
        label.setElideMode(Qt::ElideMiddle);
        label.setMaximumLineCount(3);
        label.setText(text);
        label.show();
        const int width = label.fontMetrics().horizontalAdvance(text) * widthPercent / 100;
        label.resize(width, 80);
        const QStringList shown = label.text().split(QLatin1Char('\n'));
        QCOMPARE(shown.size(), lines);
        for (const QString &line : shown) {
            // A space at a break stays at the end of its line and may reach past the edge, so it
            // is trimmed before measuring.
            QVERIFY2(label.fontMetrics().horizontalAdvance(line.trimmed()) <= width, qPrintable(line));
        }
        const QString joined = shown.join(QString());
        // Half a pair cannot be encoded in UTF-8 and would come back as a replacement character,
        // making the two strings differ.
        QCOMPARE(QString::fromUtf8(joined.toUtf8()), joined); // no half of a surrogate pair
        QCOMPARE(joined.contains(QChar(0x2026)), shortened);
        if (!shortened) {
            QCOMPARE(joined, text);
        } else {
            QVERIFY(joined.startsWith(QStringLiteral("/home")));
            QVERIFY(joined.endsWith(QStringLiteral("mehr")));
        }
        QCOMPARE(label.fullText(), text);
    }
};

QTEST_MAIN(TestElidedLabel)
#include "tst_elidedlabel.moc"
