#include "progressdispatcher.h"

namespace TDC {

ProgressDispatcher *ProgressDispatcher::instance()
{
    // Deliberately leaked: receivers may still be connected when the program ends.
    static ProgressDispatcher *const dispatcher = new ProgressDispatcher;
    return dispatcher;
}

ProgressDispatcher::ProgressDispatcher(QObject *parent)
    : QObject(parent)
{
}

ProgressDispatcher::~ProgressDispatcher() = default;

void ProgressDispatcher::setProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    if (folder.isEmpty()) {
        return;
    }
    emit progressInfo(folder, progress);
}

} // namespace TDC
