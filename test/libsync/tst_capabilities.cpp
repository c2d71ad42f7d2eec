/*
 * Checks how server capabilities, given as a JSON map, come out of the Capabilities accessors, and
 * how environment variables and added editors change the results. Most checks are table rows:
 * fromJson turns a short JSON text into a Capabilities object, an accessor is looked up by name,
 * and its result is compared as a variant. Actions, encryption, the assistant and direct editors
 * have tests of their own because they need arguments, log capture or state. Environment overrides
 * that are fixed at first use can't be tested twice in one process, so main also has a child role,
 * which the test starts through Test::runSelf and whose printed output it compares.
 */
#include "capabilities.h"
#include "configfile.h"
#include "logcapture.h"
#include "testutils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QTest>

#include <functional>

using namespace TDC;

namespace {

// JSON written with single quotes, for readable tables.
Capabilities fromJson(QByteArray json)
{
    QJsonParseError error;
    // The replacement works on the by-value copy of the argument, so the caller's row data stays
    // as written. Every single quote is turned, so a table value cannot contain an apostrophe.
    const QJsonDocument document = QJsonDocument::fromJson(json.replace('\'', '"'), &error);
    // A typo in a table must stop the run. Going on with an empty document would give an empty
    // map, and rows that expect a default such as false or 0 would then pass without testing their
    // key.
    if (error.error != QJsonParseError::NoError) {
        qFatal("bad test JSON: %s", qPrintable(error.errorString()));
    }
    return Capabilities(document.object().toVariantMap());
}

using Accessor = std::function<QVariant(const Capabilities &)>;

// The accessors that read one key path, by name, with their results as variants.
const QMap<QString, Accessor> &accessors()
{
    // Wrapping each result in a QVariant lets one table hold bools, numbers, lists, URLs and
    // colours. The lists of int and of QByteArray go through fromValue because QVariant has no
    // constructor for them, and the push flags are cast to int so that rows can expect a plain
    // number. The keys here must match the accessor column of the rows exactly.
    static const QMap<QString, Accessor> map{
        {"shareAPI", [](const Capabilities &c) { return QVariant(c.shareAPI()); }},
        {"sharePublicLink", [](const Capabilities &c) { return QVariant(c.sharePublicLink()); }},
        {"sharePublicLinkExpireDateDays", [](const Capabilities &c) { return QVariant(c.sharePublicLinkExpireDateDays()); }},
        {"shareInternalExpireDateDays", [](const Capabilities &c) { return QVariant(c.shareInternalExpireDateDays()); }},
        {"shareRemoteEnforceExpireDate", [](const Capabilities &c) { return QVariant(c.shareRemoteEnforceExpireDate()); }},
        {"shareEmailPasswordEnforced", [](const Capabilities &c) { return QVariant(c.shareEmailPasswordEnforced()); }},
        {"shareDefaultPermissions", [](const Capabilities &c) { return QVariant(c.shareDefaultPermissions()); }},
        {"bulkUpload", [](const Capabilities &c) { return QVariant(c.bulkUpload()); }},
        {"filesLockAvailable", [](const Capabilities &c) { return QVariant(c.filesLockAvailable()); }},
        {"filesLockTypeAvailable", [](const Capabilities &c) { return QVariant(c.filesLockTypeAvailable()); }},
        {"maxChunkSize", [](const Capabilities &c) { return QVariant(c.maxChunkSize()); }},
        {"maxConcurrentChunkUploads", [](const Capabilities &c) { return QVariant(c.maxConcurrentChunkUploads()); }},
        {"resetCodes", [](const Capabilities &c) { return QVariant::fromValue(c.httpErrorCodesThatResetFailingChunkedUploads()); }},
        {"forbiddenFilenames", [](const Capabilities &c) { return QVariant(c.forbiddenFilenames()); }},
        {"blacklistedFiles", [](const Capabilities &c) { return QVariant(c.blacklistedFiles()); }},
        {"invalidFilenameRegex", [](const Capabilities &c) { return QVariant(c.invalidFilenameRegex()); }},
        {"hasActivities", [](const Capabilities &c) { return QVariant(c.hasActivities()); }},
        {"notificationsAvailable", [](const Capabilities &c) { return QVariant(c.notificationsAvailable()); }},
        {"userStatus", [](const Capabilities &c) { return QVariant(c.userStatus()); }},
        {"userStatusSupportsEmoji", [](const Capabilities &c) { return QVariant(c.userStatusSupportsEmoji()); }},
        {"clientStatusReporting", [](const Capabilities &c) { return QVariant(c.isClientStatusReportingEnabled()); }},
        {"serverHasClientIntegration", [](const Capabilities &c) { return QVariant(c.serverHasClientIntegration()); }},
        {"pushUrl", [](const Capabilities &c) { return QVariant(c.pushNotificationsWebSocketUrl()); }},
        {"pushTypes", [](const Capabilities &c) { return QVariant(int(c.availablePushNotifications())); }},
        {"supportedChecksumTypes", [](const Capabilities &c) { return QVariant::fromValue(c.supportedChecksumTypes()); }},
        {"uploadChecksumType", [](const Capabilities &c) { return QVariant(c.uploadChecksumType()); }},
        {"preferredUploadChecksumType", [](const Capabilities &c) { return QVariant(c.preferredUploadChecksumType()); }},
        {"desktopEnterpriseChannel", [](const Capabilities &c) { return QVariant(c.desktopEnterpriseChannel()); }},
        {"serverColor", [](const Capabilities &c) { return QVariant(c.serverColor()); }},
        {"serverTextColor", [](const Capabilities &c) { return QVariant(c.serverTextColor()); }},
    };
    return map;
}

// Leaving out the second argument gives an invalid QVariant and therefore a map without a
// mimetype_filters key. Passing a string, even an empty one, puts the key in, so action("missing")
// and action("all", "") cover two different inputs.
QVariantMap action(const QString &name, const QVariant &filters = {})
{
    QVariantMap map{{"name", name}, {"url", QString("/ocs/v2.php/apps/x/" + name)}};
    if (filters.isValid()) {
        map.insert("mimetype_filters", filters);
    }
    return map;
}

// Builds the client_integration map for one or two apps. QVariantMap is sorted by key, so app-a
// comes before app-b, and the expected name lists rely on that order.
Capabilities withActions(const QVariantList &firstApp, const QVariantList &secondApp = {})
{
    QVariantMap apps{{"app-a", QVariantMap{{"context-menu", firstApp}}}};
    if (!secondApp.isEmpty()) {
        // The extra "other" entry is a plain number beside context-menu, so the lookup also has to
        // cope with app entries that are not action lists.
        apps.insert("app-b", QVariantMap{{"context-menu", secondApp}, {"other", 1}});
    }
    return Capabilities({{"client_integration", apps}});
}

// Reduces the actions to their names, so that one comparison checks both which actions were
// offered and in what order.
QStringList names(const QList<QVariantMap> &actions)
{
    QStringList result;
    for (const QVariantMap &a : actions) {
        result.append(a.value("name").toString());
    }
    return result;
}

// Child role: prints what the latched environment overrides give, twice, with the
// environment changed in between.
int printOverrides()
{
    // The server side switches both features on here, so a 0 in the output can come from an
    // environment override and not from a default.
    const Capabilities caps = fromJson("{'dav':{'chunking':'1.0'},'uploadConflictFiles':true}");
    // Asks the accessors again on each call. Storing the two values instead would make the second
    // line a copy of the first and prove nothing.
    const auto line = [&caps]() -> QByteArray {
        return QByteArray("chunkingNg=") + (caps.chunkingNg() ? "1" : "0") + " uploadConflictFiles="
            + (caps.uploadConflictFiles() ? "1" : "0") + "\n";
    };
    QByteArray out = line();
    // Flips the override: "0" becomes "1", and anything else, including an unset variable, becomes
    // "0". In the row with nothing set, a fresh read would now print chunkingNg=0 where the first
    // line had 1.
    qputenv("TANDREL_CHUNKING_NG", qgetenv("TANDREL_CHUNKING_NG") == "0" ? "1" : "0");
    // This one is set to a fixed value, which shows in the rows that start with conflict files
    // off: a fresh read would turn their 0 into 1.
    qputenv("TANDREL_UPLOAD_CONFLICT_FILES", "1");
    out += line();
    // The parent compares the whole output byte for byte, so nothing else may be written to stdout
    // in this role.
    fputs(out.constData(), stdout);
    return 0;
}

} // namespace

