// Which mutex guards which state, said in a form that clang checks at compile time
// (-Wthread-safety): a member read or written without its mutex, or a function called
// without the lock it needs, fails the clang build. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define TARVIK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TARVIK_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (the Mutex of mutex.h).
#define TARVIK_CAPABILITY(x) TARVIK_THREAD_ANNOTATION(capability(x))
// A type whose objects hold a lock for their lifetime (MutexLock).
#define TARVIK_SCOPED_CAPABILITY TARVIK_THREAD_ANNOTATION(scoped_lockable)
// The member is read and written only with the mutex held.
#define TARVIK_GUARDED_BY(x) TARVIK_THREAD_ANNOTATION(guarded_by(x))
// What the pointer points to is read and written only with the mutex held.
#define TARVIK_PT_GUARDED_BY(x) TARVIK_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller holds the mutex (exclusively) when it calls the function.
#define TARVIK_REQUIRES(...) TARVIK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller must not hold the mutex: the function takes it itself.
#define TARVIK_EXCLUDES(...) TARVIK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes, or lets go of, the mutex (none named: the object itself).
#define TARVIK_ACQUIRE(...) TARVIK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TARVIK_RELEASE(...) TARVIK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// After the call the analysis takes the mutex as held (a check that it is).
#define TARVIK_ASSERT_CAPABILITY(x) TARVIK_THREAD_ANNOTATION(assert_capability(x))
// The function's body is not checked: for what the analysis cannot follow, say why there.
#define TARVIK_NO_THREAD_SAFETY_ANALYSIS TARVIK_THREAD_ANNOTATION(no_thread_safety_analysis)
