/*
 * Checks the UpdateChannel value type: its names, its ordering, its defaults and the shared
 * channel lists. Qt Test runs each private slot as a test, and one with a matching _data slot once
 * per row of that table. The slots share no state, so each can run alone.
 */
#include "updatechannel.h"

#include <QTest>
#include <QtConcurrent>

using namespace TDC;

// addColumn and QFETCH need the metatype. The macro specialises a global template, so it stands
// outside any namespace.
Q_DECLARE_METATYPE(TDC::UpdateChannel)

class TestUpdateChannel : public QObject
{
    Q_OBJECT

private slots:
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<UpdateChannel>("channel");
        // Pins the number behind each channel; 0 also marks the one row expected to be invalid.
        QTest::addColumn<int>("value");

        QTest::newRow("invalid") << "invalid" << UpdateChannel::Invalid << 0;
        QTest::newRow("daily") << "daily" << UpdateChannel::Daily << 1;
        QTest::newRow("beta") << "beta" << UpdateChannel::Beta << 2;
        QTest::newRow("stable") << "stable" << UpdateChannel::Stable << 3;
        QTest::newRow("enterprise") << "enterprise" << UpdateChannel::Enterprise << 4;
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(UpdateChannel, channel);
        QFETCH(int, value);

        QCOMPARE(int(channel.channelName()), value);
        QCOMPARE(channel.toString(), name);
        QCOMPARE(UpdateChannel::fromString(name), channel);
        QCOMPARE(channel.isValid(), value != 0);
    }

    void unknownNamesAreInvalid_data()
    {
        QTest::addColumn<QString>("name");
        // Matching is case-sensitive: "stable" is a channel, "Stable" is not.
        QTest::newRow("capital") << "Stable";
        QTest::newRow("empty") << "";
        QTest::newRow("other") << "nightly";
    }
    void unknownNamesAreInvalid()
    {
        QFETCH(QString, name);
        const auto channel = UpdateChannel::fromString(name);
        QCOMPARE(channel, UpdateChannel::Invalid);
        QVERIFY(!channel.isValid());
        // The input is not kept: "nightly" comes back as "invalid".
        QCOMPARE(channel.toString(), QStringLiteral("invalid"));
    }

    void orderByStability()
    {
        QVERIFY(UpdateChannel::Invalid < UpdateChannel::Daily);
        QVERIFY(UpdateChannel::Daily < UpdateChannel::Beta);
        QVERIFY(UpdateChannel::Beta < UpdateChannel::Stable);
        QVERIFY(UpdateChannel::Enterprise > UpdateChannel::Stable);
        QVERIFY((UpdateChannel::Beta <=> UpdateChannel::Beta) == std::strong_ordering::equal);

        // Both argument orders are tried, so returning a fixed argument would fail.
        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::Beta, UpdateChannel::Stable), UpdateChannel::Stable);
        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::Stable, UpdateChannel::Beta), UpdateChannel::Stable);
        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::Invalid, UpdateChannel::Daily), UpdateChannel::Daily);
        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::Enterprise, UpdateChannel::Stable),
                 UpdateChannel::Enterprise);
    }

    void defaultsAndLists()
    {
        QCOMPARE(UpdateChannel::defaultUpdateChannel(), UpdateChannel::Stable);
        QCOMPARE(UpdateChannel::defaultEnterpriseChannel(), UpdateChannel::Enterprise);
        QCOMPARE(UpdateChannel::defaultUpdateChannelList(),
                 QList<UpdateChannel>({UpdateChannel::Stable, UpdateChannel::Beta, UpdateChannel::Daily}));
        // List order counts in the comparison. Stable comes first here, although the enterprise
        // default is Enterprise.
        QCOMPARE(UpdateChannel::enterpriseUpdateChannelsList(),
                 QList<UpdateChannel>({UpdateChannel::Stable, UpdateChannel::Enterprise}));
    }

    void listsAreBuiltOnceAcrossThreads()
    {
        // Each thread must see the same process-wide objects.
        const auto addresses = QtConcurrent::blockingMapped(QList<int>(8, 0), [](int) {
            // Addresses are compared because equal copies would pass a comparison by value. The
            // eight list entries only set the number of calls.
            return std::make_pair(&UpdateChannel::defaultUpdateChannelList(),
                                  &UpdateChannel::enterpriseUpdateChannelsList());
        });
        // QCOMPARE returns from the enclosing function on failure, so it cannot stand in the
        // lambda, which must return a pair.
        for (const auto &pair : addresses) {
            QCOMPARE(pair.first, &UpdateChannel::defaultUpdateChannelList());
            QCOMPARE(pair.second, &UpdateChannel::enterpriseUpdateChannelsList());
        }
    }
};

QTEST_GUILESS_MAIN(TestUpdateChannel)
#include "tst_updatechannel.moc"
