/*
 * Runs Windows-style helpers (registry access, folder icons and links, startup entries, handles,
 * process queries) on a Unix host and checks their results through files, symlinks, permission
 * bits and captured log messages. Registry keys live as folders in a temporary store, which is
 * emptied before every test and every data row, so each one starts with no keys. Helpers in the
 * unnamed namespace build expected bytes, seed registry values and read results back. Checks that
 * depend on denied access run through runUnprivileged, because root ignores permission bits. The
 * program also serves as its own file-holding child process, which main sorts out before any test
 * starts.
 */
#include "utility_win.h"

#include "logcapture.h"
#include "platform/explorershell.h"
#include "platform/fileattributes.h"
#include "processes.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TDC;
using namespace TDC::Test;
using Platform::FileAttribute;
using Platform::RegistryValue;

// Lets a RegistryValue travel inside a QVariant, which the data tables need for their "stored"
// columns and QFETCH. It has to stand outside any namespace and ahead of the first use of the
// type.
Q_DECLARE_METATYPE(TDC::Platform::RegistryValue)
namespace Registry = Platform::Registry;

namespace {
const QString personalize = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");

// Builds the exact bytes expected in a Desktop.ini: the section header, the running executable as
// icon resource with index 1, and a name line only when a name is given. Comparing whole files
// against this also catches stray lines and wrong line endings.
QByteArray desktopIni(const QString &displayName)
{
    QByteArray bytes = "[.ShellClassInfo]\r\nIconResource="
        + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toUtf8() + ",1";
    if (!displayName.isEmpty()) {
        bytes += "\r\nLocalizedResourceName=" + displayName.toUtf8();
    }
    // The name line brings its own leading CRLF, so this single CRLF ends the file properly with
    // or without a name.
    return bytes + "\r\n";
}

// A path whose attributes cannot be read gives an empty set, the same answer as a path that has
// none.
Platform::FileAttributes attributesOf(const QString &path)
{
    const auto attributes = Platform::fileAttributes(path);
    return attributes ? *attributes : Platform::FileAttributes();
}

// Reads a value's stored bytes straight from the store, without the conversions of
// registryGetKeyValue. A missing key, a missing value and a value without data all come back as an
// empty array.
QByteArray rawValue(const QString &key, const QString &name)
{
    const auto opened = Registry::openKey(HKEY_CURRENT_USER, key, Registry::Access::Read);
    if (!opened) {
        return {};
    }
    const auto value = Registry::value(*opened, name);
    return value ? value->data : QByteArray();
}

// Creates the key along with its parents, or reuses it, then sets the value, replacing one of the
// same name. A failing QVERIFY returns from this helper only: the test is marked as failed, but
// the caller carries on.
void seed(const HKEY &root, const QString &key, const QString &name, const RegistryValue &value)
{
    const auto created = Registry::createKey(root, key);
    QVERIFY(created);
    QVERIFY(Registry::setValue(*created, name, value));
}
} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name, which then runs once per row, with init and
// cleanup around each row.
class TestUtilityWin : public QObject
{
    Q_OBJECT

    TemporaryTree *_tree = nullptr;
    // One folder serves the whole run and is emptied by init, whereas _tree is created and deleted
    // for every test.
    QTemporaryDir _registry;

private slots:
    void initTestCase()
    {
        // Called before anything else because later tests write links and autostart entries below
        // the standard user locations.
        isolateUserFolders();
        QVERIFY(_registry.isValid());
        // The folder icon and the favourite links are examined as the Explorer shell has them;
        // the test of this platform's own answer switches back.
        Platform::setExplorerShellForTesting(true);
    }

    void init()
    {
        _tree = new TemporaryTree;
        QVERIFY(_tree->isValid());
        // removeRecursively deletes the folder itself too, so it has to be made again before the
        // store is pointed at it. Without this, keys seeded by one row would still be there in the
        // next, and tests that expect a missing key would fail.
        QVERIFY(QDir(_registry.path()).removeRecursively() && QDir().mkpath(_registry.path()));
        Registry::setStoreFolder(_registry.path());
    }

    // Also runs after a test that stopped at a failed check, so the tree is released in that case
    // as well.
    void cleanup()
    {
        Registry::setStoreFolder(QString());
        delete _tree;
    }

