// The emoji picker's data: the Emoji value and its stored form, the category list, the history
// in the application's default settings store, and the eight emoji tables.
#include "emojimodel.h"
#include "emojitables.h"
#include "guitestsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <array>

using namespace TDC;

namespace {

// Tests read and write the store under this key directly, past the model, so it has to match the
// key the model uses.
const auto historyKey = QStringLiteral("Editor/emojis");

// The code points of a text.
QList<uint> codePoints(const QString &text)
{
    // QString holds UTF-16, where U+1F600 takes two units; after the conversion it is one list
    // entry, so sizes count code points.
    const auto points = text.toUcs4();
    return QList<uint>(points.begin(), points.end());
}

// An entry that holds no Emoji gives a default-constructed one instead of failing. The index must
// be within the list.
Emoji emojiAt(const QVariantList &list, qsizetype i)
{
    return list.at(i).value<Emoji>();
}

// Text and name of each entry, for comparing lists of emoji.
QStringList entries(const QVariantList &list)
{
    QStringList texts;
    for (const auto &entry : list) {
        texts << entry.value<Emoji>().unicode + u' ' + entry.value<Emoji>().shortname;
    }
    return texts;
}

// Leaves the names out, so that lists can be compared by text alone. An entry that is no emoji
// shows up as an empty string, which testEditedStore() relies on.
QStringList unicodes(const QVariantList &list)
{
    QStringList texts;
    for (const auto &entry : list) {
        texts << entry.value<Emoji>().unicode;
    }
    return texts;
}

// Builds an emoji from exactly one code point; texts made of two, such as flags, cannot be made
// with it. The name is passed with its colons.
Emoji emoji(const char *shortname, uint codePoint)
{
    return Emoji(QString::fromUcs4(reinterpret_cast<const char32_t *>(&codePoint), 1), QString::fromLatin1(shortname));
}

// Points to the list instead of holding a copy, so the array below can be set up without the lists
// having been constructed yet, and comparisons of constData() reach the original data.
struct Table
{
    const char *name;
    const QVariantList *list;
};

// The names serve three purposes: the category passed to setCategory(), the model property that
// exposes the table, and the tag of the data row. Renaming one here breaks the lookups in
// testCategorySelection().
const std::array<Table, 8> tables{{
    {"people", &EmojiTables::people},
    {"nature", &EmojiTables::nature},
    {"food", &EmojiTables::food},
    {"activity", &EmojiTables::activity},
    {"travel", &EmojiTables::travel},
    {"objects", &EmojiTables::objects},
    {"symbols", &EmojiTables::symbols},
    {"flags", &EmojiTables::flags},
}};

// Returns a reference to the table itself. A mistyped name in a data row ends the whole run
// through qFatal(), which does not return, so no fallback value is needed.
const QVariantList &table(const QByteArray &name)
{
    for (const auto &entry : tables) {
        if (name == entry.name) {
            return *entry.list;
        }
    }
    qFatal("no table %s", name.constData());
}

} // namespace

// The tests share one piece of state, the default QSettings store. initTestCase() fixes where it
// lies, init() empties it before every test function and data row, and tests that need a history
// write one before they create the model. The tables are only read.
class TestEmojiModel : public QObject
{
    Q_OBJECT

