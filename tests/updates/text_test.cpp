// The update service's texts and its progress rule, without a window system.
#include <gtest/gtest.h>

#include "src/updates/install.hpp"
#include "src/updates/messages.hpp"
#include "src/updates/prompt.hpp"

using namespace sorrelkit;

// Absent, empty or blank-only notes leave only the question; other notes follow a blank line and
// the header, kept exactly as given, leading space and trailing newline included.
TEST(UpdateTexts, PromptWithAndWithoutNotes) {
    const std::string question = "发现新版本 1.2.0。\n现在下载并安装吗？";
    struct Case {
        std::optional<std::string> notes;
        std::string text;
    } cases[] = {
        {std::nullopt, question},
        {"", question},
        {" \t\n\r\n　", question},  // ASCII blanks and an ideographic space
        {" 修复若干问题\n", question + "\n\n更新内容：\n 修复若干问题\n"},
    };
    for (const auto& c : cases) {
        platform::updater::UpdateRecord record;
        record.version = "1.2.0";
        record.notes = c.notes;
        EXPECT_EQ(update_prompt_text(record), c.text) << c.notes.value_or("(none)");
    }
    // Byte lengths pin each fixed text exactly.
    EXPECT_EQ(UPDATE_NOTES_HEADER.size(), 18u);
    EXPECT_EQ(UPDATE_UP_TO_DATE_TEXT.size(), 27u);
    EXPECT_EQ(UPDATE_CHECK_FAILED_TEXT.size(), 54u);
    EXPECT_EQ(UPDATE_INSTALL_FAILED_TEXT.size(), 48u);
    EXPECT_EQ(download_title(37), "Sorrelkit 行情客户端 - 下载更新 37%");
}

// The percentage is the running total times 100 over the total, rounded down and capped at 100,
// and it is returned only when it differs from the last one. In the second case, 1 byte gives 0, 2
// bytes give 0 again and so nothing, and 10 bytes give 1. No length, a zero length or no main
// window give nothing.
TEST(UpdateProgress, TitleChangesOnlyWhenTheWholePercentageDoes) {
    struct Case {
        const char* name;
        std::vector<std::size_t> pieces;
        std::optional<std::uint64_t> total;
        bool main_window;
        std::vector<std::uint64_t> shown;
    } cases[] = {
        {"four pieces", {300, 300, 300, 100}, 1000, true, {30, 60, 90, 100}},
        {"first piece at 0%", {1, 1, 8}, 1000, true, {0, 1}},
        {"more than announced", {600, 600}, 1000, true, {60, 100}},
        {"no length", {300, 700}, std::nullopt, true, {}},
        {"zero length", {300, 700}, 0, true, {}},
        {"no main window", {300, 700}, 1000, false, {}},
    };
    for (const auto& c : cases) {
        DownloadProgress progress;
        std::vector<std::uint64_t> shown;
        for (auto piece : c.pieces)
            if (auto p = download_progress_step(progress, piece, c.total, c.main_window)) shown.push_back(*p);
        EXPECT_EQ(shown, c.shown) << c.name;
        if (c.shown.empty()) {
            // When nothing is shown, the last percentage stays empty.
            EXPECT_FALSE(progress.last_percent) << c.name;
        }
    }

    // A megabyte in pieces of a thousand bytes: one title per percent.
    DownloadProgress progress;
    std::vector<std::uint64_t> shown;
    for (int i = 0; i < 1000; ++i)
        if (auto p = download_progress_step(progress, 1000, 1'000'000, true)) shown.push_back(*p);
    ASSERT_EQ(shown.size(), 101u);
    for (std::uint64_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], i);
}