// Qt Test calls the private slots in the order they are declared, initTestCase first. A slot with
// a partner named with the suffix _data runs once for each row the partner adds, and QFETCH must
// use the column names and types declared there.
class TestCapabilities : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Test::isolateUserFolders();
        // Variables set in the shell of whoever runs the tests would change the expected values.
        // They have to go before the first accessor call, because the chunking and conflict file
        // overrides keep the value first seen for the life of the process.
        qunsetenv("TANDREL_CONTENT_CHECKSUM_TYPE");
        qunsetenv("TANDREL_CHUNKING_NG");
        qunsetenv("TANDREL_UPLOAD_CONFLICT_FILES");
    }

    // An empty map is not valid, yet its accessors still answer. The defaults differ by feature:
    // sharing counts as on, while chunking, bulk upload, locking and encryption count as off.
    void emptyMapGivesDefaults()
    {
        const Capabilities caps({});
        QVERIFY(!caps.isValid());
        QVERIFY(caps.shareAPI());
        QVERIFY(caps.sharePublicLink());
        QCOMPARE(caps.clientSideEncryptionVersion(), 1.0);
        QVERIFY(!caps.clientSideEncryptionAvailable());
        QCOMPARE(caps.preferredUploadChecksumType(), QByteArray("SHA1"));
        QCOMPARE(caps.uploadChecksumType(), QByteArray("SHA1"));
        QVERIFY(!caps.chunkingNg());
        QVERIFY(!caps.uploadConflictFiles());
        QVERIFY(!caps.bulkUpload());
        QVERIFY(!caps.filesLockAvailable());
        QVERIFY(!caps.crAssistantEnabled());
        QVERIFY(!caps.serverColor().isValid());
        QCOMPARE(int(caps.availablePushNotifications()), 0);
        QVERIFY(caps.supportedChecksumTypes().isEmpty());
        QVERIFY(caps.fileActionsByMimeType(QMimeDatabase().mimeTypeForName("text/plain")).isEmpty());
        // The expected channel is taken from ConfigFile instead of being spelled out, so it
        // follows the configured default. The next check rules out that the two agree merely by
        // both being empty.
        QCOMPARE(caps.desktopEnterpriseChannel(), ConfigFile().defaultUpdateChannel());
        QVERIFY(!caps.desktopEnterpriseChannel().isEmpty());
        // Validity depends on the map having an entry, not on what the entry holds: a single key
        // with a null value is enough.
        QVERIFY(fromJson("{'x':null}").isValid());
    }

    void accessorReadsItsKeyPath_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("accessor");
        QTest::addColumn<QVariant>("expected");

        // The arguments must be streamed in the order of the addColumn calls above, since Qt Test
        // matches row values to columns by position and type.
        const auto row = [](const char *name, const QByteArray &json, const QString &accessor, const QVariant &expected) {
            QTest::newRow(name) << json << accessor << expected;
        };
        // Without a "public" map the link is allowed even though the API is off. Once that map is
        // there, as in the rows below, an api_enabled of false turns the link off and a missing
        // api_enabled does not.
        row("public link without public key", "{'files_sharing':{'api_enabled':false}}", "sharePublicLink", true);
        row("expiry days without public key", "{'files_sharing':{'api_enabled':false}}", "sharePublicLinkExpireDateDays", 0);
        row("public link, api off", "{'files_sharing':{'api_enabled':false,'public':{'enabled':true}}}", "sharePublicLink", false);
        row("public link, api missing", "{'files_sharing':{'public':{'enabled':true}}}", "sharePublicLink", true);
        row("public link disabled", "{'files_sharing':{'public':{'enabled':false}}}", "sharePublicLink", false);
        // A missing api_enabled counts as true, but a present one is converted to bool, and a list
        // converts to false. Testing for presence and reading the value are separate steps.
        row("api key present but not a bool", "{'files_sharing':{'api_enabled':[]}}", "shareAPI", false);
        row("expire days", "{'files_sharing':{'public':{'expire_date':{'days':7}}}}", "sharePublicLinkExpireDateDays", 7);
        row("internal expiry under public", "{'files_sharing':{'public':{'expire_date_internal':{'days':3}}}}", "shareInternalExpireDateDays", 3);
        row("internal expiry at top level is not read", "{'files_sharing':{'expire_date_internal':{'days':3}}}", "shareInternalExpireDateDays", 0);
        row("remote expiry enforced", "{'files_sharing':{'public':{'expire_date_remote':{'enforced':true}}}}", "shareRemoteEnforceExpireDate", true);
        row("mail password enforced", "{'files_sharing':{'sharebymail':{'password':{'enforced':true}}}}", "shareEmailPasswordEnforced", true);
        row("default permissions", "{'files_sharing':{'default_permissions':31}}", "shareDefaultPermissions", 31);
        // The path continues below files_sharing, but the value there is a number. The lookup has
        // to end in the default 0, as for a missing key.
        row("key path through a non-map", "{'files_sharing':3}", "shareDefaultPermissions", 0);
        // The bulk upload rows fix the version rule: 1.0, 1.1 and 2.0 are enough and 0.9 is not. A
        // bare "1" is refused too, so the minor part is required.
        row("bulk upload 1.0", "{'dav':{'bulkupload':'1.0'}}", "bulkUpload", true);
        row("bulk upload 1.1", "{'dav':{'bulkupload':'1.1'}}", "bulkUpload", true);
        row("bulk upload 2.0", "{'dav':{'bulkupload':'2.0'}}", "bulkUpload", true);
        row("bulk upload 0.9", "{'dav':{'bulkupload':'0.9'}}", "bulkUpload", false);
        row("bulk upload 1", "{'dav':{'bulkupload':'1'}}", "bulkUpload", false);
        row("bulk upload empty", "{'dav':{'bulkupload':''}}", "bulkUpload", false);
        row("locking 1.0", "{'files':{'locking':'1.0'}}", "filesLockAvailable", true);
        row("lock types 1.0", "{'files':{'api-feature-lock-type':'1.0'}}", "filesLockTypeAvailable", true);
        row("lock types 0.1", "{'files':{'api-feature-lock-type':'0.1'}}", "filesLockTypeAvailable", false);
        // The value is above 4294967295, the largest unsigned 32-bit number. Cut to 32 bits it
        // would become 1073741824, so this row fails if the size passes through a narrower type.
        row("max chunk size", "{'files':{'chunked_upload':{'max_size':5368709120}}}", "maxChunkSize", qint64(5368709120));
        row("parallel chunks", "{'files':{'chunked_upload':{'max_parallel_count':4}}}", "maxConcurrentChunkUploads", 4);
        // The codes may arrive as numbers or as strings; '502' has to come out as the int 502, in
        // its original position.
        row("reset codes", "{'dav':{'httpErrorCodesThatResetFailingChunkedUploads':[500,'502',503]}}", "resetCodes",
            QVariant::fromValue(QList<int>{500, 502, 503}));
        row("forbidden names", "{'files':{'forbidden_filenames':['.htaccess','CON']}}", "forbiddenFilenames",
            QStringList{".htaccess", "CON"});
        row("blacklisted files", "{'files':{'blacklisted_files':['.htaccess']}}", "blacklistedFiles", QStringList{".htaccess"});
        row("invalid name regex", "{'dav':{'invalidFilenameRegex':'[:*?]'}}", "invalidFilenameRegex", QString("[:*?]"));
        row("activities present whatever the value", "{'activity':false}", "hasActivities", true);
        row("notifications endpoints present", "{'notifications':{'ocs-endpoints':[]}}", "notificationsAvailable", true);
        row("notifications without endpoints", "{'notifications':{}}", "notificationsAvailable", false);
        row("user status enabled", "{'user_status':{'enabled':true}}", "userStatus", true);
        // Emoji support depends on two keys: supports_emoji alone gives false, and with enabled
        // also true it gives true.
        row("user status emoji needs enabled", "{'user_status':{'supports_emoji':true}}", "userStatusSupportsEmoji", false);
        row("user status emoji", "{'user_status':{'enabled':true,'supports_emoji':true}}", "userStatusSupportsEmoji", true);
        row("client status reporting", "{'security_guard':{'diagnostics':true}}", "clientStatusReporting", true);
        row("client status reporting absent", "{'security_guard':{}}", "clientStatusReporting", false);
        row("client integration", "{'client_integration':{'app':{}}}", "serverHasClientIntegration", true);
        row("client integration empty", "{'client_integration':{}}", "serverHasClientIntegration", false);
        row("push url", "{'pushwire':{'endpoints':{'websocket':'wss://push.example/ws'}}}", "pushUrl",
            QUrl("wss://push.example/ws"));
        // The value 1 is the files flag alone: the upper-case repeat and the unknown word add no
        // further bit.
        row("push types", "{'pushwire':{'type':['files','FILES','other']}}", "pushTypes", 1);
        // Three different types combine to 7, that is 1 + 2 + 4. The second 'files' changes
        // nothing, because flags are combined with a bitwise or, not added up.
        row("all push types", "{'pushwire':{'type':['notifications','activities','files','files']}}", "pushTypes", 7);
        row("checksums in server order", "{'checksums':{'supportedTypes':['MD5','SHA1']}}", "supportedChecksumTypes",
            QVariant::fromValue(QList<QByteArray>{"MD5", "SHA1"}));
        // The upload type is chosen in steps: a non-empty preferred type wins, otherwise the first
        // supported one is used. Here MD5 is taken because the server lists it before SHA1.
        row("empty preferred type falls to supported", "{'checksums':{'preferredUploadType':'','supportedTypes':['MD5','SHA1']}}",
            "uploadChecksumType", QByteArray("MD5"));
        row("preferred type wins", "{'checksums':{'preferredUploadType':'SHA256','supportedTypes':['MD5']}}",
            "uploadChecksumType", QByteArray("SHA256"));
        // SHA1 stands in when the preferred key is missing and nothing is supported. In the next
        // row the key is present but empty, and the result stays empty.
        row("neither checksum key", "{'checksums':{}}", "uploadChecksumType", QByteArray("SHA1"));
        row("empty preferred, no supported", "{'checksums':{'preferredUploadType':''}}", "uploadChecksumType", QByteArray());
        row("enterprise channel", "{'support':{'desktopEnterpriseChannel':'enterprise'}}", "desktopEnterpriseChannel",
            QString("enterprise"));
        row("colour", "{'theming':{'color':'#0082c9'}}", "serverColor", QColor(0x00, 0x82, 0xc9));
        row("colour name", "{'theming':{'color-text':'white'}}", "serverTextColor", QColor(Qt::white));
        // Text that can't be parsed as a colour must give an invalid QColor, equal to a
        // default-constructed one, and not black.
        row("bad colour", "{'theming':{'color':'#zz'}}", "serverColor", QColor());
    }
    void accessorReadsItsKeyPath()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, accessor);
        QFETCH(QVariant, expected);
        // Looking up a misspelled name would yield an empty std::function, and calling that throws
        // std::bad_function_call. This check turns it into an ordinary failure of the row.
        QVERIFY(accessors().contains(accessor));
        QCOMPARE(accessors().value(accessor)(fromJson(json)), expected);
    }

    // Availability and version are read separately and can disagree. "2" gives version 2.0 but is
    // unavailable for lack of a minor part. "1.2.3" is available, since its major and minor parts
    // are readable, but its version is 0.0, because the whole text is not a valid double.
    void endToEndEncryption_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("available");
        QTest::addColumn<double>("version");
        QTest::addColumn<QString>("message");

        // With encryption disabled the version is 0.0 whatever the server states, and nothing is
        // logged. That differs from a missing version with encryption enabled, which counts as
        // 1.0.
        QTest::newRow("disabled") << QByteArray("{'end-to-end-encryption':{'enabled':false,'api-version':'2.0'}}")
                                  << false << 0.0 << QString();
        QTest::newRow("no version") << QByteArray("{'end-to-end-encryption':{'enabled':true}}") << true << 1.0 << QString();
        QTest::newRow("2.0") << QByteArray("{'end-to-end-encryption':{'enabled':true,'api-version':'2.0'}}") << true << 2.0
                             << QString();
        QTest::newRow("0.9") << QByteArray("{'end-to-end-encryption':{'enabled':true,'api-version':'0.9'}}") << false
                             << 0.9 << QString("Incompatible E2EE API version:");
        QTest::newRow("x.1") << QByteArray("{'end-to-end-encryption':{'enabled':true,'api-version':'x.1'}}") << false
                             << 0.0 << QString("Didn't understand version scheme (major), E2EE disabled");
        QTest::newRow("2") << QByteArray("{'end-to-end-encryption':{'enabled':true,'api-version':'2'}}") << false << 2.0
                           << QString("Didn't understand version scheme (minor), E2EE disabled");
        QTest::newRow("1.2.3") << QByteArray("{'end-to-end-encryption':{'enabled':true,'api-version':'1.2.3'}}") << true
                               << 0.0 << QString();
    }
    void endToEndEncryption()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, available);
        QFETCH(double, version);
        QFETCH(QString, message);

        const Capabilities caps = fromJson(json);
        // Capturing starts after the object is built, so the check for silence below covers just
        // the two accessor calls.
        Test::LogCapture log;
        QCOMPARE(caps.clientSideEncryptionAvailable(), available);
        QCOMPARE(caps.clientSideEncryptionVersion(), version);
        if (!message.isEmpty()) {
            QVERIFY(log.hasMessage(message));
        } else {
            QVERIFY(log.messages().isEmpty());
        }
    }

    // The lowest accepted version is 1.0.9. "1.0" and a missing version rank below it, while "1.1"
    // and "2-beta" rank above it, so parts are compared as numbers and a suffix does no harm. The
    // log message belongs to an enabled but too old app; a disabled one stays quiet.
    void assistantNeedsVersion_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("logged");

        QTest::newRow("1.0.8") << QByteArray("{'assistant':{'enabled':true,'version':'1.0.8'}}") << false << true;
        QTest::newRow("1.0") << QByteArray("{'assistant':{'enabled':true,'version':'1.0'}}") << false << true;
        QTest::newRow("empty") << QByteArray("{'assistant':{'enabled':true}}") << false << true;
        QTest::newRow("1.0.9") << QByteArray("{'assistant':{'enabled':true,'version':'1.0.9'}}") << true << false;
        QTest::newRow("1.1") << QByteArray("{'assistant':{'enabled':true,'version':'1.1'}}") << true << false;
        QTest::newRow("2 with suffix") << QByteArray("{'assistant':{'enabled':true,'version':'2-beta'}}") << true << false;
        QTest::newRow("disabled") << QByteArray("{'assistant':{'enabled':false,'version':'2.0'}}") << false << false;
    }
    void assistantNeedsVersion()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, enabled);
        QFETCH(bool, logged);
        Test::LogCapture log;
        QCOMPARE(fromJson(json).crAssistantEnabled(), enabled);
        QCOMPARE(log.hasMessage("The CR Assistant app only provides a direct link starting at 1.0.9."), logged);
    }

    // Unlike the two latched overrides, this variable is read on each call: the same object
    // returns a new type as soon as the value changes.
    void checksumTypeFromEnvironment()
    {
        const Capabilities caps = fromJson("{'checksums':{'preferredUploadType':'MD5','supportedTypes':['MD5']}}");
        qputenv("TANDREL_CONTENT_CHECKSUM_TYPE", "SHA3-256");
        const QByteArray first = caps.uploadChecksumType();
        qputenv("TANDREL_CONTENT_CHECKSUM_TYPE", "Adler32");
        const QByteArray second = caps.preferredUploadChecksumType();
        // The results are kept in locals and compared after the variable is cleared, because a
        // failing QCOMPARE leaves the function at once and would let the override leak into later
        // tests.
        qunsetenv("TANDREL_CONTENT_CHECKSUM_TYPE");
        QCOMPARE(first, QByteArray("SHA3-256"));
        QCOMPARE(second, QByteArray("Adler32"));
        QCOMPARE(caps.uploadChecksumType(), QByteArray("MD5"));
    }

    // The child's server data has both features on, so "unset" gives 1 and 1. For chunking, "yes"
    // leaves the server's answer in place. For conflict files the text is read as a number in C
    // notation: "abc" gives 0 and means off, "0x10" is 16 and means on, and "00" is octal zero and
    // means off.
    void environmentOverridesAreLatched_data()
    {
        QTest::addColumn<QByteArray>("chunking");
        QTest::addColumn<QByteArray>("conflicts");
        QTest::addColumn<QByteArray>("output");

        QTest::newRow("unset") << QByteArray() << QByteArray() << QByteArray("chunkingNg=1 uploadConflictFiles=1\n");
        QTest::newRow("forced off") << QByteArray("0") << QByteArray("0") << QByteArray("chunkingNg=0 uploadConflictFiles=0\n");
        QTest::newRow("words fall through, not a number is 0")
            << QByteArray("yes") << QByteArray("abc") << QByteArray("chunkingNg=1 uploadConflictFiles=0\n");
        QTest::newRow("C notation") << QByteArray("1") << QByteArray("0x10") << QByteArray("chunkingNg=1 uploadConflictFiles=1\n");
        QTest::newRow("octal zero") << QByteArray("1") << QByteArray("00") << QByteArray("chunkingNg=1 uploadConflictFiles=0\n");
    }
    void environmentOverridesAreLatched()
    {
        QFETCH(QByteArray, chunking);
        QFETCH(QByteArray, conflicts);
        QFETCH(QByteArray, output);
        int exitCode = -1;
        // Each row needs a new process, because an override once read can't be changed again in
        // this one. The argument is the one main looks for.
        const QByteArray result = Test::runSelf({"--child-overrides"},
                                                {{"TANDREL_CHUNKING_NG", chunking}, {"TANDREL_UPLOAD_CONFLICT_FILES", conflicts}},
                                                &exitCode);
        QCOMPARE(exitCode, 0);
        // The second line was computed after the environment changed.
        QCOMPARE(result, output + output);
    }

    // Names are expected in server order, app-a before app-b. For image/png, "image/png, text/"
    // matches through its first part, so the space after the comma must not matter, and
    // "other/png" matches through its subtype alone. For image/jpeg, "x/jpeg" matches in the same
    // way, but neither part of "image/png, text/" does. Markdown gets the "plain" action because
    // its MIME type inherits from text/plain.
    void fileActionsByMimeType_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("png") << "image/png" << QStringList{"all", "imageOrText", "missing", "viaSuffix"};
        QTest::newRow("markdown inherits text/plain") << "text/markdown"
                                                      << QStringList{"all", "imageOrText", "plain", "missing"};
        QTest::newRow("pdf") << "application/pdf" << QStringList{"all", "pdfApp", "missing"};
        QTest::newRow("jpeg") << "image/jpeg" << QStringList{"all", "missing", "viaSuffix"};
    }
    void fileActionsByMimeType()
    {
        QFETCH(QString, mimeType);
        QFETCH(QStringList, expected);

        const Capabilities caps = withActions({action("all", ""), action("imageOrText", "image/png, text/"),
                                               action("plain", "text/plain"), action("pdfApp", "application/pdf")},
                                              {action("missing"), action("viaSuffix", "other/png,x/jpeg")});
        const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
        // mimeTypeForName returns an invalid type for a name the MIME database doesn't know.
        // Checking here keeps such a gap from looking like a filter error.
        QVERIFY(type.isValid());
        QCOMPARE(names(caps.fileActionsByMimeType(type)), expected);
    }

    // A filter of a whole top-level type matches only the types below it: "text/" must
    // not offer a text action on images.
    void fileActionTopLevelFilter()
    {
        const Capabilities caps = withActions({action("text", "text/")});
        QMimeDatabase db;
        QCOMPARE(names(caps.fileActionsByMimeType(db.mimeTypeForName("text/csv"))), QStringList{"text"});
        QVERIFY(caps.fileActionsByMimeType(db.mimeTypeForName("image/png")).isEmpty());
        QVERIFY(caps.fileActionsByMimeType(db.mimeTypeForName("application/pdf")).isEmpty());
    }

    // An action must come back whole, including keys and nested maps that play no part in the
    // filtering, with the {fileId} placeholder left unreplaced.
    void fileActionKeepsTheServersMap()
    {
        QVariantMap withExtras = action("x", "image/png");
        withExtras.insert("icon", "/apps/x/icon.svg");
        withExtras.insert("params", QVariantMap{{"fileId", "{fileId}"}});
        const Capabilities caps = withActions({withExtras});
        const auto actions = caps.fileActionsByMimeType(QMimeDatabase().mimeTypeForName("image/png"));
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.first(), withExtras);
    }

    // Required and optional types are kept apart: text/plain is optional for both editors, so the
    // normal lookup finds none. Where two editors share a type, the one added first wins, as with
    // text/markdown.
    void directEditorLookups()
    {
        Capabilities caps({});
        // The editors are locals of this test and caps holds just their addresses. They are
        // destroyed before caps, which therefore must neither delete nor use them in its
        // destructor.
        DirectEditor first("text", "Text");
        first.addMimetype("text/markdown");
        first.addOptionalMimetype("text/plain");
        DirectEditor second("office", "Office");
        second.addMimetype("text/markdown");
        second.addMimetype("application/pdf");
        second.addOptionalMimetype("text/plain");
        caps.addDirectEditor(&first);
        // A null editor between two real ones must be skipped: the later lookups still pass over
        // its place and reach the second editor.
        caps.addDirectEditor(nullptr);
        caps.addDirectEditor(&second);

        QMimeDatabase db;
        QCOMPARE(caps.getDirectEditorForMimetype(db.mimeTypeForName("text/markdown")), &first);
        QCOMPARE(caps.getDirectEditorForMimetype(db.mimeTypeForName("application/pdf")), &second);
        QCOMPARE(caps.getDirectEditorForMimetype(db.mimeTypeForName("text/plain")), nullptr);
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(db.mimeTypeForName("text/plain")), &first);
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(db.mimeTypeForName("text/markdown")), nullptr);

        // Copies point to the same editors.
        Capabilities copy = caps;
        QCOMPARE(copy.getDirectEditorForMimetype(db.mimeTypeForName("application/pdf")), &second);
    }
};

int main(int argc, char **argv)
{
    // This has to come before qExec, which would reject the unknown option and print its own
    // output. The child also skips initTestCase this way, so the overrides set by the parent are
    // still there when they are first read.
    if (argc == 2 && qstrcmp(argv[1], "--child-overrides") == 0) {
        return printOverrides();
    }
    QCoreApplication app(argc, argv);
    TestCapabilities test;
    // qExec returns the number of failed tests, so the exit code is 0 when all of them pass.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capabilities.moc"
