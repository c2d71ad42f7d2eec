// The removals a discovery run keeps for a change below them, and what a move of such a
// folder, found later, takes back with it.
#include "discoveryharness.h"

#include <QTest>

using namespace TDC;
using TDC::Test::makeItem;

class TestDiscoveryRemovals : public QObject
{
    Q_OBJECT

private slots:
    // The server deleted a and a/sub while a file was added in a/sub here: both folders are
    // re-created on the server. A move of one of them, found later, takes back the folders
    // at and below it and the new file, which the move's own listing finds at the new place.
    void aMoveTakesBackWhatWasKeptBelowIt_data()
    {
        QTest::addColumn<QString>("moved");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("sub");
        QTest::addColumn<int>("added");
        using namespace VorelEnums;
        QTest::newRow("the top folder moved") << "a" << true << QByteArray("etag-a") << int(VOREL_INSTRUCTION_NONE)
                                              << int(VOREL_INSTRUCTION_NONE) << int(VOREL_INSTRUCTION_NONE);
        QTest::newRow("the folder below moved") << "a/sub" << true << QByteArray("etag-a/sub")
                                                << int(VOREL_INSTRUCTION_NEW) << int(VOREL_INSTRUCTION_NONE)
                                                << int(VOREL_INSTRUCTION_NONE);
        QTest::newRow("another folder moved") << "b" << false << QByteArray() << int(VOREL_INSTRUCTION_NEW)
                                              << int(VOREL_INSTRUCTION_NEW) << int(VOREL_INSTRUCTION_NEW);
    }

    void aMoveTakesBackWhatWasKeptBelowIt()
    {
        QFETCH(QString, moved);
        QFETCH(bool, found);
        QFETCH(QByteArray, etag);
        QFETCH(int, top);
        QFETCH(int, sub);
        QFETCH(int, added);

        DiscoveryPhase phase;
        const auto a = makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Down,
                                VorelEnums::ItemTypeDirectory);
        const auto aSub = makeItem(QStringLiteral("a/sub"), VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Down,
                                   VorelEnums::ItemTypeDirectory);
        for (const auto &item : {a, aSub}) {
            phase.queueRemoval(item->_file, item);
            phase.removals().noteOneSidedRemoval(item->_file);
        }
        const auto newFile = makeItem(QStringLiteral("a/sub/new"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up);
        phase.slotItemDiscovered(newFile);
        phase.removals().keepBecauseChangedBelow(QStringLiteral("a/sub"));
        for (const auto &item : {a, aSub}) {
            QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_NEW);
            QCOMPARE(item->_direction, SyncFileItem::Up);
        }

        const auto [cancelled, oldEtag] = phase.findAndCancelDeletedJob(moved);
        QCOMPARE(cancelled, found);
        QCOMPARE(oldEtag, etag);
        QCOMPARE(int(a->_instruction), top);
        QCOMPARE(int(aSub->_instruction), sub);
        QCOMPARE(int(newFile->_instruction), added);
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryRemovals)
#include "tst_discoveryremovals.moc"
