#include "cfapiwrapper.h"
#include "filesystem.h"
#include "logcapture.h"
#include "syncfileitem.h"
#include "testutils.h"
#include "utility_win.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace TDC;
using namespace TDC::Platform;
using CfApiWrapper::PlaceholdersInfo;

namespace {

// The server-side modification time that tests hand to the wrapper. It differs from the time
// write() gives files, so finding it on disk shows that the wrapper set it.
constexpr qint64 serverTime = 1700000000;

// Builds the expected identity of a converted placeholder. The terminator is counted in:
// "fileid-é" has 8 UTF-16 units, so the result is (8 + 1) * 2 = 18 bytes. The bytes are copied, so
// the result may outlive the text.
QByteArray utf16WithTerminator(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), (text.size() + 1) * 2);
}

// Fills just the fields the tests here depend on; the rest keep the defaults of SyncFileItem. The
// default size of 5 matches the "hello" that errorTexts() writes.
SyncFileItem itemOf(VorelEnums::ItemType type, const QByteArray &fileId = "00000042ocid", qint64 modtime = serverTime,
                    qint64 size = 5)
{
    SyncFileItem item;
    item._type = type;
    item._fileId = fileId;
    item._modtime = modtime;
    item._size = size;
    return item;
}

// The calls of one function that the stand-in saw.
QList<CfApiStandIn::Call> callsOf(const QString &function)
{
    // Call order is kept, so constLast() on the result is the latest call. Calls made while a test
    // prepares its files are included, which matters wherever a test checks a count.
    QList<CfApiStandIn::Call> found;
    for (const auto &call : CfApiStandIn::calls()) {
        if (call.function == function) {
            found.append(call);
        }
    }
    return found;
}

// Blocks on disk that hold data, in bytes.
qint64 allocatedBytes(const QString &path)
{
    struct stat sb;
    // st_blocks counts units of 512 bytes whatever the block size of the file system. A path that
    // stat cannot read gives -1, which no real file can give.
    return ::stat(QFile::encodeName(path).constData(), &sb) == 0 ? qint64(sb.st_blocks) * 512 : -1;
}

} // namespace

// The placeholder half of the Cloud Files wrapper in a registered sync root of the stand-in.
class TestCfApiPlaceholders : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;

    QString pathOf(const QString &relative) const { return QDir::toNativeSeparators(_root->filePath(relative)); }

    Optional<CfApiStandIn::Placeholder> placeholder(const QString &relative) const
    {
        return CfApiStandIn::placeholder(pathOf(relative));
    }

    bool write(const QString &relative, const QByteArray &contents)
    {
        // The fixed time is earlier than serverTime, so a file the wrapper has not touched can be
        // told from one whose time it has updated.
        return Test::writeFile(_root->path(), relative, contents, QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC));
    }

    // A folder that is a placeholder with the given pin state.
    bool placeholderFolder(const QString &relative, PinState state)
    {
        // The order matters: a pin state can be set on a placeholder but is refused for a plain
        // folder entry, so the conversion comes before setPinState(). Each step runs only if the
        // one before succeeded. The folder is converted rather than created as a placeholder, so
        // this adds no CfCreatePlaceholders call to the record.
        return QDir().mkpath(pathOf(relative))
            && CfApiWrapper::convertToPlaceholder(pathOf(relative), itemOf(VorelEnums::ItemTypeDirectory), QString())
            && CfApiWrapper::setPinState(pathOf(relative), state, CfApiWrapper::NoRecurse);
    }

