/*
 * Plays random changes on several devices of one account, syncs them at the same time with kills
 * and further changes in between, and checks that all end with the server's tree and that no
 * version was lost. playRounds() and replay() make the devices; each round then goes through
 * startRound(), the changes and finishRound(), which calls converge() and check(). A change is
 * first put into words and then performed by parsing those words, so that the text of a failed
 * round can be replayed. _required holds the versions that must survive: a write adds one, a
 * deliberate overwrite or delete takes it out.
 */
#include "randomdevices.h"

#include "testutils.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace TDC::Test {

namespace {

// Base of the modification times. Adding the count of writes gives each new write a later second:
// after three writes the next one gets 1700000004.
constexpr qint64 firstSecond = 1700000000;

const QRegularExpression &operationPattern()
{
    // Captures the kind, the path and, for a move, the target. A path ending in "/" is a folder; a
    // name holding a quotation mark would not parse.
    static const QRegularExpression pattern(
        QStringLiteral("^(create file|create folder|edit|delete|move) \"([^\"]*)\"(?: to \"([^\"]*)\")?$"));
    return pattern;
}

} // namespace

RandomDevices::RandomDevices(TestServer::ServerFixture &fixture, int deviceCount, const QString &logDir)
    : _fixture(fixture)
    , _deviceCount(deviceCount)
    , _logDir(logDir)
{
}

bool RandomDevices::isDevicesReport(const QString &report)
{
    // Looks at the first line alone; replay() checks the device count and the sections.
    return report.section(QLatin1Char('\n'), 0, 0)
        .contains(QRegularExpression(QStringLiteral("^seed \\d+, round \\d+, \\d+ devices$")));
}

void RandomDevices::newDevices()
{
    // The old devices go together with their folders. The new ones start empty, with no journal,
    // and take everything from the server at their first run.
    _devices.clear();
    for (int i = 0; i < _deviceCount; ++i) {
        _devices.push_back(std::make_unique<ConsoleDevice>(_fixture.server().url(), QStringLiteral("alice"), "secret"));
    }
}

// A new version: unique, mostly small, now and then large enough to be cut by a kill.
QByteArray RandomDevices::newVersion(int device, const QString &path)
{
    // The number in the first line makes each version unique, so its content can serve as the key
    // of _required even where the random letters agree.
    ++_writes;
    QByteArray version = QStringLiteral("version %1 from device %2\n").arg(_writes).arg(device + 1).toUtf8();
    // One version in ten has 262144 to 2359295 random letters, the others 0 to 3999.
    const int size = pick(10) == 0 ? 256 * 1024 + pick(2 * 1024 * 1024) : pick(4000);
    version.reserve(version.size() + size);
    for (int i = 0; i < size; ++i) {
        version.append(char('a' + _random.bounded(26)));
    }
    // Registered before it is written; write() takes it out again when the file cannot be written.
    _required.insert(version, path);
    return version;
}

bool RandomDevices::write(const QString &root, const QString &path, const QByteArray &version, qint64 second)
{
    if (writeFile(root, path, version, QDateTime::fromSecsSinceEpoch(second, Qt::UTC))) {
        return true;
    }
    // A folder a run brought to that name meanwhile: the version was never written.
    _required.remove(version);
    return false;
}

// A folder of the tree ("" for the top) and a name that is free in it.
QString RandomDevices::freePath(const Tree &tree, bool file, const QString &notBelow)
{
    QStringList folders = entries(tree, true);
    // A folder cannot move into itself: with notBelow "a/" both "a/" and "a/b/" are left out.
    folders.removeIf([&](const QString &folder) { return !notBelow.isEmpty() && folder.startsWith(notBelow); });
    // Added after the filter, so the list has at least the top folder and pick() gets a range that
    // is not empty.
    folders.append(QString());
    const QString folder = folders.at(pick(folders.size()));
    for (;;) {
        const QString path = folder + randomName(_random, file);
        // Folders stand in the tree with a "/" at the end and files without, but on disk they
        // share one set of names; so both forms must be free.
        if (!tree.contains(path) && !tree.contains(path + QLatin1Char('/'))) {
            return path;
        }
    }
}

