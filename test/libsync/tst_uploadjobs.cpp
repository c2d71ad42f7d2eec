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

#include <cstring>

using namespace TDC;
using namespace TDC::Test;

namespace {

// A finished reply with a status and a body, for the parser.
class CannedReply : public QNetworkReply
{
public:
    CannedReply(int status, const QByteArray &body)
        : _body(body)
    {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        open(QIODevice::ReadOnly);
    }
    void abort() override { }
    qint64 bytesAvailable() const override { return _body.size() - _read + QNetworkReply::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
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
    DeviceFixture()
        : journal(dir.filePath(QStringLiteral(".sync_test.db")))
        , propagator(Account::create(), dir.path() + QLatin1Char('/'), QStringLiteral("/"), &journal, blackList)
    {
        QFile file(dir.filePath(QStringLiteral("f")));
        if (file.open(QIODevice::WriteOnly)) {
            for (int i = 0; i < 150; ++i) {
                file.putChar(char(i));
            }
        }
    }

    std::unique_ptr<UploadDevice> device(qint64 start, qint64 size)
    {
        return std::make_unique<UploadDevice>(dir.filePath(QStringLiteral("f")), start, size,
                                              &propagator._bandwidthManager);
    }

    QTemporaryDir dir;
    SyncJournalDb journal;
    QSet<QString> blackList;
    TandrelPropagator propagator;
};

} // namespace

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
        for (qsizetype i = 0; i < data.size(); ++i) {
            QCOMPARE(quint8(data[i]), quint8(start + i));
        }
        QVERIFY(device->atEnd());
        char byte;
        QCOMPARE(device->read(&byte, 1), qint64(-1));

        // A seek back reads the same bytes again (the network layer resends bodies).
        if (clamped > 0) {
            QVERIFY(device->seek(0));
            QCOMPARE(device->readAll(), data);
        }
    }

    void deviceRefusesWritingAndMissingFiles()
    {
        DeviceFixture fixture;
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
        QCOMPARE(device->read(buffer, sizeof buffer), qint64(10));
        QCOMPARE(device->read(buffer, sizeof buffer), qint64(0));
        device->giveBandwidthQuota(5);
        device->setChoked(true);
        QCOMPARE(device->read(buffer, sizeof buffer), qint64(0));
        device->setChoked(false);
        QCOMPARE(device->read(buffer, sizeof buffer), qint64(5));

        // At the end a new quota is not kept and wakes nobody.
        device->setBandwidthLimited(false);
        QCOMPARE(device->read(buffer, sizeof buffer), qint64(135));
        QVERIFY(device->atEnd());
        QSignalSpy readyRead(device.get(), &QIODevice::readyRead);
        QTest::qWait(0);
        readyRead.clear();
        device->giveBandwidthQuota(100);
        QCOMPARE(device->bandwidthQuota(), qint64(0));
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
        QTest::newRow("415 without exception") << 415 << QByteArray("<s:message>m</s:message>") << QByteArray()
                                               << QByteArray();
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
        QCOMPARE(getExceptionFromReply(nullptr), (QPair<QByteArray, QByteArray>()));
    }

    void stretchTimeoutForSize_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("small file keeps the current") << qint64(300000) << qint64(100000000) << qint64(300000);
        QTest::newRow("2 GB") << qint64(300000) << qint64(2000000000) << qint64(360000);
        QTest::newRow("20 GB is capped") << qint64(300000) << qint64(20000000000) << qint64(1799999);
        QTest::newRow("a current beyond 30 min is lowered") << qint64(2000000) << qint64(1000) << qint64(1800000);
    }

    void stretchTimeoutForSize()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, fileSize);
        QFETCH(qint64, expected);
        PollJob job(Account::create(), QStringLiteral("/x"), SyncFileItemPtr::create(), nullptr, QString(), nullptr);
        job.setTimeout(current);
        PropagateUploadFileCommon::stretchTimeoutForSize(&job, fileSize);
        QCOMPARE(job.timeoutMsec(), expected);
    }
};

QTEST_GUILESS_MAIN(TestUploadJobs)
#include "tst_uploadjobs.moc"
