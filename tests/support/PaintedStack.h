#pragma once

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <system_error>

// A thread stack painted with a known pattern before any thread runs on it.
// After the thread is gone, the deepest word that no longer holds the pattern
// tells how much of the stack the thread used, whatever it ran: the C
// library's descriptor and thread-local storage at the top included, as they
// take their share of any thread's reserve. A page below the stack is left
// inaccessible, so a thread that outgrows it faults instead of writing over
// other memory.
class PaintedStack {
public:
    explicit PaintedStack(std::size_t size) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        size_ = (size + page - 1) / page * page;
        guard_ = page;
        void* mapped =
            mmap(nullptr, guard_ + size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
        mapping_ = static_cast<unsigned char*>(mapped);
        if (mprotect(mapping_, guard_, PROT_NONE) != 0)
            throw std::system_error(errno, std::generic_category(), "mprotect");
        for (std::size_t offset = 0; offset < size_; offset += sizeof(kPaint))
            std::memcpy(low() + offset, &kPaint, sizeof(kPaint));
    }
    ~PaintedStack() { munmap(mapping_, guard_ + size_); }
    PaintedStack(const PaintedStack&) = delete;
    PaintedStack& operator=(const PaintedStack&) = delete;

    unsigned char* low() const { return mapping_ + guard_; }
    std::size_t size() const { return size_; }

    // Bytes from the top of the stack down to the deepest one written. Only
    // once no thread runs on it.
    std::size_t used() const {
        std::size_t offset = 0;
        while (offset < size_ && std::memcmp(low() + offset, &kPaint, sizeof(kPaint)) == 0)
            offset += sizeof(kPaint);
        return size_ - offset;
    }

    // Runs `work` on a new thread on this stack and waits for it to end.
    void run(const std::function<void()>& work) {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) throw std::runtime_error("pthread_attr_init");
        pthread_attr_setstack(&attributes, low(), size_);
        pthread_t thread;
        const int failed = pthread_create(&thread, &attributes, &PaintedStack::runWork,
                                          const_cast<std::function<void()>*>(&work));
        pthread_attr_destroy(&attributes);
        if (failed != 0) throw std::system_error(failed, std::generic_category(), "pthread_create");
        pthread_join(thread, nullptr);
    }

private:
    static constexpr std::uint32_t kPaint = 0x5AC3A53Cu;

    static void* runWork(void* work) {
        (*static_cast<std::function<void()>*>(work))();
        return nullptr;
    }

    unsigned char* mapping_ = nullptr;
    std::size_t guard_ = 0;
    std::size_t size_ = 0;
};
