/*
 * Turns the JSON objects of a server's activity or notification answer into Activity rows.
 * Activity::fromJson reads the plain fields first, then lets helpers fill in the rich subject, the
 * previews and the action links; the row's own link and those of the rich parameters are completed
 * from the account's URL. Nothing here reports an error: a key that is missing or of the wrong
 * type gives an empty, zero or invalid value, and the row is still made. The icon path for a MIME
 * type comes from a fixed chain of tests.
 */
#include "activity.h"

#include "account.h"

#include <QJsonArray>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace TDC {

namespace {

// Replaces each {name} placeholder by the name of that parameter: with file naming a.txt, "Changed
// {file}" becomes "Changed a.txt". The matches run over the untouched subject, so edits to the
// copy do not disturb them. A placeholder without a parameter becomes empty text, while a
// one-letter one such as {x} does not match the pattern and stays.
QString richSubjectDisplay(const QString &subjectRich, const QVariantMap &parameters)
{
    static const QRegularExpression placeholder(QStringLiteral("({[A-Za-z][A-Za-z0-9\\-_.]+})"));
    QString display = subjectRich;
    auto matches = placeholder.globalMatch(subjectRich);
    while (matches.hasNext()) {
        const QString text = matches.next().captured(1);
        const QString name = QString(text).remove(QLatin1Char('{')).remove(QLatin1Char('}'));
        display.replace(text, parameters.value(name).value<Activity::RichSubjectParameter>().name);
    }
    return display;
}

// Expects an array of the template text and an object of its parameters. With fewer than two
// elements nothing is set, and the list model then shows the plain subject because _subjectDisplay
// stays empty.
void readRichSubject(Activity &activity, const QJsonValue &subjectRich, const QUrl &accountUrl)
{
    const QJsonArray rich = subjectRich.toArray();
    if (rich.size() <= 1) {
        return;
    }
    activity._subjectRich = rich.at(0).toString();
    const QJsonObject parameters = rich.at(1).toObject();
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        const QJsonObject value = it->toObject();
        const Activity::RichSubjectParameter parameter {
            value.value(QStringLiteral("type")).toString(),
            value.value(QStringLiteral("id")).toString(),
            value.value(QStringLiteral("name")).toString(),
            value.contains(QStringLiteral("path")) ? value.value(QStringLiteral("path")).toString() : QString(),
            absoluteActivityUrl(accountUrl, value.value(QStringLiteral("link")).toString()),
        };
        activity._subjectRichParameters.insert(it.key(), QVariant::fromValue(parameter));
        // A calendar activity without a link of its own takes the first parameter link that is not
        // empty; _link must therefore be filled before this function runs.
        if (activity._objectType == QLatin1String("calendar") && activity._link.isEmpty()) {
            activity._link = parameter.link;
        }
    }
    activity._subjectDisplay = richSubjectDisplay(activity._subjectRich, activity._subjectRichParameters);
}

PreviewData previewFromJson(const QJsonObject &json, const QUrl &accountUrl)
{
    PreviewData preview;
    preview._link = json.value(QStringLiteral("link")).toString();
    preview._mimeType = json.value(QStringLiteral("mimeType")).toString();
    preview._fileId = json.value(QStringLiteral("fileId")).toInt();
    preview._view = json.value(QStringLiteral("view")).toString();
    preview._filename = json.value(QStringLiteral("filename")).toString();
    // Text and PDF files get the server's file-type icon in place of the source the answer names;
    // other types keep that source and its flag.
    if (preview._mimeType.contains(QLatin1String("text/")) || preview._mimeType.contains(QLatin1String("/pdf"))) {
        preview._source = accountUrl.toString() + iconPathForMimeType(preview._mimeType);
        preview._isMimeTypeIcon = true;
    } else {
        preview._source = json.value(QStringLiteral("source")).toString();
        preview._isMimeTypeIcon = json.value(QStringLiteral("isMimeTypeIcon")).toBool();
    }
    return preview;
}