// The versions at path and below it are overwritten or deleted on purpose: they may go.
void RandomDevices::drop(const Tree &tree, const QString &path)
{
    // Looks up by content and not by path: once a version is dropped, a copy of it under another
    // name is no longer required either.
    for (const QByteArray &version : filesAt(tree, path)) {
        _required.remove(version);
    }
}

// A write or a delete while the device's run is under way meets what the server held at
// the path then, if the run has just brought it: the user overwrites or deletes that too.
void RandomDevices::dropWhatARunMayBring(const Tree &server, const QString &operation)
{
    const QRegularExpressionMatch match = operationPattern().match(operation);
    // A move is left out because the content lives on under the new name, and so is a new folder,
    // which overwrites nothing. Text that does not parse has an empty kind and drops nothing.
    if (match.captured(1) == QLatin1String("edit") || match.captured(1) == QLatin1String("delete")
        || match.captured(1) == QLatin1String("create file")) {
        drop(server, match.captured(2));
    }
}

// One random change of a user on the device, as a report names it.
bool RandomDevices::operate(int device, QString *text)
{
    const Tree tree = userEntries(root(device));
    const QStringList files = entries(tree, false);
    const QStringList folders = entries(tree, true);
    // With files present the kinds 0 to 2 create a file, 3 a folder, 4 to 6 edit, 7 deletes a
    // folder, 8 a file, 9 moves a folder and 10 a file. An empty file list limits the choice to 0
    // to 3, so files.at() below has something to take.
    const int kind = pick(files.isEmpty() ? 4 : 11);
    QString operation;
    if (kind < 3) {
        operation = QStringLiteral("create file \"%1\"").arg(freePath(tree, true));
    } else if (kind < 4) {
        operation = QStringLiteral("create folder \"%1/\"").arg(freePath(tree, false));
    } else if (kind < 7) {
        // files is not empty here, since a kind of 4 or more needs the range of 11.
        operation = QStringLiteral("edit \"%1\"").arg(files.at(pick(files.size())));
    } else if (kind < 8 && !folders.isEmpty()) {
        operation = QStringLiteral("delete \"%1\"").arg(folders.at(pick(folders.size())));
    } else if (kind < 9) {
        // Kind 7 also comes here when there is no folder, just as kind 9 then moves a file.
        operation = QStringLiteral("delete \"%1\"").arg(files.at(pick(files.size())));
    } else {
        const QString path
            = kind < 10 && !folders.isEmpty() ? folders.at(pick(folders.size())) : files.at(pick(files.size()));
        const bool folder = path.endsWith(QLatin1Char('/'));
        // freePath() returns the target without a "/" even for a folder. For a folder its own path
        // is passed as notBelow; a file may go anywhere.
        operation
            = QStringLiteral("move \"%1\" to \"%2\"").arg(path, freePath(tree, !folder, folder ? path : QString()));
    }
    *text = QStringLiteral("device %1: %2").arg(device + 1).arg(operation);
    // Performs the text itself and not the values it was made from, so the report says exactly
    // what was done.
    return performReported(*text);
}

// One file edited on several devices with the same modification second.
bool RandomDevices::sameSecondEdit(QString *text)
{
    // Starts with the first device's files and keeps those that the other devices have too.
    QStringList common = entries(userEntries(root(0)), false);
    for (int device = 1; device < _deviceCount; ++device) {
        const Tree tree = userEntries(root(device));
        common.removeIf([&](const QString &path) { return !tree.contains(path); });
    }
    if (common.isEmpty()) {
        // No file is on all devices, so an ordinary change takes the place of this one.
        return operate(pick(_deviceCount), text);
    }
    QStringList devices;
    for (int device = 0; device < _deviceCount; ++device) {
        devices << QString::number(device + 1);
    }
    // Leaves at least two devices for a conflict. With three, half of the edits involve all of
    // them and half involve two.
    while (devices.size() > 2 && pick(2) == 0) {
        devices.removeAt(pick(devices.size()));
    }
    *text = QStringLiteral("devices %1: edit \"%2\" in one second")
                .arg(devices.join(QStringLiteral(", ")), common.at(pick(common.size())));
    return performReported(*text);
}

