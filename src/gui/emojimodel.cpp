/*
 * Supplies an emoji picker with its categories, the emoji of the chosen category and a history
 * kept in QSettings. setCategory() stores a name, and model() looks it up among the fixed tables,
 * falling back to the history for a name that has no table. emojiUsed() rewrites the stored
 * history, which is read from the settings on each call rather than held in a member. The stream
 * operators define the form in which an Emoji is stored.
 */
#include "emojimodel.h"

#include "emojitables.h"

#include <array>

namespace TDC {

namespace {

    const auto historyKey = QStringLiteral("Editor/emojis");
    // Has to stand ahead of emojiCategories, whose first entry copies it during static
    // initialization: within one source file that runs in order of definition.
    const auto historyCategory = QStringLiteral("history");

    struct EmojiCategory
    {
        QString emoji;
        QString label;
    };

    const std::array<EmojiCategory, 9> emojiCategories{{
        {QStringLiteral("\u231B\uFE0F"), historyCategory},
        {QString::fromUtf8("\U0001F60F"), QStringLiteral("people")},
        {QString::fromUtf8("\U0001F332"), QStringLiteral("nature")},
        {QString::fromUtf8("\U0001F35B"), QStringLiteral("food")},
        {QString::fromUtf8("\U0001F681"), QStringLiteral("activity")},
        {QString::fromUtf8("\U0001F685"), QStringLiteral("travel")},
        {QString::fromUtf8("\U0001F4A1"), QStringLiteral("objects")},
        {QString::fromUtf8("\U0001F523"), QStringLiteral("symbols")},
        {QString::fromUtf8("\U0001F3C1"), QStringLiteral("flags")},
    }};

    // Holds pointers because the tables are extern objects that may not be constructed yet when
    // this array is. They are read only once model() runs. The history has no entry here.
    const std::array<std::pair<QString, const QVariantList *>, 8> tablesByCategory{{
        {QStringLiteral("people"), &EmojiTables::people},
        {QStringLiteral("nature"), &EmojiTables::nature},
        {QStringLiteral("food"), &EmojiTables::food},
        {QStringLiteral("activity"), &EmojiTables::activity},
        {QStringLiteral("travel"), &EmojiTables::travel},
        {QStringLiteral("objects"), &EmojiTables::objects},
        {QStringLiteral("symbols"), &EmojiTables::symbols},
        {QStringLiteral("flags"), &EmojiTables::flags},
    }};

} // namespace

Emoji::Emoji(const QString &unicode, const QString &shortname, bool isCustom)
    : unicode(unicode)
    , shortname(shortname)
    , isCustom(isCustom)
{
}

QDataStream &operator<<(QDataStream &stream, const Emoji &emoji)
{
    return stream << emoji.unicode << emoji.shortname;
}

// Reads the strings in the order operator<< writes them; changing one side alone would garble
// stored histories. The custom flag is not in the stream, so it is worked out from the image
// prefix.
QDataStream &operator>>(QDataStream &stream, Emoji &emoji)
{
    stream >> emoji.unicode >> emoji.shortname;
    emoji.isCustom = emoji.unicode.startsWith(QLatin1String("image://"));
    return stream;
}

EmojiCategoriesModel::~EmojiCategoriesModel() = default;

int EmojiCategoriesModel::rowCount(const QModelIndex &) const
{
    return static_cast<int>(emojiCategories.size());
}

QVariant EmojiCategoriesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const auto &category = emojiCategories.at(index.row());
    switch (role) {
    case EmojiRole:
        return category.emoji;
    case LabelRole:
        return category.label;
    default:
        return {};
    }
}

// QML delegates reach the two roles by these names, so a rename here has to be matched there.
QHash<int, QByteArray> EmojiCategoriesModel::roleNames() const
{
    return {{EmojiRole, "emoji"}, {LabelRole, "label"}};
}

EmojiModel::EmojiModel(QObject *parent)
    : QObject(parent)
{
}

EmojiModel::~EmojiModel() = default;

QVariantList EmojiModel::history() const
{
    return _settings.value(historyKey, QVariantList()).toList();
}

void EmojiModel::setCategory(const QString &category)
{
    if (_category == category) {
        return;
    }
    _category = category;
    emit modelChanged();
}

// Entries are matched by their text alone, and the old one goes before the new one is put in
// front, so an emoji is not listed twice: with A, B, C stored, using C leaves C, A, B.
void EmojiModel::emojiUsed(const QVariant &modelData)
{
    const auto used = modelData.value<Emoji>().unicode;
    auto list = history();
    list.removeIf([&used](const QVariant &entry) { return entry.value<Emoji>().unicode == used; });
    list.prepend(modelData);
    _settings.setValue(historyKey, list);
    emit historyChanged();
}

QVariantList EmojiModel::model() const
{
    for (const auto &[category, table] : tablesByCategory) {
        if (_category == category) {
            return *table;
        }
    }
    return history();
}

// Points at a member that lives and dies with this object: callers must neither delete it nor keep
// it longer.
QAbstractListModel *EmojiModel::emojiCategoriesModel()
{
    return &_emojiCategoriesModel;
}

QVariantList EmojiModel::people() const
{
    return EmojiTables::people;
}

QVariantList EmojiModel::nature() const
{
    return EmojiTables::nature;
}

QVariantList EmojiModel::food() const
{
    return EmojiTables::food;
}

QVariantList EmojiModel::activity() const
{
    return EmojiTables::activity;
}

QVariantList EmojiModel::travel() const
{
    return EmojiTables::travel;
}

QVariantList EmojiModel::objects() const
{
    return EmojiTables::objects;
}

QVariantList EmojiModel::symbols() const
{
    return EmojiTables::symbols;
}

QVariantList EmojiModel::flags() const
{
    return EmojiTables::flags;
}

} // namespace TDC
