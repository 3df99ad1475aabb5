#include "platform/app/stack_overflow.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

// What the fault handler needs to know of the thread it runs on: plain data,
// so that the handler reads it without locking or allocating.
struct GuardedThread {
    std::uintptr_t guard_low;  // a fault at [guard_low, guard_high) is an overflow
    std::uintptr_t guard_high;
    std::size_t name_length;
    char name[64];
};
[[gnu::tls_model("initial-exec")]] constinit thread_local GuardedThread current_thread{};

struct sigaction previous_segv {};
struct sigaction previous_bus {};
std::once_flag handlers_installed;

// Enough for the report and for a chained handler of the faults that are not ours.
constexpr std::size_t ALT_STACK_SIZE = 64 * 1024;
constexpr std::size_t ALT_STACK_KEEP = 16 * 1024;

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

void write_stderr(const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(STDERR_FILENO, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

// A fault that is not an overflow gets the action that was set before ours.
void pass_on(int sig, siginfo_t* info, void* context) {
    const struct sigaction& before = sig == SIGBUS ? previous_bus : previous_segv;
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        if (before.sa_flags & SA_SIGINFO)
            before.sa_sigaction(sig, info, context);
        else
            before.sa_handler(sig);
        return;
    }
    // The default action: a faulting instruction faults again on return; a
    // signal that was sent has to be raised again.
    signal(sig, SIG_DFL);
    if (info->si_code <= 0) raise(sig);
}

void on_fault(int sig, siginfo_t* info, void* context) {
    const GuardedThread& thread = current_thread;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const bool overflow = info->si_code > 0 && thread.guard_high != 0 && address >= thread.guard_low &&
                          address < thread.guard_high;
    if (!overflow) return pass_on(sig, info, context);

    char line[128];
    std::size_t n = 0;
    auto put = [&](const char* text, std::size_t length) {
        length = std::min(length, sizeof line - n);
        std::memcpy(line + n, text, length);
        n += length;
    };
    put("thread '", 8);
    put(thread.name, thread.name_length);
    put("' overflowed its stack\n", 23);
    write_stderr(line, n);
    std::abort();
}

void install_handlers() {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous_segv);
    sigaction(SIGBUS, &action, &previous_bus);
}

// The thread's guard area. glibc versions differ on whether the stack they
// report includes the guard, so a guard's width on both sides of its lowest
// address counts; the part above it is mapped and never faults.
void locate_guard(GuardedThread& thread) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* lowest = nullptr;
    std::size_t size = 0, guard = 0;
    const bool known = pthread_attr_getstack(&attr, &lowest, &size) == 0;
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
    if (!known) return;
    guard = std::max(guard, page_size());
    const auto base = reinterpret_cast<std::uintptr_t>(lowest);
    thread.guard_low = base > guard ? base - guard : 0;
    thread.guard_high = base + guard;
}

}  // namespace

StackOverflowGuard::StackOverflowGuard(std::string_view thread_name) {
    std::call_once(handlers_installed, install_handlers);
    GuardedThread& thread = current_thread;
    thread.name_length = std::min(thread_name.size(), sizeof thread.name);
    std::memcpy(thread.name, thread_name.data(), thread.name_length);
    locate_guard(thread);

    // An alternate stack that is already there (a sanitizer's, say) serves.
    if (sigaltstack(nullptr, &previous_stack_) != 0) return;
    if (!(previous_stack_.ss_flags & SS_DISABLE) && previous_stack_.ss_size >= ALT_STACK_KEEP) return;
    const std::size_t page = page_size();
    const std::size_t mapped = ALT_STACK_SIZE + page;
    void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return;  // without one, an overflow still ends the process by the fault
    // A guard page of its own, so that a handler running out of room faults
    // instead of writing over other memory.
    mprotect(map, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(map) + page;
    stack.ss_size = ALT_STACK_SIZE;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(map, mapped);
        return;
    }
    own_stack_ = map;
    own_stack_size_ = mapped;
}

StackOverflowGuard::~StackOverflowGuard() {
    current_thread.guard_low = current_thread.guard_high = 0;
    if (!own_stack_) return;
    // Put back what was there, so that whoever made that stack can release it.
    stack_t back = previous_stack_;
    back.ss_flags = (previous_stack_.ss_flags & SS_DISABLE) ? SS_DISABLE : 0;
    sigaltstack(&back, nullptr);
    munmap(own_stack_, own_stack_size_);
}

}  // namespace platform
