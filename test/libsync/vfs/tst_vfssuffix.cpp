#include "filesystem.h"
#include "journalfixture.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testutils.h"
#include "vfs.h"
#include "vio/vorel_vio_local.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;
using namespace TDC::Test;

namespace {

const QString suffix = QStringLiteral(".VarentaSolvaneKesh_virtual");
constexpr qint64 serverTime = 1700000000;

QDateTime timeOf(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

SyncFileItem itemFor(const QString &path, qint64 modtime = serverTime, qint64 size = 42)
{
    SyncFileItem item;
    item._file = path;
    item._modtime = modtime;
    item._size = size;
    item._type = VorelEnums::ItemTypeVirtualFile;
    return item;
}

} // namespace

// The suffix mode through the built plug-in, on a temporary sync folder with a real journal.
class TestVfsSuffix : public QObject
{
    Q_OBJECT

    JournalFixture _journals;
    std::unique_ptr<SyncJournalDb> _journal;
    std::unique_ptr<QTemporaryDir> _folder;
    std::unique_ptr<Vfs> _vfs;

    QString root() const { return _folder->path() + QLatin1Char('/'); }
    QString pathOf(const QString &relative) const { return root() + relative; }

    bool write(const QString &relative, const QByteArray &contents, qint64 modtime = serverTime)
    {
        return writeFile(root(), relative, contents, timeOf(modtime));
    }

    using Records = QList<std::pair<QByteArray, VorelEnums::ItemType>>;

    bool addRecords(const Records &records)
    {
        for (const auto &[path, type] : records) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = type;
            record._modtime = serverTime;
            if (!_journal->setFileRecord(record)) {
                return false;
            }
        }
        return true;
    }

    void startVfs()
    {
        VfsSetupParams params;
        params.localPath = root();
        params.journal = _journal.get();
        _vfs->start(params);
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setLibraryPaths({ qEnvironmentVariable("TDC_BIN_DIR") });
    }

    void init()
    {
        _journal = _journals.openJournal();
        _folder = std::make_unique<QTemporaryDir>();
        _vfs = createVfsFromPlugin(Vfs::WithSuffix);
        QVERIFY(_vfs);
        startVfs();
    }

    void cleanup()
    {
        _vfs.reset();
        _journal.reset();
        _folder.reset();
    }

    void fixedAnswers()
    {
        QCOMPARE(_vfs->mode(), Vfs::WithSuffix);
        QCOMPARE(_vfs->fileSuffix(), suffix);
        QVERIFY(_vfs->socketApiPinStateActionsShown());
        QVERIFY(!_vfs->isHydrating());
        QVERIFY(_vfs->isPlaceHolderInSync(pathOf(QStringLiteral("any"))));
        QVERIFY(!_vfs->needsMetadataUpdate(itemFor(QStringLiteral("a"))));
        const auto marked = _vfs->updatePlaceholderMarkInSync(pathOf(QStringLiteral("a")), itemFor(QStringLiteral("a")));
        QVERIFY(!marked);
        QVERIFY(marked.error().isEmpty());
        const auto converted = _vfs->convertToPlaceholder(pathOf(QStringLiteral("a")), itemFor(QStringLiteral("a")),
                                                          QString(), Vfs::AllMetadata);
        QVERIFY(converted);
        QCOMPARE(*converted, Vfs::ConvertToPlaceholderResult::Ok);
    }

    void createPlaceholder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("existing"); // "none": nothing there
        QTest::addColumn<qint64>("existingTime");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<QString>("error"); // empty: a placeholder is written

