#pragma once

#include "emojimodel.h"

#include <QVariantList>

#include <iterator>

namespace TDC::EmojiTables {

// One row of a table as the source holds it: the short name with its colons, the text in UTF-8.
struct Entry
{
    const char *shortname;
    const char *utf8;
};

// A table of Emoji variants with room for exactly its entries.
template<std::size_t count>
QVariantList build(const Entry (&entries)[count])
{
    QVariantList list;
    qRegisterMetaType<Emoji>(); // by name, so that a stored history reads back
    list.reserve(count);
    for (const auto &entry : entries) {
        list.append(QVariant::fromValue(Emoji(QString::fromUtf8(entry.utf8), QString::fromLatin1(entry.shortname))));
    }
    return list;
}

// The picker's categories besides the history, built before main runs and never changed.
extern const QVariantList people;
extern const QVariantList nature;
extern const QVariantList food;
extern const QVariantList activity;
extern const QVariantList travel;
extern const QVariantList objects;
extern const QVariantList symbols;
extern const QVariantList flags;

} // namespace TDC::EmojiTables
