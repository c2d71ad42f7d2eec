#include "platform/registry.h"

#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace TDC;
using namespace TDC::Platform;

Q_DECLARE_METATYPE(TDC::Platform::RegistryValue)

class TestRegistryStore : public QObject
{
    Q_OBJECT

    Test::TemporaryTree *_store = nullptr;

    static RegistryKey created(const RegistryKey &parent, const QString &subKey)
    {
        const auto key = Registry::createKey(parent, subKey);
        return key ? *key : RegistryKey { parent.root, QStringLiteral("<failed>") };
    }

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void init()
    {
        _store = new Test::TemporaryTree;
        QVERIFY(_store->isValid());
        Registry::setStoreFolder(_store->path());
    }

    void cleanup()
    {
        Registry::setStoreFolder(QString());
        delete _store;
    }

    void defaultFolderIsInTheConfigurationFolder()
    {
        Registry::setStoreFolder(QString());
        QVERIFY(Registry::storeFolder().startsWith(qEnvironmentVariable("HOME")));
        QVERIFY(Registry::storeFolder().endsWith(QLatin1String("-registry")));
    }

    void valueLayouts()
    {
        QCOMPARE(RegistryValue::string(QStringLiteral("ab")).data, QByteArray("a\0b\0\0\0", 6));
        QCOMPARE(RegistryValue::multiString({ QStringLiteral("a"), QStringLiteral("b") }).data,
            QByteArray("a\0\0\0b\0\0\0\0\0", 10));
        QCOMPARE(RegistryValue::dword(0x01020304).data, QByteArray("\x04\x03\x02\x01", 4));
        QCOMPARE(RegistryValue::qword(0x0102030405060708ULL).data, QByteArray("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
        QCOMPARE(RegistryValue::string(QStringLiteral("€")).data, QByteArray("\xAC\x20\0\0", 4));
    }

    void roundTrip_data()
    {
        QTest::addColumn<RegistryValue>("value");
        QTest::newRow("string") << RegistryValue::string(QStringLiteral("Solvane Kesh \u00e9\u20ac"));
        QTest::newRow("empty string") << RegistryValue::string(QString());
        QTest::newRow("expandable string") << RegistryValue::expandString(QStringLiteral("%LOCALAPPDATA%\\x"));
        QTest::newRow("string list") << RegistryValue::multiString({ QStringLiteral("a"), QString(), QStringLiteral("c") });
        QTest::newRow("binary") << RegistryValue::binary(QByteArray("\0\1\2\xFF", 4));
        QTest::newRow("dword") << RegistryValue::dword(0xDEADBEEF);
        QTest::newRow("qword") << RegistryValue::qword(0xFFFFFFFFFFFFFFFFULL);
        QTest::newRow("none") << RegistryValue { REG_NONE, QByteArray() };
        QTest::newRow("unknown type") << RegistryValue { 0x12345, QByteArray("raw") };
    }

    void roundTrip()
    {
        QFETCH(RegistryValue, value);
        for (const HKEY &root : { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE }) {
            const RegistryKey key = created(root, QStringLiteral("Software\\Vendor\\App"));
            QVERIFY(Registry::setValue(key, QStringLiteral("value"), value));
            QVERIFY(Registry::setValue(key, QString(), value)); // the default value
            const auto opened = Registry::openKey(root, QStringLiteral("Software\\Vendor\\App"), Registry::Access::Read);
            QVERIFY(opened);
            QCOMPARE(*Registry::value(*opened, QStringLiteral("value")), value);
            QCOMPARE(*Registry::value(*opened, QString()), value);
        }
        // The roots are apart.
        QVERIFY(Registry::deleteTreeBelow(HKEY_CURRENT_USER));
        QVERIFY(Registry::openKey(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Vendor\\App"), Registry::Access::Read));
        QCOMPARE(Registry::openKey(HKEY_CURRENT_USER, QStringLiteral("Software\\Vendor\\App"), Registry::Access::Read).error(),
            Registry::FileNotFound);
    }

    void namesIgnoreCaseAndKeepIt()
    {
        const RegistryKey key = created(HKEY_CURRENT_USER, QStringLiteral("Software\\Policies\\Varenta"));
        QCOMPARE(key.path, QStringLiteral("Software\\Policies\\Varenta"));
        const RegistryKey again = created(HKEY_CURRENT_USER, QStringLiteral("\\SOFTWARE\\policies\\\\VARENTA\\"));
        QCOMPARE(again.path, QStringLiteral("Software\\Policies\\Varenta"));
        QCOMPARE(*Registry::subKeyNames(HKEY_CURRENT_USER), QStringList({ QStringLiteral("Software") }));

        QVERIFY(Registry::setValue(key, QStringLiteral("SkipUpdateCheck"), RegistryValue::dword(1)));
        QVERIFY(Registry::setValue(again, QStringLiteral("skipupdatecheck"), RegistryValue::dword(2)));
        QCOMPARE(*Registry::valueNames(key), QStringList({ QStringLiteral("SkipUpdateCheck") }));
        QCOMPARE(*Registry::value(key, QStringLiteral("SKIPUPDATECHECK")), RegistryValue::dword(2));
    }

    // Key names may hold what a folder name may not, and nothing in a name reaches outside
    // the store.
    void unusualKeyNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("slash") << "a/b";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("leading dot") << ".values";
        QTest::newRow("percent") << "100%25";
        QTest::newRow("braces and spaces") << "{BFB9D5E0-C6A9} x y";
        QTest::newRow("control character") << "a\nb";
        QTest::newRow("non-ASCII") << "Kesh \u00e9\u20ac";
    }

    void unusualKeyNames()
    {
        QFETCH(QString, name);
        const RegistryKey key = created(HKEY_CURRENT_USER, QStringLiteral("Parent\\") + name);
        QCOMPARE(key.path, QStringLiteral("Parent\\") + name);
        QVERIFY(Registry::setValue(key, QStringLiteral("v"), RegistryValue::dword(7)));
        QCOMPARE(*Registry::subKeyNames(created(HKEY_CURRENT_USER, QStringLiteral("Parent"))), QStringList({ name }));
        const auto opened = Registry::openKey(HKEY_CURRENT_USER, QStringLiteral("Parent\\") + name, Registry::Access::Read);
        QVERIFY(opened);
        QCOMPARE(*Registry::value(*opened, QStringLiteral("v")), RegistryValue::dword(7));
        // Everything stays inside the root's folder.
        const QStringList top = QDir(_store->path()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(top, QStringList({ QStringLiteral("HKEY_CURRENT_USER") }));
    }

    void walkOrder()
    {
        const RegistryKey parent = created(HKEY_CURRENT_USER, QStringLiteral("Walk"));
        for (const char *name : { "beta", "Alpha", "gamma" }) {
            created(parent, QString::fromLatin1(name));
        }
        for (const char *name : { "z", "a", "M" }) {
            QVERIFY(Registry::setValue(parent, QString::fromLatin1(name), RegistryValue::dword(0)));
        }
        QCOMPARE(*Registry::subKeyNames(parent), QStringList({ "Alpha", "beta", "gamma" }));
        QCOMPARE(*Registry::valueNames(parent), QStringList({ "z", "a", "M" }));
        QVERIFY(Registry::deleteValue(parent, QStringLiteral("A")));
        QCOMPARE(*Registry::valueNames(parent), QStringList({ "z", "M" }));
        QCOMPARE(Registry::deleteValue(parent, QStringLiteral("a")).error(), Registry::FileNotFound);
        QCOMPARE(Registry::value(parent, QStringLiteral("a")).error(), Registry::FileNotFound);
    }

    void deletion()
    {
        const RegistryKey top = created(HKEY_CURRENT_USER, QStringLiteral("Tree"));
        QVERIFY(Registry::setValue(created(top, QStringLiteral("a\\b\\c")), QStringLiteral("v"), RegistryValue::dword(1)));
        QVERIFY(Registry::setValue(top, QStringLiteral("v"), RegistryValue::dword(1)));

        // A key with subkeys cannot be deleted by itself, nor can a root.
        QCOMPARE(Registry::deleteKey(HKEY_CURRENT_USER, QStringLiteral("Tree")).error(), Registry::AccessDenied);
        QCOMPARE(Registry::deleteKey(HKEY_CURRENT_USER, QString()).error(), Registry::AccessDenied);
        QCOMPARE(Registry::deleteKey(HKEY_CURRENT_USER, QStringLiteral("Missing")).error(), Registry::FileNotFound);

        QVERIFY(Registry::deleteTreeBelow(top));
        QCOMPARE(*Registry::subKeyNames(top), QStringList());
        QCOMPARE(*Registry::valueNames(top), QStringList());
        QVERIFY(Registry::deleteKey(HKEY_CURRENT_USER, QStringLiteral("tree")));
        QCOMPARE(Registry::openKey(HKEY_CURRENT_USER, QStringLiteral("Tree"), Registry::Access::Read).error(),
            Registry::FileNotFound);
    }

    void emptyStore()
    {
        QVERIFY(Registry::openKey(HKEY_LOCAL_MACHINE, QString(), Registry::Access::Read));
        QCOMPARE(*Registry::subKeyNames(HKEY_LOCAL_MACHINE), QStringList());
        QCOMPARE(*Registry::valueNames(HKEY_LOCAL_MACHINE), QStringList());
        QCOMPARE(Registry::openKey(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), Registry::Access::Read).error(),
            Registry::FileNotFound);
    }

    // A damaged value file is reported, never read as empty or overwritten.
    void damagedValueFile()
    {
        const RegistryKey key = created(HKEY_CURRENT_USER, QStringLiteral("Damaged"));
        QVERIFY(Registry::setValue(key, QStringLiteral("v"), RegistryValue::dword(1)));
        QVERIFY(Test::writeFile(_store->path(), QStringLiteral("HKEY_CURRENT_USER/Damaged/.values"), "[{\"name\":"));
        QCOMPARE(Registry::value(key, QStringLiteral("v")).error(), Registry::BadStore);
        QCOMPARE(Registry::valueNames(key).error(), Registry::BadStore);
        QCOMPARE(Registry::setValue(key, QStringLiteral("w"), RegistryValue::dword(2)).error(), Registry::BadStore);
        QCOMPARE(Test::readFile(_store->path(), QStringLiteral("HKEY_CURRENT_USER/Damaged/.values")), QByteArray("[{\"name\":"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestRegistryStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_registrystore.moc"
