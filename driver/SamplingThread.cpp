#include "driver/SamplingThread.h"

#include <pthread.h>

#include <cerrno>
#include <system_error>
#include <utility>

struct SamplingThread::Handle {
    pthread_t thread;
};

namespace {

[[noreturn]] void failToStart(int error, const char* step) {
    throw std::system_error(error, std::generic_category(),
                            std::string("morvak7: cannot start the sampling thread: ") + step);
}

// Owns a thread attribute object for one start.
class ThreadAttributes {
public:
    explicit ThreadAttributes(std::size_t stackBytes) {
        const int failed = pthread_attr_init(&attributes_);
        if (failed != 0) failToStart(failed, "pthread_attr_init");
        const int refused = pthread_attr_setstacksize(&attributes_, stackBytes);
        if (refused != 0) {
            pthread_attr_destroy(&attributes_);
            failToStart(refused, "pthread_attr_setstacksize");
        }
    }
    ~ThreadAttributes() { pthread_attr_destroy(&attributes_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    const pthread_attr_t* get() const { return &attributes_; }

private:
    pthread_attr_t attributes_;
};

}  // namespace

SamplingThread::SamplingThread() = default;

SamplingThread::~SamplingThread() { stop(); }

bool SamplingThread::start(std::function<void()> body, std::size_t stackBytes, const std::string& name) {
    unidata::LockGuard<unidata::Mutex> guard(mutex_);
    if (handle_ || stopping_) return false;
    const ThreadAttributes attributes(stackBytes);
    body_ = std::move(body);
    std::unique_ptr<Handle> handle(new Handle());
    const int failed = pthread_create(&handle->thread, attributes.get(), &SamplingThread::run, this);
    if (failed != 0) failToStart(failed, "pthread_create");
    // Named under the lock, which the thread takes before it drops the name:
    // the name cannot come after its removal. Cosmetic: a failure leaves the
    // thread unnamed.
    pthread_setname_np(handle->thread, name.substr(0, 15).c_str());
    handle_ = std::move(handle);
    return true;
}

void* SamplingThread::run(void* self) {
    SamplingThread& sampler = *static_cast<SamplingThread*>(self);
    sampler.body_();
    // Only a running poller carries the poller's name, so that anyone who
    // counts them by name (an operator, the tests) sees this one gone as soon
    // as it can be joined, even while the kernel still lists the task.
    unidata::LockGuard<unidata::Mutex> guard(sampler.mutex_);
    pthread_setname_np(pthread_self(), kFinishedThreadName);
    return nullptr;
}

bool SamplingThread::pause(std::chrono::milliseconds pause) {
    const auto deadline = std::chrono::steady_clock::now() + pause;
    unidata::LockGuard<unidata::Mutex> guard(mutex_);
    while (!stopping_) {
        if (wake_.wait_until(mutex_, deadline) == std::cv_status::timeout) break;
    }
    return !stopping_;
}

bool SamplingThread::stopping() {
    unidata::LockGuard<unidata::Mutex> guard(mutex_);
    return stopping_;
}

void SamplingThread::stop() {
    std::unique_ptr<Handle> handle;
    {
        unidata::LockGuard<unidata::Mutex> guard(mutex_);
        stopping_ = true;
        handle = std::move(handle_);
    }
    wake_.notify_all();
    if (!handle) return;
    if (pthread_equal(handle->thread, pthread_self())) {
        pthread_detach(handle->thread);
        return;
    }
    pthread_join(handle->thread, nullptr);
}
