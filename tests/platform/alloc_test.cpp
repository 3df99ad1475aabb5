#include <gtest/gtest.h>

#include "tests/support/child_process.hpp"

TEST(Allocation, FailureWritesTheSizeAndAborts) {
    testsupport::ChildProcess child(ALLOC_FAIL_PATH, {});
    auto code = child.wait_exit(std::chrono::seconds(20));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 128 + SIGABRT);
    auto expected = "memory allocation of " + std::to_string(SIZE_MAX / 2 + 1) + " bytes failed\n";
    EXPECT_EQ(child.stderr_text(), expected);
}
