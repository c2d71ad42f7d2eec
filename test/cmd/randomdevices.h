#pragma once

#include "consoledevice.h"
#include "randomtree.h"
#include "serverfixture.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <memory>
#include <vector>

namespace TDC::Test {

// Seeded random rounds with several devices of one account, each the console client with
// its own folder and configuration: users change files on every device (one file now and
// then on several devices with the same modification second, and some changes while runs
// are under way), then all devices run together, some runs killed, until every device and
// the server agree. After every round: each version written on any device survives in the
// trees (one left only in the server's trash is lost) unless a device overwrote or deleted
// it on purpose (a change while runs are under way may also meet what a run just brought
// there); nothing of the client's own is left behind; each journal records exactly
// its tree; no conflict copy carries the same tag twice.
class RandomDevices
{
public:
    RandomDevices(TestServer::ServerFixture &fixture, int deviceCount, const QString &logDir);

    void playRounds(quint32 seed, int rounds);
    // Plays a failure report of a round again, with the kills and the changes during runs
    // it names; false with the problems in failures() when it fails again.
    bool replay(const QString &report);
    static bool isDevicesReport(const QString &report);

    QStringList failures() const { return _failures; }
    QString summary() const;

private:
    // A kill or a change while runs are under way, once the server answered after requests.
    struct RunEvent
    {
        int after = 0;
        int device = 0; // from 0
        QString operation; // a change as a report names it; empty for a random one
    };

    int pick(int count) { return int(_random.bounded(count)); }
    QString root(int device) const { return _devices.at(device)->folder(); }
    void newDevices();

    QByteArray newVersion(int device, const QString &path);
    bool write(const QString &root, const QString &path, const QByteArray &version, qint64 second);
    QString freePath(const Tree &tree, bool file, const QString &notBelow = {});
    void drop(const Tree &tree, const QString &path);
    void dropWhatARunMayBring(const Tree &server, const QString &operation);

    bool operate(int device, QString *text);
    bool sameSecondEdit(QString *text);
    bool perform(int device, const QString &kind, const QString &path, const QString &target, qint64 second);
    bool performReported(const QString &operation);

    void startRound();
    void playRound(int round);
    bool finishRound(int round);
    QStringList converge();
    QList<int> nextKills(int runSet, int killedSets);
    QList<RunEvent> nextChanges(int runSet, int changedSets);
    bool runAll(const QList<int> &kills, QList<RunEvent> changes, QList<int> *exitCodes, QString *transcripts);
    bool agree() const;
    QStringList check();
    void reportFailure(int round, const QStringList &problems);
    void startOver();

    TestServer::ServerFixture &_fixture;
    const int _deviceCount;
    const QString _logDir; // where a failed round's client logs go; empty: no logs
    std::vector<std::unique_ptr<ConsoleDevice>> _devices;
    QRandomGenerator _random;
    quint32 _seed = 0;
    int _writes = 0;
    QHash<QByteArray, QString> _required; // written and neither overwritten nor deleted since
    QStringList _operations; // of the round under way, for the failure report
    QStringList _treeBefore;
    QList<QByteArray> _runLogs;
    QStringList _failures;
    QSet<QString> _namesBefore; // on the server at the round's start
    bool _replaying = false;
    bool _settling = false; // fresh devices take the server's tree: no kills, no changes
    QList<QList<int>> _killPlan; // while replaying: by run set, the kill of each device (0: none)
    QList<QList<RunEvent>> _changePlan; // while replaying: by run set
    // Totals for the summary.
    int _runs = 0;
    int _runSets = 0;
    int _kills = 0;
    int _changesDuringRuns = 0;
    int _sameSecondEdits = 0;
    int _converged = 0;
    int _lost = 0;
    int _leftovers = 0;
    int _journalMismatches = 0;
    int _repeatedTags = 0;
    int _conflictCopies = 0;
};

} // namespace TDC::Test