bool RandomDevices::perform(int device, const QString &kind, const QString &path, const QString &target, qint64 second)
{
    const QString folder = root(device);
    if (kind == QLatin1String("create file")) {
        return write(folder, path, newVersion(device, path), second);
    }
    if (kind == QLatin1String("create folder")) {
        // Also true when the folder is already there.
        return QDir(folder).mkpath(path);
    }
    const Tree tree = userEntries(folder);
    if (kind == QLatin1String("edit")) {
        if (!tree.contains(path)) {
            return false; // a replayed change at a name the client no longer makes
        }
        const QByteArray version = newVersion(device, path);
        // What the file holds right before the write: a run may have brought another version
        // while this one was made, and the user overwrites that one.
        drop(userEntries(folder), path);
        return write(folder, path, version, second);
    }
    if (kind == QLatin1String("delete")) {
        // Must come before the removal and use the tree read above, since the versions cannot be
        // found once the files are gone.
        drop(tree, path);
        const QString full = folder + QLatin1Char('/') + path;
        return path.endsWith(QLatin1Char('/')) ? QDir(full).removeRecursively() : QFile::remove(full);
    }
    // rename() gets the folder's name without its "/". _required is not touched: a moved version
    // must still be found, and the path kept with it serves the report only.
    return QDir(folder).rename(path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path, target);
}

// A change as a report names it: "device 2: edit "a.txt"" or "devices 1, 3: edit "a.txt" in
// one second".
bool RandomDevices::performReported(const QString &operation)
{
    static const QRegularExpression sameSecond(QStringLiteral("^devices ([0-9, ]+): edit \"([^\"]*)\" in one second$"));
    if (const QRegularExpressionMatch match = sameSecond.match(operation); match.hasMatch()) {
        ++_sameSecondEdits;
        // Taken once before the loop, because each edit raises _writes. The devices thus write
        // different versions with one and the same time.
        const qint64 second = firstSecond + _writes + 1;
        for (const QString &device : match.captured(1).split(QStringLiteral(", "))) {
            // Device numbers count from 1 in the text and from 0 in the code. The check comes
            // device by device, so edits made before a bad number remain.
            if (device.toInt() < 1 || device.toInt() > _deviceCount
                || !perform(device.toInt() - 1, QStringLiteral("edit"), match.captured(2), {}, second)) {
                return false;
            }
        }
        return true;
    }
    static const QRegularExpression onDevice(QStringLiteral("^device (\\d+): (.*)$"));
    const QRegularExpressionMatch match = onDevice.match(operation);
    // When the line has no device, captured(2) is empty and does not match here either; both cases
    // are rejected below.
    const QRegularExpressionMatch change = operationPattern().match(match.captured(2));
    const int device = match.captured(1).toInt() - 1;
    if (!match.hasMatch() || !change.hasMatch() || device < 0 || device >= _deviceCount) {
        return false;
    }
    const QString path = change.captured(2);
    const QString kind = change.captured(1);
    // A new folder's path loses its "/", while the other kinds keep it, since perform() tells a
    // folder from a file by it.
    return perform(device, kind, kind == QLatin1String("create folder") ? path.chopped(1) : path, change.captured(3),
        firstSecond + _writes + 1);
}

void RandomDevices::playRounds(quint32 seed, int rounds)
{
    _seed = seed;
    // Equal seeds give equal draws. What a draw selects also depends on the trees at that moment,
    // and so on how the runs went.
    _random.seed(seed);
    newDevices();
    for (int round = 0; round < rounds; ++round) {
        playRound(round);
    }
}

