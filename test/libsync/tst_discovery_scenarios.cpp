// Discovery decisions pinned down row by row. Each row of the files in
// test/discovery/scenarios/ is one whole discovery run: a journal, a local tree
// and a server tree go in, the emitted items and the run's side effects come out.
// The format is described in test/discovery/scenarios/README.md.
//
// Every row runs twice: as written, and with every name spelled with non-ASCII
// characters (nonAsciiPath), so that a path cut, compared or stored with a length of
// another encoding shows as a wrong decision. Rows whose meaning depends on their
// exact names say "options: keepnames" and run only once.

#include "discoveryscenario.h"

#include "testutils.h"

#include <QDir>
#include <QDirIterator>
#include <QTest>

using namespace TDC;
using namespace TDC::Test;

class TestDiscoveryScenarios : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateUserFolders(); }

    void scenarios_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("nonAscii");
        // The rows live in test/discovery/scenarios, beside this test's folder.
        const QString scenarioDir = qEnvironmentVariable("TDC_TEST_SOURCE_DIR") + QStringLiteral("/../discovery/scenarios");
        QDirIterator files(scenarioDir, { QStringLiteral("*.txt") }, QDir::Files);
        QStringList paths;
        while (files.hasNext()) {
            paths.append(files.next());
        }
        QVERIFY2(!paths.isEmpty(), qPrintable(scenarioDir));
        paths.sort();
        for (const auto &path : std::as_const(paths)) {
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            const auto area = QFileInfo(path).baseName();
            for (const auto &row : Scenario::splitRows(QString::fromUtf8(file.readAll()))) {
                const QString name = area + QStringLiteral(": ") + row.first;
                QTest::newRow(qPrintable(name)) << row.second << false;
                QTest::newRow(qPrintable(QStringLiteral("non-ASCII names, ") + name)) << row.second << true;
            }
        }
    }

    void scenarios()
    {
        QFETCH(QString, text);
        QFETCH(bool, nonAscii);
        QString error;
        auto scenario = Scenario::parse(text, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (nonAscii) {
            if (scenario.keepsNames()) {
                QSKIP("the row's meaning depends on its exact names");
            }
            scenario = scenario.withNonAsciiNames();
        }
        if (!scenario.runsOnThisFileSystem()) {
            QSKIP("needs the other case-preserving setting; runs in the other executable");
        }
        ScenarioRun run(scenario);
        QVERIFY2(run.prepare(&error), qPrintable(error));
        run.discover();
        const auto mismatches = run.check();
        QVERIFY2(mismatches.isEmpty(), qPrintable(run.report(mismatches)));
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryScenarios)
#include "tst_discovery_scenarios.moc"
