#include "explorershell.h"

#include <atomic>

namespace TDC::Platform {

namespace {
    // -1: the platform's answer; 0 or 1: the answer a test chose.
    std::atomic<int> testAnswer { -1 };
}

bool hasExplorerShell()
{
    return testAnswer.load() == 1;
}

void setExplorerShellForTesting(Optional<bool> answer)
{
    testAnswer.store(answer ? int(*answer) : -1);
}

} // namespace TDC::Platform
