// The loader's fatal-error routine and its reports: each passes "\n\n", its
// text and "\n\n -- System halted" to the character sink and never returns.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "loader/halt.h"
#include "support/loader_seams.h"

namespace {

TEST(Halt, EveryReportEndsInTheHaltWithItsText)
{
    const struct {
        const char *name;
        std::function<void()> report;
        std::string text;
    } cases[] = {
        {"empty message", [] { halt_with_error(""); }, ""},
        {"a message", [] { halt_with_error("decompressor returned an error"); },
         "decompressor returned an error"},
        {"stack smash", [] { report_stack_smash(); }, "stack-protector: Kernel stack is corrupted\n"},
        {"buffer overflow (name not shown)", [] { report_buffer_overflow("strnlen"); },
         "detected buffer overflow"},
        {"divide by zero", [] { report_divide_by_zero(); }, "Attempting division by 0!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(runs_into_halt([&] { c.report(); }));
        EXPECT_EQ(sink_output, "\n\n" + c.text + "\n\n -- System halted");
    }
}

}  // namespace