    // Replaces the default store's file by one holding history, as a hand edit would, so
    // that the model reads it back from the file.
    static void setStoredHistory(const QVariantList &history)
    {
        QTemporaryDir dir;
        const auto edited = dir.filePath(QStringLiteral("edited.ini"));
        // The temporary QSettings object is destroyed at the end of this statement, which writes
        // the file out; the copy below therefore finds it complete.
        QSettings(edited, QSettings::IniFormat).setValue(historyKey, history);
        const auto store = QSettings().fileName();
        // QFile::copy() does not overwrite an existing file, so the old store has to go first.
        QFile::remove(store);
        QVERIFY(QFile::copy(edited, store));
    }

private slots:
    void initTestCase()
    {
        // The folders are redirected before any QSettings object is created. The calls that follow
        // decide the path: with no organization name set here, the domain names the folder, the
        // application name names the file, and the format gives it the .ini ending that
        // testHistoryIsInTheDefaultStore() expects.
        Test::isolateGuiUserFolders();
        QCoreApplication::setOrganizationDomain(QStringLiteral("com.varenta.solvanekesh.desktopclient"));
        QCoreApplication::setApplicationName(QStringLiteral("varentasolvanekesh"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
    }

    // Qt Test calls this before each test function and again before each of its data rows, so no
    // history carries over from one to the next.
    void init() { QSettings().clear(); }

    // Text and name survive the store; "custom" is worked out again from the text alone.
    void testEmojiStoredForm_data()
    {
        QTest::addColumn<Emoji>("written");
        QTest::addColumn<bool>("readCustom");
        QTest::newRow("text") << emoji(":grinning:", 0x1F600) << false;
        // Written with the flag set, but its text is a plain "x", so it must be read back as not
        // custom.
        QTest::newRow("custom flag is not stored") << Emoji(QStringLiteral("x"), QStringLiteral(":x:"), true) << false;
        QTest::newRow("server image") << Emoji(QStringLiteral("image://emoji/party"), QStringLiteral(":party:")) << true;
        QTest::newRow("image prefix is case-sensitive")
            << Emoji(QStringLiteral("IMAGE://emoji/party"), QStringLiteral(":party:")) << false;
    }

    void testEmojiStoredForm()
    {
        QFETCH(Emoji, written);
        QFETCH(bool, readCustom);
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << written;
        }
        // Reading the bytes by hand as two strings and then finding the end proves the stored
        // form: text first, name second, and nothing after them.
        QDataStream in(bytes);
        QString unicode;
        QString shortname;
        in >> unicode >> shortname;
        QVERIFY(in.atEnd());
        QCOMPARE(unicode, written.unicode);
        QCOMPARE(shortname, written.shortname);

        // The target starts with other values and the opposite flag, so the test passes only if
        // reading sets all three members. A flag left untouched would show.
        Emoji read(QStringLiteral("old"), QStringLiteral(":old:"), !readCustom);
        QDataStream again(bytes);
        again >> read;
        QCOMPARE(read.unicode, written.unicode);
        QCOMPARE(read.shortname, written.shortname);
        QCOMPARE(read.isCustom, readCustom);
        // A QVariant of a custom type is streamed together with its type name. Stored histories
        // therefore contain this name, and renaming the type or its namespace would make them
        // unreadable.
        QCOMPARE(QByteArray(QMetaType::fromType<Emoji>().name()), QByteArray("TDC::Emoji"));
    }

    void testCategories_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QList<uint>>("emoji");
        QTest::addColumn<QString>("label");
        // The position in this list is the row in the model. History comes first and is the only
        // entry of two code points, an hourglass with the selector U+FE0F; the others follow in
        // the order of the tables above.
        const QList<std::tuple<QList<uint>, const char *>> rows{
            {{0x231B, 0xFE0F}, "history"}, {{0x1F60F}, "people"},  {{0x1F332}, "nature"},
            {{0x1F35B}, "food"},           {{0x1F681}, "activity"}, {{0x1F685}, "travel"},
            {{0x1F4A1}, "objects"},        {{0x1F523}, "symbols"},  {{0x1F3C1}, "flags"},
        };
        for (int row = 0; row < rows.size(); ++row) {
            const auto &[points, label] = rows.at(row);
            QTest::newRow(label) << row << points << QString::fromLatin1(label);
        }
    }

    void testCategories()
    {
        QFETCH(int, row);
        QFETCH(QList<uint>, emoji);
        QFETCH(QString, label);
        EmojiModel model;
        auto *categories = model.emojiCategoriesModel();
        const auto index = categories->index(row, 0);
        // Role 0 gives the emoji and role 1 the category name that setCategory() takes. The
        // numbers equal Qt::DisplayRole and Qt::DecorationRole, so these standard roles return the
        // same values.
        QCOMPARE(codePoints(categories->data(index, 0).toString()), emoji);
        QCOMPARE(categories->data(index, 1).toString(), label);
        QVERIFY(!categories->data(index, 2).isValid());
        QVERIFY(!categories->data(index, Qt::UserRole).isValid());
    }

