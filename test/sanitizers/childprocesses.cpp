// Linked into the test programs of the ThreadSanitizer build (cmake/ProjectHelpers.cmake).
//
// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): until it runs its program the
// child runs in its parent's memory, with the parent's thread waiting. The sanitizer treats every
// clone as a fork, and what it does for the child, which it takes for a copy of a program with
// other threads, is to make that child ignore what it reads and writes and how it synchronises.
// In shared memory that lands on the parent's thread: from then on the thread that started a
// process records none of its writes, announces none of its hand-overs (a lock's release, a
// queued call) and reports none of its races. Another thread that takes data over from it
// afterwards is reported racing with that thread's last write recorded before the start.
//
// A definition in the program comes before the sanitizer's own: the child of such a clone gets a
// copy of the memory instead, as after fork, and the parent still waits until the child runs its
// program or ends.

#include <dlfcn.h>
#include <sched.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...) noexcept
{
    va_list rest;
    va_start(rest, arg);
    auto *parentTid = va_arg(rest, pid_t *);
    auto *tls = va_arg(rest, void *);
    auto *childTid = va_arg(rest, pid_t *);
    va_end(rest);
    using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
    static const auto sanitizersClone = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK)) {
        flags &= ~CLONE_VM;
    }
    return sanitizersClone(fn, stack, flags, arg, parentTid, tls, childTid);
}
