/*
 * Turns the update server's XML answer into an UpdateInfo. parseString() reads the text and logs
 * syntax errors, then parseElement() checks the root element and copies the known children.
 */
#include "updateinfo.h"

#include "updater.h"

#include <QDomDocument>

namespace TDC {

namespace {
    void report(bool *ok, bool value)
    {
        if (ok) {
            *ok = value;
        }
    }
} // namespace

UpdateInfo UpdateInfo::parseString(const QString &xml, bool *ok)
{
    QDomDocument document;
    QString errorMessage;
    int line = 0;
    int column = 0;
    if (!document.setContent(xml, &errorMessage, &line, &column)) {
        const QStringList lines = xml.split(QLatin1Char('\n'));
        // The parser counts lines from 1, and the range check covers a position outside the text.
        // The caret line is padded by column - 1 blanks, so column 5 puts the caret under the
        // fifth character.
        const QString lineText = line >= 1 && line <= lines.size() ? lines.at(line - 1) : QString();
        qCWarning(lcUpdater).noquote().nospace()
            << errorMessage << " at " << line << "," << column << "\n"
            << lineText << "\n"
            << QString(qMax(column - 1, 0), QLatin1Char(' ')) << "^\n"
            << "->" << xml << "<-";
        report(ok, false);
        return {};
    }
    return parseElement(document.documentElement(), ok);
}

UpdateInfo UpdateInfo::parseElement(const QDomElement &element, bool *ok)
{
    if (element.tagName() != QLatin1String("tandrelclient")) {
        qCCritical(lcUpdater).noquote().nospace() << "Expected 'tandrelclient', got '" << element.tagName() << "'.";
        report(ok, false);
        return {};
    }
    UpdateInfo info;
    // Maps tag names to the members of the local info. Unknown children are ignored, a repeated
    // one overwrites the earlier value, and a missing one leaves its field empty while the result
    // still counts as ok.
    const QList<QPair<QString, QString *>> fields{
        {QStringLiteral("version"), &info._version},
        {QStringLiteral("versionstring"), &info._versionString},
        {QStringLiteral("web"), &info._web},
        {QStringLiteral("downloadurl"), &info._downloadUrl},
    };
    for (auto child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        for (const auto &[name, field] : fields) {
            if (child.tagName() == name) {
                *field = child.text();
            }
        }
    }
    report(ok, true);
    return info;
}

} // namespace TDC