    void testCategoriesModelShape()
    {
        EmojiModel model;
        auto *categories = model.emojiCategoriesModel();
        // The history plus the eight tables.
        QCOMPARE(categories->rowCount(), 9);
        QCOMPARE(categories->rowCount(categories->index(3, 0)), 9);
        QCOMPARE(categories->roleNames(), (QHash<int, QByteArray>{{0, "emoji"}, {1, "label"}}));
        QVERIFY(!categories->data(QModelIndex(), 0).isValid());
        // The rows run from 0 to 8, so index(9, 0) is already an invalid index, and data() has to
        // answer it with an invalid variant.
        QVERIFY(!categories->data(categories->index(9, 0), 0).isValid());
        QCOMPARE(model.property("emojiCategoriesModel").value<QAbstractListModel *>(), categories);
    }

    void testFreshStoreHasNoHistory()
    {
        EmojiModel model;
        QVERIFY(model.history().isEmpty());
        // A new model starts in the history category, so the shown list is empty as well.
        QVERIFY(model.model().isEmpty());
        QVERIFY(model.property("history").toList().isEmpty());
    }

    // The most recent use first, one entry per emoji, no limit; only historyChanged is
    // reported, also while the history is shown. Other pickers and later runs read it.
    void testUsingEmojiKeepsOneEntryEachNewestFirst()
    {
        EmojiModel model;
        QSignalSpy historyChanged(&model, &EmojiModel::historyChanged);
        QSignalSpy modelChanged(&model, &EmojiModel::modelChanged);
        const auto grinning = QVariant::fromValue(emojiAt(EmojiTables::people, 0));
        const auto grapes = QVariant::fromValue(emojiAt(EmojiTables::food, 0));
        // The history goes from grinning, to grapes and grinning, to grinning and grapes: the
        // third use moves the existing entry to the front instead of adding another. It still
        // counts as a change, which makes three signals for two entries.
        model.emojiUsed(grinning);
        model.emojiUsed(grapes);
        model.emojiUsed(grinning);
        QCOMPARE(unicodes(model.history()), (QStringList{emojiAt(EmojiTables::people, 0).unicode,
                                                         emojiAt(EmojiTables::food, 0).unicode}));
        QCOMPARE(historyChanged.count(), 3);
        // The history is the list on show here, and yet modelChanged stays silent. Code that
        // displays it has to listen to historyChanged too.
        QCOMPARE(modelChanged.count(), 0);

        for (const auto &entry : EmojiTables::flags) {
            model.emojiUsed(entry);
        }
        // No flag has the text of the two earlier emoji, so all 257 are added, giving 259. The
        // flag used last, the final one of its table, is now first.
        QCOMPARE(model.history().size(), EmojiTables::flags.size() + 2);
        QCOMPARE(emojiAt(model.history(), 0).shortname, QStringLiteral(":flag_zw:"));

        // A second model created while the first still exists already sees the uses, so they reach
        // the store without waiting for the first model to be destroyed.
        EmojiModel otherPicker;
        QCOMPARE(entries(otherPicker.model()), entries(model.history()));
        QCOMPARE(entries(QSettings().value(historyKey).toList()), entries(model.history()));
    }

    // The history sits in the application's default store, not in the client's settings file.
    void testHistoryIsInTheDefaultStore()
    {
        EmojiModel model;
        model.emojiUsed(QVariant::fromValue(emojiAt(EmojiTables::nature, 0)));
        QSettings settings;
        // Exchanges pending changes with the file, so that the check for its existence below looks
        // at a store that has been written.
        settings.sync();
        QCOMPARE(settings.format(), QSettings::IniFormat);
        QCOMPARE(settings.scope(), QSettings::UserScope);
        QVERIFY2(settings.fileName().endsWith(QStringLiteral("/com.varenta.solvanekesh.desktopclient/varentasolvanekesh.ini")),
                 qPrintable(settings.fileName()));
        QVERIFY(QFile::exists(settings.fileName()));
        QCOMPARE(emojiAt(settings.value(historyKey).toList(), 0).shortname, QStringLiteral(":see_no_evil:"));
    }

