#include "osversion.h"

#include <atomic>

namespace TDC::Platform {

namespace {
    // -1: the platform's answer; 0 or 1: the answer a test chose.
    std::atomic<int> testAnswer { -1 };
}

bool isWindows11OrGreater()
{
    const int answer = testAnswer.load();
    return answer < 0 || answer == 1;
}

void setWindows11OrGreaterForTesting(Optional<bool> answer)
{
    testAnswer.store(answer ? int(*answer) : -1);
}

} // namespace TDC::Platform
