/*
 * Runs the allocation-failure helper, which asks for SIZE_MAX / 2 plus argc bytes (argc is 1 here,
 * so SIZE_MAX / 2 + 1). It checks that the child aborts and reports exactly that byte count on
 * stderr.
 */
#include <gtest/gtest.h>

#include "tests/support/child_process.hpp"

TEST(Allocation, FailureWritesTheSizeAndAborts) {
    testsupport::ChildProcess child(ALLOC_FAIL_PATH, {});
    auto code = child.wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(code);
    // The expected code treats death by SIGABRT as 128 plus the signal number.
    EXPECT_EQ(*code, 128 + SIGABRT);
    auto expected = "memory allocation of " + std::to_string(SIZE_MAX / 2 + 1) + " bytes failed\n";
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator warns first (the run sets allocator_may_return_null).
    EXPECT_TRUE(child.stderr_text().ends_with(expected)) << child.stderr_text();
#else
    EXPECT_EQ(child.stderr_text(), expected);
#endif
}
