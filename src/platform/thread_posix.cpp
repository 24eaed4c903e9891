/*
 * Runs a job on a pthread with a chosen stack size and joins it, so the Start struct on the
 * caller's stack outlives the thread that reads it.
 */
#include "platform/thread.hpp"

#include <pthread.h>

namespace pw::platform {

bool run_on_thread(std::size_t stack_bytes, const std::string& name, const std::function<void()>& job) {
    struct Start {
        const std::function<void()>* job;
        std::string name;
    } start{&job, name.substr(0, 15)};  // the system keeps 15 characters of a thread's name
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    // The result is ignored: a size the system rejects leaves the default stack, and the thread
    // still runs.
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    auto entry = [](void* p) -> void* {
        auto* s = static_cast<Start*>(p);
        pthread_setname_np(pthread_self(), s->name.c_str());
        (*s->job)();
        return nullptr;
    };
    int rc = pthread_create(&thread, &attr, entry, &start);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace pw::platform
