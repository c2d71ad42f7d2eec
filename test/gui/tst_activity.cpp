// The activity record: building it from server JSON, its links, the file-type icons of MIME
// types, absolute links, equality and order.
#include "account.h"
#include "tray/activity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace TDC;

namespace {
// A text that doesn't parse, or whose top level isn't an object, gives an empty object instead of
// an error, so a typo in a test's JSON shows up as empty fields in the comparisons that follow.
QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// Plain strings: the meta-object compiler takes "//" inside a raw string for a comment.
const QByteArray fileActivityJson = "{\"activity_id\": 4711, \"type\": \"file_changed\", \"object_type\": \"files\", "
                                    "\"object_id\": 12, \"object_name\": \"/docs/a.txt\", \"user\": \"alice\", "
                                    "\"subject\": \"You changed a.txt\", \"message\": \"longer\", "
                                    "\"link\": \"/apps/files/?dir=/docs\", \"datetime\": \"2026-12-01T10:00:00+00:00\", "
                                    "\"icon\": \"https://cloud.example/core/img/change.svg\"}";
// The first action has a percent-encoded label and "primary"; the second leaves "primary" out, so
// that testLinks covers both the decoding and the missing key.
const QByteArray actionsJson = "{\"actions\": ["
                               "{\"label\": \"Accept%20share\", \"link\": \"https://cloud.example/ocs/x\", \"type\": \"POST\", "
                               "\"primary\": true}, {\"label\": \"Later\", \"link\": \"l\", \"type\": \"WEB\"}]}";

// The DAV user equals the "user" key of the JSON samples that name one. testFieldsFromJson depends
// on this match for _isCurrentUserFileActivity.
AccountPtr accountAt(const QString &url)
{
    auto account = Account::create();
    account->setUrl(QUrl(url));
    account->setDavUser(QStringLiteral("alice"));
    return account;
}
} // namespace

// Each test builds its own records, so the one thing they share is _account, which no test
// changes. Its URL carries port 8443, so a link completed from the account can be told from one
// that is merely parsed.
class TestActivity : public QObject
{
    Q_OBJECT