void RandomDevices::startRound()
{
    _operations.clear();
    _runLogs.clear();
    const Tree server = userEntries(_fixture.files());
    _treeBefore = describeTree(server);
    // Lets check() judge just the names that appeared during this round.
    _namesBefore = QSet<QString>(server.keyBegin(), server.keyEnd());
}

void RandomDevices::playRound(int round)
{
    startRound();
    // Round 0 fills the server with twelve files; the later rounds make one to six changes on the
    // devices.
    const int count = round == 0 ? 12 : 1 + pick(6);
    for (int i = 0; i < count; ++i) {
        QString text;
        bool done = false;
        if (round == 0) {
            const QString path = freePath(userEntries(_fixture.files()), true);
            ++_writes;
            const QByteArray version = QStringLiteral("version %1 from the server\n").arg(_writes).toUtf8();
            _required.insert(version, path);
            // Written straight into the server's folder, with no client involved; the first runs
            // bring the files to the devices.
            done = write(_fixture.files(), path, version, firstSecond + _writes);
        } else {
            done = pick(5) == 0 ? sameSecondEdit(&text) : operate(pick(_deviceCount), &text);
            // Noted even when it failed, so that the report ends with the change that went wrong.
            _operations << text;
        }
        if (!done) {
            reportFailure(round, { QStringLiteral("the operation itself failed") });
            startOver();
            return;
        }
    }
    finishRound(round);
}

bool RandomDevices::finishRound(int round)
{
    QStringList problems = converge();
    // Runs even when converge() gave up, because the differences it lists show where the devices
    // and the server disagree.
    problems += check();
    if (problems.isEmpty()) {
        ++_converged;
        return true;
    }
    reportFailure(round, problems);
    // Without this the damage of one round would be reported again in the next.
    startOver();
    return false;
}

// Run sets of all devices together until one ends with every run's exit code 0 and every
// device agreeing with the server; at most four run sets without kills and changes.
QStringList RandomDevices::converge()
{
    QString transcripts;
    // Only run sets without kills and changes count as clean. Outside a replay at most two sets
    // have kills and two have changes, so the loop ends after eight sets at the latest; in a
    // replay the plans run out.
    for (int runSet = 0, clean = 0, killedSets = 0, changedSets = 0; clean < 4; ++runSet) {
        const QList<int> kills = nextKills(runSet, killedSets);
        const QList<RunEvent> changes = nextChanges(runSet, changedSets);
        QList<int> exitCodes;
        // Keeps the output of the latest run set alone for the message.
        transcripts.clear();
        if (!runAll(kills, changes, &exitCodes, &transcripts)) {
            return { QStringLiteral("a client did not start: ") + transcripts };
        }
        // Counts a planned kill even if the client ended before it was due.
        const bool killed = std::any_of(kills.cbegin(), kills.cend(), [](int kill) { return kill > 0; });
        killedSets += killed ? 1 : 0;
        changedSets += changes.isEmpty() ? 0 : 1;
        clean += killed || !changes.isEmpty() ? 0 : 1;
        QStringList runs;
        bool succeeded = true;
        for (int device = 0; device < _deviceCount; ++device) {
            const int code = exitCodes.at(device);
            // replay() reads this wording back to build its kill plan, so the two must change
            // together.
            runs << (code == -2
                    ? QStringLiteral("device %1 killed after %2 requests").arg(device + 1).arg(kills.at(device))
                    : QStringLiteral("device %1 ended with exit code %2").arg(device + 1).arg(code));
            succeeded = succeeded && code == 0;
        }
        _operations << QStringLiteral("runs: ") + runs.join(QStringLiteral(", "));
        // A killed run has the code -2 and so never counts as success: another run set must follow
        // before the round can converge.
        if (succeeded && agree()) {
            return {};
        }
    }
    return { QStringLiteral("no agreement after four run sets without kills or changes; the last:\n") + transcripts };
}

