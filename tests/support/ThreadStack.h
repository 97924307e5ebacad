#pragma once

#include <pthread.h>

#include <cstddef>

// The stack size of the calling thread, as its attributes give it; 0 when
// they cannot be read.
inline std::size_t currentThreadStackSize() {
    pthread_attr_t attributes;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    return size;
}