    AccountPtr _account = accountAt(QStringLiteral("https://cloud.example:8443"));

private slots:
    void testFieldsFromJson()
    {
        const auto activity = Activity::fromJson(json(fileActivityJson),
                                                 _account);
        QCOMPARE(activity._type, Activity::ActivityType);
        QCOMPARE(activity._id, 4711);
        QCOMPARE(activity._eventType, QStringLiteral("file_changed"));
        QCOMPARE(activity._objectType, QStringLiteral("files"));
        QCOMPARE(activity._objectId, 12);
        QCOMPARE(activity._objectName, QStringLiteral("/docs/a.txt"));
        // The single key "object_name" fills both _objectName and _file.
        QCOMPARE(activity._file, QStringLiteral("/docs/a.txt"));
        QCOMPARE(activity._subject, QStringLiteral("You changed a.txt"));
        QCOMPARE(activity._message, QStringLiteral("longer"));
        QCOMPARE(activity._accountName, _account->displayName());
        // QDateTime compares moments, not clock readings: a result in local time for the same
        // instant would pass as well.
        QCOMPARE(activity._dateTime, QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC));
        // This needs more than the matching user: the calendar row in
        // testMissingAndWrongKeysReadEmpty also has "alice" and reads false.
        QVERIFY(activity._isCurrentUserFileActivity);
        // The JSON link is only a path with a query, so host, port and scheme must all come from
        // the account's URL.
        QCOMPARE(activity._link.host(), QStringLiteral("cloud.example"));
        QCOMPARE(activity._link.port(), 8443);
        QCOMPARE(activity._link.scheme(), QStringLiteral("https"));
        // No previews: the icon stays as the server sent it.
        QCOMPARE(activity._icon, QStringLiteral("https://cloud.example/core/img/change.svg"));
        QVERIFY(activity._subjectRich.isEmpty());
        // The JSON has no key for an expiry, and the field then reads -1, not 0.
        QCOMPARE(activity._expiryMsecs, -1);
        QVERIFY(activity._shouldNotify);
    }

    // Bad input must still give a record. Here the id is a string, the rich subject has one
    // element instead of two, the date is a word and the previews are a number, while the link and
    // the object's id are absent. Each falls back on its own to 0, an invalid date or an empty
    // value.
    void testMissingAndWrongKeysReadEmpty()
    {
        const auto activity = Activity::fromJson(json(R"({"activity_id": "x", "object_type": "calendar",
            "user": "alice", "subject_rich": ["only one"], "datetime": "yesterday", "previews": 3})"), _account);
        QCOMPARE(activity._id, 0);
        QCOMPARE(activity._objectId, 0);
        QVERIFY(!activity._dateTime.isValid());
        QVERIFY(activity._link.isEmpty());
        QVERIFY(!activity._isCurrentUserFileActivity);
        // Without the parameter object the template is dropped as well, so no text with unreplaced
        // placeholders reaches _subjectDisplay.
        QVERIFY(activity._subjectRich.isEmpty());
        QVERIFY(activity._subjectDisplay.isEmpty());
        QVERIFY(activity._subjectRichParameters.isEmpty());
        QVERIFY(activity._previews.isEmpty());
    }

    // Each row gives the bare "subject_rich" array: the template first, then the parameters keyed
    // by placeholder. The display text is the template with each placeholder replaced by the
    // "name" of its parameter.
    void testRichSubject_data()
    {
        QTest::addColumn<QByteArray>("richJson");
        QTest::addColumn<QString>("display");
        QTest::newRow("both replaced") << QByteArray(R"(["{user} changed {file}", {"user": {"type": "user",
            "id": "ann", "name": "Ann"}, "file": {"type": "file", "id": "3", "name": "a.txt", "path": "docs/a.txt"}}])")
                                       << "Ann changed a.txt";
        // {gone} has no parameter and is replaced by nothing; it neither stays visible nor spoils
        // the two replacements before it.
        QTest::newRow("missing parameter disappears") << QByteArray(R"(["{user} changed {file}{gone}", {"user":
            {"name": "Ann"}, "file": {"name": "a.txt"}}])") << "Ann changed a.txt";
        QTest::newRow("twice replaced twice") << QByteArray(R"(["{user} and {user}", {"user": {"name": "Ann"}}])")
                                              << "Ann and Ann";
        // Neither part is replaced. One name starts with a digit, the other is a single letter,
        // and {a} stays even though the parameters hold an "a" with a name.
        QTest::newRow("not a placeholder") << QByteArray(R"(["{1x} and {a}", {"a": {"name": "A"}}])") << "{1x} and {a}";
        // Dash, dot and underscore belong to the name: {file-1.a_b} is looked up as one key and
        // gives "F".
        QTest::newRow("dotted and dashed names")
            << QByteArray(R"(["{file-1.a_b} ok", {"file-1.a_b": {"name": "F"}}])") << "F ok";
    }

    void testRichSubject()
    {
        QFETCH(QByteArray, richJson);
        QFETCH(QString, display);
        // The row's array is spliced in as the value of the key, so a row must be valid JSON by
        // itself.
        const auto activity = Activity::fromJson(json(QByteArray("{\"subject_rich\": " + richJson + "}")), _account);
        QCOMPARE(activity._subjectDisplay, display);
        QVERIFY(!activity._subjectRich.isEmpty());
    }

    void testRichParameters()
    {
        // QJsonObject keeps its keys sorted, so the parameters are walked as a1, b2, c3 although
        // the text lists c3 first. The display follows the template instead: B, A, C.
        const auto activity = Activity::fromJson(json(R"({"object_type": "calendar", "subject_rich": ["{b2}{a1}{c3}",
            {"c3": {"type": "calendar", "id": "3", "name": "C", "link": "/c"},
             "b2": {"type": "calendar", "id": "2", "name": "B", "link": "/b", "path": "p"},
             "a1": {"type": "user", "id": "1", "name": "A"}}]})"), _account);
        // A missing key, or a variant of another type, would give a default-constructed parameter.
        // The checks of type and id therefore also prove that the entry is there.
        const auto a = activity._subjectRichParameters.value(QStringLiteral("a1")).value<Activity::RichSubjectParameter>();
        const auto b = activity._subjectRichParameters.value(QStringLiteral("b2")).value<Activity::RichSubjectParameter>();
        QCOMPARE(a.type, QStringLiteral("user"));
        QCOMPARE(a.id, QStringLiteral("1"));
        QVERIFY(a.path.isEmpty());
        QVERIFY(a.link.isEmpty());
        QCOMPARE(b.path, QStringLiteral("p"));
        // A calendar row without its own link takes the first usable one in key order.
        QCOMPARE(activity._link, QUrl(QStringLiteral("https://cloud.example:8443/b")));
        QCOMPARE(activity._subjectDisplay, QStringLiteral("BAC"));
    }

    void testPreviewsAndIcon_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("isMimeTypeIcon");
        // This is the account's URL, port included, followed by the path that iconPathForMimeType
        // returns.
        const QString base = QStringLiteral("https://cloud.example:8443/index.php/apps/theming/img/core/filetypes/");
        QTest::newRow("pdf") << "application/pdf" << QString(base + "application-pdf.svg") << true;
        QTest::newRow("text") << "text/plain" << QString(base + "text.svg") << true;
        QTest::newRow("markdown") << "text/markdown" << QString(base + "text.svg") << true;
        // An image keeps the server's preview as its source, and the flag stays false to tell a
        // real picture from a file-type icon.
        QTest::newRow("image keeps source") << "image/png" << "https://cloud.example/preview?x=1" << false;
    }

    void testPreviewsAndIcon()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, source);
        QFETCH(bool, isMimeTypeIcon);
        // The source is the same for each row. Where the expected source differs, fromJson has
        // replaced it with the icon of the MIME type.
        QJsonObject preview { { "link", "https://cloud.example/f/3" }, { "mimeType", mimeType }, { "fileId", 3 },
            { "view", "files" }, { "filename", "a" }, { "source", "https://cloud.example/preview?x=1" } };
        const QJsonObject object { { "icon", "https://cloud.example/core/img/actions/add-color.svg" },
            { "previews", QJsonArray { preview } } };
        const auto activity = Activity::fromJson(object, _account);
        QCOMPARE(activity._previews.size(), 1);
        const auto &data = activity._previews.first();
        QCOMPARE(data._source, source);
        QCOMPARE(data._isMimeTypeIcon, isMimeTypeIcon);
        QCOMPARE(data._fileId, 3);
        QCOMPARE(data._mimeType, mimeType);
        QCOMPARE(data._link, QStringLiteral("https://cloud.example/f/3"));
        QCOMPARE(data._view, QStringLiteral("files"));
        QCOMPARE(data._filename, QStringLiteral("a"));
        QCOMPARE(activity._icon, QStringLiteral("image://svgimage-custom-color/add.svg"));
    }

    void testIconRewriting_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("rewritten");
        // Only the action in the file name counts: the directory and the "-color" ending are both
        // gone from the result.
        QTest::newRow("add") << "x/add-color.svg" << "image://svgimage-custom-color/add.svg";
        QTest::newRow("delete") << "x/delete.svg" << "image://svgimage-custom-color/delete.svg";
        QTest::newRow("change") << "x/change.svg" << "image://svgimage-custom-color/change.svg";
        QTest::newRow("other") << "x/share.svg" << "x/share.svg";
        // The match is case-sensitive, so "Change.svg" passes through untouched while "change.svg"
        // is rewritten.
        QTest::newRow("case matters") << "x/Change.svg" << "x/Change.svg";
    }

    void testIconRewriting()
    {
        QFETCH(QString, icon);
        QFETCH(QString, rewritten);
        // A single empty preview object is enough to switch the rewriting on. Without the
        // "previews" key the same icon must come back unchanged, for each row.
        const QJsonObject withPreviews { { "icon", icon }, { "previews", QJsonArray { QJsonObject {} } } };
        QCOMPARE(Activity::fromJson(withPreviews, _account)._icon, rewritten);
        QCOMPARE(Activity::fromJson(QJsonObject { { "icon", icon } }, _account)._icon, icon);
    }

    void testLinks()
    {
        const auto activity = Activity::fromJson(json(actionsJson), _account);
        QCOMPARE(activity._links.size(), 2);
        // The label arrives percent-encoded and is stored decoded: "Accept%20share" becomes
        // "Accept share".
        QCOMPARE(activity._links[0]._label, QStringLiteral("Accept share"));
        QCOMPARE(activity._links[0]._link, QStringLiteral("https://cloud.example/ocs/x"));
        QCOMPARE(activity._links[0]._verb, QByteArray("POST"));
        QVERIFY(activity._links[0]._primary);
        // A missing "primary" reads as false.
        QVERIFY(!activity._links[1]._primary);
        QVERIFY(activity._links[1]._imageSource.isEmpty());
    }

    void testAbsoluteActivityUrl_data()
    {
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QUrl>("expected");
        // The link's path replaces that of the account, so "/sub" disappears; only scheme, host
        // and port are taken over.
        QTest::newRow("relative path") << "https://cloud.example:8443/sub" << "/apps/activity"
                                       << QUrl("https://cloud.example:8443/apps/activity");
        // The account's port is added to any link that names none, even when the host is another
        // one. A port in the link itself wins, as the next row shows with 99.
        QTest::newRow("other host gets port") << "https://cloud.example:8443" << "https://other.example/x"
                                              << QUrl("https://other.example:8443/x");
        QTest::newRow("own port kept") << "https://cloud.example:8443" << "https://other.example:99/x"
                                       << QUrl("https://other.example:99/x");
        // QUrl::port() is -1 for a URL without a port; the result must then have no port either.
        QTest::newRow("no account port") << "https://cloud.example" << "/x" << QUrl("https://cloud.example/x");
        // An empty link stays an empty QUrl and doesn't turn into the account's address, so
        // isEmpty() can tell that a record has no link.
        QTest::newRow("empty") << "https://cloud.example:8443" << "" << QUrl();
    }

    void testAbsoluteActivityUrl()
    {
        QFETCH(QString, accountUrl);
        QFETCH(QString, link);
        QFETCH(QUrl, expected);
        QCOMPARE(absoluteActivityUrl(QUrl(accountUrl), link), expected);
    }

    void testIconPathForMimeType_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("icon");
        QTest::newRow("plain") << "text/plain" << "text.svg";
        // The type isn't text/plain itself but inherits from it in the MIME database, and that is
        // enough for the text icon.
        QTest::newRow("inherits text") << "text/x-csrc" << "text.svg";
        QTest::newRow("image") << "image/jpeg" << "image.svg";
        QTest::newRow("audio") << "audio/mpeg" << "audio.svg";
        QTest::newRow("video") << "video/mp4" << "video.svg";
        QTest::newRow("odt") << "application/vnd.oasis.opendocument.text" << "x-office-document.svg";
        QTest::newRow("doc") << "application/msword" << "x-office-document.svg";
        QTest::newRow("docx") << "application/vnd.openxmlformats-officedocument.wordprocessingml.document"
                              << "x-office-document.svg";
        QTest::newRow("drawing") << "application/vnd.oasis.opendocument.graphics" << "x-office-drawing.svg";
        QTest::newRow("pptx") << "application/vnd.openxmlformats-officedocument.presentationml.presentation"
                              << "x-office-presentation.svg";
        QTest::newRow("odp") << "application/vnd.oasis.opendocument.presentation" << "x-office-presentation.svg";
        // Spreadsheets share the icon of text documents, in the OpenDocument and the Office format
        // alike; presentations and drawings have their own.
        QTest::newRow("spreadsheet") << "application/vnd.oasis.opendocument.spreadsheet" << "x-office-document.svg";
        QTest::newRow("xlsx") << "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
                              << "x-office-document.svg";
        QTest::newRow("pdf") << "application/pdf" << "application-pdf.svg";
        QTest::newRow("zip") << "application/zip" << "file.svg";
        // A name that is no MIME type gets the same generic icon as a known type without a
        // category, never an empty path.
        QTest::newRow("invalid") << "no such/type" << "file.svg";
    }

    void testIconPathForMimeType()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, icon);
        // The path starts with a slash and has no host, so a caller has to put the account's URL
        // in front of it.
        QCOMPARE(iconPathForMimeType(mimeType), QString(QStringLiteral("/index.php/apps/theming/img/core/filetypes/") + icon));
    }

    void testEqualityAndOrder()
    {
        Activity a;
        a._type = Activity::NotificationType;
        a._id = 7;
        a._accountName = QStringLiteral("acc");
        a._subject = QStringLiteral("one");
        a._dateTime = QDateTime::currentDateTimeUtc();
        // The copy then differs in subject and time yet still equals the original: equality looks
        // past both, whereas another account name or another type breaks it.
        Activity b = a;
        b._subject = QStringLiteral("two");
        b._dateTime = a._dateTime.addSecs(-60);
        QVERIFY(a == b);
        // This goes through the meta-type, the comparison that a QVariant holding an Activity
        // uses; it must agree with operator==.
        QVERIFY(QMetaType::fromType<Activity>().equals(&a, &b));
        b._accountName = QStringLiteral("other");
        QVERIFY(!(a == b));
        // The name is restored first, so that the type is the only difference that can make the
        // next comparison fail.
        b._accountName = a._accountName;
        b._type = Activity::ActivityType;
        QVERIFY(!(a == b));
        // Newest first.
        QVERIFY(a < b);
        QVERIFY(!(b < a));
        // The two lists are built separately, so they are equal only if the variants compare the
        // elements.
        QVERIFY(QVariant::fromValue(ActivityList { a }) == QVariant::fromValue(ActivityList { a }));
    }
};

// The record needs no widgets, so a core application will do and the test runs without a display.
QTEST_GUILESS_MAIN(TestActivity)
#include "tst_activity.moc"
