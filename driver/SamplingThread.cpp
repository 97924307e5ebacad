#include "driver/SamplingThread.h"

#include <cxxabi.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

// What the new thread takes with it. Made whole before the thread exists:
// nothing is allocated once pthread_create has run, so no failure can leave
// a thread running without its handle.
struct SamplingThread::Start {
    std::shared_ptr<Control> control;
    std::function<void()> body;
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

// The last resort of a thread whose body let something out: written with
// write(2) alone, since the failure may be that memory ran out.
void reportEscapedException() {
    static const char kLine[] = "morvak7::sample_data exception: unknown\n";
    const ssize_t written = ::write(1, kLine, sizeof kLine - 1);
    static_cast<void>(written);
}

}  // namespace

SamplingThread::Control::Control() {
    // The pause waits on the monotonic clock: a wall-clock step (NTP, an
    // operator) must not stretch it. pthread_condattr_setclock is as old as
    // glibc 2.3, where C++'s steady-clock wait needs pthread_cond_clockwait
    // of glibc 2.30.
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    const int failed = pthread_cond_init(&wake_, &attributes);
    pthread_condattr_destroy(&attributes);
    if (failed != 0) failToStart(failed, "pthread_cond_init");
}

SamplingThread::Control::~Control() { pthread_cond_destroy(&wake_); }

bool SamplingThread::Control::pause(std::chrono::milliseconds pause) {
    // libstdc++'s steady clock is CLOCK_MONOTONIC, the wait's clock. Read
    // through it rather than clock_gettime, which would ask glibc 2.17 of
    // the unit on 32-bit ARM.
    const std::chrono::nanoseconds end =
        std::chrono::steady_clock::now().time_since_epoch() + std::chrono::nanoseconds(pause);
    timespec deadline;
    deadline.tv_sec = static_cast<time_t>(end.count() / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(end.count() % 1000000000LL);

    unidata::LockGuard<unidata::Mutex> guard(mutex_);
    while (!stop_.load()) {
        if (pthread_cond_timedwait(&wake_, mutex_.native_handle(), &deadline) == ETIMEDOUT) break;
    }
    return !stop_.load();
}

void SamplingThread::Control::requestStop() {
    {
        unidata::LockGuard<unidata::Mutex> guard(mutex_);
        stop_.store(true);
    }
    pthread_cond_broadcast(&wake_);
}

SamplingThread::SamplingThread() : control_(std::make_shared<Control>()) {}

SamplingThread::~SamplingThread() { stop(); }

bool SamplingThread::start(std::function<void()> body, std::size_t stackBytes, const std::string& name) {
    unidata::LockGuard<unidata::Mutex> guard(mutex_);
    if (started_ || control_->stopping()) return false;
    const ThreadAttributes attributes(stackBytes);
    char shortName[16];
    const std::size_t length = name.copy(shortName, sizeof shortName - 1);
    shortName[length] = '\0';
    std::unique_ptr<Start> start(new Start{control_, std::move(body)});

    // Named under the control's lock, which the thread takes before it drops
    // the name: the name cannot come after its removal. Cosmetic: a failure
    // leaves the thread unnamed.
    unidata::LockGuard<unidata::Mutex> naming(control_->mutex_);
    const int failed = pthread_create(&thread_, attributes.get(), &SamplingThread::run, start.get());
    if (failed != 0) failToStart(failed, "pthread_create");
    start.release();
    started_ = true;
    pthread_setname_np(thread_, shortName);
    return true;
}

// Nothing leaves this function but the unwinding of a cancelled thread, which
// glibc's thread start catches. It cannot be declared noexcept: that would
// turn this rethrow into std::terminate.
void* SamplingThread::run(void* raw) {
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    try {
        start->body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        reportEscapedException();
    }
    // Only a running poller carries the poller's name, so that anyone who
    // counts them by name (an operator, the tests) sees this one gone as soon
    // as it can be joined, even while the kernel still lists the task.
    Control& control = *start->control;
    unidata::LockGuard<unidata::Mutex> guard(control.mutex_);
    pthread_setname_np(pthread_self(), kFinishedThreadName);
    return nullptr;
}

bool SamplingThread::onThisThread() {
    unidata::LockGuard<unidata::Mutex> guard(mutex_);
    return started_ && pthread_equal(thread_, pthread_self());
}

void SamplingThread::stop() {
    control_->requestStop();
    pthread_t thread;
    {
        unidata::LockGuard<unidata::Mutex> guard(mutex_);
        if (!started_ || joined_) return;
        joined_ = true;
        thread = thread_;
    }
    if (pthread_equal(thread, pthread_self())) {
        pthread_detach(thread);
        return;
    }
    pthread_join(thread, nullptr);
}
