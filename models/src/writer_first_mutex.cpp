/*
 * Wraps a pthread read-write lock set up at construction to prefer writers. The blocking calls and
 * the unlocks abort the process on an error, while the try_ forms report any failure, a busy lock
 * included, as false.
 */
#include "models/src/writer_first_mutex.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelto::models {
namespace {

// Failures here mean a misused or corrupted lock; going on would break the
// catalog's guarantees.
void check(int result, const char* what) {
  if (result == 0) return;
  // The pthread calls return their error number instead of setting errno, so `result` is what
  // strerror needs.
  std::fprintf(stderr, "zelto: fatal: %s: %s\n", what, std::strerror(result));
  std::abort();
}

}  // namespace

WriterFirstMutex::WriterFirstMutex() {
  pthread_rwlockattr_t attributes;
  check(pthread_rwlockattr_init(&attributes), "pthread_rwlockattr_init");
  // Must precede pthread_rwlock_init, which reads the kind. In glibc the plain PREFER_WRITER_NP
  // kind still lets readers go first; only the NONRECURSIVE one holds them back.
  check(pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP),
        "pthread_rwlockattr_setkind_np");
  check(pthread_rwlock_init(&lock_, &attributes), "pthread_rwlock_init");
  pthread_rwlockattr_destroy(&attributes);
}

WriterFirstMutex::~WriterFirstMutex() { pthread_rwlock_destroy(&lock_); }

void WriterFirstMutex::lock() { check(pthread_rwlock_wrlock(&lock_), "pthread_rwlock_wrlock"); }

bool WriterFirstMutex::try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }

void WriterFirstMutex::unlock() { check(pthread_rwlock_unlock(&lock_), "pthread_rwlock_unlock"); }

void WriterFirstMutex::lock_shared() { check(pthread_rwlock_rdlock(&lock_), "pthread_rwlock_rdlock"); }

bool WriterFirstMutex::try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }

void WriterFirstMutex::unlock_shared() { check(pthread_rwlock_unlock(&lock_), "pthread_rwlock_unlock"); }

}  // namespace zelto::models
