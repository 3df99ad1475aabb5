/*
 * Keeps downloaded bytes in an anonymous private mapping that append grows by doubling, using
 * mremap so the pages move without copying. Moves hand the mapping over and leave the source
 * empty, and release unmaps it.
 */
#include "platform/updater/download_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform::updater {
namespace {

constexpr std::size_t FIRST_CAPACITY = 1u << 20;

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Filling a big buffer page by page costs one fault per 4 KiB; huge pages make
// it several times cheaper.
void prefer_huge_pages(std::uint8_t* data, std::size_t capacity) {
#ifdef MADV_HUGEPAGE
    // Only mappings of 4 MiB or more get the hint; madvise's result is ignored because the buffer
    // works either way.
    if (capacity >= (4u << 20)) madvise(data, capacity, MADV_HUGEPAGE);
#else
    (void)data, (void)capacity;
#endif
}

}  // namespace

DownloadBuffer::DownloadBuffer(DownloadBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

DownloadBuffer& DownloadBuffer::operator=(DownloadBuffer&& other) noexcept {
    if (this != &other) {
        // The old mapping is unmapped first, or it would leak when overwritten.
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

DownloadBuffer::~DownloadBuffer() { release(); }

void DownloadBuffer::release() noexcept {
    if (data_) munmap(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

bool DownloadBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    if (must_grow(bytes.size())) {
        // Keeping needed at most SIZE_MAX / 2 means the doubling loop below cannot overflow; errno
        // is set by hand because no system call failed.
        if (bytes.size() > SIZE_MAX / 2 - size_) {
            errno = ENOMEM;
            return false;
        }
        const std::size_t needed = size_ + bytes.size();
        std::size_t capacity = capacity_ ? capacity_ : FIRST_CAPACITY;
        while (capacity < needed) capacity *= 2;
        capacity = (capacity + page_size() - 1) / page_size() * page_size();
        void* grown = data_ ? mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                            : mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // A failed mmap or mremap leaves the old mapping and the fields untouched and sets errno,
        // which keeps the promise that a failed append changes nothing.
        if (grown == MAP_FAILED) return false;
        data_ = static_cast<std::uint8_t*>(grown);
        capacity_ = capacity;
        prefer_huge_pages(data_, capacity_);
    }
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
}

}  // namespace platform::updater