// Matches on a part of the address, so the host and path in front do not matter; an icon that
// matches none comes back unchanged.
QString rewrittenIcon(const QString &icon)
{
    static const QList<QPair<QString, QString>> rewrites {
        { QStringLiteral("add-color.svg"), QStringLiteral("image://svgimage-custom-color/add.svg") },
        { QStringLiteral("delete.svg"), QStringLiteral("image://svgimage-custom-color/delete.svg") },
        { QStringLiteral("change.svg"), QStringLiteral("image://svgimage-custom-color/change.svg") },
    };
    for (const auto &[contained, replacement] : rewrites) {
        if (icon.contains(contained)) {
            return replacement;
        }
    }
    return icon;
}

bool inheritsAny(const QMimeType &type, const QStringList &names)
{
    return std::any_of(names.cbegin(), names.cend(), [&type](const QString &name) { return type.inherits(name); });
}

} // namespace

ActivityLink ActivityLink::fromJson(const QJsonObject &json)
{
    ActivityLink link;
    link._label = QUrl::fromPercentEncoding(json.value(QStringLiteral("label")).toString().toUtf8());
    link._link = json.value(QStringLiteral("link")).toString();
    // The verb is the answer's "type" text, kept as bytes for the comparisons in
    // slotTriggerAction().
    link._verb = json.value(QStringLiteral("type")).toString().toUtf8();
    link._primary = json.value(QStringLiteral("primary")).toBool();
    return link;
}

// account must not be null, as its URL, display name and user are read without a test.
Activity Activity::fromJson(const QJsonObject &json, const AccountPtr &account)
{
    const QString user = json.value(QStringLiteral("user")).toString();
    const QUrl accountUrl = account->url();

    Activity activity;
    activity._type = ActivityType;
    activity._fromServer = true;
    activity._objectType = json.value(QStringLiteral("object_type")).toString();
    activity._objectId = json.value(QStringLiteral("object_id")).toInt();
    activity._objectName = json.value(QStringLiteral("object_name")).toString();
    // Ids are read as 64-bit numbers; toInt() would give 0 for one beyond the int range.
    activity._id = json.value(QStringLiteral("activity_id")).toInteger();
    activity._eventType = json.value(QStringLiteral("type")).toString();
    activity._accountName = account->displayName();
    activity._subject = json.value(QStringLiteral("subject")).toString();
    activity._message = json.value(QStringLiteral("message")).toString();
    activity._file = activity._objectName;
    activity._link = absoluteActivityUrl(accountUrl, json.value(QStringLiteral("link")).toString());
    activity._dateTime = QDateTime::fromString(json.value(QStringLiteral("datetime")).toString(), Qt::ISODate);
    activity._icon = json.value(QStringLiteral("icon")).toString();
    activity._isCurrentUserFileActivity
        = activity._objectType == QLatin1String("files") && user == account->davUser();

    readRichSubject(activity, json.value(QStringLiteral("subject_rich")), accountUrl);

    const QJsonArray previews = json.value(QStringLiteral("previews")).toArray();
    for (const QJsonValue &preview : previews) {
        activity._previews.append(previewFromJson(preview.toObject(), accountUrl));
    }
    // Only an activity with previews has its icon exchanged; the others keep the address the
    // server sent.
    if (!previews.isEmpty()) {
        activity._icon = rewrittenIcon(activity._icon);
    }

    for (const QJsonValue &action : json.value(QStringLiteral("actions")).toArray()) {
        activity._links.append(ActivityLink::fromJson(action.toObject()));
    }
    return activity;
}

// indexOf(), contains() and removeOne() on an ActivityList rest on this, so two rows that differ
// only in text count as the same row.
bool Activity::operator==(const Activity &other) const
{
    return _type == other._type && _id == other._id && _accountName == other._accountName;
}

bool Activity::operator<(const Activity &other) const
{
    // The later date counts as the smaller one, so an ascending sort puts it first; neither of two
    // rows with the same time comes before the other.
    return _dateTime > other._dateTime;
}