// The kill of each device's next run, after how many requests of the run set (0: none).
QList<int> RandomDevices::nextKills(int runSet, int killedSets)
{
    if (_replaying) {
        // A run set past the end of the plan gets no kills.
        return _killPlan.value(runSet, QList<int>(_deviceCount, 0));
    }
    QList<int> kills(_deviceCount, 0);
    // About one run set in three has kills, in at most two sets of a round. Each device is then
    // killed with an even chance, after 1 to 30 requests, so a set may still end up with none.
    if (!_settling && killedSets < 2 && pick(3) == 0) {
        for (int &kill : kills) {
            kill = pick(2) == 0 ? 1 + pick(30) : 0;
        }
    }
    return kills;
}

// Users' changes while the run set is under way: in some run sets of a round one or two.
QList<RandomDevices::RunEvent> RandomDevices::nextChanges(int runSet, int changedSets)
{
    if (_replaying) {
        return _changePlan.value(runSet);
    }
    if (_settling || changedSets >= 2 || pick(2) != 0) {
        return {};
    }
    // The first change is due after 1 to 8 or 1 to 30 requests, with an even chance for each
    // range. An empty operation means that runAll() chooses it when it is due, from the tree of
    // that moment.
    QList<RunEvent> changes { { 1 + pick(pick(2) == 0 ? 8 : 30), pick(_deviceCount), {} } };
    if (pick(2) == 0) {
        // Due 0 to 9 requests after the first one. The list must stay sorted this way, since
        // runAll() looks only at its first element.
        changes.append(RunEvent { changes.first().after + pick(10), pick(_deviceCount), {} });
    }
    return changes;
}

// One run of every device, all started together; a device's run is killed once the server
// answered as many requests of the run set as its kill says (exit code -2), and the changes
// are made once it answered as many as each says. -1: crashed or out of time.
bool RandomDevices::runAll(
    const QList<int> &kills, QList<RunEvent> changes, QList<int> *exitCodes, QString *transcripts)
{
    ++_runSets;
    // Starts the count at zero; the numbers in kills and changes refer to the requests of all
    // devices together.
    _fixture.state().clearRequests();
    std::vector<std::unique_ptr<QProcess>> clients;
    for (const auto &device : _devices) {
        clients.push_back(std::make_unique<QProcess>());
        if (!device->start(*clients.back(), !_logDir.isEmpty())) {
            *transcripts = clients.back()->errorString();
            // The clients already started must end before their QProcess objects are destroyed.
            // exitCodes stays empty, and converge() returns without reading it.
            for (auto &client : clients) {
                client->kill();
                client->waitForFinished();
            }
            return false;
        }
        ++_runs;
    }
    *exitCodes = QList<int>(_deviceCount, -1);
    QList<bool> killed(_deviceCount, false);
    // Five minutes for the whole run set, not for each device.
    const QDeadlineTimer deadline(300000);
    const auto running = [&] {
        return std::any_of(
            clients.cbegin(), clients.cend(), [](const auto &client) { return client->state() == QProcess::Running; });
    };
    while (running()) {
        for (auto &client : clients) {
            if (client->state() == QProcess::Running) {
                // The short wait sets the pace of the loop and also lets QProcess take in the
                // client's output, so that a full pipe does not block it.
                client->waitForFinished(5);
            }
        }
        // Read once per pass, so a change or kill comes at the first pass that sees the number
        // reached, perhaps some requests late.
        const int answered = int(_fixture.state().requests().size());
        // A change whose number is never reached is not made and does not appear among the
        // operations.
        while (!changes.isEmpty() && answered >= changes.first().after) {
            const RunEvent change = changes.takeFirst();
            QString text = QStringLiteral("device %1: %2").arg(change.device + 1).arg(change.operation);
            const Tree server = userEntries(_fixture.files());
            // operate() picks a change and replaces text with its wording; a planned one is
            // performed as it stands.
            const bool made = change.operation.isEmpty() ? operate(change.device, &text) : performReported(text);
            // What the server held at the path before the change and once it was made: a run
            // may bring either while the change is under way.
            dropWhatARunMayBring(server, text.section(QStringLiteral(": "), 1));
            dropWhatARunMayBring(userEntries(_fixture.files()), text.section(QStringLiteral(": "), 1));
            ++_changesDuringRuns;
            // replay() takes this line apart again, including the "(failed)" at its end.
            _operations << QStringLiteral("device %1 after %2 requests: %3")
                               .arg(change.device + 1)
                               .arg(change.after)
                               .arg(text.section(QStringLiteral(": "), 1))
                    + (made ? QString() : QStringLiteral(" (failed)"));
        }
        for (int device = 0; device < _deviceCount; ++device) {
            QProcess &client = *clients.at(device);
            const bool killNow = kills.value(device) > 0 && answered >= kills.value(device);
            if (client.state() == QProcess::Running && (killNow || deadline.hasExpired())) {
                client.kill();
                client.waitForFinished();
                // Stays false when the deadline alone ended the client, which then keeps the exit
                // code -1 and is not counted as a kill.
                killed[device] = killNow;
                _kills += killNow ? 1 : 0;
            }
        }
    }
    for (int device = 0; device < _deviceCount; ++device) {
        QProcess &client = *clients.at(device);
        const QByteArray output = client.readAllStandardOutput() + client.readAllStandardError();
        if (killed.at(device)) {
            (*exitCodes)[device] = -2;
        } else if (client.exitStatus() == QProcess::NormalExit) {
            (*exitCodes)[device] = client.exitCode();
        }
        *transcripts += QStringLiteral("--- device %1, exit %2\n%3\n")
                            .arg(device + 1)
                            .arg(exitCodes->at(device))
                            .arg(QString::fromUtf8(output.right(6000)));
        // Whole outputs are kept only when there is a folder for them; the transcript holds the
        // last 6000 bytes of each.
        if (!_logDir.isEmpty()) {
            _runLogs << "--- device " + QByteArray::number(device + 1) + " of run set " + QByteArray::number(_runSets)
                    + "\n" + output;
        }
    }
    return true;
}

