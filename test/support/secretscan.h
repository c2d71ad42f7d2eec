#pragma once

#include "logcapture.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace TDC::Test {

// Where known secrets (passwords, app passwords, tokens, share passwords) turn up in what a
// run wrote: each finding is "<where>:<line number>: <the line>". A secret counts as found
// as it is and percent-encoded, as a URL carries it. An empty list: none found.
QStringList secretsInText(const QString &where, const QByteArray &text, const QList<QByteArray> &secrets);
// Every file below each of paths (a file or a folder: log files, settings files).
QStringList secretsInFiles(const QStringList &paths, const QList<QByteArray> &secrets);
QStringList secretsInLog(const LogCapture &log, const QList<QByteArray> &secrets);

} // namespace TDC::Test