    // Every close is recorded in a list, so the test sees how often and in which order handles are
    // closed, not just that they are.
    void handleOwnsAndMoves()
    {
        QList<Platform::NativeHandle> closed;
        // Holds `closed` by reference, so the list has to outlive every Handle that is given this
        // closer.
        const auto closer = [&](Platform::NativeHandle handle) { closed.append(handle); };
        {
            // A null handle is held and closed like any other.
            Utility::Handle null(0, closer);
            QVERIFY(bool(null));
            QCOMPARE(Platform::NativeHandle(null), 0);
        }
        QCOMPARE(closed, QList<Platform::NativeHandle>({ 0 }));

        closed.clear();
        {
            Utility::Handle first(7, closer);
            Utility::Handle moved(std::move(first));
            // Reading the moved-from object is intended: it must be empty, or 7 would be closed a
            // second time when `first` goes out of scope.
            QVERIFY(!first);
            QVERIFY(moved);
            Utility::Handle other(8, closer);
            // Assignment exchanges: 7 is closed when `other` goes, 8 with `moved`.
            other = std::move(moved);
            QCOMPARE(Platform::NativeHandle(other), 7);
            QCOMPARE(Platform::NativeHandle(moved), 8);
            // An explicit close calls the closer at once and empties the handle. If it stayed
            // filled, its destructor would add another 8 and the final list would be 8, 7, 8
            // instead of 8, 7.
            moved.close();
            QCOMPARE(closed, QList<Platform::NativeHandle>({ 8 }));
            QVERIFY(!moved);
        }
        QCOMPARE(closed, QList<Platform::NativeHandle>({ 8, 7 }));
        // A default-constructed handle is empty, in contrast to one that was given the value 0
        // above.
        QVERIFY(!Utility::Handle());

        // Real descriptors check the default way of closing: one end goes through Handle without a
        // closer, the other through HandleDeleter called directly.
        int pipe[2];
        QCOMPARE(::pipe(pipe), 0);
        {
            Utility::Handle reading(pipe[0]);
            // The pointer refers to an element of the local array, so the custom deleter closes
            // the descriptor stored there and must not free the memory.
            std::unique_ptr<int, void (*)(int *)> writing(&pipe[1], [](int *fd) { Utility::HandleDeleter()(*fd); });
        }
        // fcntl fails with -1 on a descriptor that is no longer open, which shows that both ends
        // were closed.
        QCOMPARE(fcntl(pipe[0], F_GETFD), -1);
        QCOMPARE(fcntl(pipe[1], F_GETFD), -1);
    }

    // The expected text holds the code in hexadecimal followed by its message, so 13 appears as d
    // and 4660 as 1234.
    void formatWinError_data()
    {
        QTest::addColumn<qlonglong>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("not found") << 2LL << "WindowsError: 2: No such file or directory";
        QTest::newRow("access denied (errno)") << 13LL << "WindowsError: d: Permission denied";
        QTest::newRow("no text") << 4660LL << "WindowsError: 1234: Unknown error 0x1234";
        // The code is shown as a signed 32-bit number: 0x80040205 is 0x100000000 - 0x7ffbfdfb,
        // hence -7ffbfdfb. The number in the message is the distance from 0x80040200, here 5; the
        // next row shows that distance 0 gets no such message.
        QTest::newRow("dispatch range") << 0x80040205LL << "WindowsError: -7ffbfdfb: IDispatch error #5";
        QTest::newRow("start of the dispatch range") << 0x80040200LL << "WindowsError: -7ffbfe00: Unknown error 0x80040200";
    }

    void formatWinError()
    {
        QFETCH(qlonglong, code);
        // Where long has 64 bits, 0x80040205 arrives as a positive number, so the negative text
        // also proves that the function narrows it to 32 bits.
        QTEST(Utility::formatWinError(long(code)), "text");
    }

    // A FILETIME counts steps of 100 ns from the start of 1601, which lies 11644473600 seconds
    // before the Unix epoch. For 1700000000 that makes (1700000000 + 11644473600) * 10000000 =
    // 133444736000000000.
    void unixTimeToFiletime()
    {
        qint64 filetime = 0;
        Utility::UnixTimeToLargeIntegerFiletime(0, &filetime);
        QCOMPARE(filetime, 116444736000000000LL);
        Utility::UnixTimeToLargeIntegerFiletime(1700000000, &filetime);
        QCOMPARE(filetime, 133444736000000000LL);
    }