bool RandomDevices::agree() const
{
    // Read once, so that all devices are compared with the same state of the server.
    const Tree server = userEntries(_fixture.files());
    return std::all_of(_devices.cbegin(), _devices.cend(),
        [&](const auto &device) { return compareTrees(userEntries(device->folder()), server).isEmpty(); });
}

// The checks after a round; each problem is one line.
QStringList RandomDevices::check()
{
    QStringList problems;
    QStringList leftovers;
    const Tree server = userEntries(_fixture.files(), &leftovers);
    for (const QString &path : std::as_const(leftovers)) {
        problems << QStringLiteral("left behind on the server: ") + path;
    }
    for (int device = 0; device < _deviceCount; ++device) {
        QStringList left;
        const Tree tree = userEntries(root(device), &left);
        leftovers += left;
        for (const QString &path : std::as_const(left)) {
            problems << QStringLiteral("left behind on device %1: %2").arg(device + 1).arg(path);
        }
        for (const QString &line : compareTrees(tree, server)) {
            problems << QStringLiteral("device %1 and the server: %2").arg(device + 1).arg(line);
        }
        const QStringList journal = journalMismatches(root(device), tree);
        _journalMismatches += int(journal.size());
        for (const QString &line : journal) {
            problems << QStringLiteral("device %1: %2").arg(device + 1).arg(line);
        }
    }
    _leftovers += int(leftovers.size());
    // Versions are searched by content on the server, so one that survives under another name,
    // such as that of a conflict copy, is not lost. That the devices hold the same is checked
    // above.
    const QSet<QByteArray> present(server.cbegin(), server.cend());
    for (auto it = _required.cbegin(); it != _required.cend(); ++it) {
        if (!present.contains(it.key())) {
            ++_lost;
            // Names the version by its first line, since the letters after it may run to
            // megabytes.
            problems << QStringLiteral("lost: %1 (\"%2\")")
                            .arg(QString::fromUtf8(it.key().left(it.key().indexOf('\n'))), it.value());
        }
    }
    // Counted anew after each round, unlike the totals beside it, so summary() gives the number of
    // the last check.
    _conflictCopies = 0;
    for (const QString &path : server.keys()) {
        _conflictCopies += path.contains(QLatin1String("(conflicted copy")) ? 1 : 0;
        // Names from before the round are skipped, so that one repeated tag is not reported round
        // after round.
        if (!_namesBefore.contains(path) && repeatsAConflictTag(path)) {
            ++_repeatedTags;
            problems << QStringLiteral("the same tag twice: ") + path;
        }
    }
    return problems;
}