    // Stores edited by hand: every entry with the used text goes, whatever its name; an entry
    // that is no emoji at all stays.
    void testEditedStore_data()
    {
        QTest::addColumn<QVariantList>("stored");
        QTest::addColumn<Emoji>("used");
        QTest::addColumn<QStringList>("expected");
        const auto entry = [](const Emoji &emoji) { return QVariant::fromValue(emoji); };
        const auto smile = emoji(":smile:", 0x1F604);
        const auto tada = emoji(":tada:", 0x1F389);
        // Both copies of the used text are removed before the new entry goes in front, so three
        // entries become two.
        QTest::newRow("two entries with the used text")
            << QVariantList{entry(smile), entry(tada), entry(smile)} << smile
            << QStringList{smile.unicode, tada.unicode};
        // Only the text decides what counts as the same emoji. The entry named ":other:" is
        // dropped, and testEditedStore() checks that the first entry then carries the name just
        // used.
        QTest::newRow("same text, other name")
            << QVariantList{entry(tada), entry(Emoji(smile.unicode, QStringLiteral(":other:")))} << smile
            << QStringList{smile.unicode, tada.unicode};
        // The string reads as an emoji with an empty text, which differs from the used one, so it
        // keeps its place before tada and appears as the empty string in the expected list.
        QTest::newRow("not an emoji stays")
            << QVariantList{QVariant(QStringLiteral("plain text")), entry(tada)} << smile
            << QStringList{smile.unicode, QString(), tada.unicode};
        // The number 42 also reads as an emoji with an empty text. The used emoji has an empty
        // text too, so they match and 42 is removed; the empty string expected first is the newly
        // used entry.
        QTest::newRow("not an emoji goes with an empty text")
            << QVariantList{QVariant(42), entry(tada)} << Emoji() << QStringList{QString(), tada.unicode};
    }

    void testEditedStore()
    {
        QFETCH(QVariantList, stored);
        QFETCH(Emoji, used);
        QFETCH(QStringList, expected);
        // The store is replaced before the model is created, so the model cannot have picked up an
        // earlier history.
        setStoredHistory(stored);
        EmojiModel model;
        model.emojiUsed(QVariant::fromValue(used));
        QCOMPARE(unicodes(model.history()), expected);
        QCOMPARE(emojiAt(model.history(), 0).shortname, used.shortname);
    }

    void testStoredServerImageReadsBackAsCustom()
    {
        setStoredHistory({QVariant::fromValue(Emoji(QStringLiteral("image://emoji/party"), QStringLiteral(":party:")))});
        EmojiModel model;
        // The stored form has no flag, so it can only be true here because it was worked out from
        // the image prefix while reading.
        QVERIFY(emojiAt(model.history(), 0).isCustom);
    }

