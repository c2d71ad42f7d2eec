#include "platform/autostart.h"

#include <QTest>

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
        QCOMPARE(lines.size(), 6);
    }
};

QTEST_GUILESS_MAIN(TestAutostart)

#include "tst_autostart.moc"
