/*
 * Checks how permission letters sent by a server become a set of flags and how that set is written
 * to and read from the database. A server string passes through fromServerString(), where share
 * attributes can take the read permission away and the mount rule can turn M into m; toDbValue()
 * then writes the letters in a fixed order. Null, meaning no permissions known, and empty, meaning
 * known to have none, have to stay different through every conversion.
 */
#include "remotepermissions.h"

#include <QTest>

using namespace TDC;

namespace {
using Properties = QMap<QString, QString>;
// Used where a test is not about mounts: M is then stored as it came.
constexpr auto Keep = RemotePermissions::KeepMountedFlag;
constexpr auto UseMountRoot = RemotePermissions::UseMountRootProperty;
} // namespace

class TestRemotePermissions : public QObject
{
    Q_OBJECT

private slots:
    void serverLettersToStoredForm_data()
    {
        QTest::addColumn<QString>("letters");
        QTest::addColumn<QByteArray>("stored");

        // The stored letters follow the order of the flags, not that of the input, so equal sets
        // always give equal text. The next row shows the full order, GWDNVCKRSMm.
        QTest::newRow("bit order, not input order") << "RGDNVW" << QByteArray("GWDNVR");
        QTest::newRow("every letter") << "mMSRKCVNDWG" << QByteArray("GWDNVCKRSMm");
        // A single space stands for "known, but none". It keeps the value apart from null, which
        // is written as an empty byte array.
        QTest::newRow("empty is known but empty") << "" << QByteArray(" ");
        QTest::newRow("unknown letters ignored") << "xwG?" << QByteArray("G");
        QTest::newRow("space alone") << " " << QByteArray(" ");
    }
    void serverLettersToStoredForm()
    {
        QFETCH(QString, letters);
        QFETCH(QByteArray, stored);

        const auto permissions = RemotePermissions::fromServerString(letters, Keep, Properties());
        QVERIFY(!permissions.isNull());
        QCOMPARE(permissions.toDbValue(), stored);
        QCOMPARE(permissions.toString(), QString::fromUtf8(stored));
        // The stored form has to read back to an equal value, including the lone space.
        QCOMPARE(RemotePermissions::fromDbValue(stored), permissions);
    }

    void storedFormKeepsNullApartFromEmpty()
    {
        const auto null = RemotePermissions::fromDbValue(QByteArray());
        QVERIFY(null.isNull());
        QCOMPARE(null, RemotePermissions());
        QCOMPARE(null.toDbValue(), QByteArray());

        const auto empty = RemotePermissions::fromDbValue(" ");
        QVERIFY(!empty.isNull());
        QVERIFY(empty != null);
        QCOMPARE(empty.toDbValue(), QByteArray(" "));

        // The x and the two bytes of the encoded é are no known letters. They are skipped on
        // reading and are gone when the value is written again, which leaves GD.
        const auto read = RemotePermissions::fromDbValue("GDx\xC3\xA9");
        QVERIFY(read.hasPermission(RemotePermissions::PermRead));
        QVERIFY(read.hasPermission(RemotePermissions::PermDelete));
        QCOMPARE(read.toDbValue(), QByteArray("GD"));
    }

    void shareAttributesRemoveDownload_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<bool>("canRead");

