// The download buffer's own moves.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/updater/download_buffer.hpp"

using platform::updater::DownloadBuffer;

TEST(DownloadBuffer, MoveAssignmentReturnsTheOldPagesAndTakesTheOther) {
    DownloadBuffer target, source;
    // 3 << 20 is 3,145,728 bytes, so the target's old buffer spans many pages.
    const std::vector<std::uint8_t> old_bytes(3 << 20, 0xAA), new_bytes(5000, 0xBB);
    ASSERT_TRUE(target.append(old_bytes));
    ASSERT_TRUE(source.append(new_bytes));
    auto* old_pages = const_cast<std::uint8_t*>(target.data());
    const auto* taken = source.data();

    target = std::move(source);
    unsigned char resident = 0;
    // mincore fails with ENOMEM when the range is not mapped. This shows the assignment unmapped
    // the target's old pages; errno is read right away, before the EXPECT calls can change it.
    const int unmapped = mincore(old_pages, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), &resident);
    const int why = errno;
    EXPECT_EQ(unmapped, -1);
    EXPECT_EQ(why, ENOMEM);  // nothing is mapped there any more
    // The target now holds the source's own pages, not a copy.
    EXPECT_EQ(target.data(), taken);
    EXPECT_TRUE(std::ranges::equal(target.bytes(), new_bytes));
    EXPECT_EQ(source.size(), 0u);
    EXPECT_EQ(source.data(), nullptr);

    DownloadBuffer& same = target;
    // Moving the buffer into itself through a reference must leave its bytes in place.
    target = std::move(same);
    EXPECT_TRUE(std::ranges::equal(target.bytes(), new_bytes));
    // The emptied buffer takes bytes again.
    ASSERT_TRUE(source.append(old_bytes));
    EXPECT_TRUE(std::ranges::equal(source.bytes(), old_bytes));
}