void RandomDevices::reportFailure(int round, const QStringList &problems)
{
    // replay() finds the sections by these headings, so they must stay as they are. The three
    // lists go into one arg() call, which keeps a "%5" within a name from being replaced.
    const QString text
        = QStringLiteral("seed %1, round %2, %3 devices\nthe tree before:\n  %4\noperations:\n  %5\nproblems:\n  %6")
              .arg(_seed)
              .arg(round)
              .arg(_deviceCount)
              .arg(_treeBefore.join(QStringLiteral("\n  ")), _operations.join(QStringLiteral("\n  ")),
                  problems.join(QStringLiteral("\n  ")));
    qWarning().noquote() << text;
    _failures << text;
    // Numbers run on over the run sets of the round: with three devices, the logs 4 to 6 belong to
    // the second set.
    for (int log = 0; log < _runLogs.size() && !_logDir.isEmpty(); ++log) {
        QFile file(
            QStringLiteral("%1/seed-%2-round-%3-devices-%4.log").arg(_logDir).arg(_seed).arg(round).arg(log + 1));
        if (!file.open(QIODevice::WriteOnly) || file.write(_runLogs.at(log)) != _runLogs.at(log).size()) {
            qWarning() << "cannot keep the client's log" << file.fileName();
        }
    }
}

// After a failed round: fresh devices take the server's tree as it is, so that the next
// round starts from a known state again.
void RandomDevices::startOver()
{
    newDevices();
    // What was lost has been reported already. From here on, the versions now on the server are
    // the ones to keep.
    _required.clear();
    const Tree server = userEntries(_fixture.files());
    for (auto it = server.cbegin(); it != server.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/'))) {
            _required.insert(it.value(), it.key());
        }
    }
    // Outside a replay this keeps kills and changes away while the fresh devices fetch the tree.
    _settling = true;
    const QStringList problems = converge();
    _settling = false;
    if (!problems.isEmpty()) {
        // Only a warning: the failed round itself is already in _failures.
        qWarning().noquote() << "fresh devices do not agree with the server:" << problems.join(QLatin1Char('\n'));
    }
}

