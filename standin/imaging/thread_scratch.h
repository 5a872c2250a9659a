// Scratch a thread keeps between calls, held under a key of the thread library instead of a thread_local object.
#pragma once

#include <pthread.h>

#include <new>

namespace imaging {

// One T a thread, made at the thread's first use and deleted when the thread ends. A thread_local object
// with a destructor has that destructor registered at its first use in each thread, and the C library ends
// the process when it has no memory for the registration; a key's slot is asked for where a refusal can be
// told: get() throws std::bad_alloc, which a call reports as OutOfMemoryException. Made once (a static),
// never destroyed: the key outlives every thread that may still hold a T.
template <class T>
class ThreadScratch {
public:
    ThreadScratch() {
        if (pthread_key_create(&key_, [](void* made) { delete static_cast<T*>(made); }) != 0) throw std::bad_alloc();
    }
    ThreadScratch(const ThreadScratch&) = delete;
    ThreadScratch& operator=(const ThreadScratch&) = delete;

    T& get() {
        if (void* made = pthread_getspecific(key_)) return *static_cast<T*>(made);
        T* made = new T();
        if (pthread_setspecific(key_, made) != 0) {
            delete made;
            throw std::bad_alloc();
        }
        return *made;
    }

private:
    pthread_key_t key_;
};

}  // namespace imaging
