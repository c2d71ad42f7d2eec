/*
 * Builds real folders in a temporary tree and compares what the local listing and stat functions
 * report about them with the expected values. The listing tests mostly go through readAll(), which
 * opens a folder, reads until no entry comes back, closes it and hands on the errno of the last
 * read. Two small Vfs doubles record what they are given for each entry and may type it as a
 * virtual file. Find data comes from a reader function installed in Platform, which is shared
 * state: a test that installs one has to remove it again. The remaining tests call the functions
 * directly to check errno, rounding and entries that disappear.
 */
#include "vio/vorel_vio_local.h"

#include "platform/finddata.h"
#include "testutils.h"
#include "vfs.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace TDC;

namespace {

// Types every entry whose name ends in ".virt" as a virtual file itself.
class SuffixTypingVfs : public VfsOff
{
public:
    bool statTypeVirtualFile(vorel_file_stat_s *stat, void *stat_data) override
    {
        // Counting comes before the name check, so calls also includes the entries that this Vfs
        // declines to type.
        ++calls;
        sawSystemEntry = sawSystemEntry || stat_data != nullptr;
        if (stat->path.endsWith(".virt")) {
            stat->type = VorelEnums::ItemTypeVirtualFile;
            return true;
        }
        return false;
    }
    int calls = 0;
    bool sawSystemEntry = false;
};

// A Cloud Files mode that notes the find data it is given per entry and types entries
// whose find data say sparse as virtual files.
class FindDataVfs : public VfsOff
{
public:
    Mode mode() const override { return Vfs::WindowsCfApi; }
    bool statTypeVirtualFile(vorel_file_stat_s *stat, void *stat_data) override
    {
        const auto *findData = static_cast<const Platform::WIN32_FIND_DATAW *>(stat_data);
        // The map is 64 bits wide so that -1 can stand for missing find data next to real
        // attribute values. The placeholder's 0x600 is stored as 1536.
        attributes.insert(stat->path, findData ? qint64(findData->dwFileAttributes) : -1);
        // Tests a single bit: 0x600 & 0x200 is 0x200, so the placeholder becomes a virtual file.
        // Returning false leaves the typing to the stat.
        if (findData && (findData->dwFileAttributes & 0x200)) {
            stat->type = VorelEnums::ItemTypeVirtualFile;
            return true;
        }
        return false;
    }
    QMap<QByteArray, qint64> attributes; // -1: no find data
};

// The system's listing as the tests give it: entries named "placeholder" are sparse cloud
// files, the others have no find data.
QStringList askedPaths;
bool placeholderFindData(const QString &path, Platform::WIN32_FIND_DATAW *findData)
{
    // Noted before the name is checked, so the list shows every path that was asked for, including
    // those answered with false.
    askedPaths.append(path);
    if (!path.endsWith(QStringLiteral("/placeholder"))) {
        return false;
    }
    *findData = {0x600, 0x9000001A};
    return true;
}

using Entries = QMap<QByteArray, vorel_file_stat_s>;

// Returns the entries keyed by name, which makes the result independent of the order in which the
// file system lists them. If the folder can't be opened the map is empty, just as for an empty
// folder; errno tells the two apart.
Entries readAll(const QString &path, Vfs *vfs = nullptr)
{
    Entries entries;
    vorel_vio_handle_t *handle = vorel_vio_local_opendir(path);
    if (!handle) {
        return entries;
    }
    while (auto entry = vorel_vio_local_readdir(handle, vfs, false)) {
        entries.insert(entry->path, *entry);
    }
    // Closing may change errno, so the value left by the last read is saved first and put back
    // afterwards for the caller to check.
    const int endErrno = errno;
    vorel_vio_local_closedir(handle);
    errno = endErrno;
    return entries;
}

// Uses lstat so that a link gives its own inode, not that of its target. The mask keeps the low
// bits, which is the form the listing reports. A failed lstat gives 0, so callers also check that
// the value is not 0.
uint64_t lowInode(const QString &path)
{
    struct stat sb;
    return ::lstat(QFile::encodeName(path).constData(), &sb) == 0 ? uint64_t(sb.st_ino) & 0xFFFFFFFFFFFFull : 0;
}

bool makeSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    if (fd < 0 || size_t(encoded.size()) >= sizeof(address.sun_path)) {
        return false;
    }
    qstrncpy(address.sun_path, encoded.constData(), sizeof(address.sun_path));
    // Binding is what creates the socket entry in the folder. The entry stays after the descriptor
    // is closed, so the listing still finds it.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

class TestVioLocal : public QObject
{
    Q_OBJECT

