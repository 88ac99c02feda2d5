// Golden files: output checked in beside the tests (tests/golden/) and compared whole, so a
// deliberate change to a screen or a table is made once, in the program, and then shown and
// accepted in one command (tools/update_golden.sh, which runs the tests with UPDATE_GOLDEN=1).
#pragma once

#include <string>

namespace testing_support {

// Whether this run writes the golden files instead of comparing with them (UPDATE_GOLDEN=1).
bool updating_golden();

// Compares `actual` with the golden file `name` in tests/golden/, or while updating rewrites
// that file when it differs. Empty when they match or the file was written; otherwise what is
// wrong, with a line diff and the command that accepts the new output.
std::string compare_golden(const std::string& name, const std::string& actual);

// The lines that differ, as in a unified diff ("-" expected, "+" actual) with two lines of
// context and each hunk's line numbers; at most `max_lines` lines of it.
std::string line_diff(const std::string& expected, const std::string& actual, std::size_t max_lines = 80);

}  // namespace testing_support