        QTest::newRow("download false") << R"([{"scope":"permissions","key":"download","value":false}])" << false;
        QTest::newRow("download true") << R"([{"scope":"permissions","key":"download","value":true}])" << true;
        // A missing value leaves the read permission alone, while a value that is present but not
        // a boolean, as in the next row, counts as false and removes it.
        QTest::newRow("no value member") << R"([{"scope":"permissions","key":"download"}])" << true;
        QTest::newRow("value not a boolean") << R"([{"scope":"permissions","key":"download","value":"no"}])"
                                             << false;
        QTest::newRow("other key first does not stop the walk")
            << R"([{"scope":"permissions","key":"edit","value":false},)"
               R"({"scope":"permissions","key":"download","value":false}])"
            << false;
        // The adjacent raw strings join into one JSON array. The first element for "download" says
        // true and settles the matter, so the later false has no effect.
        QTest::newRow("first download element ends the walk")
            << R"([{"scope":"permissions","key":"download","value":true},)"
               R"({"scope":"permissions","key":"download","value":false}])"
            << true;
        QTest::newRow("other scope") << R"([{"scope":"other","key":"download","value":false}])" << true;
        QTest::newRow("not an array") << R"({"scope":"permissions","key":"download","value":false})" << true;
        QTest::newRow("not JSON") << "garbage" << true;
    }
    void shareAttributesRemoveDownload()
    {
        QFETCH(QString, attributes);
        QFETCH(bool, canRead);

        // Starts from G and W: only G, the read permission, may be removed by the attribute, and W
        // must remain.
        const auto fromText =
            RemotePermissions::fromServerString("GW", Keep, Properties{{"share-attributes", attributes}});
        QCOMPARE(fromText.hasPermission(RemotePermissions::PermRead), canRead);
        QVERIFY(fromText.hasPermission(RemotePermissions::PermWrite));

        // Properties can also come as variants; both overloads must give the same result.
        const auto fromVariant = RemotePermissions::fromServerString(
            "GW", Keep, QMap<QString, QVariant>{{"share-attributes", QVariant(attributes)}});
        QCOMPARE(fromVariant, fromText);
    }

    void mountRule_data()
    {
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<QVariant>("mountRoot"); // invalid: property absent
        QTest::addColumn<QByteArray>("stored");

        // With the mount root rule, M stays only if the property says "true"; otherwise m is
        // stored in its place. MG thus becomes Gm without the property and GM with "true". The
        // keep mode ignores the property.
        QTest::newRow("no property") << int(UseMountRoot) << QVariant() << QByteArray("Gm");
        QTest::newRow("false") << int(UseMountRoot) << QVariant(QStringLiteral("false")) << QByteArray("Gm");
        QTest::newRow("true") << int(UseMountRoot) << QVariant(QStringLiteral("true")) << QByteArray("GM");
        QTest::newRow("keep, no property") << int(Keep) << QVariant() << QByteArray("GM");
        QTest::newRow("keep, false") << int(Keep) << QVariant(QStringLiteral("false")) << QByteArray("GM");
    }
    void mountRule()
    {
        QFETCH(int, algorithm);
        QFETCH(QVariant, mountRoot);
        QFETCH(QByteArray, stored);

        const auto mode = RemotePermissions::MountedPermissionAlgorithm(algorithm);
        Properties textProperties;
        QMap<QString, QVariant> variantProperties;
        // An invalid variant means that the key is left out of both maps, which is a different
        // case from the text "false".
        if (mountRoot.isValid()) {
            textProperties.insert("is-mount-root", mountRoot.toString());
            variantProperties.insert("is-mount-root", mountRoot);
        }
        QCOMPARE(RemotePermissions::fromServerString("MG", mode, textProperties).toDbValue(), stored);
        QCOMPARE(RemotePermissions::fromServerString("MG", mode, variantProperties).toDbValue(), stored);
        // Without M the rule adds nothing.
        QCOMPARE(RemotePermissions::fromServerString("G", mode, textProperties).toDbValue(), QByteArray("G"));
    }

    void readWriteLooksAtBitsTwoToSeven()
    {
        // G is bit 1, and R, S, M and m come after bit 7, so together they still count as
        // read-only. Each of W, D, N, V, C and K, added alone, must be enough to change that.
        const auto readOnly = RemotePermissions::fromServerString("GRSMm", Keep, Properties());
        QVERIFY(!readOnly.hasPermissionsForReadWrite());
        for (const QChar letter : QStringLiteral("WDNVCK")) {
            const auto extended = RemotePermissions::fromServerString(QStringLiteral("GRSMm") + letter, Keep, Properties());
            QVERIFY2(extended.hasPermissionsForReadWrite(), qPrintable(letter));
        }
    }

    void setAndUnset()
    {
        RemotePermissions permissions;
        QVERIFY(permissions.isNull());
        // Setting a flag on a null value also makes it known.
        permissions.setPermission(RemotePermissions::PermShared);
        QVERIFY(!permissions.isNull());
        QVERIFY(permissions.hasPermission(RemotePermissions::PermShared));
        QCOMPARE(permissions.toDbValue(), QByteArray("S"));

        permissions.setPermission(RemotePermissions::PermAddFile);
        permissions.unsetPermission(RemotePermissions::PermShared);
        QCOMPARE(permissions.toDbValue(), QByteArray("C"));

        // Removing the last flag leaves a known, empty set that is stored as a space; it does not
        // fall back to null.
        permissions.unsetPermission(RemotePermissions::PermAddFile);
        QVERIFY(!permissions.isNull());
        QCOMPARE(permissions.toDbValue(), QByteArray(" "));
    }
};

QTEST_GUILESS_MAIN(TestRemotePermissions)
#include "tst_remotepermissions.moc"
