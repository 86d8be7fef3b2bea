// A readers-writer lock that lets a waiting writer in before new readers.
// The default one of glibc prefers readers, so a steady stream of lookups
// could hold a catalog install off indefinitely. Meets the SharedMutex
// requirements, for std::shared_lock and std::unique_lock. A thread must not
// take the shared lock again while it holds it.
#pragma once

#include <pthread.h>

namespace zelto::models {

class WriterFirstMutex {
 public:
  WriterFirstMutex();
  ~WriterFirstMutex();
  WriterFirstMutex(const WriterFirstMutex&) = delete;
  WriterFirstMutex& operator=(const WriterFirstMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t lock_;
};

}  // namespace zelto::models
