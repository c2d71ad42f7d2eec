/*
 * Drives the process-wide Logger through ordinary Qt logging calls and checks what reaches files,
 * signals and standard output. Since the one instance is shared by all tests, init() and cleanup()
 * both put its settings back, but its message counter carries on from test to test. Tests that
 * need the process to die or to own standard output start this same executable again with --child,
 * and main() then hands over to runChild() instead of the test runner. Log files are written with
 * buffering, so tests close the log, rotate it or send a warning before they read lines back.
 */
#include "logger.h"
#include "testutils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace TDC;

// Debug output is off by default in this category and on in the next one. A debug message sent
// here therefore shows that the logger itself turned debugging on.
Q_LOGGING_CATEGORY(lcLoggerTest, "cirrane.sync.loggertest", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLoggerTestDebug, "cirrane.sync.loggertestdebug", QtDebugMsg)

namespace {

// The child takes this as its application name, which makes it the folder below XDG_DATA_HOME
// where the crash log is expected.
const auto appName = QStringLiteral("Varenta Solvane Kesh");

// A file that cannot be opened gives the same empty list as an empty file.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Text that ends in a newline splits into one part too many: "a\nb\n" gives a, b and an empty
    // part. Dropping the last one makes the size equal the number of lines.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

QByteArray gunzip(const QString &path)
{
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!gz) {
        return {};
    }
    QByteArray result;
    char buffer[65536];
    int n = 0;
    // gzread returns 0 at the end and a negative value on an error. Both end the loop, so a
    // damaged file yields whatever was decoded before the damage.
    while ((n = gzread(gz, buffer, sizeof(buffer))) > 0) {
        result.append(buffer, n);
    }
    gzclose(gz);
    return result;
}

// Asks the system for the size, so text still held in the logger's buffer is not counted. A
// missing file gives -1 and stays distinct from an empty one.
qint64 sizeOnDisk(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_size : -1;
}

// Builds the time stamp that starts a log file name. The C locale keeps the digits plain whatever
// the user's settings are.
QString stampIn(int minutes)
{
    return QLocale::c().toString(QDateTime::currentDateTime().addSecs(60 * minutes), QStringLiteral("yyyyMMdd_HHmm"));
}

// Logs up to `limit` messages and returns how many it took until the main log file
// changed, or -1 when it never did.
int logUntilRotation(int limit)
{
    const QString before = Logger::instance()->logFile();
    for (int i = 1; i <= limit; ++i) {
        qCInfo(lcLoggerTest) << "filler" << i;
        // Checked after every message, so the result is the position of the very message that
        // caused the change: 1 means the first one did.
        if (Logger::instance()->logFile() != before) {
            return i;
        }
    }
    return -1;
}

// The child side of the tests that must end or own the process.
int runChild(const QString &mode, const QString &dir)
{
    auto *logger = Logger::instance();
    if (mode == QLatin1String("fatal")) {
        logger->setLogFile(dir + QStringLiteral("/main.log"));
        qCInfo(lcLoggerTest) << "one";
        qCWarning(lcLoggerTest) << "two";
        // Does not return: Qt ends the process once the message handler is done. The final return
        // 2 is thus reached only for an unknown mode.
        qFatal("boom");
    }
    if (mode == QLatin1String("stdout")) {
        // A single dash selects standard output instead of a file. Setting a null name afterwards
        // closes it, and the next message must not show up there.
        logger->setLogFile(QStringLiteral("-"));
        qCInfo(lcLoggerTest) << "to standard output";
        logger->setLogFile(QString());
        qCInfo(lcLoggerTest) << "after closing";
        return 0;
    }
    return 2;
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

    QTemporaryDir _runtimeDir;

    // The logger outlives every test, so a setting left behind would change the outcome of the
    // next one. A new test that touches another setting has to add it here.
    void resetLogger()
    {
        auto *logger = Logger::instance();
        logger->disableTemporaryFolderLogDir();
        logger->setLogFile(QString());
        logger->setPermanentDeleteLogFile(QString());
        logger->setLogDir(QString());
        logger->setLogExpire(0);
        logger->setLogFlush(false);
        logger->setLogRules({});
    }

    // The child inherits the whole environment, including the XDG_RUNTIME_DIR set in
    // initTestCase(), and only its data folder is replaced. The argument order must match what
    // main() reads. A failed check in here returns from this helper only, not from the calling
    // test.
    static void runChildProcess(QProcess &child, const QString &mode, const QString &dir, const QString &dataHome)
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, dir});
        QVERIFY(child.waitForFinished(60000));
    }