    void testCategorySelection_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("modelChanges");
        QTest::addColumn<QByteArray>("shown"); // a table's name, or empty for the history
        // The model is already in this category, so setting it is no change and no signal is
        // expected.
        QTest::newRow("same name") << QStringLiteral("history") << 0 << QByteArray();
        for (const auto &entry : tables) {
            QTest::newRow(entry.name) << QString::fromLatin1(entry.name) << 1 << QByteArray(entry.name);
        }
        // Names are compared with their letter case. An unmatched name is still accepted as a new
        // category, hence one signal, but the list shown is the history.
        QTest::newRow("other letter case") << QStringLiteral("People") << 1 << QByteArray();
        QTest::newRow("unknown name") << QStringLiteral("sports") << 1 << QByteArray();
    }

    void testCategorySelection()
    {
        QFETCH(QString, category);
        QFETCH(int, modelChanges);
        QFETCH(QByteArray, shown);
        // One entry in the history tells it apart from an empty list and from every table, so a
        // wrong fallback cannot pass unnoticed.
        setStoredHistory({QVariant::fromValue(emojiAt(EmojiTables::travel, 3))});
        EmojiModel model;
        QSignalSpy modelChanged(&model, &EmojiModel::modelChanged);
        model.setCategory(category);
        // The repeated call must not signal again: the expected count is that of the first call
        // alone.
        model.setCategory(category);
        QCOMPARE(modelChanged.count(), modelChanges);
        const auto expected = shown.isEmpty() ? model.history() : table(shown);
        QCOMPARE(entries(model.model()), entries(expected));
        QCOMPARE(entries(model.property("model").toList()), entries(expected));
        for (const auto &entry : tables) {
            // Each table can be read through its own property whichever category is selected, and
            // equal data pointers show that it is the table's own storage.
            QCOMPARE(model.property(entry.name).toList().constData(), entry.list->constData());
        }
    }

    // The tables are shared, not copied, when read.
    void testTablesAreSharedOnRead()
    {
        EmojiModel model;
        model.setCategory(QStringLiteral("symbols"));
        // QList shares its storage until a copy is modified. A list that was rebuilt or detached
        // on the way would have another address, even with equal contents.
        QCOMPARE(model.model().constData(), EmojiTables::symbols.constData());
        QCOMPARE(model.people().constData(), EmojiTables::people.constData());
        QCOMPARE(model.property("flags").toList().constData(), EmojiTables::flags.constData());
    }

    void testTableSizes_data()
    {
        // The counts guard against entries lost or changed when the tables are edited. They have
        // to agree with the other tests: the 70 pairs in activity are 14 activities with 5 skin
        // tones each, the 13 in symbols are 12 keycaps and the first entry, and the counts add up
        // to the 1421 of testTablesTogether().
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("twoCodePoints");
        QTest::addColumn<int>("belowPlaneOne"); // single code points below U+10000
        QTest::addColumn<QString>("first");
        QTest::addColumn<QList<uint>>("firstCodePoints");
        QTest::newRow("people") << QByteArray("people") << 207 << 0 << 8 << ":grinning:" << QList<uint>{0x1F600};
        QTest::newRow("nature") << QByteArray("nature") << 160 << 0 << 14 << ":see_no_evil:" << QList<uint>{0x1F648};
        QTest::newRow("food") << QByteArray("food") << 85 << 0 << 1 << ":grapes:" << QList<uint>{0x1F347};
        QTest::newRow("activity") << QByteArray("activity") << 139 << 70 << 6 << ":space_invader:" << QList<uint>{0x1F47E};
        QTest::newRow("travel") << QByteArray("travel") << 118 << 0 << 10 << ":race_car:" << QList<uint>{0x1F3CE};
        QTest::newRow("objects") << QByteArray("objects") << 180 << 1 << 23 << ":skull_crossbones:" << QList<uint>{0x2620};
        QTest::newRow("symbols") << QByteArray("symbols") << 275 << 13 << 102 << ":eye_in_speech_bubble:"
                                 << QList<uint>{0x1F441, 0x1F5E8};
        QTest::newRow("flags") << QByteArray("flags") << 257 << 257 << 0 << ":flag_ac:" << QList<uint>{0x1F1E6, 0x1F1E8};
    }

    void testTableSizes()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, count);
        QFETCH(int, twoCodePoints);
        QFETCH(int, belowPlaneOne);
        QFETCH(QString, first);
        QFETCH(QList<uint>, firstCodePoints);
        const auto &list = table(name);
        QCOMPARE(list.size(), count);
        // The list is allocated at exactly its size, with no spare room.
        QCOMPARE(list.capacity(), count);
        int pairs = 0;
        int low = 0;
        for (const auto &entry : list) {
            const auto points = codePoints(entry.value<Emoji>().unicode);
            QVERIFY(points.size() == 1 || points.size() == 2);
            pairs += points.size() == 2 ? 1 : 0;
            // Only single code points count as low. A keycap such as the digit 1 with U+20E3 has
            // two low ones, but is counted as a pair.
            low += points.size() == 1 && points.first() < 0x10000 ? 1 : 0;
        }
        QCOMPARE(pairs, twoCodePoints);
        QCOMPARE(low, belowPlaneOne);
        QCOMPARE(emojiAt(list, 0).shortname, first);
        QCOMPARE(codePoints(emojiAt(list, 0).unicode), firstCodePoints);
    }

    // Across all tables: 1,421 entries, each name and each text once, names of the allowed
    // letters, no selector, joiner or tag character, none custom.
    void testTablesTogether()
    {
        static const QRegularExpression namePattern(QStringLiteral("^:[a-z0-9_]+:$"));
        // These three names are the only ones allowed a hyphen; any other has to match the
        // pattern.
        const QSet<QString> hyphenated{QStringLiteral(":e-mail:"), QStringLiteral(":non-potable_water:"),
                                       QStringLiteral(":fleur-de-lis:")};
        QSet<QString> names;
        QSet<QString> texts;
        qsizetype total = 0;
        for (const auto &entry : tables) {
            for (const auto &value : *entry.list) {
                // value() would turn a wrong type into an empty emoji without complaint, so the
                // type itself is compared first.
                QCOMPARE(value.metaType(), QMetaType::fromType<Emoji>());
                const auto emoji = value.value<Emoji>();
                ++total;
                names.insert(emoji.shortname);
                texts.insert(emoji.unicode);
                QVERIFY2(namePattern.match(emoji.shortname).hasMatch() || hyphenated.contains(emoji.shortname),
                         qPrintable(emoji.shortname));
                QVERIFY(!emoji.isCustom);
                for (const auto point : codePoints(emoji.unicode)) {
                    // U+FE0E and U+FE0F select text or emoji style, U+200D joins emoji, and
                    // U+E0020 to U+E007F are the tag characters.
                    QVERIFY2(point != 0xFE0E && point != 0xFE0F && point != 0x200D && (point < 0xE0020 || point > 0xE007F),
                             qPrintable(emoji.shortname));
                }
            }
        }
        QCOMPARE(total, 1421);
        // A set drops duplicates, so a name or text that occurs twice leaves its set smaller than
        // the total.
        QCOMPARE(names.size(), total);
        QCOMPARE(texts.size(), total);
    }

    // Fourteen activities come with five skin tones each, right after them.
    void testSkinTones()
    {
        // The positions count from 1, so the code below subtracts 1. For horse_racing, position 4
        // is index 3, and its five tones sit at indexes 4 to 8. Inserting an entry earlier in the
        // table shifts every position after it.
        const QList<std::tuple<const char *, int, uint>> bases{
            {"horse_racing", 4, 0x1F3C7},       {"surfer", 13, 0x1F3C4},    {"rowboat", 19, 0x1F6A3},
            {"swimmer", 25, 0x1F3CA},           {"basketball_player", 31, 0x26F9}, {"lifter", 37, 0x1F3CB},
            {"bicyclist", 43, 0x1F6B4},         {"mountain_bicyclist", 49, 0x1F6B5}, {"cartwheel", 55, 0x1F938},
            {"wrestlers", 61, 0x1F93C},         {"water_polo", 67, 0x1F93D}, {"handball", 73, 0x1F93E},
            {"juggling", 79, 0x1F939},          {"bath", 89, 0x1F6C0},
        };
        const auto &activity = EmojiTables::activity;
        for (const auto &[name, position, base] : bases) {
            const auto baseName = QString::fromLatin1(name);
            QCOMPARE(emojiAt(activity, position - 1).shortname, u':' + baseName + u':');
            QCOMPARE(codePoints(emojiAt(activity, position - 1).unicode), QList<uint>{base});
            for (int tone = 1; tone <= 5; ++tone) {
                const auto variant = emojiAt(activity, position - 1 + tone);
                QCOMPARE(variant.shortname, QStringLiteral(":%1_tone%2:").arg(baseName).arg(tone));
                // The skin tone modifiers are U+1F3FB to U+1F3FF. Tone 1 gives 0x1F3FA + 1 =
                // 0x1F3FB, and tone 5 gives 0x1F3FF.
                QCOMPARE(codePoints(variant.unicode), (QList<uint>{base, 0x1F3FA + uint(tone)}));
            }
        }
    }

    void testKeycapsAndJoinedPairs()
    {
        const auto &symbols = EmojiTables::symbols;
        const QList<std::pair<const char *, uint>> keycaps{
            {"hash", '#'}, {"asterisk", '*'}, {"zero", '0'}, {"one", '1'},   {"two", '2'},   {"three", '3'},
            {"four", '4'}, {"five", '5'},     {"six", '6'},  {"seven", '7'}, {"eight", '8'}, {"nine", '9'},
        };
        for (int i = 0; i < keycaps.size(); ++i) {
            // The keycaps fill indexes 200 to 211 in the order of the list above; with i = 3 this
            // is index 203, the keycap for 1.
            const auto keycap = emojiAt(symbols, 200 + i);
            QCOMPARE(keycap.shortname, QStringLiteral(":%1:").arg(QLatin1String(keycaps.at(i).first)));
            // The character is followed directly by the enclosing keycap U+20E3, with no U+FE0F in
            // between.
            QCOMPARE(codePoints(keycap.unicode), (QList<uint>{keycaps.at(i).second, 0x20E3}));
        }
        QCOMPARE(emojiAt(symbols, 203).unicode, QStringLiteral("1\u20E3"));
        QCOMPARE(emojiAt(symbols, 203).unicode.size(), 2);
        QCOMPARE(emojiAt(EmojiTables::objects, 179).shortname, QStringLiteral(":rainbow_flag:"));
        // The last of the 180 objects is a white flag followed by a rainbow, stored without the
        // joiner U+200D between them.
        QCOMPARE(codePoints(emojiAt(EmojiTables::objects, 179).unicode), (QList<uint>{0x1F3F3, 0x1F308}));
        QCOMPARE(codePoints(emojiAt(symbols, 0).unicode), (QList<uint>{0x1F441, 0x1F5E8}));
    }

    // Each flag is its two letters as regional indicators, in alphabetical order.
    void testFlags()
    {
        const auto &flags = EmojiTables::flags;
        QString previous;
        for (const auto &entry : flags) {
            const auto flag = entry.value<Emoji>();
            // Six characters of ":flag_", two letters and the closing colon make nine; the letters
            // therefore start at index 6.
            QVERIFY2(flag.shortname.size() == 9 && flag.shortname.startsWith(QLatin1String(":flag_")), qPrintable(flag.shortname));
            const auto letters = flag.shortname.mid(6, 2);
            // The comparison is strict, so it rules out a repeated flag as well as a wrong order.
            // The first flag is compared with an empty string, which sorts before any letters.
            QVERIFY(letters > previous);
            previous = letters;
            // U+1F1E6 is the indicator for A and the rest follow in order: for zw, z is 25
            // further, U+1F1FF, and w is 22 further, U+1F1FC.
            QCOMPARE(codePoints(flag.unicode), (QList<uint>{0x1F1E6 + uint(letters.at(0).unicode() - 'a'),
                                                            0x1F1E6 + uint(letters.at(1).unicode() - 'a')}));
        }
        QCOMPARE(emojiAt(flags, flags.size() - 1).shortname, QStringLiteral(":flag_zw:"));
        QCOMPARE(codePoints(emojiAt(flags, flags.size() - 1).unicode), (QList<uint>{0x1F1FF, 0x1F1FC}));
    }

    // A name finds one entry; code points the index lacks come from the project.
    void testSingleEntriesByName_data()
    {
        QTest::addColumn<QString>("shortname");
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<int>("position");
        QTest::addColumn<QList<uint>>("points");
        QTest::newRow("grinning") << ":grinning:" << QByteArray("people") << 0 << QList<uint>{0x1F600};
        QTest::newRow("keycap ten") << ":keycap_ten:" << QByteArray("symbols") << 212 << QList<uint>{0x1F51F};
        QTest::newRow("blue circle") << ":blue_circle:" << QByteArray("symbols") << 274 << QList<uint>{0x1F535};
        // Position -1 leaves the place open: the entry must still exist exactly once and have
        // these code points, but its table and index are not checked.
        QTest::newRow("registered") << ":registered:" << QByteArray() << -1 << QList<uint>{0x00AE};
        QTest::newRow("trade mark") << ":tm:" << QByteArray() << -1 << QList<uint>{0x2122};
        QTest::newRow("heart without selector") << ":heart:" << QByteArray("symbols") << 2 << QList<uint>{0x2764};
    }

    void testSingleEntriesByName()
    {
        QFETCH(QString, shortname);
        // This local variable hides the table() function inside the test, so the loop below goes
        // through the tables array itself.
        QFETCH(QByteArray, table);
        QFETCH(int, position);
        QFETCH(QList<uint>, points);
        QList<std::pair<QByteArray, qsizetype>> found;
        for (const auto &entry : tables) {
            for (qsizetype i = 0; i < entry.list->size(); ++i) {
                if (emojiAt(*entry.list, i).shortname == shortname) {
                    // The search goes on after a match, so a name that occurs in two tables, or
                    // twice in one, is found twice and fails the size check below.
                    found.append({entry.name, i});
                    QCOMPARE(codePoints(emojiAt(*entry.list, i).unicode), points);
                }
            }
        }
        QCOMPARE(found.size(), 1);
        if (position >= 0) {
            QCOMPARE(found.first(), (std::pair<QByteArray, qsizetype>{table, position}));
        }
    }
};

// Starts a QCoreApplication without a GUI, so the model and the tables have to work without a
// screen or fonts.
QTEST_GUILESS_MAIN(TestEmojiModel)
#include "tst_emojimodel.moc"