    Test::TemporaryTree _tree;

private slots:
    void readsEveryKindOfEntry()
    {
        const QString dir = _tree.path() + QStringLiteral("/kinds");
        QVERIFY(Test::writeFile(dir, QStringLiteral("file"), "12345", QDateTime::fromSecsSinceEpoch(1700000000)));
        QVERIFY(Test::writeFile(dir, QStringLiteral(".hidden"), "h"));
        QVERIFY(Test::writeFile(dir, QStringLiteral("doc.virt"), ""));
        QVERIFY(QDir(dir).mkdir(QStringLiteral("folder")));
        QVERIFY(QFile::link(dir + QStringLiteral("/folder"), dir + QStringLiteral("/link")));
        QCOMPARE(::mkfifo(QFile::encodeName(dir + QStringLiteral("/fifo")).constData(), 0600), 0);
        QVERIFY(makeSocket(dir + QStringLiteral("/sock")));
        QCOMPARE(::link(QFile::encodeName(dir + QStringLiteral("/file")).constData(),
                        QFile::encodeName(dir + QStringLiteral("/hardlink")).constData()),
                 0);

        // Cleared first so that a value left over from the setup can't be taken for an error of
        // the listing.
        errno = 0;
        const Entries entries = readAll(dir);
        QCOMPARE(errno, 0);
        // QMap sorts its keys, so the expected names are in byte order, with ".hidden" first.
        QCOMPARE(entries.keys(), (QList<QByteArray>{".hidden", "doc.virt", "fifo", "file", "folder", "hardlink",
                                                    "link", "sock"}));

        const vorel_file_stat_s &file = entries["file"];
        QCOMPARE(file.type, VorelEnums::ItemTypeFile);
        QCOMPARE(file.size, 5);
        QCOMPARE(file.modtime, 1700000000);
        QCOMPARE(file.inode, lowInode(dir + QStringLiteral("/file")));
        QVERIFY(file.inode != 0);
        QVERIFY(!file.is_hidden);
        // Both names were joined with link(), so they must show one inode.
        QCOMPARE(entries["hardlink"].inode, file.inode);

        QCOMPARE(entries["folder"].type, VorelEnums::ItemTypeDirectory);
        // The link points to a folder, yet it has to be reported as a link: the listing must not
        // follow it.
        QCOMPARE(entries["link"].type, VorelEnums::ItemTypeSoftLink);
        QCOMPARE(entries["fifo"].type, VorelEnums::ItemTypeSkip);
        QCOMPARE(entries["sock"].type, VorelEnums::ItemTypeSkip);
        QVERIFY(entries[".hidden"].is_hidden);
        QCOMPARE(entries["doc.virt"].type, VorelEnums::ItemTypeFile);

        SuffixTypingVfs vfs;
        const Entries withVfs = readAll(dir, &vfs);
        // One call for each of the eight entries, the folder, fifo and socket among them.
        QCOMPARE(vfs.calls, 8);
        QVERIFY(vfs.sawSystemEntry);
        QCOMPARE(withVfs["doc.virt"].type, VorelEnums::ItemTypeVirtualFile);
        QCOMPARE(withVfs["file"].type, VorelEnums::ItemTypeFile);
        QCOMPARE(withVfs["link"].type, VorelEnums::ItemTypeSoftLink);
    }

    // In the Cloud Files mode the Vfs classifies entries by the listing's find data, not by
    // their stat; an entry without find data is typed by its stat.
    void cloudFilesModeGetsFindData()
    {
        const QString dir = _tree.path() + QStringLiteral("/cloud");
        QVERIFY(Test::writeFile(dir, QStringLiteral("placeholder"), QByteArray(100, 'p')));
        QVERIFY(Test::writeFile(dir, QStringLiteral("plain"), "x"));
        QVERIFY(QDir(dir).mkdir(QStringLiteral("sub")));

        askedPaths.clear();
        Platform::setFindDataReader(&placeholderFindData);
        FindDataVfs vfs;
        const Entries entries = readAll(dir, &vfs);
        // Removed before the first comparison, because a failing QCOMPARE leaves the function at
        // once and the reader would stay installed for later tests.
        Platform::setFindDataReader(nullptr);
        askedPaths.sort();
        QCOMPARE(askedPaths, (QStringList{dir + QStringLiteral("/placeholder"), dir + QStringLiteral("/plain"),
                                          dir + QStringLiteral("/sub")}));
        // The folder and the plain file were asked about as well, but the reader returned false
        // for them, so the Vfs must get a null pointer.
        QCOMPARE(vfs.attributes, (QMap<QByteArray, qint64>{{"placeholder", 0x600}, {"plain", -1}, {"sub", -1}}));
        QCOMPARE(entries["placeholder"].type, VorelEnums::ItemTypeVirtualFile);
        // The find data carry no size here, so the 100 bytes must come from the stat even though
        // the Vfs decided the type.
        QCOMPARE(entries["placeholder"].size, 100);
        QCOMPARE(entries["plain"].type, VorelEnums::ItemTypeFile);
        QCOMPARE(entries["sub"].type, VorelEnums::ItemTypeDirectory);

        // Without a reader nothing has find data.
        FindDataVfs unread;
        const Entries plain = readAll(dir, &unread);
        QCOMPARE(unread.attributes.values(), (QList<qint64>{-1, -1, -1}));
        QCOMPARE(plain["placeholder"].type, VorelEnums::ItemTypeFile);
    }

