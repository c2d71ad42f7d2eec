// Several devices of one account, each the real console client with its own folder and
// configuration, against the in-process test server announcing conflict uploads: edits
// made in the same second on several devices, and conflict copies of the same name made on
// two of them, end with every version on every device and the server, each under a name
// of its own.

#include "consoledevice.h"
#include "randomtree.h"
#include "requestkiller.h"
#include "serverfixture.h"
#include "testutils.h"

#include <QDateTime>
#include <QProcess>
#include <QTest>

#include <algorithm>

using namespace TDC;
using namespace TDC::Test;
using TDC::TestServer::ServerFixture;

namespace {

// Where the row's name puts the shared file: a plain name at the top, a non-ASCII one in a
// folder of that name.
QString sharedPath(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("shared.txt")
                          : name + QLatin1Char('/') + name + QStringLiteral(" shared.txt");
}

} // namespace

class TestMultiDevice : public QObject
{
    Q_OBJECT

    ServerFixture _fixture;
    std::vector<std::unique_ptr<ConsoleDevice>> _devices;
    QStringList _transcripts; // of the runs so far, for failure messages

    ConsoleDevice &device(int index) { return *_devices.at(index); }

    void addDevices(int count)
    {
        for (int i = 0; i < count; ++i) {
            _devices.push_back(
                std::make_unique<ConsoleDevice>(_fixture.server().url(), QStringLiteral("alice"), "secret"));
        }
    }

    // One run; a run that fails, or reports a copy that could not be made, fails the test.
    bool sync(int index)
    {
        const ClientRun run = device(index).sync();
        _transcripts << QStringLiteral("device %1: ").arg(index + 1) + run.transcript();
        return run.exitCode == 0 && !run.out.contains("Destination file exists")
            && !run.err.contains("Destination file exists");
    }

    // Runs every device in turn until all of them and the server agree, with nothing of the
    // client's own left behind; what they then hold.
    QString settle(Tree *agreed)
    {
        QStringList leftovers;
        for (int round = 0; round < 4; ++round) {
            for (int i = 0; i < int(_devices.size()); ++i) {
                if (!sync(i)) {
                    return QStringLiteral("a run failed:\n") + _transcripts.last();
                }
            }
            leftovers.clear();
            const Tree server = userEntries(_fixture.files(), &leftovers);
            bool equal = true;
            for (const auto &device : _devices) {
                equal = compareTrees(userEntries(device->folder(), &leftovers), server).isEmpty() && equal;
            }
            if (equal && leftovers.isEmpty()) {
                *agreed = server;
                return {};
            }
        }
        return QStringLiteral("no agreement; left behind: ") + leftovers.join(QStringLiteral(", "));
    }

    // Every version once, under a name of its own, and no conflict copy with its tag twice.
    static QString checkVersions(const Tree &tree, const QList<QByteArray> &versions)
    {
        QStringList problems;
        QList<QByteArray> files;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (!it.key().endsWith(QLatin1Char('/'))) {
                files << it.value();
            }
            if (repeatsAConflictTag(it.key())) {
                problems << QStringLiteral("the same tag twice: ") + it.key();
            }
        }
        std::sort(files.begin(), files.end());
        QList<QByteArray> expected = versions;
        std::sort(expected.begin(), expected.end());
        if (files != expected) {
            problems << QStringLiteral("the files: ") + QStringList(tree.keys()).join(QStringLiteral(", "));
        }
        return problems.join(QLatin1Char('\n'));
    }

    // A run of the device killed the moment the server receives the first request that
    // method and pathGlob match; the server answers it with 503 without handling it.
    bool runKilledAt(int index, const QByteArray &method, const QString &pathGlob)
    {
        RequestKiller killer(_fixture.state(), method, pathGlob, 503);
        QProcess client;
        if (!device(index).start(client, true)) {
            return false;
        }
        killer.setProcess(client.processId());
        client.waitForFinished(120000);
        _transcripts << QStringLiteral("device %1 (killed): ").arg(index + 1)
                + QString::fromUtf8(client.readAll().right(4000));
        return killer.struck();
    }

    static void addNameRows()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QString();
        QTest::newRow("\u00dcbersicht") << QStringLiteral("\u00dcbersicht");
        QTest::newRow("\u65e5\u672c\u8a9e") << QStringLiteral("\u65e5\u672c\u8a9e");
        QTest::newRow("\u00e9t\u00e9 composed") << QStringLiteral("\u00e9t\u00e9");
        QTest::newRow("\u00e9t\u00e9 decomposed") << QStringLiteral("e\u0301te\u0301");
        QTest::newRow("\U0001F389") << QStringLiteral("\U0001F389");
    }

    // The shared file on the server and on every device, then edited on each with one
    // modification second; the versions written, none when that failed.
    QList<QByteArray> editInOneSecond(int devices, const QString &path)
    {
        addDevices(devices);
        if (!writeFile(_fixture.files(), path, "first", QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC))) {
            return {};
        }
        QList<QByteArray> versions;
        for (int i = 0; i < devices; ++i) {
            versions << "edit of device " + QByteArray::number(i + 1);
            if (!sync(i)) {
                qWarning().noquote() << _transcripts.last();
                return {};
            }
        }
        const QDateTime second = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        for (int i = 0; i < devices; ++i) {
            if (!writeFile(device(i).folder(), path, versions.at(i), second)) {
                return {};
            }
        }
        return versions;
    }

private slots:
    void initTestCase() { isolateUserFolders(); }

    void init()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        _transcripts.clear();
    }

    void cleanup()
    {
        _devices.clear();
        _fixture.stop();
    }

    // Three devices edit the file with the same modification second (an unpacked archive, a
    // copy that kept its time, quick saves): the second makes a conflict copy, which the third
    // downloads before it moves its own edit aside under the same rule.
    void testSameSecondEditsOnThreeDevices_data()
    {
        addNameRows();
        // Its conflict copies' names are cut to what every device takes.
        QTest::newRow("long name") << QString(200, QLatin1Char('x'));
    }
    void testSameSecondEditsOnThreeDevices()
    {
        QFETCH(QString, name);
        const QList<QByteArray> versions = editInOneSecond(3, sharedPath(name));
        QVERIFY(!versions.isEmpty());
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(sync(i), qPrintable(_transcripts.last()));
        }
        Tree agreed;
        const QString settled = settle(&agreed);
        QVERIFY2(settled.isEmpty(), qPrintable(settled));
        const QString problems = checkVersions(agreed, versions);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // Two devices make the same conflict copy name with different contents: the first is
    // stopped before its copy reaches the server, the second uploads its own; the first then
    // meets the server's copy under its copy's name.
    void testSameConflictCopyNameOnTwoDevices_data() { addNameRows(); }
    void testSameConflictCopyNameOnTwoDevices()
    {
        QFETCH(QString, name);
        const QList<QByteArray> versions = editInOneSecond(3, sharedPath(name));
        QVERIFY(!versions.isEmpty());
        QVERIFY2(sync(2), qPrintable(_transcripts.last()));
        QVERIFY2(runKilledAt(0, "PUT", QStringLiteral("*(conflicted copy*")), qPrintable(_transcripts.last()));
        QVERIFY2(sync(1), qPrintable(_transcripts.last()));
        Tree agreed;
        const QString settled = settle(&agreed);
        QVERIFY2(settled.isEmpty(),
            qPrintable(settled + QLatin1Char('\n') + _transcripts.join(QLatin1Char('\n')).right(20000)));
        const QString problems = checkVersions(agreed, versions);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }
};

QTEST_GUILESS_MAIN(TestMultiDevice)
#include "tst_multidevice.moc"
