#pragma once
// The in-memory buffer a download is received into.
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::updater {

// Grows with what arrives, never with what a server announces. Its pages come
// straight from the system and growing moves no bytes, so a download costs
// about its own size in memory.
class DownloadBuffer {
public:
    DownloadBuffer() = default;
    DownloadBuffer(DownloadBuffer&& other) noexcept;
    DownloadBuffer& operator=(DownloadBuffer&& other) noexcept;
    DownloadBuffer(const DownloadBuffer&) = delete;
    DownloadBuffer& operator=(const DownloadBuffer&) = delete;
    ~DownloadBuffer();

    // False, with the buffer unchanged, when the system has no room for it;
    // errno then tells why.
    bool append(std::span<const std::uint8_t> bytes);

    // Whether appending n bytes must first grow the buffer, which may move it.
    bool must_grow(std::size_t n) const { return n > capacity_ - size_; }

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    // Returns the pages to the system and leaves the buffer empty.
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace platform::updater
