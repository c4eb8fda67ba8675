#pragma once

#include <functional>
#include <pthread.h>

/** Runs a job on a thread with a small stack (1 MiB) and waits for it. The parse limits allow a
    nesting depth that needs a fraction of that; should a scan ever let deeper input through, the
    parser overflows this stack on a small input and the fuzzer reports it. */
inline void runOnSmallStack (std::function<void()> job)
{
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, 1024 * 1024);

    pthread_t thread;
    auto entry = [] (void* argument) -> void*
    {
        (*static_cast<std::function<void()>*> (argument))();
        return nullptr;
    };

    if (pthread_create (&thread, &attributes, entry, &job) == 0)
        pthread_join (thread, nullptr);

    pthread_attr_destroy (&attributes);
}
