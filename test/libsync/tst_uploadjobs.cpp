// The small pieces of an upload: the body device, the reply parser and the time-out
// stretching.

#include "propagateupload.h"
#include "syncjournaldb.h"
#include "tandrelpropagator.h"
#include "testutils.h"

#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>

#include <cstring>

using namespace TDC;
using namespace TDC::Test;

namespace {

// A finished reply with a status and a body, for the parser.
class CannedReply : public QNetworkReply
{
public:
    // Status and body are fixed here, before the parser sees the reply, so no network access takes
    // place. The derived class is needed because setAttribute is protected in QNetworkReply.
    CannedReply(int status, const QByteArray &body)
        : _body(body)
    {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        // Without this, peek and read would fail, as QIODevice refuses to read from a device that
        // is not open.
        open(QIODevice::ReadOnly);
    }
    void abort() override { }
    // The base class part counts bytes that a peek has already pulled into QIODevice's buffer.
    // After a peek at a whole 50 byte body, _read is 50 and the first part 0, but the buffer still
    // holds 50, so the sum stays right.
    qint64 bytesAvailable() const override { return _body.size() - _read + QNetworkReply::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        // Never copies past the end of the body. Once everything is read, n is 0 and the call
        // returns 0 instead of an error.
        const qint64 n = std::min<qint64>(maxlen, _body.size() - _read);
        std::memcpy(data, _body.constData() + _read, size_t(n));
        _read += n;
        return n;
    }

private:
    QByteArray _body;
    qint64 _read = 0;
};

// A propagator whose bandwidth manager the devices register with.
struct DeviceFixture
{
    // The initializers depend on the order in which the members are declared: the journal's path
    // and the propagator's local folder both come from dir. The trailing slash is added because
    // QTemporaryDir::path() has none.
    DeviceFixture()
        : journal(dir.filePath(QStringLiteral(".sync_test.db")))
        , propagator(Account::create(), dir.path() + QLatin1Char('/'), QStringLiteral("/"), &journal, blackList)
    {
        QFile file(dir.filePath(QStringLiteral("f")));
        if (file.open(QIODevice::WriteOnly)) {
            // Byte i of the file has the value i, from 0 to 149, so a test can work out the
            // expected contents of a range from its offset alone.
            for (int i = 0; i < 150; ++i) {
                file.putChar(char(i));
            }
        }
    }

    // Returns the device unopened, so that a test can choose the open mode and change the file
    // first. The device holds a pointer to the bandwidth manager inside the fixture, so the
    // fixture has to outlive it.
    std::unique_ptr<UploadDevice> device(qint64 start, qint64 size)
    {
        return std::make_unique<UploadDevice>(dir.filePath(QStringLiteral("f")), start, size,
                                              &propagator._bandwidthManager);
    }

    // Declared first and thus destroyed last: the folder still exists while the propagator and the
    // journal are torn down.
    QTemporaryDir dir;
    SyncJournalDb journal;
    QSet<QString> blackList;
    TandrelPropagator propagator;
};

} // namespace