bool RandomDevices::replay(const QString &text)
{
    const QStringList report = text.split(QLatin1Char('\n'));
    const QRegularExpressionMatch header
        = QRegularExpression(QStringLiteral("^seed (\\d+), round (\\d+), (\\d+) devices$")).match(report.first());
    const QStringList treeLines = reportSection(report, QStringLiteral("the tree before:"));
    const QStringList operations = reportSection(report, QStringLiteral("operations:"));
    // The report must fit the device count given to the constructor, because its operations name
    // devices by number.
    if (!header.hasMatch() || header.captured(3).toInt() != _deviceCount || operations.isEmpty()) {
        _failures << QStringLiteral("not a report of a round with %1 devices").arg(_deviceCount);
        return false;
    }
    _seed = header.captured(1).toUInt();
    _random.seed(_seed);
    newDevices();
    // A line "a.txt: version 3 from the server" gives the path "a.txt", the version's first line
    // and the number 3.
    static const QRegularExpression filePattern(QStringLiteral("^(.*): (version (\\d+) .*)$"));
    for (const QString &line : treeLines) {
        const QRegularExpressionMatch match = filePattern.match(line);
        // A line ending in "/" is a folder and is made at once; all others must name a version.
        if (line.endsWith(QLatin1Char('/')) ? !QDir(_fixture.files()).mkpath(line) : !match.hasMatch()) {
            _failures << QStringLiteral("cannot write the tree: ") + line;
            return false;
        }
        if (match.hasMatch()) {
            // The report holds just the first line of a version, so the file is rebuilt from that
            // line without the random letters.
            const QByteArray version = match.captured(2).toUtf8() + '\n';
            // Continues after the highest number in the tree: if that is 7, the next new version
            // is 8 and cannot equal a restored one.
            _writes = qMax(_writes, match.captured(3).toInt());
            _required.insert(version, match.captured(1));
            if (!write(_fixture.files(), match.captured(1), version, firstSecond + _writes)) {
                return false;
            }
        }
    }
    _replaying = true;
    startRound();
    // A first round without changes of its own brings the restored tree to all devices, the state
    // in which the reported round began.
    if (!finishRound(0)) {
        return false;
    }

    // Clears the notes of that first round, so that a new report covers the replayed one alone.
    startRound();
    _killPlan.clear();
    _changePlan.clear();
    static const QRegularExpression runsPattern(QStringLiteral("^runs: (.*)$"));
    static const QRegularExpression killPattern(QStringLiteral("^device (\\d+) killed after (\\d+) requests$"));
    static const QRegularExpression changePattern(
        QStringLiteral("^device (\\d+) after (\\d+) requests: (.*?)(?: \\(failed\\))?$"));
    for (const QString &operation : operations) {
        if (const QRegularExpressionMatch runs = runsPattern.match(operation); runs.hasMatch()) {
            QList<int> kills(_deviceCount, 0);
            for (const QString &run : runs.captured(1).split(QStringLiteral(", "))) {
                if (const QRegularExpressionMatch kill = killPattern.match(run); kill.hasMatch()) {
                    // qBound() keeps a device number outside the range from reaching past the
                    // list.
                    kills[qBound(1, kill.captured(1).toInt(), _deviceCount) - 1] = kill.captured(2).toInt();
                }
            }
            _killPlan << kills;
        } else if (const QRegularExpressionMatch change = changePattern.match(operation); change.hasMatch()) {
            _changePlan.resize(qMax(_changePlan.size(), _killPlan.size() + 1));
            // A change during a run set stands before the "runs:" line that closes the set. After
            // two such lines _killPlan has two entries, so the change belongs to entry 2, the
            // third set.
            _changePlan[_killPlan.size()]
                << RunEvent { change.captured(2).toInt(), change.captured(1).toInt() - 1, change.captured(3) };
        } else if (performReported(operation)) {
            _operations << operation;
        } else {
            _failures << QStringLiteral("cannot replay: ") + operation;
            return false;
        }
    }
    // Passes on the round number of the report, so that a new failure carries the same heading.
    return finishRound(header.captured(2).toInt());
}

QString RandomDevices::summary() const
{
    // arg() reads up to two digits after "%", so "%1" does not disturb "%10" to "%14".
    return QStringLiteral(
        "seed %1, %2 devices: %3 rounds converged, %4 run sets, %5 runs, %6 kills, %7 changes during runs, "
        "%8 same-second edits, %9 versions lost, %10 files left behind, %11 journal mismatches, %12 names "
        "with a tag twice, %13 conflict copies at the end, %14 failed rounds")
        .arg(_seed)
        .arg(_deviceCount)
        .arg(_converged)
        .arg(_runSets)
        .arg(_runs)
        .arg(_kills)
        .arg(_changesDuringRuns)
        .arg(_sameSecondEdits)
        .arg(_lost)
        .arg(_leftovers)
        .arg(_journalMismatches)
        .arg(_repeatedTags)
        .arg(_conflictCopies)
        .arg(_failures.size());
}

} // namespace TDC::Test