    void modtimeRoundsDown()
    {
        const QString path = _tree.path() + QStringLiteral("/old");
        QVERIFY(Test::writeFile(_tree.path(), QStringLiteral("old"), "x"));
        // Half a second before 1970.
        const struct timespec times[2] = {{-1, 500000000}, {-1, 500000000}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        vorel_file_stat_s stat;
        QCOMPARE(vorel_vio_local_stat(path, &stat, false), 0);
        // The time is -1 s plus 500000000 ns, or -0.5 s. Rounding down gives -1, where cutting off
        // the fraction would give 0.
        QCOMPARE(stat.modtime, -1);
    }

    void emptyAndMissingFolders()
    {
        const QString empty = _tree.path() + QStringLiteral("/empty");
        QVERIFY(QDir().mkpath(empty));
        vorel_vio_handle_t *handle = vorel_vio_local_opendir(empty);
        QVERIFY(handle);
        // Set to an error on purpose: the end of the listing has to reset errno to 0, which is how
        // a caller tells it from a failed read.
        errno = EINVAL;
        QVERIFY(!vorel_vio_local_readdir(handle, nullptr, false));
        QCOMPARE(errno, 0);
        QVERIFY(!vorel_vio_local_readdir(handle, nullptr, false)); // stays at the end
        QCOMPARE(vorel_vio_local_closedir(handle), 0);

        errno = 0;
        QVERIFY(!vorel_vio_local_opendir(_tree.path() + QStringLiteral("/missing")));
        QCOMPARE(errno, ENOENT);

        QCOMPARE(vorel_vio_local_closedir(nullptr), -1);
        QCOMPARE(errno, EBADF);
    }

    void entryGoneBeforeStatIsSkipped()
    {
        const QString dir = _tree.path() + QStringLiteral("/vanishing");
        QVERIFY(Test::writeFile(dir, QStringLiteral("a"), "a"));
        QVERIFY(Test::writeFile(dir, QStringLiteral("b"), "b"));

        vorel_vio_handle_t *handle = vorel_vio_local_opendir(dir);
        QVERIFY(handle);
        // Which of the two files comes first is up to the file system, so the test removes
        // whichever one was not returned.
        auto first = vorel_vio_local_readdir(handle, nullptr, false);
        QVERIFY(first);
        QCOMPARE(first->type, VorelEnums::ItemTypeFile);
        // The listing is already read; the other entry disappears before it is examined.
        const QByteArray other = first->path == "a" ? "b" : "a";
        QVERIFY(QFile::remove(dir + QLatin1Char('/') + QString::fromUtf8(other)));

        auto second = vorel_vio_local_readdir(handle, nullptr, false);
        QVERIFY(second);
        QCOMPARE(second->path, other);
        // The vanished entry is still returned, with its name, but typed to be skipped and with
        // errno set. A null result would look like the end of the folder.
        QCOMPARE(second->type, VorelEnums::ItemTypeSkip);
        QCOMPARE(errno, ENOENT);
        QCOMPARE(vorel_vio_local_closedir(handle), 0);
    }

    void statAndUtimes()
    {
        const QString path = _tree.path() + QStringLiteral("/times");
        QVERIFY(Test::writeFile(_tree.path(), QStringLiteral("times"), "abc"));
        QCOMPARE(c_utimes(path, 1234567890), 0);
        const QFileInfo info(path);
        QCOMPARE(info.lastModified().toSecsSinceEpoch(), 1234567890);
        QCOMPARE(info.lastRead().toSecsSinceEpoch(), 1234567890);

        vorel_file_stat_s stat;
        // Deliberately the wrong type for a file, to show below that the stat call leaves this
        // field to its caller.
        stat.type = VorelEnums::ItemTypeDirectory;
        QCOMPARE(vorel_vio_local_stat(path, &stat, false), 0);
        QCOMPARE(stat.modtime, 1234567890);
        QCOMPARE(stat.size, 3);
        QCOMPARE(stat.inode, lowInode(path));
        QCOMPARE(stat.type, VorelEnums::ItemTypeDirectory); // the type is not touched

        const QString missing = _tree.path() + QStringLiteral("/nothing/here");
        errno = 0;
        QCOMPARE(c_utimes(missing, 1), -1);
        QCOMPARE(errno, ENOENT);
        // The message is expected exactly here: QTest fails the test if the stat of the missing
        // path doesn't log it.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^lstat failed on")));
        QCOMPARE(vorel_vio_local_stat(missing, &stat, false), -1);
        QCOMPARE(errno, ENOENT);
    }
};

QTEST_GUILESS_MAIN(TestVioLocal)
#include "tst_violocal.moc"