// The device tests open and read an UploadDevice directly, in place of the network layer, and the
// remaining ones call the parser and the time-out function on jobs and replies that are never
// sent.
class TestUploadJobs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateUserFolders(); }

    // The range is clamped to the file as it is when the device opens.
    void deviceRange_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("clamped");
        QTest::newRow("inside") << qint64(10) << qint64(20) << qint64(20);
        // The file has 150 bytes, so of the 100 wanted from offset 100 just 50 exist.
        QTest::newRow("past the end") << qint64(100) << qint64(100) << qint64(50);
        QTest::newRow("beyond the file") << qint64(200) << qint64(100) << qint64(0);
    }

    void deviceRange()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, size);
        QFETCH(qint64, clamped);
        DeviceFixture fixture;
        auto device = fixture.device(start, size);
        QVERIFY(device->open(QIODevice::ReadOnly));
        QCOMPARE(device->size(), clamped);
        const QByteArray data = device->readAll();
        QCOMPARE(data.size(), clamped);
        // The value of a byte is its offset in the file, so a range starting at 10 has to begin
        // with 10, 11, 12. A device that forgot its start would deliver 0, 1, 2.
        for (qsizetype i = 0; i < data.size(); ++i) {
            QCOMPARE(quint8(data[i]), quint8(start + i));
        }
        QVERIFY(device->atEnd());
        char byte;
        // The end of the range is reported as -1. A 0 would mean "nothing at the moment", which is
        // what a choked device returns.
        QCOMPARE(device->read(&byte, 1), qint64(-1));

        // A seek back reads the same bytes again (the network layer resends bodies).
        if (clamped > 0) {
            // Position 0 is the start of the range, not of the file: with start 10 the first byte
            // read again is 10.
            QVERIFY(device->seek(0));
            QCOMPARE(device->readAll(), data);
        }
    }

    // A device that expects the file in the state it had when its checksum was taken fails
    // once it sees another one: at opening, or before it hands out the last bytes of its
    // range, so that the request cannot complete. A file cut short fails it even without a
    // state to expect, instead of leaving the request waiting for bytes that never come.
    void deviceSeesTheFileChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("beforeOpen");
        QTest::addColumn<bool>("expectState");
        QTest::newRow("unchanged") << QStringLiteral("none") << false << true;
        QTest::newRow("rewritten, time put back, before opening") << QStringLiteral("rewritten") << true << true;
        QTest::newRow("rewritten, time put back, while read") << QStringLiteral("rewritten") << false << true;
        QTest::newRow("grown") << QStringLiteral("grown") << false << true;
        QTest::newRow("replaced") << QStringLiteral("replaced") << false << true;
        QTest::newRow("cut short") << QStringLiteral("cut") << false << true;
        QTest::newRow("cut short, no state expected") << QStringLiteral("cut") << false << false;
    }

    void deviceSeesTheFileChange()
    {
        QFETCH(QString, change);
        QFETCH(bool, beforeOpen);
        QFETCH(bool, expectState);
        DeviceFixture fixture;
        // Decomposed accents, a space and a character outside the 16-bit range check that the
        // device and the stamp reach the same file when the name is converted for the file system.
        const QString name = QStringLiteral("e\u0301te\u0301 \U0001F389.bin");
        const QString path = fixture.dir.filePath(name);
        const qint64 size = 100000;
        // The rewritten and the replaced file get this same time and the same size, so neither
        // value can give the change away.
        const QDateTime mtime = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        QVERIFY(writeFile(fixture.dir.path(), name, QByteArray(size, 'a'), mtime));
        UploadDevice device(path, 0, size, &fixture.propagator._bandwidthManager);
        if (expectState) {
            // The stamp has to be taken before changeFile runs, since it describes the state that
            // the device is to insist on.
            device.expectContent(FileSystem::contentStamp(path));
        }
        const auto changeFile = [&] {
            // The file system's clock moves in steps of some milliseconds.
            const QDateTime stamped = QDateTime::currentDateTimeUtc();
            // Without the wait, the change could get the same file system time as the state that
            // was stamped.
            while (QDateTime::currentDateTimeUtc() < stamped.addMSecs(20)) {
                QThread::msleep(2);
            }
            if (change == QLatin1String("rewritten")) {
                QVERIFY(writeFile(fixture.dir.path(), name, QByteArray(size, 'b'), mtime));
            } else if (change == QLatin1String("grown")) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::Append));
                QVERIFY(file.write(QByteArray(1000, 'b')) == 1000);
            } else if (change == QLatin1String("replaced")) {
                QVERIFY(writeFile(fixture.dir.path(), QStringLiteral("new"), QByteArray(size, 'b'), mtime));
                // std::rename replaces an existing target, which QFile::rename refuses to do. The
                // path then names another file, while a device that is already open still reads
                // the old one, full of "a".
                QVERIFY(std::rename(QFile::encodeName(fixture.dir.filePath(QStringLiteral("new"))).constData(),
                                    QFile::encodeName(path).constData()) == 0);
            } else if (change == QLatin1String("cut")) {
                // Leaves 50000 of the 100000 bytes, so the device meets the end of the file in the
                // middle of its range.
                QVERIFY(QFile::resize(path, size / 2));
            }
        };
        if (beforeOpen) {
            changeFile();
            QVERIFY(!device.open(QIODevice::ReadOnly));
        } else {
            QVERIFY(device.open(QIODevice::ReadOnly));
            // Ten bytes are taken before the change, so that it falls into a transfer under way.
            // They are also the 10 in the sums below.
            QCOMPARE(device.read(10), QByteArray(10, 'a'));
            changeFile();
            const QByteArray rest = device.readAll();
            if (change == QLatin1String("none")) {
                QCOMPARE(rest, QByteArray(size - 10, 'a'));
                QVERIFY(!device.sawFileChange());
                return;
            }
            // Some bytes may still come out after the change. What counts is that the total stays
            // below the announced size.
            QVERIFY2(10 + rest.size() < size, "the whole range was handed out");
            // The network layer asks for the rest: it gets an error, not a wait.
            char byte;
            QCOMPARE(device.read(&byte, 1), qint64(-1));
        }
        QVERIFY(device.sawFileChange());
        QCOMPARE(device.errorString(), QStringLiteral("Local file changed during sync."));
    }

    void deviceRefusesWritingAndMissingFiles()
    {
        DeviceFixture fixture;
        // Opening a QFile with WriteOnly truncates it. Comparing the contents afterwards shows
        // that the refused open calls did not reach the file in that mode.
        const QByteArray before = [&] {
            QFile file(fixture.dir.filePath(QStringLiteral("f")));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        auto device = fixture.device(0, 10);
        QVERIFY(!device->open(QIODevice::ReadWrite));
        QVERIFY(!device->open(QIODevice::WriteOnly));
        QFile file(fixture.dir.filePath(QStringLiteral("f")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);

        UploadDevice missing(fixture.dir.filePath(QStringLiteral("nothing")), 0, 10,
                             &fixture.propagator._bandwidthManager);
        QVERIFY(!missing.open(QIODevice::ReadOnly));
        QVERIFY(!missing.errorString().isEmpty());
    }

    // A limited device delivers no more than its quota, and nothing while choked.
    void deviceObeysQuotaAndChoke()
    {
        DeviceFixture fixture;
        auto device = fixture.device(0, 150);
        QVERIFY(device->open(QIODevice::ReadOnly));
        device->setBandwidthLimited(true);
        device->giveBandwidthQuota(10);
        char buffer[4096];
        // The buffer has room for 4096 bytes, so the 10 comes from the quota. The next read finds
        // it used up and returns 0, not -1, because the range has not ended.
        QCOMPARE(device->read(buffer, sizeof buffer), qint64(10));
        QCOMPARE(device->read(buffer, sizeof buffer), qint64(0));
        device->giveBandwidthQuota(5);
        // The quota of 5 is given before choking and is still there afterwards: a choked read
        // returns 0 without spending it.
        device->setChoked(true);
        QCOMPARE(device->read(buffer, sizeof buffer), qint64(0));
        device->setChoked(false);
        QCOMPARE(device->read(buffer, sizeof buffer), qint64(5));

        // At the end a new quota is not kept and wakes nobody.
        device->setBandwidthLimited(false);
        // The unlimited read gets what the quotas left over: 150 - 10 - 5 = 135.
        QCOMPARE(device->read(buffer, sizeof buffer), qint64(135));
        QVERIFY(device->atEnd());
        QSignalSpy readyRead(device.get(), &QIODevice::readyRead);
        // Signals queued by the earlier steps are delivered here and then cleared, so that the
        // final count covers the last quota alone.
        QTest::qWait(0);
        readyRead.clear();
        device->giveBandwidthQuota(100);
        QCOMPARE(device->bandwidthQuota(), qint64(0));
        // A wake-up might be queued instead of emitted directly, so the event loop has to turn
        // once before the count means anything.
        QCoreApplication::processEvents();
        QCOMPARE(readyRead.count(), 0);
    }

    void exceptionFromReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("message");
        const QByteArray both = "<d:error><s:exception>Sabre\\Forbidden</s:exception><s:message>No way</s:message></d:error>";
        QTest::newRow("403 with both") << 403 << both << QByteArray("Sabre\\Forbidden") << QByteArray("No way");
        QTest::newRow("400 without message")
            << 400 << QByteArray("<s:exception>Bad</s:exception>") << QByteArray("Bad") << QByteArray();
        // A message without an exception name is not reported either, so both halves stay empty.
        QTest::newRow("415 without exception") << 415 << QByteArray("<s:message>m</s:message>") << QByteArray()
                                               << QByteArray();
        // The same body as in the 403 row gives nothing here, so the status decides whether the
        // body is looked at.
        QTest::newRow("500 not examined") << 500 << both << QByteArray() << QByteArray();
        QTest::newRow("unterminated name") << 400 << QByteArray("<s:exception>Bad") << QByteArray() << QByteArray();
    }

    void exceptionFromReply()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, message);
        CannedReply reply(status, body);
        const auto exception = getExceptionFromReply(&reply);
        QCOMPARE(exception.first, name);
        QCOMPARE(exception.second, message);
        QCOMPARE(reply.readAll(), body); // peeked, not consumed
        // A null reply is allowed and gives an empty pair.
        QCOMPARE(getExceptionFromReply(nullptr), (QPair<QByteArray, QByteArray>()));
    }

    void stretchTimeoutForSize_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("small file keeps the current") << qint64(300000) << qint64(100000000) << qint64(300000);
        // The expected values fit three minutes for each 1000000000 bytes: 2 GB gives 360000 ms,
        // more than the current 300000. For the 100 MB above it would be 18000, so the current
        // value stays.
        QTest::newRow("2 GB") << qint64(300000) << qint64(2000000000) << qint64(360000);
        // By the same rate this would be 3600000 ms, so the upper limit of one millisecond below
        // 30 minutes applies.
        QTest::newRow("20 GB is capped") << qint64(300000) << qint64(20000000000) << qint64(1799999);
        QTest::newRow("a current beyond 30 min is lowered") << qint64(2000000) << qint64(1000) << qint64(1800000);
    }

    void stretchTimeoutForSize()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, fileSize);
        QFETCH(qint64, expected);
        // Any job with a time-out would do. This one is never started, so its null arguments do
        // not come into play.
        PollJob job(Account::create(), QStringLiteral("/x"), SyncFileItemPtr::create(), nullptr, QString(), nullptr);
        job.setTimeout(current);
        PropagateUploadFileCommon::stretchTimeoutForSize(&job, fileSize);
        QCOMPARE(job.timeoutMsec(), expected);
    }
};

QTEST_GUILESS_MAIN(TestUploadJobs)
#include "tst_uploadjobs.moc"
