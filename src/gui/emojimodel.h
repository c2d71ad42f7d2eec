#pragma once

#include <QAbstractListModel>
#include <QDataStream>
#include <QMetaType>
#include <QSettings>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace TDC {

// One emoji of the picker: its text, its name between colons, and whether it is an image of
// the server's rather than text.
struct Emoji
{
    Q_GADGET
    Q_PROPERTY(QString unicode MEMBER unicode)
    Q_PROPERTY(QString shortname MEMBER shortname)
    Q_PROPERTY(bool isCustom MEMBER isCustom)

public:
    Emoji() = default;
    Emoji(const QString &unicode, const QString &shortname, bool isCustom = false);

    QString unicode;
    QString shortname;
    bool isCustom = false;
};

// The stored form keeps text and name; whether it is custom follows from the text.
QDataStream &operator<<(QDataStream &stream, const Emoji &emoji);
QDataStream &operator>>(QDataStream &stream, Emoji &emoji);

} // namespace TDC

// The history is stored under this name: it must not change.
Q_DECLARE_METATYPE(TDC::Emoji)

namespace TDC {

// The picker's nine categories, each with the emoji on its button and its name ("history",
// then the names of the eight tables).
class EmojiCategoriesModel : public QAbstractListModel
{
public:
    enum Role {
        EmojiRole = 0,
        LabelRole = 1,
    };

    ~EmojiCategoriesModel() override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// What one emoji picker shows: the categories, the emoji of the chosen one, and the history
// of used emoji, newest first, kept in the application's default settings store.
class EmojiModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList model READ model NOTIFY modelChanged)
    Q_PROPERTY(QAbstractListModel *emojiCategoriesModel READ emojiCategoriesModel CONSTANT)
    Q_PROPERTY(QVariantList history READ history NOTIFY historyChanged)
    Q_PROPERTY(QVariantList people READ people CONSTANT)
    Q_PROPERTY(QVariantList nature READ nature CONSTANT)
    Q_PROPERTY(QVariantList food READ food CONSTANT)
    Q_PROPERTY(QVariantList activity READ activity CONSTANT)
    Q_PROPERTY(QVariantList travel READ travel CONSTANT)
    Q_PROPERTY(QVariantList objects READ objects CONSTANT)
    Q_PROPERTY(QVariantList symbols READ symbols CONSTANT)
    Q_PROPERTY(QVariantList flags READ flags CONSTANT)

public:
    explicit EmojiModel(QObject *parent = nullptr);
    ~EmojiModel() override;

    Q_INVOKABLE QVariantList history() const;
    Q_INVOKABLE void setCategory(const QString &category);
    Q_INVOKABLE void emojiUsed(const QVariant &modelData);

    QVariantList model() const;
    QAbstractListModel *emojiCategoriesModel();

    QVariantList people() const;
    QVariantList nature() const;
    QVariantList food() const;
    QVariantList activity() const;
    QVariantList travel() const;
    QVariantList objects() const;
    QVariantList symbols() const;
    QVariantList flags() const;

signals:
    void historyChanged();
    void modelChanged();

private:
    QSettings _settings;
    QString _category = QStringLiteral("history");
    EmojiCategoriesModel _emojiCategoriesModel;
};

} // namespace TDC
