// Allocation failure is fatal at once: one line with the size asked for, then
// abort, with no unwinding.
#include <cstdio>
#include <cstdlib>
#include <new>

#include <unistd.h>

namespace {
// The line is formatted into a stack buffer and sent with write(2), so reporting needs no further
// allocation and no stdio buffering; if formatting fails, nothing is written before the abort.
[[noreturn]] void out_of_memory(std::size_t size) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
    if (n > 0) (void)!write(STDERR_FILENO, line, static_cast<std::size_t>(n));
    std::abort();
}

void* allocate(std::size_t size) {
    // A zero-byte request becomes one byte, so a malloc that returns null for size zero is not
    // taken for exhaustion.
    if (size == 0) size = 1;
    void* p = std::malloc(size);
    if (!p) out_of_memory(size);
    return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
    auto a = static_cast<std::size_t>(align);
    // posix_memalign needs a power-of-two multiple of sizeof(void*), so a smaller alignment such
    // as 4 is raised to 8 on a 64-bit target.
    if (a < sizeof(void*)) a = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, a, size ? size : 1) != 0) out_of_memory(size);
    return p;
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms share the aborting path, so they never return null either.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
// Every form, including the aligned ones, releases with free, which accepts memory from both
// malloc and posix_memalign.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
