#include "platform/acl.h"
#include "platform/fileattributes.h"

#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

using namespace TDC;
using namespace TDC::Platform;

class TestAcl : public QObject
{
    Q_OBJECT

    static bool setMode(const QString &path, mode_t mode) { return chmod(QFile::encodeName(path).constData(), mode) == 0; }

private slots:
    // What the read-only test of a folder answers: any denial counts, whoever made it.
    void denyEntries()
    {
        Test::TemporaryTree tree;
        const QString ours = tree.file(QStringLiteral("ours"));
        const QString theirs = tree.file(QStringLiteral("theirs"));
        const QString open = tree.file(QStringLiteral("open"));
        for (const QString &folder : { ours, theirs, open }) {
            QVERIFY(QDir().mkpath(folder));
        }
        QVERIFY(setClientDenyEntry(ours, true));
        QVERIFY(setMode(theirs, 0555));
        QVERIFY(QFile::link(theirs, tree.file(QStringLiteral("link"))));

        QCOMPARE(*hasDenyEntry(ours), true);
        QCOMPARE(*hasDenyEntry(theirs), true);
        QCOMPARE(*hasDenyEntry(open), false);
        // A link has no list of its own to deny anything.
        QCOMPARE(*hasDenyEntry(tree.file(QStringLiteral("link"))), false);
        QCOMPARE(hasDenyEntry(tree.file(QStringLiteral("missing"))).error(), ENOENT);

        // Removing the client's entry where there is none changes nothing.
        QVERIFY(setClientDenyEntry(theirs, false));
        QCOMPARE(*hasDenyEntry(theirs), true);
        QVERIFY(setClientDenyEntry(ours, false));
        QCOMPARE(*hasDenyEntry(ours), false);
        QCOMPARE(*hasWriteRecord(ours), false);
    }

    // A link is never followed: neither its target's bits nor its own change.
    void linksKeepTheirTargets()
    {
        Test::TemporaryTree tree;
        QVERIFY(Test::writeFile(tree.path(), QStringLiteral("target"), "x"));
        QVERIFY(setMode(tree.file(QStringLiteral("target")), 0644));
        QVERIFY(QFile::link(tree.file(QStringLiteral("target")), tree.file(QStringLiteral("link"))));
        QVERIFY(setFileAttributes(tree.file(QStringLiteral("link")), FileAttribute::ReadOnly));
        QVERIFY(denyWrite(tree.file(QStringLiteral("link"))));
        struct stat status {};
        QCOMPARE(stat(QFile::encodeName(tree.file(QStringLiteral("target"))).constData(), &status), 0);
        QCOMPARE(int(status.st_mode & 07777), 0644);
        const auto attributes = fileAttributes(tree.file(QStringLiteral("link")));
        QVERIFY(attributes);
        QVERIFY(attributes->testFlag(FileAttribute::ReparsePoint));
        QVERIFY(!attributes->testFlag(FileAttribute::ReadOnly));
    }
};

QTEST_GUILESS_MAIN(TestAcl)

#include "tst_acl.moc"