    // A folder that starts with "Cirrane" gets the display name plus the digits at its very end:
    // "Cirrane12" keeps 12, while "Cirrane2b" keeps nothing because its digit is not last. Any
    // other folder name, including one that differs only in case, is returned unchanged with a
    // warning.
    void syncFolderDisplayName_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("warns");
        QTest::newRow("with a digit") << "Cirrane2" << "Varenta Solvane Kesh2" << false;
        QTest::newRow("with digits") << "Cirrane12" << "Varenta Solvane Kesh12" << false;
        QTest::newRow("bare") << "Cirrane" << "Varenta Solvane Kesh" << false;
        QTest::newRow("ends in a letter") << "CirraneX" << "Varenta Solvane Kesh" << false;
        QTest::newRow("digits inside only") << "Cirrane2b" << "Varenta Solvane Kesh" << false;
        QTest::newRow("other folder") << "Docs" << "Docs" << true;
        QTest::newRow("other case") << "cirrane2" << "cirrane2" << true;
    }

    void syncFolderDisplayName()
    {
        QFETCH(QString, folder);
        QFETCH(bool, warns);
        LogCapture log;
        QTEST(Utility::syncFolderDisplayName(folder, QStringLiteral("Varenta Solvane Kesh")), "expected");
        // Compares in both directions, so the rows that expect no warning fail if one is logged.
        QCOMPARE(log.hasWarning(QStringLiteral("Nothings needs to be rename for")), warns);
    }

    void desktopIniContents_data()
    {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no display name") << QString() << desktopIni(QString());
        QTest::newRow("display name") << "Varenta Solvane Kesh2" << desktopIni(QStringLiteral("Varenta Solvane Kesh2"));
        // Line breaks in a name must not add lines to the file.
        QTest::newRow("name with line breaks") << "Evil\r\nIconResource=C:\\x.exe,0\n"
                                               << desktopIni(QStringLiteral("EvilIconResource=C:\\x.exe,0"));
        // The Unicode line separator and the tab are dropped rather than replaced by a space,
        // which leaves "ABC".
        QTest::newRow("name with line separator") << QStringLiteral("A\u2028B\tC") << desktopIni(QStringLiteral("ABC"));
    }

    void desktopIniContents()
    {
        QFETCH(QString, displayName);
        QFETCH(QByteArray, expected);
        Utility::setupDesktopIni(_tree->path(), displayName);
        QCOMPARE(readFile(_tree->path(), QStringLiteral("Desktop.ini")), expected);
        QCOMPARE(attributesOf(_tree->file(QStringLiteral("Desktop.ini"))),
            Platform::FileAttributes(FileAttribute::Hidden) | FileAttribute::System);
        // Explorer takes notice of a Desktop.ini only in a folder marked read-only or system, so
        // the folder needs the attribute as well as the file.
        QVERIFY(attributesOf(_tree->path()).testFlag(FileAttribute::System));
    }

    // Covers what happens to a file that is already there: it is kept when no display name is
    // given or when it starts with a UTF-16 byte order mark, and replaced otherwise.
    void desktopIniExisting_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<bool>("rewritten");
        QTest::addColumn<QString>("warning");
        QTest::newRow("no display name") << QByteArray("[.ShellClassInfo]\r\n") << QString() << false
                                         << "already exists, not overwriting it to set the folder icon.";
        // The explicit length keeps the embedded zero bytes. Built from the bare literal, the
        // array would end at the first zero, after three bytes here and after two in the
        // big-endian row.
        QTest::newRow("UTF-16 little endian") << QByteArray("\xFF\xFE[\0.\0", 6) << "Name" << false
                                              << "is UTF-16 encoded (Windows Explorer custom icon), preserving it.";
        QTest::newRow("UTF-16 big endian") << QByteArray("\xFE\xFF\0[\0.", 6) << "Name" << false
                                           << "is UTF-16 encoded (Windows Explorer custom icon), preserving it.";
        QTest::newRow("UTF-8 with a display name") << QByteArray("[.ShellClassInfo]\r\n") << "Name" << true << "";
    }

    void desktopIniExisting()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QString, displayName);
        QFETCH(bool, rewritten);
        QFETCH(QString, warning);
        QVERIFY(writeFile(_tree->path(), QStringLiteral("Desktop.ini"), existing));
        LogCapture log;
        Utility::setupDesktopIni(_tree->path(), displayName);
        // A rewritten file is replaced as a whole, not extended, while a preserved one must match
        // its old content byte for byte.
        QCOMPARE(readFile(_tree->path(), QStringLiteral("Desktop.ini")), rewritten ? desktopIni(displayName) : existing);
        if (!warning.isEmpty()) {
            QVERIFY(log.hasWarning(warning));
        }
    }

    // This platform's file managers read neither a folder icon file nor favourite links: a sync
    // folder that is set up, taken over and removed gets nothing written into it or into the data
    // folder, and nothing is logged.
    void noExplorerShellLeavesFoldersAlone()
    {
        // Drops the override set in initTestCase, so the platform's own answer applies.
        Platform::setExplorerShellForTesting({});
        const QString folder = _tree->file(QStringLiteral("Cirrane2"));
        QVERIFY(QDir().mkpath(folder));
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // The Hidden and System filters make sure that entries normally left out of a listing
        // would be noticed too.
        const auto entries = [](const QString &path) {
            return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        // The data folder is shared by the whole run and may hold entries from other tests, so it
        // is compared with its earlier listing instead of being expected empty.
        const QStringList dataBefore = entries(data);
        {
            LogCapture log;
            Utility::setupFavLink(folder);
            Utility::migrateFavLink(folder);
            Utility::setupDesktopIni(folder, QStringLiteral("Übersicht"));
            QCOMPARE(entries(folder), QStringList());
            QVERIFY(!attributesOf(folder).testFlag(FileAttribute::System));
            QCOMPARE(entries(data), dataBefore);

            // Stands for a file the user put there: removal must leave its content untouched on
            // this platform.
            QVERIFY(writeFile(folder, QStringLiteral("Desktop.ini"), "mine"));
            Utility::removeFavLink(folder);
            QCOMPARE(readFile(folder, QStringLiteral("Desktop.ini")), QByteArray("mine"));
            // Debug messages are allowed; any other type of message counts as a failure.
            QCOMPARE(log.count([](const LogCapture::Message &message) { return message.type != QtDebugMsg; }), 0);
        }
        // initTestCase runs only once, so the override is set again here for the tests that
        // follow.
        Platform::setExplorerShellForTesting(true);
    }

    // Follows one folder through its whole life: set up, migrated to the display name, refused
    // because of a name clash, removed, and removed once more. Each stage relies on the files left
    // by the one before, so the order matters.
    void favouriteLinks()
    {
        const QString folder = _tree->file(QStringLiteral("Cirrane2"));
        QVERIFY(QDir().mkpath(folder));
        const QString links = Utility::systemPathToLinks();
        QVERIFY(!links.isEmpty());
        QVERIFY(links.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));

        Utility::setupFavLink(folder);
        QCOMPARE(readFile(folder, QStringLiteral("Desktop.ini")), desktopIni(QString()));
        // On this host a .lnk favourite is a symbolic link, so its target can be checked directly.
        QCOMPARE(QFileInfo(links + QStringLiteral("/Cirrane2.lnk")).symLinkTarget(), folder);

        Utility::migrateFavLink(folder);
        // Migration rewrites the Desktop.ini that setup left without a name. The trailing 2 of the
        // folder name is carried into the display name, as in the syncFolderDisplayName rows.
        QCOMPARE(readFile(folder, QStringLiteral("Desktop.ini")), desktopIni(QStringLiteral("Varenta Solvane Kesh2")));
        QVERIFY(!QFileInfo(links + QStringLiteral("/Cirrane2.lnk")).isSymLink());
        QCOMPARE(QFileInfo(links + QStringLiteral("/Varenta Solvane Kesh2.lnk")).symLinkTarget(), folder);

        // A link of the new name is never overwritten.
        QVERIFY(QFile::link(folder, links + QStringLiteral("/Cirrane2.lnk")));
        {
            LogCapture log;
            // The link is removed before a plain file takes its name, since writing through the
            // link would lead to the folder itself. The text "mine" then shows whether migration
            // touched the file.
            QVERIFY(QFile::remove(links + QStringLiteral("/Varenta Solvane Kesh2.lnk")));
            QVERIFY(writeFile(links, QStringLiteral("Varenta Solvane Kesh2.lnk"), "mine"));
            Utility::migrateFavLink(folder);
            QVERIFY(log.hasWarning(QStringLiteral("New lnk file already exists")));
            QCOMPARE(readFile(links, QStringLiteral("Varenta Solvane Kesh2.lnk")), QByteArray("mine"));
            // When the new name is taken, the old link has to stay, or the folder would be left
            // without a favourite.
            QVERIFY(QFileInfo(links + QStringLiteral("/Cirrane2.lnk")).isSymLink());
        }

        Utility::removeFavLink(folder);
        QVERIFY(!QFile::exists(folder + QStringLiteral("/Desktop.ini")));
        QVERIFY(!attributesOf(folder).testFlag(FileAttribute::System));
        QVERIFY(!QFile::exists(links + QStringLiteral("/Varenta Solvane Kesh2.lnk")));

        // Desktop.ini and the link with the display name are already gone, so a second removal has
        // to report both by warnings.
        LogCapture log;
        Utility::removeFavLink(folder);
        QVERIFY(log.hasWarning(QStringLiteral("Remove Desktop.ini from")));
        QVERIFY(log.hasWarning(QStringLiteral("Removing a favorite link from")));
    }

    // A startup entry is a .desktop file named after the first argument in the user's autostart
    // folder; switching it off deletes the file. System-wide entries are looked up separately,
    // through XDG_CONFIG_DIRS.
    void launchOnStartup()
    {
        const QString name = QStringLiteral("Varenta Solvane Kesh");
        QVERIFY(!Utility::hasLaunchOnStartup(name));
        Utility::setLaunchOnStartup(name, QStringLiteral("Solvane Kesh"), true);
        QVERIFY(Utility::hasLaunchOnStartup(name));
        const QString entry = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/autostart/Varenta Solvane Kesh.desktop");
        const QByteArray contents = readFile(QFileInfo(entry).absolutePath(), QFileInfo(entry).fileName());
        // The line breaks on both sides make this match a complete Exec line with the quoted path
        // and nothing after it. The contents are passed again as the message to show on failure.
        QVERIFY2(contents.contains(QByteArray("\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n")), contents);
        Utility::setLaunchOnStartup(name, QStringLiteral("Solvane Kesh"), false);
        QVERIFY(!Utility::hasLaunchOnStartup(name));
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!Utility::launchOnStartupRequiresApproval());

        QVERIFY(writeFile(_tree->path(), QStringLiteral("autostart/Varenta Solvane Kesh.desktop"), "[Desktop Entry]\n"));
        // The environment belongs to the whole process, so the old value is kept and put back at
        // the end.
        const QByteArray previous = qgetenv("XDG_CONFIG_DIRS");
        // The variable is a colon-separated list. Its first folder does not exist, so the lookup
        // has to go on to the second to find the entry.
        qputenv("XDG_CONFIG_DIRS", "/nonexistent:" + _tree->path().toUtf8());
        QVERIFY(Utility::hasSystemLaunchOnStartup(name));
        QVERIFY(!Utility::hasSystemLaunchOnStartup(QStringLiteral("Other")));
        qputenv("XDG_CONFIG_DIRS", previous);
    }

    void processesKeepingFileOpen()
    {
        const QString file = _tree->file(QStringLiteral("report.pdf"));
        QVERIFY(writeFile(_tree->path(), QStringLiteral("report.pdf"), "x"));
        QVERIFY(Utility::queryProcessInfosKeepingFileOpen(file).isEmpty());
        QVERIFY(Utility::queryProcessInfosKeepingFileOpen(_tree->file(QStringLiteral("missing"))).isEmpty());
        {
            FileHolder holder(FileHolder::Kind::Open, file);
            // The query must wait until the child reports that it has the file open, or it could
            // run too early and find nobody.
            QVERIFY(holder.isReady());
            const auto processes = Utility::queryProcessInfosKeepingFileOpen(file);
            QCOMPARE(processes.size(), 1);
            QCOMPARE(qint64(processes[0].processId), holder.processId());
            // The holder is this same executable started again, so its process name is the file
            // name of the test program.
            QCOMPARE(processes[0].processName, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        }
        // The holder went away at the end of the block, so nobody has the file open any more.
        QVERIFY(Utility::queryProcessInfosKeepingFileOpen(file).isEmpty());
    }

    void currentUserName()
    {
        QProcess id;
        id.start(QStringLiteral("id"), { QStringLiteral("-un") });
        QVERIFY(id.waitForFinished());
        // `id -un` prints the name of the effective user followed by a line break, which trimmed()
        // removes.
        QCOMPARE(Utility::getCurrentUserName(), QString::fromLocal8Bit(id.readAll()).trimmed());

        if (geteuid() != 0) {
            QSKIP("an owner without a user entry needs root to arrange");
        }
        // A process owner the user database does not know: an empty name and a warning.
        const int answer = runUnprivileged(
            [] {
                LogCapture log;
                return Utility::getCurrentUserName().isEmpty()
                    && log.hasWarning(QStringLiteral("Could not retrieve Windows user name. errorMessage="));
            },
            54321);
        // The lambda's result comes back as a number, so 1 means that the name was empty and the
        // warning was logged.
        QCOMPARE(answer, 1);
    }

    void canCreateFileInPath()
    {
        QVERIFY(Utility::canCreateFileInPath(_tree->path()));
        QVERIFY(Utility::canCreateFileInPath(_tree->path() + QLatin1Char('/')));
        // The check must leave nothing behind in the folder, not even a hidden file.
        QCOMPARE(QDir(_tree->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!Utility::canCreateFileInPath(_tree->file(QStringLiteral("missing"))));

        const QString folder = _tree->file(QStringLiteral("readonly"));
        QVERIFY(QDir().mkpath(folder));
        // Other users must be able to pass through the parent. Otherwise the first answer below
        // would be 0 for the wrong reason, and the second could never become 1.
        QCOMPARE(chmod(QFile::encodeName(_tree->path()).constData(), 0755), 0);
        // Mode 0555 lets everyone list and enter the folder but nobody create files in it. The
        // question is asked without privileges because root could write there regardless.
        QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0555), 0);
        QCOMPARE(runUnprivileged([&] { return Utility::canCreateFileInPath(folder); }), 0);
        QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0777), 0);
        QCOMPARE(runUnprivileged([&] { return Utility::canCreateFileInPath(folder); }), 1);
    }

    // Pairs each stored registry type with the QVariant it is read as. Numbers come back signed:
    // the dword 0xFFFFFFFE gives -2, and so does byte 0xFE at offset 12 of a binary value.
    void registryValuesAsRead_data()
    {
        QTest::addColumn<RegistryValue>("stored");
        QTest::addColumn<QVariant>("read");
        QByteArray flags(16, '\0');
        flags[12] = char(0xFE);
        QTest::newRow("string") << RegistryValue::string(QStringLiteral("text")) << QVariant(QStringLiteral("text"));
        // The four bytes are "ab" in little-endian UTF-16 with no terminator. The reader must
        // therefore go by the stored size and not cut off the last character as if it were a NUL.
        QTest::newRow("string without NUL") << RegistryValue { REG_SZ, QByteArray("a\0b\0", 4) } << QVariant(QStringLiteral("ab"));
        QTest::newRow("empty string") << RegistryValue::string(QString()) << QVariant(QString());
        QTest::newRow("expandable string, not expanded")
            << RegistryValue::expandString(QStringLiteral("%HOME%\\x")) << QVariant(QStringLiteral("%HOME%\\x"));
        QTest::newRow("dword") << RegistryValue::dword(0xFFFFFFFE) << QVariant(-2);
        QTest::newRow("binary: byte 12, signed") << RegistryValue::binary(flags) << QVariant(-2);
        // Twelve bytes have offsets 0 to 11, so there is no byte 12 to read and the result is an
        // invalid QVariant.
        QTest::newRow("binary too short") << RegistryValue::binary(QByteArray(12, '\x01')) << QVariant();
        // The value is 2 to the power of 32, which would turn into 0 if it were cut to 32 bits.
        QTest::newRow("qword") << RegistryValue::qword(0x100000000ULL) << QVariant(qlonglong(0x100000000LL));
        QTest::newRow("string list") << RegistryValue::multiString({ QStringLiteral("a"), QStringLiteral("bc") })
                                     << QVariant(QStringList { QStringLiteral("a"), QStringLiteral("bc") });
    }

    void registryValuesAsRead()
    {
        QFETCH(RegistryValue, stored);
        QFETCH(QVariant, read);
        seed(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Vendor"), QStringLiteral("value"), stored);
        LogCapture log;
        // Key and value are asked for in a different case than they were stored in, because
        // registry names ignore case.
        const QVariant value = Utility::registryGetKeyValue(HKEY_LOCAL_MACHINE, QStringLiteral("software\\VENDOR"), QStringLiteral("VALUE"));
        QCOMPARE(value, read);
        // QVariant compares numbers of different types by value, so an int and a qlonglong could
        // pass as equal; the type is therefore checked separately.
        QCOMPARE(value.typeId(), read.typeId());
        QVERIFY(!log.hasAssertion());
    }

    // Separates two kinds of answer: for lookups a missing key or value is an ordinary result
    // without an assertion, while walks and deletions return false.
    void registryMissingIsNoFailure()
    {
        LogCapture log;
        QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, QStringLiteral("Software\\Missing")));
        QVERIFY(!Utility::registryGetKeyValue(HKEY_CURRENT_USER, QStringLiteral("Software\\Missing"), QStringLiteral("x")).isValid());
        // Here the key exists and only the value "y" is missing, the other way a lookup can come
        // up empty.
        seed(HKEY_CURRENT_USER, QStringLiteral("Software\\Present"), QStringLiteral("x"), RegistryValue::dword(1));
        QVERIFY(Utility::registryKeyExists(HKEY_CURRENT_USER, QStringLiteral("Software\\Present")));
        QVERIFY(!Utility::registryGetKeyValue(HKEY_CURRENT_USER, QStringLiteral("Software\\Present"), QStringLiteral("y")).isValid());
        QVERIFY(!log.hasAssertion());

        // The walks and deletions do count a missing key as a failure.
        QVERIFY(!Utility::registryWalkSubKeys(HKEY_CURRENT_USER, QStringLiteral("Software\\Missing"), [](HKEY, const QString &) {}));
        QVERIFY(log.hasMessage(QStringLiteral("ASSERT: \"result == 0L\" in file")));
        QVERIFY(!Utility::registryDeleteKeyTree(HKEY_CURRENT_USER, QStringLiteral("Software\\Missing")));
        QVERIFY(!Utility::registryDeleteKeyValue(HKEY_CURRENT_USER, QStringLiteral("Software\\Present"), QStringLiteral("y")));
    }

    // A key that exists but is denied to the user counts as existing; its values cannot be read.
    void registryDeniedKey()
    {
        QCOMPARE(chmod(QFile::encodeName(_registry.path()).constData(), 0755), 0);
        seed(HKEY_CURRENT_USER, QStringLiteral("Software\\Open"), QStringLiteral("x"), RegistryValue::dword(1));
        seed(HKEY_CURRENT_USER, QStringLiteral("Software\\Open\\Closed"), QStringLiteral("x"), RegistryValue::dword(1));
        const QString closed = _registry.path() + QStringLiteral("/HKEY_CURRENT_USER/Software/Open/Closed");
        // Keys are folders in the store; this makes sure that the permission change below hits the
        // folder of the intended key.
        QVERIFY(QFileInfo(closed).isDir());
        // Opens the rest of the store to other users: read for everything, and search for folders
        // through the capital X. It has to run before the mode is set to 0, since it would give
        // the closed key its permissions back.
        QProcess::execute(QStringLiteral("chmod"), { QStringLiteral("-R"), QStringLiteral("a+rX"), _registry.path() });
        // No permission bit at all: denied to an unprivileged child, and to this user when not root.
        QCOMPARE(chmod(QFile::encodeName(closed).constData(), 0), 0);
        // The last condition reads a value from the parent key, which shows that the failure comes
        // from the denied key and not from a store the child cannot reach at all.
        const int answer = runUnprivileged([] {
            LogCapture log;
            return Utility::registryKeyExists(HKEY_CURRENT_USER, QStringLiteral("Software\\Open\\Closed"))
                && !Utility::registryGetKeyValue(HKEY_CURRENT_USER, QStringLiteral("Software\\Open\\Closed"), QStringLiteral("x")).isValid()
                && log.hasMessage(QStringLiteral("ASSERT: \"result == 0L || result == 2L\""))
                && Utility::registryGetKeyValue(HKEY_CURRENT_USER, QStringLiteral("Software\\Open"), QStringLiteral("x")) == QVariant(1);
        });
        // Access is restored before the result is compared, because a failed QCOMPARE returns at
        // once and the store could then not be emptied for the next test.
        QCOMPARE(chmod(QFile::encodeName(closed).constData(), 0700), 0);
        QCOMPARE(answer, 1);
    }

    void registrySetKeyValue_data()
    {
        QTest::addColumn<qulonglong>("type");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<RegistryValue>("stored");
        // The number is turned into text and stored as UTF-16 with its terminator: two bytes for
        // "5" and two for the NUL.
        QTest::newRow("number as text") << qulonglong(REG_SZ) << QVariant(5) << RegistryValue { REG_SZ, QByteArray("5\0\0\0", 4) };
        QTest::newRow("expandable text") << qulonglong(REG_EXPAND_SZ) << QVariant(QStringLiteral("%x%"))
                                         << RegistryValue::expandString(QStringLiteral("%x%"));
        QTest::newRow("dword") << qulonglong(REG_DWORD) << QVariant(-1) << RegistryValue::dword(0xFFFFFFFF);
        // Every other type is written as a dword of the value's number.
        QTest::newRow("binary becomes dword") << qulonglong(REG_BINARY) << QVariant(3) << RegistryValue::dword(3);
    }

    void registrySetKeyValue()
    {
        QFETCH(qulonglong, type);
        QFETCH(QVariant, value);
        QFETCH(RegistryValue, stored);
        // Neither level of the key exists yet, as init emptied the store for this row, so setting
        // a value must create the path as well.
        QVERIFY(Utility::registrySetKeyValue(HKEY_CURRENT_USER, QStringLiteral("Software\\New\\Key"), QStringLiteral("v"), type, value));
        const auto key = Registry::openKey(HKEY_CURRENT_USER, QStringLiteral("Software\\New\\Key"), Registry::Access::Read);
        QVERIFY(key);
        QCOMPARE(*Registry::value(*key, QStringLiteral("v")), stored);
        QCOMPARE(rawValue(QStringLiteral("Software\\New\\Key"), QStringLiteral("v")), stored.data);
    }

    void registryWalksAndDeletions()
    {
        const QString root = QStringLiteral("Software\\Classes\\CLSID");
        // Creation order is chosen to tell the orderings apart: {B} is made before {a}, and
        // "second" before "first".
        seed(HKEY_CURRENT_USER, root + QStringLiteral("\\{B}"), QStringLiteral("ApplicationName"), RegistryValue::string(QStringLiteral("Kesh")));
        seed(HKEY_CURRENT_USER, root + QStringLiteral("\\{a}\\Inner"), QStringLiteral("x"), RegistryValue::dword(1));
        seed(HKEY_CURRENT_USER, root, QStringLiteral("second"), RegistryValue::dword(2));
        seed(HKEY_CURRENT_USER, root, QStringLiteral("first"), RegistryValue::dword(1));

        // The walk hands over the opened key, so that children are opened relative to it.
        QStringList seen;
        QVERIFY(Utility::registryWalkSubKeys(HKEY_CURRENT_USER, root, [&](HKEY key, const QString &name) {
            seen << name + QLatin1Char('=') + Utility::registryGetKeyValue(key, name, QStringLiteral("ApplicationName")).toString();
        }));
        // Subkeys come sorted by name without regard to case; plain byte order would put {B} ahead
        // of {a}. The text after "{a}=" is empty because that key has no ApplicationName.
        QCOMPARE(seen, QStringList({ QStringLiteral("{a}="), QStringLiteral("{B}=Kesh") }));

        QStringList values;
        QVERIFY(Utility::registryWalkValues(HKEY_CURRENT_USER, root, [&](const QString &name, bool *) { values << name; }));
        // Values, unlike subkeys, come in the order they were created, not sorted by name.
        QCOMPARE(values, QStringList({ QStringLiteral("second"), QStringLiteral("first") }));
        values.clear();
        QVERIFY(Utility::registryWalkValues(HKEY_CURRENT_USER, root, [&](const QString &name, bool *done) {
            values << name;
            *done = true;
        }));
        QCOMPARE(values, QStringList({ QStringLiteral("second") }));
        bool called = false;
        // A key that has subkeys but no values is walked successfully without a single call.
        QVERIFY(Utility::registryWalkValues(HKEY_CURRENT_USER, root + QStringLiteral("\\{a}"), [&](const QString &, bool *) { called = true; }));
        QVERIFY(!called);

        QVERIFY(Utility::registryDeleteKeyValue(HKEY_CURRENT_USER, root, QStringLiteral("SECOND")));
        QVERIFY(!Utility::registryGetKeyValue(HKEY_CURRENT_USER, root, QStringLiteral("second")).isValid());
        QCOMPARE(Utility::registryGetKeyValue(HKEY_CURRENT_USER, root, QStringLiteral("first")), QVariant(1));

        // Deletes the key with everything below it, including the nested Inner key, but leaves the
        // parent Software\Classes in place.
        QVERIFY(Utility::registryDeleteKeyTree(HKEY_CURRENT_USER, root));
        QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, root));
        QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, root + QStringLiteral("\\{a}\\Inner")));
        QVERIFY(Utility::registryKeyExists(HKEY_CURRENT_USER, QStringLiteral("Software\\Classes")));
    }

    // Dark is the answer unless the value is a number other than 0. A missing value, the dword 0
    // and the string "1" all count as dark, the last because of its type.
    void darkSystray()
    {
        QVERIFY(Utility::hasDarkSystray());
        seed(HKEY_CURRENT_USER, personalize, QStringLiteral("SystemUsesLightTheme"), RegistryValue::dword(1));
        QVERIFY(!Utility::hasDarkSystray());
        seed(HKEY_CURRENT_USER, personalize, QStringLiteral("SystemUsesLightTheme"), RegistryValue::dword(0));
        QVERIFY(Utility::hasDarkSystray());
        seed(HKEY_CURRENT_USER, personalize, QStringLiteral("SystemUsesLightTheme"), RegistryValue::string(QStringLiteral("1")));
        QVERIFY(Utility::hasDarkSystray());
    }

    void taskbarDimensions()
    {
        QVERIFY(Utility::getTaskbarDimensions().isNull());
        QByteArray settings(48, '\0');
        // Left, top, right and bottom edges. The expected QRect holds a width and height instead,
        // so the bottom edge 1024 turns into a height of 1024 - 984 = 40.
        const qint32 rect[4] = { 0, 984, 1920, 1024 };
        for (int i = 0; i < 4; ++i) {
            // The four edges are 32-bit little-endian numbers at offsets 24, 28, 32 and 36,
            // written in that byte order whatever the host uses.
            qToLittleEndian(rect[i], settings.data() + 24 + 4 * i);
        }
        settings[12] = 3;
        seed(HKEY_CURRENT_USER, QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StuckRects3"),
            QStringLiteral("Settings"), RegistryValue::binary(settings));
        QCOMPARE(Utility::getTaskbarDimensions(), QRect(0, 984, 1920, 40));
    }
};


int main(int argc, char **argv)
{
    // FileHolder starts this same program as its child. A result of 0 or more means this process
    // was such a child and has finished its work; a negative one means a normal test run. Without
    // this check first, every holder would run the whole test suite.
    if (const int code = holderMain(argc, argv); code >= 0) {
        return code;
    }
    // Has to exist before the tests run, since they ask it for the path of the executable.
    QCoreApplication app(argc, argv);
    TestUtilityWin test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_utility_win.moc"
