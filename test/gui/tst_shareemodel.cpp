// The recipient search: the typing delay, the order and filtering of the results, the extra
// row of the global search, and the coloured icon of that row.
#include "folderfixture.h"
#include "logcapture.h"
#include "shareemodel.h"
#include "testserveraccount.h"
#include "theme.h"

#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
const QString shareesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees");

QStringList rows(const ShareeModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row) {
        result << model.data(model.index(row), Qt::DisplayRole).toString();
    }
    return result;
}

QByteArray answerWith(const QByteArray &data)
{
    return R"({"ocs":{"meta":{"statuscode":200,"message":"OK"},"data":)" + data + "}}";
}
} // namespace

class TestShareeModel : public QObject
{
    Q_OBJECT

    Test::AccountServerFixture _fixture;
    AccountStatePtr _state;

    TestServer::Server &server() { return _fixture.server; }
    QList<TestServer::RecordedRequest> searches()
    {
        QList<TestServer::RecordedRequest> result;
        for (const auto &request : server().state().requests()) {
            if (request.path == shareesPath) {
                result.append(request);
            }
        }
        return result;
    }
    void answerOnce(const QByteArray &body)
    {
        auto rule = Test::faultOn("GET", shareesPath);
        rule.status = 200;
        rule.times = 1;
        rule.body = body;
        server().state().addFault(rule);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        _state = _fixture.quietState();
        server().state().addUser(QStringLiteral("ann"), "pw", QStringLiteral("Ann Other"));
    }

    void init()
    {
        server().state().clearRequests();
        server().state().clearFaults();
    }

