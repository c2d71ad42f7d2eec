// The mnemonic's words: the BIP-39 English list from the library's resources and the
// draw of distinct words from cryptographically random bytes.
#include "clientsideencryption.h"
#include "wordlist.h"

#include <QSet>
#include <QTest>

using namespace TDC;

namespace {
// Fills each draw with the given eight bytes, or with a counter in the last four.
class FixedRandom
{
public:
    explicit FixedRandom(QByteArray bytes)
        : _bytes(std::move(bytes))
    {
        EncryptionHelper::setRandomSource([this](unsigned char *buffer, int length) {
            ++draws;
            QByteArray fill = _bytes;
            if (fill.isEmpty()) {
                fill = QByteArray(4, '\0');
                for (int i = 0; i < 4; ++i) {
                    fill.append(char(quint32(_counter) >> (8 * (3 - i))));
                }
                ++_counter;
            }
            if (length != fill.size()) {
                return false;
            }
            std::copy(fill.cbegin(), fill.cend(), buffer);
            return true;
        });
    }
    ~FixedRandom() { EncryptionHelper::setRandomSource({}); }

    int draws = 0;

private:
    QByteArray _bytes;
    int _counter = 0;
};
} // namespace

class TestWordList : public QObject
{
    Q_OBJECT

private slots:
    // A counter as random source draws the whole list in its published order.
    void theListIsTheBip39EnglishList()
    {
        FixedRandom counter({});
        const QStringList words = WordList::getRandomWords(2048);
        QCOMPARE(words.size(), 2048);
        QCOMPARE(QSet<QString>(words.cbegin(), words.cend()).size(), 2048);
        QCOMPARE(words.first(), QStringLiteral("abandon"));
        QCOMPARE(words.at(1), QStringLiteral("ability"));
        QCOMPARE(words.last(), QStringLiteral("zoo"));
        QCOMPARE(counter.draws, 2048);
    }

    // The index is the last four bytes, big-endian, modulo 2048.
    void indexFromTheLastFourBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("word");
        QTest::newRow("zero") << QByteArray(8, '\0') << "abandon";
        QTest::newRow("07 ff") << QByteArray::fromHex("ffffffff000007ff") << "zoo";
        QTest::newRow("high bits dropped") << QByteArray::fromHex("00000000fffff800") << "abandon";
        QTest::newRow("first four ignored") << QByteArray::fromHex("1234567800000001") << "ability";
    }
    void indexFromTheLastFourBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, word);
        FixedRandom fixed(bytes);
        QCOMPARE(WordList::getRandomWords(1), QStringList{word});
    }

    void realDrawsAreDistinct()
    {
        for (int run = 0; run < 20; ++run) {
            const QStringList words = WordList::getRandomWords(12);
            QCOMPARE(QSet<QString>(words.cbegin(), words.cend()).size(), 12);
        }
    }

    // Nothing is drawn for no words, and a failing source gives no words rather than
    // predictable ones.
    void edgesOfTheDraw()
    {
        FixedRandom failing("short");
        QVERIFY(WordList::getRandomWords(0).isEmpty());
        QCOMPARE(failing.draws, 0);
        QVERIFY(WordList::getRandomWords(12).isEmpty());
        QCOMPARE(failing.draws, 1);
        QVERIFY(WordList::getRandomWords(2049).isEmpty());
        QVERIFY(WordList::getRandomWords(-1).isEmpty());
        QCOMPARE(failing.draws, 1);
    }

    void unifiedString()
    {
        QCOMPARE(WordList::getUnifiedString({QStringLiteral("abandon"), QStringLiteral("zoo")}), QStringLiteral("abandonzoo"));
        QCOMPARE(WordList::getUnifiedString({}), QString());
    }
};

QTEST_GUILESS_MAIN(TestWordList)
#include "tst_wordlist.moc"