private slots:
    void initTestCase()
    {
        Test::isolateUserFolders();
        QVERIFY(_runtimeDir.isValid());
        // XDG_RUNTIME_DIR is meant to be a folder that only its user can access, mode 0700. The
        // logger's temporary folder is expected below it, so the variable must be set before the
        // first test asks for that path.
        QFile::setPermissions(_runtimeDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtimeDir.path()));
    }

    void init() { resetLogger(); }

    void cleanup()
    {
        resetLogger();
        const QString temporaryLogDir = Logger::instance()->temporaryFolderLogDirPath();
        // testTemporaryFolderRefused may leave a symlink at this path. remove() deletes the link
        // itself and fails on a real folder, which the recursive removal then handles; going
        // straight to the recursive removal could empty the link's target.
        if (!QFile::remove(temporaryLogDir)) {
            QDir(temporaryLogDir).removeRecursively();
        }
    }

    void testLinePattern()
    {
        Test::TemporaryTree dir;
        const QString path = dir.file(QStringLiteral("pattern.log"));
        Logger::instance()->setLogFile(path);
        QSignalSpy windowLines(Logger::instance(), &Logger::logWindowLog);
        qCInfo(lcLoggerTest) << "plain info";
        qCDebug(lcLoggerTestDebug) << "with function";
        // Closing the file writes out the buffer. Two messages below warning level would otherwise
        // still be waiting in it.
        Logger::instance()->setLogFile(QString());

        const QStringList lines = readLines(path);
        QCOMPARE(lines.size(), 2);
        const QString stamp = QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} \\[ ");
        QVERIFY2(QRegularExpression(stamp + QStringLiteral("info cirrane\\.sync\\.loggertest \\S*tst_logger\\.cpp:\\d+ "
                                                           "\\]:\tplain info$"))
                     .match(lines[0])
                     .hasMatch(),
                 qPrintable(lines[0]));
        // Debug lines carry the function name in a second pair of brackets, while info lines go
        // straight from the source position to the text.
        QVERIFY2(QRegularExpression(stamp + QStringLiteral("debug cirrane\\.sync\\.loggertestdebug \\S*tst_logger\\.cpp:\\d+ "
                                                           "\\]\t\\[ .*testLinePattern.* \\]:\twith function$"))
                     .match(lines[1])
                     .hasMatch(),
                 qPrintable(lines[1]));
        QCOMPARE(windowLines.size(), 2);
        // The window signal receives the complete formatted line, the same as in the file, and not
        // just the bare message.
        QCOMPARE(windowLines.at(0).at(0).toString(), lines[0]);
    }

    void testFlushing()
    {
        Test::TemporaryTree dir;
        const QString path = dir.file(QStringLiteral("flush.log"));
        Logger::instance()->setLogFile(path);
        qCInfo(lcLoggerTest) << "first";
        // The file exists already, but the first message is still in the buffer.
        QCOMPARE(sizeOnDisk(path), 0);
        for (int i = 0; i < 9; ++i) {
            qCInfo(lcLoggerTest) << "batch" << i;
        }
        // The first message and nine more make 10, and the tenth writes the whole batch to disk.
        QCOMPARE(readLines(path).size(), 10);
        qCInfo(lcLoggerTest) << "buffered";
        QCOMPARE(readLines(path).size(), 10);
        qCWarning(lcLoggerTest) << "warning";
        // A warning is written at once and takes along what waits before it: 10 lines on disk, 1
        // buffered and the warning make 12.
        QCOMPARE(readLines(path).size(), 12);

        Logger::instance()->setLogFlush(true);
        qCInfo(lcLoggerTest) << "flushed at once";
        QCOMPARE(readLines(path).size(), 13);
    }

    void testNamedFileWithoutDirectoryKeepsLogging()
    {
        Test::TemporaryTree dir;
        const QString path = dir.file(QStringLiteral("single.log"));
        Logger::instance()->setLogFile(path);
        // One message more than the rotation limit of 50,000, so a rotation falls due here
        // wherever the counter stood at the start. Without a log folder there is no next file, and
        // the logger must carry on in the same one.
        for (int i = 0; i < 50001; ++i) {
            qCInfo(lcLoggerTest) << "filler" << i;
        }
        qCWarning(lcLoggerTest) << "still here";
        QVERIFY(Logger::instance()->isLoggingToFile());
        QCOMPARE(Logger::instance()->logFile(), path);
        QVERIFY(readLines(path).last().endsWith(QStringLiteral("still here")));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("single.log")});
    }

    void testRotationEvery50000Messages()
    {
        Test::TemporaryTree dir;
        auto *logger = Logger::instance();
        logger->setLogDir(dir.path());
        logger->enterNextLogFile(QStringLiteral("solvanekesh.log"), Logger::Log);
        const QString first = logger->logFile();
        QVERIFY(first.endsWith(QStringLiteral("_solvanekesh.log.0")));

        // The counter also counted earlier messages: the first rotation comes within 50,000.
        QVERIFY(logUntilRotation(50000) > 0);
        const QString second = logger->logFile();
        // Leaving a file compresses it and removes the plain version.
        QVERIFY(QFile::exists(first + QStringLiteral(".gz")));
        QVERIFY(!QFile::exists(first));

        // From here on the count is known: the triggering message opened the second file.
        QCOMPARE(logUntilRotation(50000), 50000);
        const QString third = logger->logFile();
        QVERIFY(second != third);
        // Closes the third file so that its single buffered line can be read. It is not compressed
        // by this, since readLines() still finds it under its plain name.
        logger->setLogFile(QString());

        const QByteArray secondContents = gunzip(second + QStringLiteral(".gz"));
        QCOMPARE(secondContents.count('\n'), 50000);
        QVERIFY(secondContents.contains("filler"));
        const QStringList thirdLines = readLines(third);
        QCOMPARE(thirdLines.size(), 1);
        QVERIFY(thirdLines[0].endsWith(QStringLiteral("filler 50000")));
    }

    void testSequenceNumber_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("none") << QStringList{} << QStringLiteral(".0");
        QTest::newRow("plain") << QStringList{QStringLiteral("solvanekesh.log.0")} << QStringLiteral(".1");
        QTest::newRow("compressed") << QStringList{QStringLiteral("solvanekesh.log.0.gz")} << QStringLiteral(".1");
        // The next number is one above the highest in use, compressed files included: 4 and 2 give
        // 5, not the free 3. Names without a number and those of another log do not count.
        QTest::newRow("largest wins") << QStringList{QStringLiteral("solvanekesh.log.4.gz"),
                                                     QStringLiteral("solvanekesh.log.2")}
                                      << QStringLiteral(".5");
        QTest::newRow("no number") << QStringList{QStringLiteral("solvanekesh.log.x")} << QStringLiteral(".0");
        QTest::newRow("other log") << QStringList{QStringLiteral("permanent_delete.log.3")} << QStringLiteral(".0");
    }

    void testSequenceNumber()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, suffix);
        Test::TemporaryTree dir;
        // Both this minute's and the next minute's stamps, so a minute boundary changes nothing.
        for (const QString &stamp : {stampIn(0), stampIn(1)}) {
            for (const QString &name : existing) {
                QVERIFY(Test::writeFile(dir.path(), stamp + QLatin1Char('_') + name, "x"));
            }
        }
        Logger::instance()->setLogDir(dir.path());
        Logger::instance()->enterNextLogFile(QStringLiteral("solvanekesh.log"), Logger::Log);
        const QString name = QFileInfo(Logger::instance()->logFile()).fileName();
        // The suffix starts with a dot, and the backslash at the end of the pattern before it
        // escapes that dot: .5 turns into \.5 at the join.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}_\\d{4}_solvanekesh\\.log\\") + suffix + QLatin1Char('$'))
                     .match(name)
                     .hasMatch(),
                 qPrintable(name));
    }

    void testTwoRotationsInOneMinute()
    {
        Test::TemporaryTree dir;
        auto *logger = Logger::instance();
        logger->setLogDir(dir.path());
        logger->enterNextLogFile(QStringLiteral("solvanekesh.log"), Logger::Log);
        const QString first = logger->logFile();
        qCInfo(lcLoggerTest) << "into the first";
        logger->enterNextLogFile(QStringLiteral("solvanekesh.log"), Logger::Log);
        const QString second = logger->logFile();
        // Cutting off the two characters of .0 or .1 leaves the time stamp and base name. If these
        // differ, the minute changed and the second file rightly starts at .0 again, so there is
        // nothing to test.
        if (first.chopped(2) != second.chopped(2)) {
            QSKIP("a minute boundary passed between the two rotations");
        }
        QVERIFY(first.endsWith(QStringLiteral(".0")));
        QVERIFY(second.endsWith(QStringLiteral(".1")));
        QVERIFY(gunzip(first + QStringLiteral(".gz")).contains("into the first"));
    }

    void testLeftoverCompressedAtFirstOpen_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("compressed");
        // Newest goes by the time stamp before the sequence number: 0100 with .0 beats 0000 with
        // .1. Only that one file is compressed and the older plain one stays as it is.
        QTest::newRow("newest uncompressed")
            << QStringList{QStringLiteral("20200101_0000_solvanekesh.log.1"), QStringLiteral("20200101_0100_solvanekesh.log.0"),
                           QStringLiteral("20200101_0000_solvanekesh.log.0.gz")}
            << QStringLiteral("20200101_0100_solvanekesh.log.0");
        // The newest leftover is compressed already, so nothing happens, not even to the older
        // plain file.
        QTest::newRow("newest already compressed")
            << QStringList{QStringLiteral("20200101_0000_solvanekesh.log.0"), QStringLiteral("20200101_0100_solvanekesh.log.0.gz")}
            << QString();
    }

    void testLeftoverCompressedAtFirstOpen()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, compressed);
        Test::TemporaryTree dir;
        for (const QString &name : existing) {
            QVERIFY(Test::writeFile(dir.path(), name, "leftover " + name.toUtf8()));
        }
        Logger::instance()->setLogDir(dir.path());
        Logger::instance()->enterNextLogFile(QStringLiteral("solvanekesh.log"), Logger::Log);

        for (const QString &name : existing) {
            const bool expectCompressed = name == compressed;
            QCOMPARE(QFile::exists(dir.file(name)), !expectCompressed);
            if (expectCompressed) {
                QCOMPARE(gunzip(dir.file(name + QStringLiteral(".gz"))), "leftover " + name.toUtf8());
            }
        }
        // Compression swaps one file for another, so the only addition is the log just opened:
        // three leftovers in the first row make four files.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), existing.size() + 1);
    }

    void testFailedCompressionKeepsTheLog_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("target not creatable") << QStringLiteral("directory");
        QTest::newRow("short write") << QStringLiteral("full device");
    }

    void testFailedCompressionKeepsTheLog()
    {
        QFETCH(QString, obstacle);
        Test::TemporaryTree dir;
        auto *logger = Logger::instance();
        logger->setLogDir(dir.path());
        logger->enterNextLogFile(QStringLiteral("solvanekesh.log"), Logger::Log);
        const QString finished = logger->logFile();
        for (int i = 0; i < 2000; ++i) {
            // The scattered numbers keep the lines from being near copies of each other, which
            // leaves the compressor more to write. The qint64 matters, as the product reaches
            // about 5.3 million million, far beyond 32 bits.
            qCInfo(lcLoggerTest) << "line" << i << qint64(i) * 2654435761 % 1000003;
        }
        const QString target = finished + QStringLiteral(".gz");
        if (obstacle == QLatin1String("directory")) {
            QVERIFY(QDir().mkdir(target));
        } else {
            // /dev/full can be opened but refuses every write for lack of space, so this failure
            // comes during the compression, not when the target is opened.
            QVERIFY(QFile::link(QStringLiteral("/dev/full"), target));
        }
        logger->enterNextLogFile(QStringLiteral("solvanekesh.log"), Logger::Log);

        // The original may be removed only after a complete compressed copy exists, so all 2000
        // lines must still be there.
        QCOMPARE(readLines(finished).size(), 2000);
        if (obstacle == QLatin1String("full device")) {
            // exists() follows a link and isSymLink() looks at the link itself, so both are needed
            // to show that the failed target is gone. In the other case the obstacle is a folder
            // that remains.
            QVERIFY(!QFileInfo(target).isSymLink() && !QFileInfo::exists(target));
        }
    }

    void testExpiry_data()
    {
        QTest::addColumn<int>("expireHours");
        QTest::addColumn<int>("ageMinutes");
        QTest::addColumn<bool>("kept");
        // An expiry of 0 hours switches the removal off, so even a file of 43,200 minutes, 30
        // days, is kept. The other rows lie one minute on either side of 24 hours, at 1439 and
        // 1441.
        QTest::newRow("no expiry") << 0 << 60 * 24 * 30 << true;
        QTest::newRow("younger than the expiry") << 24 << 60 * 24 - 1 << true;
        QTest::newRow("older than the expiry") << 24 << 60 * 24 + 1 << false;
    }

    void testExpiry()
    {
        QFETCH(int, expireHours);
        QFETCH(int, ageMinutes);
        QFETCH(bool, kept);
        Test::TemporaryTree dir;
        const QDateTime mtime = QDateTime::currentDateTime().addSecs(-60 * ageMinutes);
        // The name carries the same old stamp in every row, yet the second row keeps the file: the
        // age is taken from the modification time. It is already compressed, so the first open
        // does not rename it.
        QVERIFY(Test::writeFile(dir.path(), QStringLiteral("20200101_0000_solvanekesh.log.0.gz"), "old", mtime));
        // As old as the log but not one of the logger's files, so it must survive in every row.
        QVERIFY(Test::writeFile(dir.path(), QStringLiteral("notes.txt"), "mine", mtime));
        Logger::instance()->setLogExpire(expireHours);
        Logger::instance()->setLogDir(dir.path());
        Logger::instance()->enterNextLogFile(QStringLiteral("solvanekesh.log"), Logger::Log);
        QCOMPARE(QFile::exists(dir.file(QStringLiteral("20200101_0000_solvanekesh.log.0.gz"))), kept);
        QVERIFY(QFile::exists(dir.file(QStringLiteral("notes.txt"))));
    }

    void testEnterNextLogFileWithoutDirectory()
    {
        Test::TemporaryTree dir;
        const QString path = dir.file(QStringLiteral("plain.log"));
        Logger::instance()->setLogFile(path);
        Logger::instance()->enterNextLogFile(QStringLiteral("solvanekesh.log"), Logger::Log);
        QCOMPARE(Logger::instance()->logFile(), path);
        QVERIFY(Logger::instance()->isLoggingToFile());
    }

    // Standard output has no file name: moving on from it compresses nothing in the working folder.
    void testStandardOutputIsNotCompressed()
    {
        Test::TemporaryTree workingFolder;
        Test::TemporaryTree dir;
        // A real file with the name of the dash gives a mistaken compression something to find.
        QVERIFY(Test::writeFile(workingFolder.path(), QStringLiteral("-"), "not a log"));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(workingFolder.path()));
        Logger::instance()->setLogFile(QStringLiteral("-"));
        Logger::instance()->setLogDir(dir.path());
        Logger::instance()->enterNextLogFile(QStringLiteral("solvanekesh.log"), Logger::Log);
        // Restored before the checks, since a failing check returns at once and would leave later
        // tests in a folder that is about to be deleted.
        QDir::setCurrent(previous);
        QCOMPARE(Test::readFile(workingFolder.path(), QStringLiteral("-")), QByteArray("not a log"));
        QVERIFY(!QFile::exists(workingFolder.file(QStringLiteral("-.gz"))));
    }

    void testPermanentDeleteLog()
    {
        Test::TemporaryTree dir;
        auto *logger = Logger::instance();
        logger->setLogFile(dir.file(QStringLiteral("main.log")));
        logger->setLogDir(dir.path());
        logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::DeleteLog);
        const QStringList before = QDir(dir.path()).entryList({QStringLiteral("*permanent_delete.log.*")}, QDir::Files);
        QCOMPARE(before.size(), 1);
        const QString first = dir.file(before.first());

        qCInfo(lcLoggerTest) << "not a deletion";
        // Each line is longer than 400 bytes, so 26 of them are sure to pass the limit of 10,240
        // bytes. The bound of 100 in the loop only stops a logger that does not rotate.
        const QString padding(400, QLatin1Char('p'));
        int written = 0;
        // Rotation compresses and removes the first file, so its disappearance marks the message
        // that crossed the limit.
        while (QFile::exists(first) && written < 100) {
            qCInfo(lcPermanentDeleteLog()) << "removed" << written << padding;
            ++written;
        }
        QVERIFY(!QFile::exists(first));
        const QByteArray old = gunzip(first + QStringLiteral(".gz"));
        QVERIFY(old.size() > 10240);
        QVERIFY(old.size() - old.lastIndexOf("removed") < 1000); // the crossing line stayed
        // The last message sent, number written - 1, is in the old file: the size is looked at
        // after writing, unlike the count-based rotation of the main log, where the triggering
        // message opens the new file.
        QVERIFY(old.contains(QByteArray("removed " + QByteArray::number(written - 1) + ' ')));
        QVERIFY(!old.contains("not a deletion"));

        // The question mark matches a single character, so .0 or .1 fits but .0.gz does not. What
        // remains is the new file, still empty because the crossing line went to the old one.
        const QStringList after = QDir(dir.path()).entryList({QStringLiteral("*permanent_delete.log.?")}, QDir::Files);
        QCOMPARE(after.size(), 1);
        QCOMPARE(QFileInfo(dir.file(after.first())).size(), 0);

        logger->setLogFile(QString());
        // Deletions go to the main log as well, all of them and regardless of the other file's
        // rotation.
        QCOMPARE(readLines(dir.file(QStringLiteral("main.log"))).filter(QStringLiteral("removed")).size(), written);
    }

    void testOpenFailureReportedOnce()
    {
        Test::TemporaryTree dir;
        QSignalSpy messages(Logger::instance(), &Logger::guiMessage);
        const QString unwritable = dir.file(QStringLiteral("missing-folder/x.log"));
        Logger::instance()->setLogFile(unwritable);
        Logger::instance()->setLogFile(unwritable);
        // The second failure in a row stays silent, so an unwritable path does not flood the user
        // with messages.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Error"));
        QVERIFY(messages.at(0).at(1).toString().contains(unwritable));
        QVERIFY(!Logger::instance()->isLoggingToFile());

        Logger::instance()->setLogFile(dir.file(QStringLiteral("fine.log")));
        QVERIFY(Logger::instance()->isLoggingToFile());
        Logger::instance()->setLogFile(unwritable);
        // A successful open in between arms the report again: one message for the first two
        // failures, one for this third.
        QCOMPARE(messages.size(), 2);
    }

    void testRules()
    {
        auto *logger = Logger::instance();
        QLoggingCategory probe("cirrane.sync.probe", QtInfoMsg);
        QLoggingCategory silenced("cirrane.rulestest", QtInfoMsg);
        // Rules take effect on categories that already exist. This one must stay in force while
        // debugging is switched on and off below, and ends only when it is removed by name.
        logger->setLogRules({QStringLiteral("cirrane.rulestest.info=false")});
        QVERIFY(!silenced.isInfoEnabled());
        QVERIFY(!probe.isDebugEnabled());

        logger->setLogDebug(true);
        QVERIFY(logger->logDebug());
        // Switching on debugging overrides the info default this category was created with.
        QVERIFY(probe.isDebugEnabled());
        QVERIFY(!silenced.isInfoEnabled());

        logger->setLogDebug(false);
        QVERIFY(!logger->logDebug());
        QVERIFY(!probe.isDebugEnabled());
        QVERIFY(!silenced.isInfoEnabled());

        logger->removeLogRule({QStringLiteral("cirrane.rulestest.info=false")});
        QVERIFY(silenced.isInfoEnabled());
    }

    void testTemporaryFolderMode()
    {
        auto *logger = Logger::instance();
        const QString path = logger->temporaryFolderLogDirPath();
        // The folder name is the application name without its spaces.
        QCOMPARE(path, _runtimeDir.path() + QStringLiteral("/VarentaSolvaneKesh-logdir"));

        logger->setupTemporaryFolderLogDir();
        QCOMPARE(logger->logDir(), path);
        QVERIFY(logger->logDebug());
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the file type bits from the mode. Exactly 0700 is required, so access for
        // group or others fails the test.
        QCOMPARE(info.st_mode & 0777, 0700u);
        logger->enterNextLogFile(QStringLiteral("solvanekesh.log"), Logger::Log);
        QVERIFY(logger->logFile().startsWith(path + QLatin1Char('/')));
        // This category has debug off by default, so the line gets through only because the
        // temporary folder mode switches it on.
        qCDebug(lcLoggerTest) << "debug reaches the temporary log";
        const QString current = logger->logFile();

        logger->disableTemporaryFolderLogDir();
        QVERIFY(!logger->isLoggingToFile());
        QVERIFY(logger->logDir().isEmpty());
        QVERIFY(!logger->logDebug());
        // Leaving the mode closes and compresses the current file, which is why its name was noted
        // beforehand.
        QVERIFY(gunzip(current + QStringLiteral(".gz")).contains("debug reaches the temporary log"));
    }

    void testTemporaryFolderRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("open to everyone") << QStringLiteral("mode 0777");
        QTest::newRow("symlink") << QStringLiteral("symlink");
        QTest::newRow("other owner") << QStringLiteral("owner");
    }

    void testTemporaryFolderRefused()
    {
        QFETCH(QString, kind);
        auto *logger = Logger::instance();
        const QString path = logger->temporaryFolderLogDirPath();
        Test::TemporaryTree elsewhere;
        if (kind == QLatin1String("symlink")) {
            // The target is a private folder of the same user, so the link is the only possible
            // reason for the refusal.
            QFile::setPermissions(elsewhere.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QVERIFY(QFile::link(elsewhere.path(), path));
        } else {
            QVERIFY(QDir().mkdir(path));
            if (kind == QLatin1String("mode 0777")) {
                // mkdir() creates the folder under the process umask, which usually takes bits
                // away. The explicit chmod makes sure that it is open to everyone.
                QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
            } else {
                if (::geteuid() != 0) {
                    QDir().rmdir(path);
                    QSKIP("only root can give the folder to another owner");
                }
                // With the mode correct, the foreign owner is the only thing left to refuse.
                QVERIFY(::chmod(QFile::encodeName(path).constData(), 0700) == 0);
                QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
            }
        }

        logger->setupTemporaryFolderLogDir();
        QVERIFY(logger->logDir().isEmpty());
        QVERIFY(!logger->logDebug());
        // After a refusal there is no log folder, so asking for the next file must not start one
        // anywhere.
        logger->enterNextLogFile(QStringLiteral("solvanekesh.log"), Logger::Log);
        QVERIFY(!logger->isLoggingToFile());
    }

    void testFatalWritesCrashLog()
    {
        Test::TemporaryTree dir;
        Test::TemporaryTree dataHome;
        QProcess child;
        runChildProcess(child, QStringLiteral("fatal"), dir.path(), dataHome.path());
        // Normally the process dies from a signal, but a non-zero exit code is accepted as well.
        QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);

        const QString crashLog = dataHome.path() + QLatin1Char('/') + appName + QStringLiteral("/Varenta Solvane Kesh-crash.log");
        const QStringList lines = readLines(crashLog);
        // The crash log holds a history of 20 places. The child sent three messages, so 17 places
        // are still empty lines and the messages fill indexes 17 to 19, oldest first.
        QCOMPARE(lines.size(), 20);
        QVERIFY(lines.first().isEmpty());
        QVERIFY2(lines[17].endsWith(QStringLiteral("one")), qPrintable(lines[17]));
        QVERIFY(lines[18].endsWith(QStringLiteral("two")));
        QVERIFY(lines[19].contains(QStringLiteral("[ fatal ")) && lines[19].endsWith(QStringLiteral("boom")));
        // In Qt's permission flags the two low hex digits stand for group and others. Neither may
        // have any access to the crash log.
        QCOMPARE(QFileInfo(crashLog).permissions() & 0x0077, QFileDevice::Permissions());

        // The main log was closed with every line on disk.
        const QStringList mainLog = readLines(dir.file(QStringLiteral("main.log")));
        // More lines may follow the fatal one, so only a minimum is checked. The buffered info
        // line must be there too, which puts the fatal message at index 2.
        QVERIFY(mainLog.size() >= 3);
        QVERIFY(mainLog[2].endsWith(QStringLiteral("boom")));
    }

    void testCrashLogDoesNotFollowSymlinks()
    {
        Test::TemporaryTree dir;
        Test::TemporaryTree dataHome;
        // The child would create this folder itself, but the link has to be in place before it
        // starts.
        QVERIFY(QDir(dataHome.path()).mkpath(appName));
        const QString victim = dir.file(QStringLiteral("precious.txt"));
        QVERIFY(Test::writeFile(dir.path(), QStringLiteral("precious.txt"), "keep me"));
        QVERIFY(QFile::link(victim, dataHome.path() + QLatin1Char('/') + appName
                                        + QStringLiteral("/Varenta Solvane Kesh-crash.log")));

        QProcess child;
        runChildProcess(child, QStringLiteral("fatal"), dir.path(), dataHome.path());
        // Only the link's target is checked. What becomes of the link and whether a crash log gets
        // written is left open.
        QCOMPARE(Test::readFile(dir.path(), QStringLiteral("precious.txt")), QByteArray("keep me"));
    }

    void testStandardOutput()
    {
        Test::TemporaryTree dataHome;
        QProcess child;
        runChildProcess(child, QStringLiteral("stdout"), QString(), dataHome.path());
        QCOMPARE(child.exitCode(), 0);
        const QByteArray out = child.readAllStandardOutput();
        // The tab before the text and the newline after it belong to the logger's line format, so
        // the bare message alone would not match.
        QVERIFY2(out.contains("\tto standard output\n"), out.constData());
        QVERIFY(!out.contains("after closing"));
    }
};

int main(int argc, char **argv)
{
    // Must come before the test runner, which would reject --child as an unknown option. The
    // folder is optional and becomes a null string when it is missing.
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(appName);
        return runChild(QString::fromLocal8Bit(argv[2]), argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());
    }
    QCoreApplication app(argc, argv);
    TestLogger test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logger.moc"
