#include "platform/autostart.h"

#include <QFile>
#include <QTest>

#include <algorithm>

using namespace TDC::Platform;

class TestAutostart : public QObject
{
    Q_OBJECT

private slots:
    void execLine_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("plain") << "/usr/bin/kesh" << QByteArray("Exec=\"/usr/bin/kesh\"");
        // A path with spaces stays one argument: no other program can be started instead.
        QTest::newRow("spaces") << "/opt/My Apps/kesh" << QByteArray("Exec=\"/opt/My Apps/kesh\"");
        QTest::newRow("quote") << "/opt/a\"b/kesh" << QByteArray("Exec=\"/opt/a\\\\\"b/kesh\"");
        QTest::newRow("shell characters") << "/opt/$HOME`id`/kesh" << QByteArray("Exec=\"/opt/\\\\$HOME\\\\`id\\\\`/kesh\"");
        QTest::newRow("backslash") << "/opt/a\\b" << QByteArray("Exec=\"/opt/a\\\\\\\\b\"");
        QTest::newRow("field code") << "/opt/100%u" << QByteArray("Exec=\"/opt/100%%u\"");
        QTest::newRow("line break") << "/opt/a\nName=x" << QByteArray("Exec=\"/opt/a\\nName=x\"");
    }

    void execLine()
    {
        QFETCH(QString, executable);
        QFETCH(QByteArray, exec);
        const QList<QByteArray> lines = Autostart::entryContents(QStringLiteral("Solvane Kesh"), executable).split('\n');
        QCOMPARE(lines.first(), QByteArray("[Desktop Entry]"));
        QVERIFY(lines.contains("Name=Solvane Kesh"));
        QVERIFY(lines.contains("Type=Application"));
        QVERIFY2(lines.contains(exec), lines.join('\n').constData());
        // No value adds a line of its own.
        QCOMPARE(lines.size(), 7);
    }

    // The desktop shows the entry with the icon of the program's menu entry.
    void iconOfTheMenuEntry()
    {
        QFile menuEntry(qEnvironmentVariable("TDC_TEST_SOURCE_DIR")
                        + QStringLiteral("/../../src/gui/varenta_solvane_kesh.desktop"));
        QVERIFY(menuEntry.open(QIODevice::ReadOnly));
        const QList<QByteArray> menuLines = menuEntry.readAll().split('\n');
        const auto icon = std::find_if(menuLines.cbegin(), menuLines.cend(),
                                       [](const QByteArray &line) { return line.startsWith("Icon="); });
        QVERIFY(icon != menuLines.cend() && icon->size() > 5);
        const QList<QByteArray> lines
            = Autostart::entryContents(QStringLiteral("Solvane Kesh"), QStringLiteral("/usr/bin/kesh")).split('\n');
        QVERIFY2(lines.contains(*icon), lines.join('\n').constData());
    }
};

QTEST_GUILESS_MAIN(TestAutostart)

#include "tst_autostart.moc"
