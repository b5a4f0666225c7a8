// Clang's thread-safety annotations: which lock guards which field, which
// functions need a lock held. With clang and -Wthread-safety the compiler
// checks them; with other compilers they expand to nothing.
#pragma once

#if defined(__clang__)
#define TRELLIS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TRELLIS_THREAD_ANNOTATION(x)
#endif

#ifndef CAPABILITY
#define CAPABILITY(x) TRELLIS_THREAD_ANNOTATION(capability(x))
#endif

#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY TRELLIS_THREAD_ANNOTATION(scoped_lockable)
#endif

#ifndef GUARDED_BY
#define GUARDED_BY(x) TRELLIS_THREAD_ANNOTATION(guarded_by(x))
#endif

#ifndef REQUIRES
#define REQUIRES(...) TRELLIS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif

#ifndef ACQUIRE
#define ACQUIRE(...) TRELLIS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif

#ifndef RELEASE
#define RELEASE(...) TRELLIS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif

#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) TRELLIS_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#endif

#ifndef ASSERT_CAPABILITY
#define ASSERT_CAPABILITY(x) TRELLIS_THREAD_ANNOTATION(assert_capability(x))
#endif

#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS TRELLIS_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif
