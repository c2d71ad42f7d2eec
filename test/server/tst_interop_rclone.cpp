// Interop: rclone's WebDAV backend copies a tree to the program and back unchanged.
#include "programrunner.h"
#include "testutils.h"

#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

using namespace TDC::TestServer;

namespace {
// The fixed seed gives the same bytes on each run, so a failure can be repeated. Each generated
// number supplies one byte, its lowest eight bits.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = char(generator.generate() & 0xff);
    }
    return data;
}
} // namespace

class TestInteropRclone : public QObject
{
    Q_OBJECT

private:
    QString _rclone;
    QProcessEnvironment _environment;
    QString _config;

    // Returns an empty string on success and otherwise a text with rclone's whole output, so the
    // caller can both test it and print it. _rclone, _config and _environment must be set first.
    QString rclone(const QStringList &arguments)
    {
        QProcess run;
        run.setProcessEnvironment(_environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(_rclone, QStringList { QStringLiteral("--config"), _config } + arguments);
        if (!run.waitForFinished(300000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
            return QStringLiteral("rclone failed: ") + QString::fromLocal8Bit(run.readAll());
        }
        return {};
    }

private slots:
    void copiesATreeThereAndBack()
    {
        _rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
        if (_rclone.isEmpty()) {
            QFAIL("rclone is not installed; scripts/install-deps.sh installs it");
        }
        TDC::Test::TemporaryTree root;
        const QString source = root.filePath(QStringLiteral("source"));
        const QString back = root.filePath(QStringLiteral("back"));
        // The names hold characters that mean something in a URL. "percent%25" is literal: decoded
        // once too often it would become "percent%". The large file is 3 MiB + 17 bytes, so it
        // does not end on a round block.
        QVERIFY(TDC::Test::buildTree(source,
            { { QStringLiteral("plain.txt"), "plain text\n" }, { QStringLiteral("empty.bin"), {} },
                { QStringLiteral("spa ce & more.txt"), "spaces" },
                { QStringLiteral("hash#percent%25?.bin"), randomBytes(1000, 1) },
                { QStringLiteral("ümlaut/ñandú 日本.txt"), "unicode" },
                { QStringLiteral("deep/a/b/c/large.bin"), randomBytes(3 * 1024 * 1024 + 17, 2) },
                { QStringLiteral("empty folder/"), {} } }));
        ProgramRunner program;
        QVERIFY2(program.start({ QStringLiteral("--root"), root.filePath(QStringLiteral("data")),
                     QStringLiteral("--user"), QStringLiteral("alice:secret") }),
            qPrintable(program.firstLines()));

        _config = root.filePath(QStringLiteral("rclone.conf"));
        // An empty configuration of its own, together with HOME set below, keeps the remotes and
        // settings of the person running the test out of it.
        QVERIFY(TDC::Test::writeFile(root.path(), QStringLiteral("rclone.conf"), {}));
        _environment = QProcessEnvironment::systemEnvironment();
        _environment.insert(QStringLiteral("HOME"), root.path());
        QProcess obscure;
        // rclone expects a configured password in its obscured form, so it is asked to convert
        // "secret" first. The output ends with a newline, which trimmed() removes before use.
        obscure.start(
            _rclone, { QStringLiteral("--config"), _config, QStringLiteral("obscure"), QStringLiteral("secret") });
        QVERIFY(obscure.waitForFinished(60000));
        // Variables named RCLONE_CONFIG_SERVER_ and an option define a remote called "server"
        // without a configuration file; "server:up" below refers to it.
        _environment.insert(QStringLiteral("RCLONE_CONFIG_SERVER_TYPE"), QStringLiteral("webdav"));
        _environment.insert(QStringLiteral("RCLONE_CONFIG_SERVER_URL"),
            program.url().toString() + QStringLiteral("/remote.php/dav/files/alice"));
        _environment.insert(QStringLiteral("RCLONE_CONFIG_SERVER_VENDOR"), QStringLiteral("other"));
        _environment.insert(QStringLiteral("RCLONE_CONFIG_SERVER_USER"), QStringLiteral("alice"));
        _environment.insert(QStringLiteral("RCLONE_CONFIG_SERVER_PASS"),
            QString::fromLatin1(obscure.readAllStandardOutput().trimmed()));

        // Without --create-empty-src-dirs rclone copies only files, and "empty folder" would be
        // missing in the comparison.
        QString failure = rclone(
            { QStringLiteral("copy"), QStringLiteral("--create-empty-src-dirs"), source, QStringLiteral("server:up") });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Compares with the server's own directory before copying back. Two mistakes that cancel
        // out, such as a name encoded wrongly and decoded the same way, would pass the round trip
        // alone.
        const QStringList onServer = TDC::Test::compareTrees(source, root.filePath(QStringLiteral("data/alice/up")));
        QVERIFY2(onServer.isEmpty(), qPrintable(onServer.join(QLatin1Char('\n'))));

        failure = rclone(
            { QStringLiteral("copy"), QStringLiteral("--create-empty-src-dirs"), QStringLiteral("server:up"), back });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QStringList roundTrip = TDC::Test::compareTrees(source, back);
        QVERIFY2(roundTrip.isEmpty(), qPrintable(roundTrip.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestInteropRclone)
#include "tst_interop_rclone.moc"
