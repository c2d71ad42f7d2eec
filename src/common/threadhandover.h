#pragma once

// ThreadSanitizer does not see the locks inside Qt, whose libraries are not built with it.
// Where our code hands an object to another thread through Qt's own locking (a task that
// waits in a thread pool's queue), these tell it that everything written before
// announceHandOver(object) is seen by the thread that calls acceptHandOver(object) after
// the hand-over. They do nothing in other builds.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_release(void *address);
extern "C" void __tsan_acquire(void *address);
#endif

namespace TDC {

inline void announceHandOver([[maybe_unused]] void *object)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(object);
#endif
}

inline void acceptHandOver([[maybe_unused]] void *object)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(object);
#endif
}

} // namespace TDC
