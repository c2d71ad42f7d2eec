// The unified search model against the test server: typing pauses, the provider list, one
// request per provider, blocks in a fixed order, paging, errors, stale answers, icons and
// opening a clicked result.
#include "account.h"
#include "folderfixture.h"
#include "guitestsupport.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "theme.h"
#include "tray/unifiedsearchresultslistmodel.h"

#include <QAbstractItemModelTester>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace TDC;

namespace {

using Model = UnifiedSearchResultsListModel;

// Builds one provider description for the test server's setSearchProviders(). The order field goes
// in only when it is zero or more, so the default of -1 leaves it out. That differs from giving a
// number: blocksInFixedOrder() expects a provider without an order ahead of those with order 10.
QJsonObject provider(const QString &id, const QString &name, const QJsonArray &entries, int order = -1)
{
    QJsonObject result { { "id", id }, { "name", name }, { "entries", entries } };
    if (order >= 0) {
        result.insert("order", order);
    }
    return result;
}

// Makes entries numbered from 0: entries("f", 2) gives the titles "f report 0" and "f report 1"
// with the addresses /apps/f/0 and /apps/f/1. The titles share the word "report" because the
// server is expected to return only entries that match the term. A search for "report" therefore
// finds them, while "zzz" finds none.
QJsonArray entries(const QString &prefix, int count)
{
    QJsonArray result;
    for (int i = 0; i < count; ++i) {
        result.append(QJsonObject { { "title", QStringLiteral("%1 report %2").arg(prefix).arg(i) },
            { "subline", QStringLiteral("subline %1").arg(i) }, { "resourceUrl", QStringLiteral("/apps/%1/%2").arg(prefix).arg(i) } });
    }
    return result;
}

// Catches what the desktop would open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Has to stay a slot named "open": QDesktopServices calls the handler by that name through the
    // meta-object system.
    void open(const QUrl &url) { opened.append(url); }
};
} // namespace

// Drives the model through its public calls and checks both ends: the rows, flags and signals it
// shows, and the requests the test server recorded. One folder process and one account serve all
// cases, so init() resets the server and the catcher before each case and each data row. Faults
// added to the server delay or replace single answers, which makes the in-between states long
// enough to observe. Most cases take their model from model() with a short pause, then wait with
// QTRY macros, since answers arrive through the event loop.
class TestUnifiedSearchResultsListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    // Declared after _folderMan and so destroyed before it. Keep this order, because members go in
    // the reverse order of their declaration.
    std::unique_ptr<Test::FolderFixture> _fixture;
    // Filled by startFolderProcess() and not deleted here. The models of all cases are built on
    // it.
    AccountState *_state = nullptr;
    UrlCatcher _catcher;

    TestServer::ServerState &server() { return _fixture->server.server.state(); }

    // Cuts the typing pause to 20 ms so that a case need not wait for the real one. The attached
    // tester checks the model's signals and indexes on each change and reports a breach as a test
    // failure. It is a child of the model and goes away with it.
    std::unique_ptr<Model> model()
    {
        auto result = std::make_unique<Model>(_state);
        result->setTermEditInterval(20);
        new QAbstractItemModelTester(result.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, result.get());
        return result;
    }

    // The search requests sent, as "<provider id>?<query>", sorted (answers may come in any order).
    QStringList searches()
    {
        QStringList result;
        for (const auto &request : server().requests()) {
            const QString target = QString::fromUtf8(request.target);
            const QString prefix = QStringLiteral("/ocs/v2.php/search/providers/");
            // Both conditions are needed: the prefix alone would accept other addresses below a
            // provider, and "/search?" alone says nothing about where the request went.
            if (target.startsWith(prefix) && target.contains(QLatin1String("/search?"))) {
                // Shortens /ocs/v2.php/search/providers/files/search?term=abc&format=json to
                // files?term=abc&format=json. The id stays percent-encoded as it was sent, which
                // providerIdsStayOneSegment() relies on.
                result.append(target.mid(prefix.size()).replace(QLatin1String("/search?"), QLatin1String("?")));
            }
        }
        result.sort();
        return result;
    }

    int providerFetches()
    {
        int count = 0;
        for (const auto &request : server().requests()) {
            // The question mark right after "providers" separates the list request from the
            // searches, where a slash and the provider's id follow.
            count += request.target.startsWith("/ocs/v2.php/search/providers?") ? 1 : 0;
        }
        return count;
    }

    // Reads one role of all rows from top to bottom, so a single comparison covers the values,
    // their order and the number of rows.
    static QStringList column(const Model &model, int role)
    {
        QStringList result;
        for (int row = 0; row < model.rowCount(); ++row) {
            result.append(model.data(model.index(row), role).toString());
        }
        return result;
    }

    // Sets the term and waits until the providers' answers are in.
    static void runSearch(Model &model, const QString &term)
    {
        // The spy must exist before the term is set, or the first change could be missed. Two
        // changes stand for one start and one end, so the model has to be idle when this is
        // called. A failing check here returns only from this helper; the calling case runs on
        // with the failure already recorded.
        QSignalSpy progress(&model, &Model::isSearchInProgressChanged);
        model.setSearchTerm(term);
        QTRY_COMPARE(progress.size(), 2);
        QVERIFY(!model.isSearchInProgress());
    }

