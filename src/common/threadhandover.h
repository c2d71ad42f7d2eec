#pragma once

// ThreadSanitizer does not see the locks inside Qt, whose libraries are not built with it.
// Where our code hands an object to another thread through Qt's own locking (a task that
// waits in a thread pool's queue, a call queued to an object of another thread), these tell
// it that everything written before announceHandOver(object) is seen by the thread that
// calls acceptHandOver(object) after the hand-over. They do nothing in other builds.

#include <utility>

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

// A function queued to an object of another thread (QMetaObject::invokeMethod with
// handedOver(fn)): what the caller did before the call, and Qt's copy of fn into the queued
// call, is seen by fn where it runs, and by its destruction where the call is dropped. Qt
// moves fn into the queued call last, so the announcement is made by that move itself. What
// fn did is seen by its destruction too: Qt destroys fn with its last reference to the call,
// which may be the caller's, dropped on the caller's thread after fn ran. A caller that waits
// for fn's result does not rely on that: it takes a lock that fn's thread releases once done.
template <typename Fn>
class HandedOver
{
public:
    explicit HandedOver(Fn fn)
        : _fn(std::move(fn))
    {
    }
    HandedOver(HandedOver &&other)
        : _fn(std::move(other._fn))
    {
        announceHandOver(this);
    }
    HandedOver(const HandedOver &other)
        : _fn(other._fn)
    {
        announceHandOver(this);
    }
    HandedOver &operator=(const HandedOver &) = delete;
    ~HandedOver() { acceptHandOver(this); }

    decltype(auto) operator()()
    {
        acceptHandOver(this);
        const AnnounceOnExit ran{this};
        return _fn();
    }

private:
    struct AnnounceOnExit
    {
        HandedOver *handedOver;
        ~AnnounceOnExit() { announceHandOver(handedOver); }
    };

    Fn _fn;
};

template <typename Fn>
HandedOver<Fn> handedOver(Fn fn)
{
    return HandedOver<Fn>(std::move(fn));
}

} // namespace TDC
