// Stand-ins for the lock, sleep and file functions, linked into modhost
// itself, so that a module it loads reaches them first: each notes its name
// for no-system-calls while one of its calls runs, then calls the function it
// stands in for. A lock taken without waiting makes no system call; this
// names it all the same. Linux only: on Windows the import watch names what
// a module calls.
#if defined(__linux__) && defined(__i386__)

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "validate/syscalls.h"

namespace {

template <class F>
F realFunction(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

#define MODHOST_STAND_IN(result, name, params, args)                                                                   \
    extern "C" result name params {                                                                                    \
        using Real = result(*) params;                                                                                 \
        static Real real = nullptr;                                                                                    \
        modhost::noteStandIn(#name);                                                                                   \
        if (real == nullptr) real = realFunction<Real>(#name);                                                         \
        return real args;                                                                                              \
    }

MODHOST_STAND_IN(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
MODHOST_STAND_IN(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
MODHOST_STAND_IN(int, pthread_spin_lock, (pthread_spinlock_t * s), (s))
MODHOST_STAND_IN(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
MODHOST_STAND_IN(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
MODHOST_STAND_IN(int, sem_wait, (sem_t * s), (s))
MODHOST_STAND_IN(int, usleep, (useconds_t us), (us))
MODHOST_STAND_IN(unsigned, sleep, (unsigned s), (s))
MODHOST_STAND_IN(int, nanosleep, (const timespec* t, timespec* left), (t, left))
MODHOST_STAND_IN(FILE*, fopen, (const char* path, const char* mode), (path, mode))

#endif
