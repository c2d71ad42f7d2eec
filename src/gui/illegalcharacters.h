#pragma once

#include <QList>
#include <QString>

namespace TDC {

// The characters of text that no file name may hold (\ / : ? * " < > |), in order of
// occurrence, repeats included.
QList<QChar> illegalCharactersIn(const QString &text);

// The distinct characters of the list in order of first occurrence, separated by single blanks.
QString joinIllegalCharacters(const QList<QChar> &characters);

} // namespace TDC
