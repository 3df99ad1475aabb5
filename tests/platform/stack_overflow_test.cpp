#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/child_process.hpp"

using namespace std::chrono_literals;

TEST(StackOverflow, EveryStartedThreadReportsItsOverflowAndAborts) {
    struct Case {
        const char* mode;
        const char* line;
    };
    const Case cases[] = {
        {"main", "thread 'main' overflowed its stack\n"},
        // The real context thread, with its 8 MiB stack.
        {"context", "thread 'create-generated-context' overflowed its stack\n"},
        {"unnamed", "thread '<unnamed>' overflowed its stack\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        testsupport::ChildProcess child(STACK_OVERFLOW_CHILD, {c.mode});
        auto code = child.wait_exit(60s);
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 128 + SIGABRT);
        EXPECT_EQ(child.stderr_text(), c.line);
    }
}

TEST(StackOverflow, OtherFaultsCrashAsBefore) {
    for (const char* mode : {"fault-main", "fault-context"}) {
        SCOPED_TRACE(mode);
        testsupport::ChildProcess child(STACK_OVERFLOW_CHILD, {mode});
        auto code = child.wait_exit(60s);
        ASSERT_TRUE(code);
        EXPECT_EQ(child.stderr_text().find("overflowed"), std::string::npos) << child.stderr_text();
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's handler was there first and reports the fault itself.
        EXPECT_NE(child.stderr_text().find("SEGV"), std::string::npos) << child.stderr_text();
#else
        EXPECT_EQ(*code, 128 + SIGSEGV);
        EXPECT_EQ(child.stderr_text(), "");
#endif
    }
}