        const QString name = QStringLiteral("a.txt") + suffix;
        QTest::newRow("new") << name << QByteArray("none") << qint64(0) << serverTime << QString();
        QTest::newRow("in a folder") << QStringLiteral("sub/b.txt") + suffix << QByteArray("none") << qint64(0)
                                     << serverTime << QString();
        QTest::newRow("old placeholder") << name << QByteArray(" ") << qint64(1600000000) << serverTime << QString();
        QTest::newRow("empty file") << name << QByteArray() << qint64(1600000000) << serverTime << QString();
        // The item's own file (same size and time) may be overwritten.
        QTest::newRow("the item's file") << name << QByteArray(42, 'x') << serverTime << serverTime << QString();
        QTest::newRow("another file") << name << QByteArray("12345") << qint64(1600000000) << serverTime
                                      << "Cannot create a placeholder because a file with the placeholder name already exist";
        QTest::newRow("two bytes") << name << QByteArray("12") << serverTime << serverTime
                                   << "Cannot create a placeholder because a file with the placeholder name already exist";
        QTest::newRow("time zero") << name << QByteArray("none") << qint64(0) << qint64(0)
                                   << "Error updating metadata due to invalid modification time";
        QTest::newRow("negative time") << name << QByteArray("none") << qint64(0) << qint64(-5)
                                       << "Error updating metadata due to invalid modification time";
    }

    void createPlaceholder()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, existing);
        QFETCH(qint64, existingTime);
        QFETCH(qint64, modtime);
        QFETCH(QString, error);
        const bool hadFile = existing != "none";
        if (hadFile) {
            QVERIFY(write(path, existing, existingTime));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(pathOf(path)).path()));
        }

        const auto result = _vfs->createPlaceholder(itemFor(path, modtime));
        if (error.isEmpty()) {
            QVERIFY2(result, qPrintable(result.error()));
            QCOMPARE(readFile(root(), path), QByteArray(" "));
            QCOMPARE(FileSystem::getModTime(pathOf(path)), modtime);
            QVERIFY(_vfs->isDehydratedPlaceholder(pathOf(path)));
        } else {
            QVERIFY(!result);
            QCOMPARE(result.error(), error);
            QCOMPARE(QFileInfo::exists(pathOf(path)), hadFile);
            if (hadFile) {
                QCOMPARE(readFile(root(), path), existing);
                QCOMPARE(FileSystem::getModTime(pathOf(path)), existingTime);
            }
        }
    }

    void placeholderPathMustCarryTheSuffix()
    {
        LogCapture log;
        const auto result = _vfs->createPlaceholder(itemFor(QStringLiteral("a.txt")));
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("vfs file isn't ending with suffix"));
        QVERIFY(log.hasAssertion());
        QVERIFY(!QFileInfo::exists(pathOf(QStringLiteral("a.txt"))));
    }

    void createPlaceholdersStopsAtTheFirstError()
    {
        QList<SyncFileItemPtr> items;
        for (const QString &name : { QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3") }) {
            items.append(SyncFileItemPtr::create(itemFor(name + suffix)));
        }
        items[1]->_modtime = 0;
        const auto result = _vfs->createPlaceholders(items);
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("Error updating metadata due to invalid modification time"));
        QVERIFY(QFileInfo::exists(pathOf(QStringLiteral("1") + suffix)));
        QVERIFY(!QFileInfo::exists(pathOf(QStringLiteral("2") + suffix)));
        QVERIFY(!QFileInfo::exists(pathOf(QStringLiteral("3") + suffix)));

        items[1]->_modtime = serverTime;
        QVERIFY(_vfs->createPlaceholders(items));
        QVERIFY(QFileInfo::exists(pathOf(QStringLiteral("3") + suffix)));
    }

    void recognition_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents"); // "none": no file
        QTest::addColumn<bool>("dehydrated");
        QTest::addColumn<bool>("virtualEntry"); // what the directory reader is told

        QTest::newRow("placeholder") << "x" + suffix << QByteArray(" ") << true << true;
        QTest::newRow("two bytes") << "x" + suffix << QByteArray("ab") << false << true;
        QTest::newRow("empty") << "x" + suffix << QByteArray() << false << true;
        QTest::newRow("missing") << "x" + suffix << QByteArray("none") << false << true;
        QTest::newRow("no suffix") << "x.txt" << QByteArray(" ") << false << false;
        QTest::newRow("other case") << "x" + suffix.toLower() << QByteArray(" ") << false << false;
    }

    void recognition()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        QFETCH(bool, dehydrated);
        QFETCH(bool, virtualEntry);
        if (contents != "none") {
            QVERIFY(write(name, contents));
        }
        QCOMPARE(_vfs->isDehydratedPlaceholder(pathOf(name)), dehydrated);

        vorel_file_stat_s entry;
        entry.path = name.toUtf8();
        entry.type = VorelEnums::ItemTypeFile;
        QCOMPARE(_vfs->statTypeVirtualFile(&entry, nullptr), virtualEntry);
        QCOMPARE(entry.type, virtualEntry ? VorelEnums::ItemTypeVirtualFile : VorelEnums::ItemTypeFile);
    }

    // Dehydrating a.txt leaves a placeholder, removes the file and moves its pin state;
    // a placeholder cannot stay always local by a state of its own. A state of the root is
    // left alone: always local there (chosen while a run freed the file) fetches it again.
    void dehydrateMovesThePinState_data()
    {
        QTest::addColumn<int>("stored"); // -1: none stored
        QTest::addColumn<int>("rootState"); // -1: none stored
        QTest::addColumn<int>("placeholderState"); // stored for the placeholder itself
        QTest::newRow("always local") << int(PinState::AlwaysLocal) << -1 << int(PinState::Unspecified);
        QTest::newRow("online only") << int(PinState::OnlineOnly) << -1 << int(PinState::OnlineOnly);
        QTest::newRow("none") << -1 << -1 << int(PinState::Inherited);
        QTest::newRow("root always local") << -1 << int(PinState::AlwaysLocal) << int(PinState::Inherited);
        QTest::newRow("own state under an always local root")
            << int(PinState::OnlineOnly) << int(PinState::AlwaysLocal) << int(PinState::OnlineOnly);
    }

    void dehydrateMovesThePinState()
    {
        QFETCH(int, stored);
        QFETCH(int, rootState);
        QFETCH(int, placeholderState);
        const QString placeholder = QStringLiteral("a.txt") + suffix;
        QVERIFY(write(QStringLiteral("a.txt"), "content", serverTime));
        if (rootState >= 0) {
            QVERIFY(_vfs->setPinState(QString(), PinState(rootState)));
        }
        if (stored >= 0) {
            QVERIFY(_vfs->setPinState(QStringLiteral("a.txt"), PinState(stored)));
        }

        SyncFileItem item = itemFor(QStringLiteral("a.txt"), serverTime, 7);
        item._renameTarget = placeholder;
        QVERIFY(_vfs->dehydratePlaceholder(item));

        QVERIFY(!QFileInfo::exists(pathOf(QStringLiteral("a.txt"))));
        QCOMPARE(readFile(root(), placeholder), QByteArray(" "));
        QCOMPARE(FileSystem::getModTime(pathOf(placeholder)), serverTime);
        auto pins = _journal->internalPinStates();
        QCOMPARE(pins.rawForPath("a.txt"), PinState::Inherited);
        QCOMPARE(pins.rawForPath(placeholder.toUtf8()), PinState(placeholderState));
    }

    // A file that already carries the suffix is dehydrated in place.
    void dehydrateInPlace()
    {
        const QString name = QStringLiteral("b") + suffix;
        QVERIFY(write(name, "real content", serverTime));
        SyncFileItem item = itemFor(name, serverTime, 12);
        item._renameTarget = name;
        QVERIFY(_vfs->dehydratePlaceholder(item));
        QCOMPARE(readFile(root(), name), QByteArray(" "));
    }

    void dehydrateKeepsTheFileWhenNoPlaceholderCanBeMade()
    {
        QVERIFY(write(QStringLiteral("a.txt"), "content"));
        SyncFileItem item = itemFor(QStringLiteral("a.txt"), 0, 7);
        item._renameTarget = QStringLiteral("a.txt") + suffix;
        const auto result = _vfs->dehydratePlaceholder(item);
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("Error updating metadata due to invalid modification time"));
        QCOMPARE(readFile(root(), QStringLiteral("a.txt")), QByteArray("content"));
    }

    void updateMetadataSetsTheTime()
    {
        QVERIFY(write(QStringLiteral("c.txt"), "c", 1600000000));
        const auto updated = _vfs->updateMetadata(itemFor(QStringLiteral("c.txt")), pathOf(QStringLiteral("c.txt")), QString());
        QVERIFY(updated);
        QCOMPARE(*updated, Vfs::ConvertToPlaceholderResult::Ok);
        QCOMPARE(FileSystem::getModTime(pathOf(QStringLiteral("c.txt"))), serverTime);

        const auto refused = _vfs->updateMetadata(itemFor(QStringLiteral("c.txt"), 0), pathOf(QStringLiteral("c.txt")), QString());
        QVERIFY(!refused);
        QCOMPARE(refused.error(), QStringLiteral("Error updating metadata due to invalid modification time"));
        QCOMPARE(FileSystem::getModTime(pathOf(QStringLiteral("c.txt"))), serverTime);
    }

    void pinStatesAndAvailabilityComeFromTheJournal()
    {
        QVERIFY(addRecords({ { "d", VorelEnums::ItemTypeDirectory },
                             { "d/x" + suffix.toUtf8(), VorelEnums::ItemTypeVirtualFile } }));
        QVERIFY(_vfs->setPinState(QStringLiteral("d"), PinState::OnlineOnly));
        QCOMPARE(_vfs->pinState(QStringLiteral("d/x") + suffix), PinState::OnlineOnly);
        QCOMPARE(*_vfs->availability(QStringLiteral("d"), Vfs::AvailabilityRecursivity::NotRecursiveAvailability),
                 VfsItemAvailability::OnlineOnly);
        const auto missing = _vfs->availability(QStringLiteral("nothing"), Vfs::AvailabilityRecursivity::RecursiveAvailability);
        QVERIFY(!missing);
        QCOMPARE(missing.error(), Vfs::AvailabilityError::NoSuchItem);
    }

    // Records that carry the suffix but are no virtual files are forgotten at start.
    void startForgetsSuffixRecordsOfOtherTypes()
    {
        const QByteArray suffixBytes = suffix.toUtf8();
        QVERIFY(addRecords({
            { "b" + suffixBytes, VorelEnums::ItemTypeFile },
            { "dir" + suffixBytes, VorelEnums::ItemTypeDirectory },
            { "v" + suffixBytes, VorelEnums::ItemTypeVirtualFile },
            { "w" + suffixBytes, VorelEnums::ItemTypeVirtualFileDownload },
            { "plain.txt", VorelEnums::ItemTypeFile },
        }));

        startVfs();

        QStringList kept;
        QVERIFY(_journal->getFilesBelowPath(QByteArray(),
                                            [&kept](const SyncJournalFileRecord &record) { kept.append(record.path()); }));
        kept.sort();
        QCOMPARE(kept, QStringList({ QStringLiteral("plain.txt"), "v" + suffix, "w" + suffix }));
    }

    void startWarnsWhenTheJournalCannotBeRead()
    {
        QVERIFY(addRecords({ { "b" + suffix.toUtf8(), VorelEnums::ItemTypeFile } }));
        QVERIFY(JournalFixture::failReads(*_journal, "metadata"));

        LogCapture log;
        startVfs();
        QVERIFY(log.hasWarning(QStringLiteral("Could not get files below path \"\" from local DB")));
    }
};

QTEST_GUILESS_MAIN(TestVfsSuffix)
#include "tst_vfssuffix.moc"