private slots:
    // The handlers catch local folders as well as web addresses, so a clicked result ends up in
    // _catcher and no file manager or browser starts during the test.
    void initTestCase()
    {
        QString error;
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &_catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &_catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &_catcher, "open");
    }

    // Releases the handlers while _catcher still exists, as Qt asks for before a handler object is
    // destroyed.
    void cleanupTestCase()
    {
        for (const char *scheme : {"file", "http", "https"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }

    // Runs before each data row too. Without it a fault left over from one row would hit the next
    // one's requests, and the request counts would add up.
    void init()
    {
        server().clearFaults();
        server().clearRequests();
        server().setSearchProviders(QStringLiteral("alice"), {});
        _catcher.opened.clear();
    }

    // Three terms set 100 ms apart must lead to a single search for the last one. Emptying the
    // term afterwards must stop everything at once.
    void typingPausesOnceAndClearingSendsNothing()
    {
        server().setSearchProviders(QStringLiteral("alice"), {provider("files", "Files", entries("f", 2))});
        Model search(_state); // the real pause
        QSignalSpy waiting(&search, &Model::waitingForSearchTermEditEndChanged);
        QElapsedTimer clock;
        for (const QString &term : QStringList {"a", "ab", "abc"}) {
            search.setSearchTerm(term);
            QTest::qWait(100);
        }
        // The clock starts about 100 ms after "abc" was set, because the loop waits once more
        // after the last term.
        clock.start();
        QVERIFY(search.waitingForSearchTermEditEnd());
        QTRY_COMPARE_WITH_TIMEOUT(searches(), QStringList {"files?term=abc&format=json"}, 3000);
        // Shows that each new term restarts the pause. The bound takes off the 100 ms already gone
        // and 50 ms of tolerance. A timer running since "a" would fire about 300 ms before a full
        // pause on this clock, below the allowed 150 ms.
        QVERIFY2(clock.elapsed() >= Model::termEditIntervalMs - 100 - 50, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(providerFetches(), 1);
        QVERIFY(!search.waitingForSearchTermEditEnd());

        // Clearing: no timer, no request, no rows, no error.
        server().setSearchProviders(QStringLiteral("alice"), {provider("files", "Files", entries("report", 3))});
        search.setSearchTerm(QStringLiteral("report"));
        // Rows must be there first, otherwise the check for zero rows after clearing would prove
        // nothing.
        QTRY_COMPARE_WITH_TIMEOUT(search.rowCount(), 3, 3000);
        server().clearRequests();
        search.setSearchTerm(QString());
        QCOMPARE(search.rowCount(), 0);
        QVERIFY(!search.waitingForSearchTermEditEnd());
        // Waits longer than a whole pause, so a timer left running would have fired and its
        // request would show up in the next check.
        QTest::qWait(Model::termEditIntervalMs + 100);
        QCOMPARE(server().requests().size(), 0);
        QVERIFY(search.errorString().isEmpty());
    }

    // Five providers are offered and three are searched: the one with an empty name and
    // "tolvi-message-current" get no request at all. The other three must come out by their order
    // and name and not by the time of their answers.
    void blocksInFixedOrder()
    {
        // Answers come back in the opposite order of the blocks.
        server().setSearchProviders(QStringLiteral("alice"),
            {provider("lower", "a", entries("x", 1), 10), provider("upper", "B", entries("y", 2), 10),
             provider("zero", "Zero", entries("z", 1)), provider("noname", "", entries("n", 1)),
             provider("tolvi-message-current", "Chat here", entries("c", 1))});
        // With delays of 300 ms for "zero", 150 ms for "upper" and none for "lower", the answers
        // arrive as lower, upper, zero. The expected blocks run the other way round, so each later
        // block has to be inserted above the rows already shown.
        server().addFault(Test::getRule("*/providers/zero/search", 0, 300, -1));
        server().addFault(Test::getRule("*/providers/upper/search", 0, 150, -1));
        auto search = model();
        QSignalSpy inserted(search.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy progress(search.get(), &Model::isSearchInProgressChanged);
        search->setSearchTerm(QStringLiteral("report"));
        // The first change is the start of the search. The delayed answers keep it running long
        // enough for the next check to see it.
        QTRY_COMPARE(progress.size(), 1);
        QVERIFY(search->isSearchInProgress());
        QTRY_VERIFY(!search->isSearchInProgress());
        QCOMPARE(progress.size(), 2);
        // "Zero" has no order and comes first. "B" and "a" share order 10, and the capital letter
        // goes ahead of the small one, as in a case-sensitive comparison of the names. "B" appears
        // twice because it has two entries.
        QCOMPARE(column(*search, Model::ProviderNameRole), (QStringList {"Zero", "B", "B", "a"}));
        // The block of two rows arrives as one insertion, so four rows make three notices.
        QCOMPARE(inserted.size(), 3); // one notice per answering provider
        QCOMPARE(searches(), (QStringList {"lower?term=report&format=json", "upper?term=report&format=json",
                                           "zero?term=report&format=json"}));
        QCOMPARE(column(*search, Model::TypeAsStringRole), (QStringList {"Default", "Default", "Default", "Default"}));
        QCOMPARE(search->roleNames().value(Model::TitleRole), QByteArray("resultTitle"));
        // The relative resource is made absolute on the server, its query kept.
        QCOMPARE(search->data(search->index(0), Model::ResourceUrlRole).toUrl(),
                 QUrl(_fixture->server.account->url().toString() + QStringLiteral("/apps/z/0")));
    }

    void pagingAndFetchMore_data()
    {
        QTest::addColumn<int>("count");
        // A null value means that the server decides about paging by itself. True or false is
        // written into the provider as isPaginated.
        QTest::addColumn<QJsonValue>("forcedPaging");
        QTest::addColumn<QStringList>("types");
        // The first page holds five of the eight entries, and the sixth row is the one to click
        // for more.
        QTest::newRow("eight entries") << 8 << QJsonValue() << QStringList {"Default", "Default", "Default", "Default", "Default", "FetchMoreTrigger"};
        QTest::newRow("four entries, flag forced") << 4 << QJsonValue(true) << QStringList {"Default", "Default", "Default", "Default"};
        QTest::newRow("five entries, no flag") << 5 << QJsonValue(false) << QStringList {"Default", "Default", "Default", "Default", "Default"};
    }

    // Checks the first page for each row of data, then follows the next page in the case that has
    // one. The "mail" provider with order 99 keeps a block below "files", which shows that further
    // rows go into the middle of the list and not to its end.
    void pagingAndFetchMore()
    {
        QFETCH(int, count);
        QFETCH(QJsonValue, forcedPaging);
        QFETCH(QStringList, types);
        QJsonObject files = provider("files", "Files", entries("f", count));
        if (!forcedPaging.isNull()) {
            files.insert("isPaginated", forcedPaging);
        }
        server().setSearchProviders(QStringLiteral("alice"), {files, provider("mail", "Mail", entries("m", 1), 99)});
        auto search = model();
        // Before a search the model knows no provider called "files", so the click must pass
        // without a request.
        search->fetchMoreTriggerClicked(QStringLiteral("files")); // nothing to fetch yet
        QCOMPARE(searches().size(), 0);
        runSearch(*search, QStringLiteral("report"));
        QCOMPARE(column(*search, Model::TypeAsStringRole).mid(0, types.size()), types);
        // Only the case with eight entries has a second page to fetch.
        if (count != 8) {
            return;
        }
        // Drops the requests of the first page, so that the later comparison sees the next-page
        // request alone.
        server().clearRequests();
        QSignalSpy removed(search.get(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(search.get(), &QAbstractItemModel::rowsInserted);
        // Holds the next page back for 200 ms. The checks and the second click below need the
        // request to be still under way.
        server().addFault(Test::getRule("*/providers/files/search", 0, 200, 1));
        search->fetchMoreTriggerClicked(QStringLiteral("files"));
        QCOMPARE(search->currentFetchMoreInProgressProviderId(), QStringLiteral("files"));
        QVERIFY(search->isSearchInProgress());
        search->fetchMoreTriggerClicked(QStringLiteral("files")); // a second click while it runs
        QTRY_VERIFY(!search->isSearchInProgress());
        // One request for two clicks. The cursor is 5 because five entries have been delivered.
        QCOMPARE(searches(), QStringList {"files?term=report&cursor=5&format=json"});
        QCOMPARE(search->currentFetchMoreInProgressProviderId(), QString());
        // The three new rows, "f report 5" to "f report 7", come in one insertion, and the single
        // removal is the fetch-more row. Six rows of "files" turn into eight.
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(column(*search, Model::TitleRole),
                 (QStringList {"f report 0", "f report 1", "f report 2", "f report 3", "f report 4", "f report 5",
                               "f report 6", "f report 7", "m report 0"}));
    }

    // Uses handwritten replies for combinations of flag, cursor and entry count that are chosen
    // freely. Each is served once in place of the server's own answer; the registered provider is
    // still needed so that the model has someone to ask.
    void emptyNextPageAndZeroCursor()
    {
        // Wraps the data in the "ocs" object with its "meta" part, the shape of an OCS reply. The
        // entries carry nothing but a title.
        const auto answer = [](bool paginated, int cursor, int count) {
            QJsonArray found;
            for (int i = 0; i < count; ++i) {
                found.append(QJsonObject {{"title", QStringLiteral("t%1").arg(i)}});
            }
            const QJsonObject data {{"name", "Files"}, {"isPaginated", paginated}, {"cursor", cursor}, {"entries", found}};
            const QJsonObject ocs {{"meta", QJsonObject {{"status", "ok"}, {"statuscode", 200}}}, {"data", data}};
            return QJsonDocument(QJsonObject {{"ocs", ocs}}).toJson(QJsonDocument::Compact);
        };
        server().setSearchProviders(QStringLiteral("alice"), {provider("files", "Files", entries("f", 5))});
        server().addFault(Test::getRule("*/providers/files/search", 200, 0, 1, answer(true, 5, 5)));
        auto search = model();
        runSearch(*search, QStringLiteral("f"));
        // Five entries plus the fetch-more row, since the flag is set and the cursor is 5.
        QCOMPARE(search->rowCount(), 6);
        // The next page holds nothing: the fetch-more row goes, nothing comes.
        server().addFault(Test::getRule("*/providers/files/search", 200, 0, 1, answer(false, 5, 0)));
        search->fetchMoreTriggerClicked(QStringLiteral("files"));
        QTRY_COMPARE(search->rowCount(), 5);
        // A cursor of 0 offers no next page, whatever the flag says.
        server().addFault(Test::getRule("*/providers/files/search", 200, 0, 1, answer(true, 0, 5)));
        // A different term starts over from a first page. Its five entries are followed by no
        // extra row, so five is the full count.
        runSearch(*search, QStringLiteral("g"));
        QCOMPARE(search->rowCount(), 5);
        QCOMPARE(column(*search, Model::TypeAsStringRole).count(QStringLiteral("FetchMoreTrigger")), 0);
    }

    // First the provider list fails, then two of three searches. Each failure adds one line to the
    // error text, and a new term starts with an empty text.
    void errorsAccumulateAndProvidersAreFetchedAgain()
    {
        server().setSearchProviders(QStringLiteral("alice"), {provider("a", "A", entries("a", 1)), provider("b", "B", entries("b", 1)),
                                                              provider("c", "C", entries("c", 1))});
        // The fault applies once, so the second attempt to get the list succeeds.
        server().addFault(Test::getRule("/ocs/v2.php/search/providers", 500, 0, 1));
        auto search = model();
        search->setSearchTerm(QStringLiteral("report"));
        QTRY_VERIFY(!search->errorString().isEmpty());
        QVERIFY(search->errorString().startsWith(QStringLiteral("Failed to fetch search providers for 'report'. Error: ")));
        // The closing line break belongs to each message. That is why the number of breaks can
        // stand for the number of errors here and below.
        QVERIFY(search->errorString().endsWith(QLatin1Char('\n')));
        QCOMPARE(search->errorString().count(QLatin1Char('\n')), 1);
        QCOMPARE(search->rowCount(), 0);

        server().addFault(Test::getRule("*/providers/a/search", 500, 0, -1));
        server().addFault(Test::getRule("*/providers/b/search", 500, 0, -1));
        runSearch(*search, QStringLiteral("rep"));
        QCOMPARE(providerFetches(), 2); // the failed list is fetched again
        // Two lines, one each for "a" and "b". The list error of the previous term must be gone,
        // or there would be three.
        QTRY_COMPARE(search->errorString().count(QLatin1Char('\n')), 2);
        QVERIFY(search->errorString().contains(QStringLiteral("Search has failed for 'rep'. Error: ")));
        QCOMPARE(column(*search, Model::ProviderNameRole), QStringList {"C"}); // the others' rows still come
        search->setSearchTerm(QStringLiteral("report again"));
        // Checked right after the term is set: the text is cleared at once and does not wait for
        // the pause or an answer.
        QCOMPARE(search->errorString(), QString());
    }

    // Two timing rules: no further page can be requested while a search is running, and an answer
    // that belongs to an earlier term adds no rows.
    void staleAnswersAndBusyClicksAreIgnored()
    {
        server().setSearchProviders(QStringLiteral("alice"), {provider("files", "Files", entries("f", 8)),
            provider("slow", "Slow", QJsonArray {QJsonObject {{"title", "f report slow"}}})});
        auto search = model();
        runSearch(*search, QStringLiteral("report"));
        // Added after the first search, so that only the request for "f report" is held back for
        // 400 ms.
        server().addFault(Test::getRule("*/providers/slow/search", 0, 400, 1));
        search->setSearchTerm(QStringLiteral("f report"));
        QTRY_VERIFY(search->isSearchInProgress());
        // Five entries and the fetch-more row, which carries the provider's id as well. "files"
        // has answered in full while "slow" is still pending.
        QTRY_COMPARE(column(*search, Model::ProviderIdRole).count(QStringLiteral("files")), 6);
        QVERIFY(search->isSearchInProgress());
        // While "slow" still answers, the fetch-more row does nothing.
        server().clearRequests();
        search->fetchMoreTriggerClicked(QStringLiteral("files"));
        QCOMPARE(search->currentFetchMoreInProgressProviderId(), QString());
        // A new term before the slow answer: that answer no longer counts.
        search->setSearchTerm(QStringLiteral("zzz"));
        QTRY_VERIFY(!search->isSearchInProgress());
        // Longer than the delay of 400 ms. If the late answer counted, its entry "f report slow"
        // would now stand as a row, as no title matches "zzz".
        QTest::qWait(500); // the slow answer to "f report" has come meanwhile
        QCOMPARE(search->rowCount(), 0);
        // Covers all requests since the list was cleared above, so the ignored click left no
        // next-page request behind.
        QVERIFY(!searches().join(QLatin1Char(' ')).contains(QLatin1String("cursor=")));
    }

    // An id comes from the server and becomes part of a request path. Slashes, question marks and
    // equals signs must be percent-encoded so that the id cannot change the address. Encoding
    // leaves dots as they are and ".." would still mean the parent path, so that provider is
    // expected to get no request.
    void providerIdsStayOneSegment()
    {
        server().setSearchProviders(QStringLiteral("alice"),
            {provider("../../cloud/user?x=", "Escape", entries("e", 1)), provider("..", "Dots", entries("d", 1)),
             provider("a/b", "Slash", entries("s", 1))});
        auto search = model();
        runSearch(*search, QStringLiteral("report"));
        QStringList targets;
        for (const auto &request : server().requests()) {
            targets.append(QString::fromUtf8(request.target));
        }
        // Looks at all recorded targets, because a request that had left the providers' path would
        // not appear in searches().
        QVERIFY(!targets.join(QLatin1Char(' ')).contains(QLatin1String("cloud/user")));
        QCOMPARE(searches(), (QStringList {"..%2F..%2Fcloud%2Fuser%3Fx%3D?term=report&format=json",
                                           "a%2Fb?term=report&format=json"}));
        QCOMPARE(search->rowCount(), 0); // the server refuses the encoded "/" of both
    }

    void iconTexts_data()
    {
        const QUrl server(QStringLiteral("https://cloud.example/sub"));
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QUrl>("server");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("isThumbnail");
        QTest::newRow("nothing") << "" << "" << server << true << "" << false;
        // With no server to resolve against, both texts stay as they are, joined by a semicolon,
        // and the result does not count as a thumbnail.
        QTest::newRow("no server") << "/t.png" << "icon-folder" << QUrl() << true << "/t.png;icon-folder" << false;
        QTest::newRow("thumbnail with query") << "/core/preview?fileId=5&x=1" << "" << server << true
                                              << "https://cloud.example/core/preview?fileId=5&x=1" << true;
        QTest::newRow("fallback ends in ?") << "" << "/apps/x/icon.svg?" << server << true << "https://cloud.example/apps/x/icon.svg?" << false;
        QTest::newRow("folder dark") << "" << "icon-folder" << server << true << ":/client/theme/white/folder.svg" << false;
        // Both parts are present: the thumbnail comes first, then the local icon as a fallback.
        // The icon is black because the theme is light.
        QTest::newRow("folder light") << "/t" << "icon-folder" << server << false << "https://cloud.example/t;:/client/theme/black/folder.svg" << true;
        // The icon name is matched by a keyword within it: "icon-mail-unread" leads to the mail
        // icon. Names without a known keyword, as in the next two rows, get change.svg.
        QTest::newRow("keyword") << "" << "icon-mail-unread" << server << true << ":/client/theme/white/email.svg" << false;
        QTest::newRow("unknown icon name") << "" << "icon-zzz" << server << false << ":/client/theme/black/change.svg" << false;
        QTest::newRow("other name") << "" << "sparkle" << server << true << ":/client/theme/white/change.svg" << false;
        QTest::newRow("absolute url") << "" << "https://icons.example/a.svg" << server << true << "https://icons.example/a.svg" << false;
    }

    void iconTexts()
    {
        QFETCH(QString, thumbnail);
        QFETCH(QString, icon);
        QFETCH(QUrl, server);
        QFETCH(bool, dark);
        QFETCH(QString, expected);
        QFETCH(bool, isThumbnail);
        const auto [text, thumbnailFirst] = Model::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, server, dark);
        QCOMPARE(text, expected);
        QCOMPARE(thumbnailFirst, isThumbnail);
    }

    void placeholders_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("file");
        QTest::newRow("chat") << "tolvi-message" << "wizard-tolvi.svg";
        // Upper case on purpose: the provider's id is matched without regard to letter case.
        QTest::newRow("files") << "FILES" << "edit.svg";
        QTest::newRow("calendar") << "calendar" << "calendar.svg";
        QTest::newRow("mail") << "mail" << "email.svg";
        QTest::newRow("comments") << "comments" << "comment.svg";
        QTest::newRow("other") << "settings" << "change.svg";
    }

    void placeholders()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, file);
        QCOMPARE(Model::placeholderIconForProvider(providerId, true), QStringLiteral(":/client/theme/white/") + file);
        QCOMPARE(Model::placeholderIconForProvider(providerId, false), QStringLiteral(":/client/theme/black/") + file);
        // A path can be well formed and still name no resource, so these two checks look the icons
        // up in both colours.
        QVERIFY(QFile::exists(Model::placeholderIconForProvider(providerId, true)));
        QVERIFY(QFile::exists(Model::localIconForKeyword(providerId, false)));
    }

    // A result opens locally only if the provider is "files", the address has both dir and
    // scrollto, and dir maps to an existing directory inside a synced folder. In all other cases
    // the web address is opened.
    void openingResults_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("opensFolder");
        QTest::newRow("file in a sync folder") << "files" << "dir=/Documents/Reports&scrollto=q1.pdf" << true;
        QTest::newRow("other provider") << "mail" << "dir=/Documents/Reports&scrollto=q1.pdf" << false;
        QTest::newRow("no scrollto") << "files" << "dir=/Documents/Reports" << false;
        QTest::newRow("folder not synced") << "files" << "dir=/Elsewhere&scrollto=a" << false;
        // Starting from docs/Reports, three steps up lead to the fixture's own directory. It
        // exists, so an existence check alone would let it through.
        QTest::newRow("dot-dot out of the folder") << "files" << "dir=/Documents/Reports/../../..&scrollto=x" << false;
        QTest::newRow("a file, not a folder") << "files" << "dir=/Documents/Reports/q1.pdf&scrollto=x" << false;
    }

    // The local folder "docs" is synced with /Documents, so /Documents/Reports stands for
    // docs/Reports. The directory is opened, not the file named by scrollto. No search is needed
    // before the click.
    void openingResults()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, query);
        QFETCH(bool, opensFolder);
        const QString root = _fixture->localPath() + QStringLiteral("open");
        Folder *folder = Test::addManagedFolder(_state, root, QStringLiteral("docs"), QStringLiteral("/Documents"));
        QVERIFY(folder);
        QVERIFY(QDir().mkpath(folder->path() + QStringLiteral("/Reports")));
        QVERIFY(Test::writeFile(folder->path() + QStringLiteral("/Reports"), QStringLiteral("q1.pdf"), "pdf"));
        QUrl resource(_fixture->server.account->url().toString() + QStringLiteral("/index.php/apps/files/"));
        resource.setQuery(query);
        Model search(_state);
        search.resultClicked(providerId, resource);
        // Removed before the comparisons, since a failing one returns at once and would leave the
        // folder registered for the next row.
        FolderMan::instance()->removeFolder(folder);
        QCOMPARE(_catcher.opened.size(), 1);
        if (opensFolder) {
            // The canonical path resolves symbolic links, for instance in the temporary
            // directory's own path. It would be empty for a missing directory, so this relies on
            // removeFolder() leaving the local files in place.
            QCOMPARE(_catcher.opened.first(), QUrl::fromLocalFile(QFileInfo(root + QStringLiteral("/docs/Reports")).canonicalFilePath()));
        } else {
            QCOMPARE(_catcher.opened.first(), resource);
        }
    }
};

// Creates a GUI application, which the desktop services need. The moc file is included below
// because the classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(TestUnifiedSearchResultsListModel)
#include "tst_unifiedsearchresultslistmodel.moc"