    void typingDelay()
    {
        ShareeModel model;
        model.setAccountState(_state.data());
        QSignalSpy ready(&model, &ShareeModel::shareesReady);
        QElapsedTimer sinceLastKey;
        for (const QString &text : { "a", "an", "ann" }) {
            model.setSearchString(text);
            sinceLastKey.start();
            QCOMPARE(model.rowCount(), 0);
        }
        QCOMPARE(ready.size(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(searches().size(), 1, 20000);
        QVERIFY(sinceLastKey.elapsed() >= 500);
        const QUrlQuery query(QUrl(QString::fromUtf8(searches().first().target)));
        QCOMPARE(query.queryItemValue("search"), QStringLiteral("ann"));
        QCOMPARE(query.queryItemValue("itemType"), QStringLiteral("file"));
        QCOMPARE(query.queryItemValue("lookup"), QStringLiteral("false"));
        QTRY_VERIFY_WITH_TIMEOUT(!model.fetchOngoing() && model.rowCount() == 2, 20000);
        QCOMPARE(rows(model), (QStringList { "Ann Other (ann@example.org)", "Search globally" }));
        QTest::qWait(700);
        QCOMPARE(searches().size(), 1);

        // Emptying the field empties the list and searches nothing.
        Test::LogCapture log(QStringLiteral("com.solvanekesh."));
        model.setSearchString(QString());
        QCOMPARE(model.rowCount(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(log.hasMessage(QStringLiteral("Not fetching sharees for searchString")), 5000);
        QCOMPARE(searches().size(), 1);
    }

    void resultOrderAndBlockList()
    {
        answerOnce(answerWith(R"({"users":[{"label":"bob","value":{"shareType":0,"shareWith":"bob"}}],
            "groups":[{"label":"bob","value":{"shareType":1,"shareWith":"bob"}}],
            "emails":[{"label":"Bob","value":{"shareType":4,"shareWith":"b@x.org"}}],
            "exact":{"users":[{"label":"Alice","value":{"shareType":0,"shareWith":"alice","shareWithAdditionalInfo":"Sales"}}]}})"));
        ShareeModel model;
        model.setAccountState(_state.data());
        model.setShareeBlocklist({ QVariant::fromValue(ShareePtr::create("bob", "bob", Sharee::User)) });
        model.setSearchString(QStringLiteral("b"));
        QTRY_VERIFY_WITH_TIMEOUT(model.rowCount() > 0, 20000);
        // Partial matches before exact ones; the blocked user is left out, the group of the same id is not.
        QCOMPARE(rows(model), (QStringList { "bob (group)", "Bob (email)", "Alice (Sales)", "Search globally" }));
        QCOMPARE(model.data(model.index(2), ShareeModel::AutoCompleterStringMatchRole).toString(),
            QStringLiteral("Alice (Sales) (alice)"));
        QCOMPARE(model.data(model.index(0), ShareeModel::TypeRole).toInt(), 1);

        QSignalSpy ready(&model, &ShareeModel::shareesReady);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        model.setShareeBlocklist({ QVariant::fromValue(ShareePtr::create("bob", "bob", Sharee::Group)) });
        QCOMPARE(rows(model), (QStringList { "Bob (email)", "Alice (Sales)", "Search globally" }));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(ready.size(), 1);

        Test::LogCapture log(QStringLiteral("com.solvanekesh."));
        QVERIFY(!model.data(model.index(0), 999).isValid());
        QVERIFY(log.hasWarning(QStringLiteral("Got unknown role")));
        QCOMPARE(model.roleNames().value(ShareeModel::ShareeRole), QByteArray("sharee"));
        QCOMPARE(model.roleNames().value(ShareeModel::IconRole), QByteArray("icon"));
    }

    void globalSearch()
    {
        answerOnce(answerWith(R"({"exact":{}})"));
        ShareeModel model;
        model.setAccountState(_state.data());
        model.setShareItemIsFolder(true);
        model.setSearchString(QStringLiteral("zed"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(model), QStringList { "Search globally" }, 20000);
        server().state().clearRequests();
        model.searchGlobally();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.lookupMode(), ShareeModel::LookupMode::GlobalSearch);
        QTRY_COMPARE_WITH_TIMEOUT(rows(model), QStringList { "No results found" }, 20000);
        QCOMPARE(model.data(model.index(0), ShareeModel::TypeRole).toInt(), int(Sharee::LookupServerSearchResults));
        QCOMPARE(model.lookupMode(), ShareeModel::LookupMode::LocalSearch);
        const QUrlQuery query(QUrl(QString::fromUtf8(searches().first().target)));
        QCOMPARE(query.queryItemValue("lookup"), QStringLiteral("true"));
        QCOMPARE(query.queryItemValue("itemType"), QStringLiteral("folder"));
    }

    void failedSearch()
    {
        Test::answer(server(), "GET", shareesPath, 200, R"({"ocs":{"meta":{"statuscode":403,"message":"denied"}}})");
        ShareeModel model;
        model.setAccountState(_state.data());
        QSignalSpy error(&model, &ShareeModel::displayErrorMessage);
        model.setSearchString(QStringLiteral("x"));
        QVERIFY(error.wait(20000));
        QCOMPARE(error.first().value(0).toInt(), 403);
        QCOMPARE(error.first().value(1).toString(), QStringLiteral("denied"));
        QVERIFY(!model.fetchOngoing());
    }

    void shareeFormatAndIcon_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("format");
        QTest::newRow("user") << int(Sharee::User) << "N";
        QTest::newRow("group") << int(Sharee::Group) << "N (group)";
        QTest::newRow("email") << int(Sharee::Email) << "N (email)";
        QTest::newRow("remote") << int(Sharee::Federated) << "N (remote)";
        QTest::newRow("team") << int(Sharee::Team) << "N (team)";
        QTest::newRow("room") << int(Sharee::Room) << "N (conversation)";
        QTest::newRow("lookup") << int(Sharee::LookupServerSearch) << "N";
    }

    void shareeFormatAndIcon()
    {
        QFETCH(int, type);
        QFETCH(QString, format);
        Sharee sharee(QStringLiteral("id"), QStringLiteral("N"), static_cast<Sharee::Type>(type),
            QStringLiteral("icons/black/user.svg/white"));
        QCOMPARE(sharee.format(), format);
        QCOMPARE(sharee.iconUrl(), QStringLiteral("icons/user.svg"));
        QCOMPARE(sharee.iconUrlColoured(), QString());
        sharee.setUseColouredIcon(true);
        QCOMPARE(sharee.iconUrlColoured(),
            QStringLiteral("image://svgimage-custom-color/icons/user.svg/")
                + (Theme::instance()->darkMode() ? "#D6E4F5" : "#000000"));
    }
};

QTEST_MAIN(TestShareeModel)
#include "tst_shareemodel.moc"
