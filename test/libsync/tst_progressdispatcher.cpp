#include "progressdispatcher.h"

#include <QSignalSpy>
#include <QTest>

namespace TDC {

// Plays the part of the GUI's folder, the one caller of setProgressInfo.
class Folder
{
public:
    static void report(const QString &alias, const ProgressInfo &progress)
    {
        ProgressDispatcher::instance()->setProgressInfo(alias, progress);
    }
};

} // namespace TDC

using namespace TDC;

class TestProgressDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void testSingleton()
    {
        ProgressDispatcher *dispatcher = ProgressDispatcher::instance();
        QVERIFY(dispatcher);
        QCOMPARE(ProgressDispatcher::instance(), dispatcher);
        QVERIFY(!dispatcher->parent());
    }

    void testSignalOrder()
    {
        const QMetaObject &meta = ProgressDispatcher::staticMetaObject;
        QStringList signatures;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            if (meta.method(i).methodType() == QMetaMethod::Signal) {
                signatures.append(QString::fromLatin1(meta.method(i).methodSignature()));
            }
        }
        QCOMPARE(signatures,
            (QStringList {
                "progressInfo(QString,TDC::ProgressInfo)",
                "itemCompleted(QString,TDC::SyncFileItemPtr,TDC::ErrorCategory)",
                "syncError(QString,QString,TDC::ErrorCategory)",
                "addErrorToGui(QString,TDC::SyncFileItem::Status,QString,QString,TDC::ErrorCategory)",
                "folderConflicts(QString,QStringList)",
            }));
    }

    void testProgressOfUnnamedFolderIsDropped()
    {
        QStringList received;
        const auto connection = connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this,
            [&received](const QString &folder, const ProgressInfo &progress) {
                received.append(folder + QLatin1Char(':') + QString::number(progress.totalFiles()));
            });
        ProgressInfo progress;
        SyncFileItem item;
        item._instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
        progress.adjustTotalsForFile(item);

        Folder::report(QString(), progress);
        Folder::report(QStringLiteral("docs"), progress);
        disconnect(connection);
        QCOMPARE(received, QStringList { "docs:1" });
    }

    // Items and categories must be able to travel through queued connections.
    void testQueuedDelivery()
    {
        ProgressDispatcher *dispatcher = ProgressDispatcher::instance();
        SyncFileItemPtr receivedItem;
        ErrorCategory receivedCategory = ErrorCategory::NoError;
        SyncFileItem::Status receivedStatus = SyncFileItem::NoStatus;
        connect(
            dispatcher, &ProgressDispatcher::itemCompleted, this,
            [&](const QString &, const SyncFileItemPtr &item, ErrorCategory category) {
                receivedItem = item;
                receivedCategory = category;
            },
            Qt::QueuedConnection);
        connect(
            dispatcher, &ProgressDispatcher::addErrorToGui, this,
            [&](const QString &, SyncFileItem::Status status, const QString &, const QString &, ErrorCategory) {
                receivedStatus = status;
            },
            Qt::QueuedConnection);
        QSignalSpy conflictsSpy(dispatcher, &ProgressDispatcher::folderConflicts);

        const auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("a");
        emit dispatcher->itemCompleted(QStringLiteral("docs"), item, ErrorCategory::InsufficientRemoteStorage);
        emit dispatcher->addErrorToGui(QStringLiteral("docs"), SyncFileItem::FileNameInvalid,
            QStringLiteral("bad name"), QStringLiteral("a:b"), ErrorCategory::GenericError);
        emit dispatcher->folderConflicts(QStringLiteral("docs"), { QStringLiteral("a (conflicted copy)") });
        QVERIFY(!receivedItem);

        QTRY_COMPARE(receivedItem, item);
        QCOMPARE(receivedCategory, ErrorCategory::InsufficientRemoteStorage);
        QTRY_COMPARE(receivedStatus, SyncFileItem::FileNameInvalid);
        QCOMPARE(conflictsSpy.size(), 1);
        QCOMPARE(conflictsSpy.at(0).at(1).toStringList(), QStringList { "a (conflicted copy)" });
        disconnect(dispatcher, nullptr, this, nullptr);
    }
};

QTEST_GUILESS_MAIN(TestProgressDispatcher)
#include "tst_progressdispatcher.moc"