private slots:
    // Qt Test runs this before each test function and again for each data row, so no row sees the
    // files, calls or forced failures of another.
    void init()
    {
        CfApiStandIn::reset();
        _root = std::make_unique<QTemporaryDir>();
        CF_SYNC_REGISTRATION registration {};
        // Cloud Files structures carry their own size, and the remaining fields stay zero from the
        // empty braces.
        registration.StructSize = sizeof(registration);
        CF_SYNC_POLICIES policies {};
        policies.StructSize = sizeof(policies);
        // Kept in a named variable because utf16() returns a pointer into the string, which has to
        // live until the registration call returns.
        const QString root = QDir::toNativeSeparators(_root->path());
        QCOMPARE(CfRegisterSyncRoot(reinterpret_cast<LPCWSTR>(root.utf16()), &registration, &policies, 0), S_OK);
    }

    // Runs after each test function or row, when the handles and infos local to the test are
    // already destroyed. A count above zero therefore means that a wrapper function or a
    // FileHandle did not close what it opened.
    void cleanup()
    {
        QCOMPARE(CfApiStandIn::openHandles(), 0);
        _root.reset();
    }

    void pinStatesFromCloudFiles_data()
    {
        QTest::addColumn<int>("cfState");
        QTest::addColumn<PinState>("state");
        QTest::newRow("unspecified") << 0 << PinState::Unspecified;
        QTest::newRow("pinned") << 1 << PinState::AlwaysLocal;
        QTest::newRow("unpinned") << 2 << PinState::OnlineOnly;
        QTest::newRow("excluded") << 3 << PinState::Excluded;
        QTest::newRow("inherit") << 4 << PinState::Inherited;
        // A value outside the enumeration is read as inherited, the same result as for 4.
        QTest::newRow("unknown") << 9 << PinState::Inherited;
    }

    void pinStatesFromCloudFiles()
    {
        QFETCH(int, cfState);
        QFETCH(PinState, state);
        QCOMPARE(CfApiWrapper::cfPinStateToPinState(CF_PIN_STATE(cfState)), state);
    }

    void pinStatesToCloudFiles_data()
    {
        QTest::addColumn<PinState>("state");
        QTest::addColumn<int>("cfState");
        QTest::newRow("inherited") << PinState::Inherited << 4;
        QTest::newRow("always local") << PinState::AlwaysLocal << 1;
        QTest::newRow("online only") << PinState::OnlineOnly << 2;
        QTest::newRow("unspecified") << PinState::Unspecified << 0;
        QTest::newRow("excluded") << PinState::Excluded << 3;
        // The two directions treat unknown values differently: an unknown PinState becomes 3,
        // excluded, while an unknown Cloud Files state becomes Inherited. A change to one fallback
        // does not carry over to the other.
        QTest::newRow("unknown") << PinState(17) << 3;
    }

    void pinStatesToCloudFiles()
    {
        QFETCH(PinState, state);
        QFETCH(int, cfState);
        QCOMPARE(int(CfApiWrapper::pinStateToCfPinState(state)), cfState);
    }

    void recurseModes()
    {
        QCOMPARE(CfApiWrapper::pinRecurseModeToCfSetPinFlags(CfApiWrapper::NoRecurse), CF_SET_PIN_FLAG_NONE);
        QCOMPARE(CfApiWrapper::pinRecurseModeToCfSetPinFlags(CfApiWrapper::Recurse), CF_SET_PIN_FLAG_RECURSE);
        QCOMPARE(CfApiWrapper::pinRecurseModeToCfSetPinFlags(CfApiWrapper::ChildrenOnly), CF_SET_PIN_FLAG_RECURSE_ONLY);
        // A mode outside the enumeration falls back to the same flag as ChildrenOnly, which leaves
        // the folder itself alone.
        QCOMPARE(CfApiWrapper::pinRecurseModeToCfSetPinFlags(CfApiWrapper::SetPinRecurseMode(7)),
                 CF_SET_PIN_FLAG_RECURSE_ONLY);
    }

    // Follows one folder with one child through both recursive modes, then checks that paths which
    // are not placeholders are refused. The folder starts as inherited so that a change to it by
    // the first call would show.
    void setPinStateRecursion()
    {
        QVERIFY(placeholderFolder(QStringLiteral("d"), PinState::Inherited));
        QVERIFY(CfApiWrapper::createPlaceholderInfo(pathOf(QStringLiteral("d/a")), serverTime, 3, "a"));
        // ChildrenOnly must skip the folder itself: d stays inherited while d/a becomes pinned.
        QVERIFY(CfApiWrapper::setPinState(pathOf(QStringLiteral("d")), PinState::AlwaysLocal, CfApiWrapper::ChildrenOnly));
        QCOMPARE(placeholder(QStringLiteral("d"))->pinState, CF_PIN_STATE_INHERIT);
        QCOMPARE(placeholder(QStringLiteral("d/a"))->pinState, CF_PIN_STATE_PINNED);
        // Pinning shows in the file attributes as well as in the placeholder's own state.
        QVERIFY(placeholder(QStringLiteral("d/a"))->attributes & FILE_ATTRIBUTE_PINNED);
        // Recurse covers the folder and its child. Both had different states before, inherited and
        // pinned, so both ending as unpinned shows that each was reached.
        QVERIFY(CfApiWrapper::setPinState(pathOf(QStringLiteral("d")), PinState::OnlineOnly, CfApiWrapper::Recurse));
        QCOMPARE(placeholder(QStringLiteral("d"))->pinState, CF_PIN_STATE_UNPINNED);
        QCOMPARE(placeholder(QStringLiteral("d/a"))->pinState, CF_PIN_STATE_UNPINNED);
        // Reads the state back through the wrapper too, which covers the way from PinState to
        // Cloud Files and back again.
        QCOMPARE(*CfApiWrapper::findPlaceholderInfo(pathOf(QStringLiteral("d"))).pinState(), PinState::OnlineOnly);

        Test::LogCapture log;
        QVERIFY(write(QStringLiteral("plain"), "x"));
        // A file that was never converted is refused with a general error text; the specific
        // reason goes to the log, not to the caller.
        const auto refused = CfApiWrapper::setPinState(pathOf(QStringLiteral("plain")), PinState::OnlineOnly,
                                                       CfApiWrapper::NoRecurse);
        QVERIFY(!refused);
        QCOMPARE(refused.error(), QStringLiteral("Couldn't set pin state"));
        QVERIFY(log.hasWarning(QStringLiteral("The file is not a cloud file.")));
        QVERIFY(!CfApiWrapper::setPinState(pathOf(QStringLiteral("missing")), PinState::OnlineOnly,
                                           CfApiWrapper::NoRecurse));
    }

    void createPlaceholder_data()
    {
        // The path is relative to the sync root, and its folder part decides the expected pin
        // state. An always-local parent still gives an inherited child; just the online-only
        // parent gives a state of its own, unpinned.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("parentState"); // -1: the parent is no placeholder
        QTest::addColumn<bool>("existingFolder");
        QTest::addColumn<CF_PIN_STATE>("pinState");

        QTest::newRow("in the root") << "a.txt" << -1 << false << CF_PIN_STATE_INHERIT;
        QTest::newRow("online-only folder") << "online/a.txt" << int(PinState::OnlineOnly) << false
                                            << CF_PIN_STATE_UNPINNED;
        QTest::newRow("always-local folder") << "local/a.txt" << int(PinState::AlwaysLocal) << false
                                             << CF_PIN_STATE_INHERIT;
        QTest::newRow("existing folder") << "sub" << -1 << true << CF_PIN_STATE_INHERIT;
    }

    // A file placeholder is a sparse file of the server size; the folder form needs a folder
    // on disk. A new placeholder is online only inside an online-only folder.
    void createPlaceholder()
    {
        QFETCH(QString, path);
        QFETCH(int, parentState);
        QFETCH(bool, existingFolder);
        QFETCH(CF_PIN_STATE, pinState);
        const QString parent = QFileInfo(path).path();
        // In the rows with -1 the parent is the sync root itself, which is never converted here,
        // so there is no parent state to read.
        if (parentState >= 0) {
            QVERIFY(placeholderFolder(parent, PinState(parentState)));
        }
        // A folder already on disk is what makes createPlaceholderInfo() take the folder form; the
        // call below is the same for both.
        if (existingFolder) {
            QVERIFY(QDir().mkpath(pathOf(path)));
        }

        // 1 << 20 is 1048576 bytes. The size has to be well above one disk block, or the
        // comparison with the allocated bytes could fail even for a file without data.
        const qint64 size = 1 << 20;
        QVERIFY(CfApiWrapper::createPlaceholderInfo(pathOf(path), serverTime, size, "ocid-7"));

        const auto stored = placeholder(path);
        QVERIFY(stored);
        QCOMPARE(stored->identity, QByteArray("ocid-7"));
        QCOMPARE(stored->inSyncState, CF_IN_SYNC_STATE_IN_SYNC);
        QCOMPARE(stored->pinState, pinState);
        const auto created = callsOf(QStringLiteral("CfCreatePlaceholders"));
        // One call is expected even in the rows with a parent placeholder, because
        // placeholderFolder() converts its folder and does not use this function.
        QCOMPARE(created.size(), 1);
        const QFileInfo info(pathOf(path));
        if (existingFolder) {
            // The flags are compared as a whole, so an additional flag fails the test as surely as
            // a lacking one. Folders carry the second flag, files do not.
            QCOMPARE(created[0].flags, DWORD(CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC
                                             | CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION));
            QVERIFY(info.isDir());
        } else {
            QCOMPARE(created[0].flags, DWORD(CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC));
            QVERIFY(info.isFile());
            QCOMPARE(info.size(), size);
            // The file reports its full size yet occupies less on disk: this is what tells a
            // dehydrated placeholder from a file filled with zeros.
            QVERIFY(allocatedBytes(pathOf(path)) < size);
            QCOMPARE(FileSystem::getModTime(pathOf(path)), serverTime);
            QVERIFY(CfApiWrapper::isSparseFile(pathOf(path)));
        }
    }

    // The last column tells whether a.txt exists afterwards. An invalid time is caught before
    // anything is created, so the file is absent. A failing pin state comes after the creation,
    // and the placeholder stays on disk although the caller gets an error.
    void createPlaceholderFailures_data()
    {
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<QString>("failingFunction");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("created");
        // An empty function name means that no call is forced to fail: the time alone has to cause
        // the refusal. Both zero and negative times are invalid.
        QTest::newRow("time zero") << qint64(0) << QString()
                                   << "Could not update metadata due to invalid modification time for %1: 0" << false;
        QTest::newRow("negative time") << qint64(-1) << QString()
                                       << "Could not update metadata due to invalid modification time for %1: -1" << false;
        QTest::newRow("creation") << serverTime << "CfCreatePlaceholders" << "Couldn't create placeholder info" << false;
        QTest::newRow("pin state") << serverTime << "CfSetPinState" << "Couldn't set the default inherit pin state" << true;
    }

    void createPlaceholderFailures()
    {
        QFETCH(qint64, modtime);
        QFETCH(QString, failingFunction);
        QFETCH(QString, error);
        QFETCH(bool, created);
        if (!failingFunction.isEmpty()) {
            CfApiStandIn::failCall(failingFunction, E_FAIL);
        }
        Test::LogCapture log;
        const QString path = pathOf(QStringLiteral("a.txt"));
        const auto result = CfApiWrapper::createPlaceholderInfo(path, modtime, 5, "id");
        QVERIFY(!result);
        // The path is inserted just where the text has a %1, because QString::arg() warns when
        // there is no place marker to fill.
        QCOMPARE(result.error(), error.contains(QLatin1String("%1")) ? error.arg(path) : error);
        QCOMPARE(QFileInfo::exists(path), created);
        // The system's text for E_FAIL reaches the log in the rows where a Cloud Files call fails;
        // an invalid time is refused without such a code.
        if (!failingFunction.isEmpty()) {
            QVERIFY(log.hasWarning(QStringLiteral("Unspecified error")));
        }
    }

    // Entries without a valid time are skipped, the others created with their pin state.
    void batch()
    {
        // The parent is online only, so each entry that gets through should end up unpinned rather
        // than inherited.
        QVERIFY(placeholderFolder(QStringLiteral("online"), PinState::OnlineOnly));
        // Created beforehand so that this entry takes the folder form, which lets one batch mix a
        // file and a folder.
        QVERIFY(QDir().mkpath(pathOf(QStringLiteral("online/folder"))));
        const QString base = pathOf(QStringLiteral("online"));
        // Derives all fields from the name, so "a" gets the identity "a-id". The lambda holds base
        // by reference and must not outlive this function.
        const auto entry = [&base](const QString &name, qint64 modtime) {
            PlaceholdersInfo info;
            info.fileInfo = QFileInfo(base + QLatin1Char('/') + name);
            info.name = name;
            info.nativeName = QDir::toNativeSeparators(name).toStdU16String();
            info.fileId = name.toUtf8() + "-id";
            info.modtime = modtime;
            info.size = 10;
            return info;
        };

        Test::LogCapture log;
        // The skipped entry b does not make the batch fail: the result is still a success, and the
        // warning is the sign that something was left out.
        QVERIFY(CfApiWrapper::createPlaceholdersInfo(
            base, { entry(QStringLiteral("a"), serverTime), entry(QStringLiteral("b"), 0),
                    entry(QStringLiteral("folder"), serverTime) }));
        QVERIFY(log.hasWarning(QStringLiteral("Skip invalid modtime file: ")));
        QVERIFY(!QFileInfo::exists(pathOf(QStringLiteral("online/b"))));
        QCOMPARE(placeholder(QStringLiteral("online/a"))->identity, QByteArray("a-id"));
        QCOMPARE(placeholder(QStringLiteral("online/a"))->pinState, CF_PIN_STATE_UNPINNED);
        QVERIFY(QFileInfo(pathOf(QStringLiteral("online/folder"))).isDir());
        QCOMPARE(placeholder(QStringLiteral("online/folder"))->pinState, CF_PIN_STATE_UNPINNED);

        // A failing call creates nothing and names each entry.
        log.clear();
        CfApiStandIn::failCall(QStringLiteral("CfCreatePlaceholders"), E_FAIL);
        const auto failed = CfApiWrapper::createPlaceholdersInfo(base, { entry(QStringLiteral("c"), serverTime) });
        QVERIFY(!failed);
        QCOMPARE(failed.error(), QStringLiteral("Couldn't create placeholder info"));
        QVERIFY(log.hasWarning(QStringLiteral("number of placeholders created:")));
        QVERIFY(log.hasWarning(QStringLiteral("\"c\"")));

        // The first pin state that cannot be set ends the batch: later entries keep the default.
        CfApiStandIn::failCall(QStringLiteral("CfSetPinState"), E_FAIL);
        // The creation must succeed here for the pin state step to be reached, so the failure
        // forced for CfCreatePlaceholders above must no longer be in force.
        const auto unpinned = CfApiWrapper::createPlaceholdersInfo(
            base, { entry(QStringLiteral("d"), serverTime), entry(QStringLiteral("e"), serverTime) });
        QVERIFY(!unpinned);
        QCOMPARE(unpinned.error(), QStringLiteral("Couldn't set the default inherit pin state"));
        // That e exists although d failed shows the order of work: the entries are all created
        // first, and the pin states are set one by one afterwards. Its state is unspecified, not
        // the inherited or unpinned state that a finished batch would leave.
        QVERIFY(placeholder(QStringLiteral("online/e")));
        QCOMPARE(placeholder(QStringLiteral("online/e"))->pinState, CF_PIN_STATE_UNSPECIFIED);
    }

    void convert_data()
    {
        // The flags are written as plain numbers, so the test does not follow a change of
        // constants. Both folder types expect 9, which is the 1 of a file plus 8.
        QTest::addColumn<VorelEnums::ItemType>("type");
        QTest::addColumn<DWORD>("flags");
        QTest::newRow("file") << VorelEnums::ItemTypeFile << DWORD(1);
        QTest::newRow("folder") << VorelEnums::ItemTypeDirectory << DWORD(9);
        QTest::newRow("virtual folder") << VorelEnums::ItemTypeVirtualDirectory << DWORD(9);
    }

    // The identity is the file id as UTF-16 text with its terminator; the pin state inherited.
    void convert()
    {
        QFETCH(VorelEnums::ItemType, type);
        QFETCH(DWORD, flags);
        const bool folder = type != VorelEnums::ItemTypeFile;
        QVERIFY(folder ? QDir().mkpath(pathOf(QStringLiteral("x"))) : write(QStringLiteral("x"), "hello"));

        // The empty last argument means that no placeholder is being replaced, so there is no pin
        // state to take over. The non-ASCII letter in the id would expose an identity built by
        // widening single bytes.
        const auto converted = CfApiWrapper::convertToPlaceholder(pathOf(QStringLiteral("x")), itemOf(type, "fileid-é"), QString());
        QVERIFY(converted);
        QCOMPARE(*converted, Vfs::ConvertToPlaceholderResult::Ok);
        const auto call = callsOf(QStringLiteral("CfConvertToPlaceholder")).constLast();
        QCOMPARE(call.flags, flags);
        QCOMPARE(call.identity, utf16WithTerminator(QStringLiteral("fileid-é")));
        const auto stored = placeholder(QStringLiteral("x"));
        QCOMPARE(stored->pinState, CF_PIN_STATE_INHERIT);
        QCOMPARE(stored->inSyncState, CF_IN_SYNC_STATE_IN_SYNC);
        // Conversion alone must leave a file hydrated: its content is still readable and it does
        // not count as sparse.
        if (!folder) {
            QCOMPARE(Test::readFile(_root->path(), QStringLiteral("x")), QByteArray("hello"));
            QVERIFY(!CfApiWrapper::isSparseFile(pathOf(QStringLiteral("x"))));
        }
    }

    // A file that replaces a placeholder keeps that placeholder's pin state.
    void convertCarriesThePinStateOver()
    {
        QVERIFY(CfApiWrapper::createPlaceholderInfo(pathOf(QStringLiteral("old")), serverTime, 3, "old"));
        // Pinned is chosen because it differs from the inherited state that a conversion gives by
        // default, so the result can come from nowhere but the old placeholder.
        QVERIFY(CfApiWrapper::setPinState(pathOf(QStringLiteral("old")), PinState::AlwaysLocal, CfApiWrapper::NoRecurse));
        QVERIFY(write(QStringLiteral("new"), "abc"));
        QVERIFY(CfApiWrapper::convertToPlaceholder(pathOf(QStringLiteral("new")), itemOf(VorelEnums::ItemTypeFile),
                                                   pathOf(QStringLiteral("old"))));
        QCOMPARE(placeholder(QStringLiteral("new"))->pinState, CF_PIN_STATE_PINNED);

        // A replaced path that is no placeholder leaves the state inherited.
        QVERIFY(write(QStringLiteral("plain"), "p"));
        QVERIFY(write(QStringLiteral("new2"), "abc"));
        QVERIFY(CfApiWrapper::convertToPlaceholder(pathOf(QStringLiteral("new2")), itemOf(VorelEnums::ItemTypeFile),
                                                   pathOf(QStringLiteral("plain"))));
        QCOMPARE(placeholder(QStringLiteral("new2"))->pinState, CF_PIN_STATE_INHERIT);
    }

    void errorTexts_data()
    {
        // The function column picks both the setup and the wrapper call in errorTexts(). The
        // sentence about '#' is expected when a folder or file name begins with that character:
        // "#notes/a.txt" and "notes/#a.txt" get it, "no#tes/a#.txt" does not.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("error");
        const QString hashSentence = QStringLiteral(": Paths beginning with '#' character are not supported in VFS mode.");
        QTest::newRow("convert") << "notes/a.txt" << "convert" << "Couldn't convert to placeholder";
        QTest::newRow("convert, '#' folder") << "#notes/a.txt" << "convert" << "Couldn't convert to placeholder" + hashSentence;
        QTest::newRow("convert, '#' file") << "notes/#a.txt" << "convert" << "Couldn't convert to placeholder" + hashSentence;
        QTest::newRow("convert, inner '#'") << "no#tes/a#.txt" << "convert" << "Couldn't convert to placeholder";
        QTest::newRow("update") << "notes/a.txt" << "update" << "Couldn't update placeholder info";
        QTest::newRow("update, '#' folder") << "#notes/a.txt" << "update" << "Couldn't update placeholder info" + hashSentence;
        // The two dehydrate rows differ in the starting file alone. A plain file goes through a
        // conversion and an existing placeholder through an update, and the error text tells which
        // way was taken.
        QTest::newRow("dehydrate file") << "#notes/a.txt" << "dehydrate" << "Couldn't convert to placeholder" + hashSentence;
        QTest::newRow("dehydrate placeholder") << "#notes/a.txt" << "dehydrate placeholder"
                                               << "Couldn't update placeholder info" + hashSentence;
    }

    void errorTexts()
    {
        QFETCH(QString, path);
        QFETCH(QString, function);
        QFETCH(QString, error);
        const SyncFileItem item = itemOf(VorelEnums::ItemTypeFile);
        // "dehydrate placeholder" and "update" need an existing placeholder; "convert" and
        // "dehydrate" need a plain file. Preparing the wrong kind would lead to the other call and
        // the forced failure would not be met.
        if (function.contains(QLatin1String("placeholder")) || function == QLatin1String("update")) {
            QVERIFY(QDir().mkpath(QFileInfo(pathOf(path)).path()));
            QVERIFY(CfApiWrapper::createPlaceholderInfo(pathOf(path), serverTime, 5, "id"));
        } else {
            QVERIFY(write(path, "hello"));
        }

        // The starting value is a success, so the check for an error below cannot pass unless one
        // of the branches has replaced it.
        Result<Vfs::ConvertToPlaceholderResult, QString> result = Vfs::ConvertToPlaceholderResult::Ok;
        if (function == QLatin1String("convert")) {
            // Each failure is armed after the file is prepared, right before the call under test,
            // so that it cannot hit the setup.
            CfApiStandIn::failCall(QStringLiteral("CfConvertToPlaceholder"), E_FAIL);
            result = CfApiWrapper::convertToPlaceholder(pathOf(path), item, QString());
        } else if (function == QLatin1String("update")) {
            CfApiStandIn::failCall(QStringLiteral("CfUpdatePlaceholder"), E_FAIL);
            result = CfApiWrapper::updatePlaceholderInfo(pathOf(path), item);
        } else if (function == QLatin1String("dehydrate")) {
            CfApiStandIn::failCall(QStringLiteral("CfConvertToPlaceholder"), E_FAIL);
            result = CfApiWrapper::dehydratePlaceholder(pathOf(path), serverTime, 5, "id");
        } else {
            CfApiStandIn::failCall(QStringLiteral("CfUpdatePlaceholder"), E_FAIL);
            result = CfApiWrapper::dehydratePlaceholder(pathOf(path), serverTime, 5, "id");
        }
        QVERIFY(!result);
        QCOMPARE(result.error(), error);
    }

    // A plain file is converted dehydrated and gets no pin state of its own.
    void dehydratePlainFile()
    {
        QVERIFY(write(QStringLiteral("f"), QByteArray(8192, 'x')));
        QVERIFY(CfApiWrapper::dehydratePlaceholder(pathOf(QStringLiteral("f")), serverTime, 8192, "fid"));
        const auto call = callsOf(QStringLiteral("CfConvertToPlaceholder")).constLast();
        QCOMPARE(call.flags, DWORD(CF_CONVERT_FLAG_MARK_IN_SYNC | CF_CONVERT_FLAG_DEHYDRATE));
        // The id is stored here as the raw bytes given, without the UTF-16 form and terminator
        // that convertToPlaceholder() produces.
        QCOMPARE(call.identity, QByteArray("fid"));
        QVERIFY(callsOf(QStringLiteral("CfSetPinState")).isEmpty());
        // The file keeps its size of 8192 bytes while its content is gone: reading now gives zeros
        // where the x bytes were.
        QCOMPARE(QFileInfo(pathOf(QStringLiteral("f"))).size(), 8192);
        QCOMPARE(Test::readFile(_root->path(), QStringLiteral("f")), QByteArray(8192, '\0'));
        QVERIFY(CfApiWrapper::isSparseFile(pathOf(QStringLiteral("f"))));
    }

    // A hydrated placeholder becomes online only first, then loses its content over its size.
    void dehydratePlaceholder()
    {
        QVERIFY(write(QStringLiteral("p"), QByteArray(100, 'y')));
        QVERIFY(CfApiWrapper::convertToPlaceholder(pathOf(QStringLiteral("p")), itemOf(VorelEnums::ItemTypeFile), QString()));
        // Starts from pinned, the opposite of the expected result, so the unpinned state below has
        // to come from dehydratePlaceholder().
        QVERIFY(CfApiWrapper::setPinState(pathOf(QStringLiteral("p")), PinState::AlwaysLocal, CfApiWrapper::NoRecurse));

        QVERIFY(CfApiWrapper::dehydratePlaceholder(pathOf(QStringLiteral("p")), serverTime, 100, "pid"));
        QCOMPARE(placeholder(QStringLiteral("p"))->pinState, CF_PIN_STATE_UNPINNED);
        const auto update = callsOf(QStringLiteral("CfUpdatePlaceholder")).constLast();
        QCOMPARE(update.flags, DWORD(CF_UPDATE_FLAG_MARK_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE));
        QCOMPARE(update.identity, QByteArray("pid"));
        // Dehydration names the bytes to drop: one range from offset 0 with length 100, which
        // covers the whole file.
        QCOMPARE(update.ranges.size(), 1);
        QCOMPARE(update.ranges[0].StartingOffset.QuadPart, 0);
        QCOMPARE(update.ranges[0].Length.QuadPart, 100);
        QVERIFY(CfApiWrapper::isSparseFile(pathOf(QStringLiteral("p"))));

        // The time is checked for an existing placeholder too, even one that is already
        // dehydrated.
        const auto refused = CfApiWrapper::dehydratePlaceholder(pathOf(QStringLiteral("p")), 0, 100, "pid");
        QVERIFY(!refused);
        QCOMPARE(refused.error(),
                 QStringLiteral("Could not update metadata due to invalid modification time for %1: 0").arg(pathOf(QStringLiteral("p"))));
    }

    void update_data()
    {
        QTest::addColumn<VorelEnums::ItemType>("type");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<DWORD>("flags");
        // As in convert_data(), folders expect the value of a file plus 8, so 2 becomes 10. An
        // encrypted folder is the exception and expects the same 2 as a file.
        QTest::newRow("file") << VorelEnums::ItemTypeFile << false << DWORD(2);
        QTest::newRow("folder") << VorelEnums::ItemTypeDirectory << false << DWORD(10);
        QTest::newRow("virtual folder") << VorelEnums::ItemTypeVirtualDirectory << false << DWORD(10);
        QTest::newRow("encrypted folder") << VorelEnums::ItemTypeDirectory << true << DWORD(2);
    }

    // The update marks the placeholder in sync with the item's time and keeps its pin state.
    void update()
    {
        QFETCH(VorelEnums::ItemType, type);
        QFETCH(bool, encrypted);
        QFETCH(DWORD, flags);
        const bool folder = type != VorelEnums::ItemTypeFile;
        QVERIFY(folder ? QDir().mkpath(pathOf(QStringLiteral("u"))) : write(QStringLiteral("u"), "abc"));
        // One minute after the default time of itemOf(), so that the check on disk is tied to this
        // item's own time.
        SyncFileItem item = itemOf(type, "uid", serverTime + 60);
        if (encrypted) {
            item._e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        }
        QVERIFY(CfApiWrapper::convertToPlaceholder(pathOf(QStringLiteral("u")), item, QString()));
        // An explicit state that differs from the inherited one left by the conversion; without
        // it, a lost pin state would go unnoticed.
        QVERIFY(CfApiWrapper::setPinState(pathOf(QStringLiteral("u")), PinState::OnlineOnly, CfApiWrapper::NoRecurse));

        QVERIFY(CfApiWrapper::updatePlaceholderInfo(pathOf(QStringLiteral("u")), item));
        const auto call = callsOf(QStringLiteral("CfUpdatePlaceholder")).constLast();
        QCOMPARE(call.flags, flags);
        QCOMPARE(call.identity, QByteArray("uid"));
        // No range is passed, unlike in dehydratePlaceholder(), so the update does not ask for any
        // content to be dropped.
        QVERIFY(call.ranges.isEmpty());
        QCOMPARE(FileSystem::getModTime(pathOf(QStringLiteral("u"))), serverTime + 60);
        QCOMPARE(placeholder(QStringLiteral("u"))->pinState, CF_PIN_STATE_UNPINNED);

        // Marking in sync touches neither times nor size, so any time goes.
        item._modtime = 0;
        QVERIFY(CfApiWrapper::updatePlaceholderMarkInSync(pathOf(QStringLiteral("u")), item));
        QCOMPARE(FileSystem::getModTime(pathOf(QStringLiteral("u"))), serverTime + 60);
        // The same item with time 0 is refused here, because updatePlaceholderInfo() writes the
        // time and so has to check it.
        const auto refused = CfApiWrapper::updatePlaceholderInfo(pathOf(QStringLiteral("u")), item);
        QVERIFY(!refused);
        QCOMPARE(refused.error(), QStringLiteral("Could not update metadata due to invalid modification time for %1: 0")
                                      .arg(pathOf(QStringLiteral("u"))));
    }

    // Goes through the failures in the order the wrapper can meet them: no placeholder to update,
    // a failing update, and a pin state that cannot be put back.
    void updateFailures()
    {
        const SyncFileItem item = itemOf(VorelEnums::ItemTypeFile);
        QVERIFY(write(QStringLiteral("plain"), "abc"));
        const auto none = CfApiWrapper::updatePlaceholderInfo(pathOf(QStringLiteral("plain")), item);
        QVERIFY(!none);
        QCOMPARE(none.error(), QStringLiteral("Can't update non existing placeholder info"));

        // The replaced path's information is read instead of the path's own.
        QVERIFY(CfApiWrapper::createPlaceholderInfo(pathOf(QStringLiteral("u")), serverTime, 3, "u"));
        QVERIFY(CfApiWrapper::setPinState(pathOf(QStringLiteral("u")), PinState::AlwaysLocal, CfApiWrapper::NoRecurse));
        // The path u is a valid placeholder, yet the call fails because the third argument points
        // at a plain file: that path decides whether there is something to update.
        const auto fromPlain = CfApiWrapper::updatePlaceholderInfo(pathOf(QStringLiteral("u")), item, pathOf(QStringLiteral("plain")));
        QVERIFY(!fromPlain);
        QCOMPARE(fromPlain.error(), QStringLiteral("Can't update non existing placeholder info"));

        CfApiStandIn::failCall(QStringLiteral("CfUpdatePlaceholder"), E_FAIL);
        const auto failed = CfApiWrapper::updatePlaceholderInfo(pathOf(QStringLiteral("u")), item);
        QVERIFY(!failed);
        QCOMPARE(failed.error(), QStringLiteral("Couldn't update placeholder info"));
        QCOMPARE(placeholder(QStringLiteral("u"))->pinState, CF_PIN_STATE_PINNED);
        // The two calls come from the setup, one from createPlaceholderInfo() for the default
        // state and one from setPinState(). A failed update must return before it tries to restore
        // the pin state, which would make a third.
        QVERIFY(callsOf(QStringLiteral("CfSetPinState")).size() == 2);

        // The update itself succeeds this time and just the restoring step fails. The caller still
        // gets an error, with its own text.
        CfApiStandIn::failCall(QStringLiteral("CfSetPinState"), E_FAIL);
        const auto unrestored = CfApiWrapper::updatePlaceholderInfo(pathOf(QStringLiteral("u")), item);
        QVERIFY(!unrestored);
        QCOMPARE(unrestored.error(), QStringLiteral("Couldn't restore pin state"));
    }

    void placeholderInformation()
    {
        QVERIFY(write(QStringLiteral("plain"), "abc"));
        QVERIFY(CfApiWrapper::createPlaceholderInfo(pathOf(QStringLiteral("p")), serverTime, 3, "identity"));

        Test::LogCapture log;
        // A plain file and a missing path are ordinary answers, so both give an empty info without
        // any log message. The failing call at the end of this test is the contrast: it also gives
        // an empty info but leaves a warning.
        QVERIFY(!CfApiWrapper::findPlaceholderInfo(pathOf(QStringLiteral("plain"))));
        QVERIFY(!CfApiWrapper::findPlaceholderInfo(pathOf(QStringLiteral("missing"))));
        QVERIFY(log.messages().isEmpty());

        const auto info = CfApiWrapper::findPlaceholderInfo(pathOf(QStringLiteral("p")));
        QVERIFY(info);
        // The identity follows the fixed fields directly, so the size is counted from the offset
        // of FileIdentity plus the 8 bytes of "identity". Using sizeof instead would also count
        // the array's declared element and any padding.
        QCOMPARE(info.size(), offsetof(CF_PLACEHOLDER_BASIC_INFO, FileIdentity) + 8);
        QCOMPARE(info->InSyncState, CF_IN_SYNC_STATE_IN_SYNC);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(info->FileIdentity), info->FileIdentityLength),
                 QByteArray("identity"));
        // A copy has to keep the variable-length part and the pin state, not just the fixed
        // structure.
        const CfApiWrapper::PlaceHolderInfo copy = info;
        QCOMPARE(copy.size(), info.size());
        QCOMPARE(copy.pinState(), PinState::Inherited);

        CfApiStandIn::failCall(QStringLiteral("CfGetPlaceholderInfo"), E_FAIL);
        QVERIFY(!CfApiWrapper::findPlaceholderInfo(pathOf(QStringLiteral("p"))));
        QVERIFY(log.hasWarning(QStringLiteral("Failed to retrieve placeholder info:")));
    }

    void inSync()
    {
        QVERIFY(write(QStringLiteral("plain"), "abc"));
        // What is no placeholder counts as in sync, even a missing path, so a true result does not
        // prove that a placeholder exists.
        QVERIFY(CfApiWrapper::isPlaceHolderInSync(pathOf(QStringLiteral("plain"))));
        QVERIFY(CfApiWrapper::isPlaceHolderInSync(pathOf(QStringLiteral("missing"))));

        QVERIFY(write(QStringLiteral("p"), "abc"));
        const QString path = pathOf(QStringLiteral("p"));
        const auto handle = CfApiWrapper::handleForPath(path);
        // Calls the API directly because convertToPlaceholder() marks its result as in sync, and
        // this test needs a placeholder that is not. The handle stays open over the checks below
        // and is closed when the function returns, ahead of the check in cleanup().
        QCOMPARE(CfConvertToPlaceholder(handle.get(), "id", 2, CF_CONVERT_FLAG_NONE, nullptr, nullptr), S_OK);
        QVERIFY(!CfApiWrapper::isPlaceHolderInSync(path));
        QVERIFY(CfApiWrapper::updatePlaceholderMarkInSync(path, itemOf(VorelEnums::ItemTypeFile)));
        QVERIFY(CfApiWrapper::isPlaceHolderInSync(path));
    }

    // A path whose attributes cannot be read is no dehydrated file.
    void sparseFiles()
    {
        QVERIFY(write(QStringLiteral("plain"), "abc"));
        QVERIFY(CfApiWrapper::createPlaceholderInfo(pathOf(QStringLiteral("online")), serverTime, 3, "id"));
        QVERIFY(!CfApiWrapper::isSparseFile(pathOf(QStringLiteral("missing"))));
        // An empty path and the sync root folder give false as well; the placeholder created
        // online is the one case here that counts as sparse.
        QVERIFY(!CfApiWrapper::isSparseFile(QString()));
        QVERIFY(!CfApiWrapper::isSparseFile(pathOf(QStringLiteral("plain"))));
        QVERIFY(!CfApiWrapper::isSparseFile(_root->path()));
        QVERIFY(CfApiWrapper::isSparseFile(pathOf(QStringLiteral("online"))));
    }

    void handles()
    {
        QVERIFY(write(QStringLiteral("f"), "abc"));
        Test::LogCapture log;
        QVERIFY(!CfApiWrapper::handleForPath(QString()));
        QVERIFY(log.hasWarning(QStringLiteral("empty path")));
        QVERIFY(!CfApiWrapper::handleForPath(pathOf(QStringLiteral("missing"))));
        QVERIFY(log.hasWarning(QStringLiteral("does not exist")));

        {
            // The inner block ends the life of the handles before the final count, so closing by
            // the destructor is tested here and not left to cleanup().
            auto file = CfApiWrapper::handleForPath(pathOf(QStringLiteral("f")));
            auto folder = CfApiWrapper::handleForPath(_root->path());
            QVERIFY(file && folder);
            QCOMPARE(CfApiStandIn::openHandles(), 2);

            // Moving hands over ownership: the source becomes empty and the count stays at 2,
            // since nothing is opened or closed. If the source kept its handle, it would be closed
            // twice.
            CfApiWrapper::FileHandle moved(std::move(file));
            QVERIFY(!file);
            QVERIFY(moved);
            QCOMPARE(CfApiStandIn::openHandles(), 2);
            moved = std::move(folder); // closes the file handle with CloseHandle
            QCOMPARE(CfApiStandIn::openHandles(), 1);
        } // and the folder's with CfCloseHandle
        QCOMPARE(CfApiStandIn::openHandles(), 0);

        log.clear();
        // CreateFileW reports through the last error, so the forced value is a plain Win32 code,
        // cast to fit the parameter, and not an HRESULT such as E_FAIL.
        CfApiStandIn::failCall(QStringLiteral("CreateFileW"), HRESULT(ERROR_ACCESS_DENIED));
        QVERIFY(!CfApiWrapper::handleForPath(pathOf(QStringLiteral("f"))));
        QVERIFY(log.hasWarning(QStringLiteral("Could not CreateFile for longpath:")));
        QVERIFY(log.hasWarning(QStringLiteral("no handle was created")));

        log.clear();
        CfApiStandIn::failCall(QStringLiteral("CfOpenFileWithOplock"), E_FAIL);
        // The path has to be a folder, because a file would not reach the function that is forced
        // to fail. Both ways of opening end with the same closing warning about no handle.
        QVERIFY(!CfApiWrapper::handleForPath(_root->path()));
        QVERIFY(log.hasWarning(QStringLiteral("Could not open handle for ")));
        QVERIFY(log.hasWarning(QStringLiteral("no handle was created")));
    }
};

// The tests need an event-capable core application but no GUI. The moc output is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCfApiPlaceholders)
#include "tst_cfapiplaceholders.moc"
