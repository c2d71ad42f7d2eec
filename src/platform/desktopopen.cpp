/*
 * Opens a URL through a replaceable opener, or by starting xdg-open detached when none is set; one
 * mutex guards the opener.
 */
#include "desktopopen.h"

#include <QMutex>
#include <QProcess>

namespace TDC::Platform {

namespace {

QMutex openerMutex;

LocalFileOpener &currentOpener()
{
    static LocalFileOpener opener;
    return opener;
}

bool openWithDesktop(const QUrl &url)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

} // namespace

bool openLocalFile(const QUrl &url)
{
    // Copied under the lock but called after its release, so an opener may itself call
    // setLocalFileOpener without a deadlock.
    LocalFileOpener opener;
    {
        const QMutexLocker lock(&openerMutex);
        opener = currentOpener();
    }
    return opener ? opener(url) : openWithDesktop(url);
}

void setLocalFileOpener(const LocalFileOpener &opener)
{
    const QMutexLocker lock(&openerMutex);
    currentOpener() = opener;
}

} // namespace TDC::Platform