// The first matching test decides, so their order matters: a type that inherits text/plain gets
// the text icon even if a later test would fit as well. image/png, for example, fails the text
// test, matches the image prefix and gives the base path plus image.svg. A type unknown to Qt's
// MIME database, or one that no test fits, gets file.svg.
QString iconPathForMimeType(const QString &mimeType)
{
    static const QString base = QStringLiteral("/index.php/apps/theming/img/core/filetypes/");
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    if (!type.isValid()) {
        return base + QStringLiteral("file.svg");
    }
    static const QStringList documents { QStringLiteral("application/vnd.oasis.opendocument.text"),
        QStringLiteral("application/msword"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.template"),
        QStringLiteral("application/vnd.ms-word.document.macroEnabled.12"),
        QStringLiteral("application/vnd.ms-word.template.macroEnabled.12"),
        QStringLiteral("application/vnd.apple.pages") };
    static const QStringList presentations { QStringLiteral("application/vnd.oasis.opendocument.presentation"),
        QStringLiteral("application/vnd.ms-powerpoint"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.template"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.slideshow"),
        QStringLiteral("application/vnd.ms-powerpoint.addin.macroEnabled.12"),
        QStringLiteral("application/vnd.ms-powerpoint.presentation.macroEnabled.12"),
        QStringLiteral("application/vnd.ms-powerpoint.template.macroEnabled.12"),
        QStringLiteral("application/vnd.ms-powerpoint.slideshow.macroEnabled.12"),
        QStringLiteral("application/vnd.apple.keynote") };
    static const QStringList spreadsheets { QStringLiteral("application/vnd.oasis.opendocument.spreadsheet"),
        QStringLiteral("application/vnd.ms-excel"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.template"),
        QStringLiteral("application/vnd.ms-excel.sheet.macroEnabled.12"),
        QStringLiteral("application/vnd.ms-excel.template.macroEnabled.12"),
        QStringLiteral("application/vnd.ms-excel.addin.macroEnabled.12"),
        QStringLiteral("application/vnd.ms-excel.sheet.binary.macroEnabled.12"),
        QStringLiteral("application/vnd.apple.numbers") };

    const QString name = type.name();
    QString icon = QStringLiteral("file.svg");
    if (type.inherits(QStringLiteral("text/plain"))) {
        icon = QStringLiteral("text.svg");
    } else if (name.startsWith(QLatin1String("image"))) {
        icon = QStringLiteral("image.svg");
    } else if (name.startsWith(QLatin1String("audio"))) {
        icon = QStringLiteral("audio.svg");
    } else if (name.startsWith(QLatin1String("video"))) {
        icon = QStringLiteral("video.svg");
    } else if (inheritsAny(type, documents)) {
        icon = QStringLiteral("x-office-document.svg");
    } else if (type.inherits(QStringLiteral("application/vnd.oasis.opendocument.graphics"))) {
        icon = QStringLiteral("x-office-drawing.svg");
    } else if (inheritsAny(type, presentations)) {
        icon = QStringLiteral("x-office-presentation.svg");
    } else if (inheritsAny(type, spreadsheets)) {
        // Spreadsheets share the document icon.
        icon = QStringLiteral("x-office-document.svg");
    } else if (type.inherits(QStringLiteral("application/pdf"))) {
        icon = QStringLiteral("application-pdf.svg");
    }
    return base + icon;
}

// A link without a host, such as /f/12, takes the scheme and host of the account; its path is kept
// and not joined to the path of the account URL. With the account on port 8443 the result has that
// port too. An account URL without a port passes on -1, which means none.
QUrl absoluteActivityUrl(const QUrl &accountUrl, const QString &link)
{
    // fromUserInput() can read an absolute path as a local file URL, so the scheme is overwritten
    // below together with the missing host.
    QUrl url = QUrl::fromUserInput(link);
    if (!url.isValid()) {
        return {};
    }
    if (url.host().isEmpty()) {
        url.setScheme(accountUrl.scheme());
        url.setHost(accountUrl.host());
    }
    if (url.port() == -1) {
        url.setPort(accountUrl.port());
    }
    return url;
}

} // namespace TDC
