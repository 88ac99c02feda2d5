/*
 * Output is compared with its golden file as whole strings; only when they differ is the text
 * split into lines and a diff built for the message. The diff finds a longest common subsequence,
 * walks it forward into a list of kept, removed and added lines, then prints the changes in hunks.
 * In an updating run a difference is written to the file instead of reported.
 */
#include "tests/support/golden.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host/safe_file.h"
#include "tests/support/support.h"

namespace testing_support {

namespace {

// A line feed ends a line and does not start another: "a\nb" and "a\nb\n" both give two lines, and
// empty text gives none. line_diff makes up for that lost difference at its end.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

bool updating_golden()
{
    const char* value = std::getenv("UPDATE_GOLDEN");
    return value && std::strcmp(value, "1") == 0;
}

std::string line_diff(const std::string& expected, const std::string& actual, std::size_t max_lines)
{
    const std::vector<std::string> a = split_lines(expected), b = split_lines(actual);
    // Longest common subsequence from the back: common[i][j] covers a[i..] and b[j..]. Golden
    // files are a few hundred lines, so the whole table is small.
    const std::size_t n = a.size(), m = b.size();
    // The extra row and column stay 0: nothing is in common with an empty rest. The loops below
    // run backwards because each cell needs the ones after it.
    std::vector<std::vector<uint32_t>> common(n + 1, std::vector<uint32_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);

    struct Edit {
        char kind;                   // ' ', '-', '+'
        std::size_t a_line, b_line;  // from 1, of the line shown or of where it would stand
        const std::string* text;
    };
    // The entries point into a and b, which must stay unchanged while edits is in use.
    std::vector<Edit> edits;
    std::size_t i = 0, j = 0;
    // On a tie the expected line goes first, so a replaced line shows as "-" and then "+". For a,
    // b, c against a, x, c the list is " a", "-b", "+x", " c".
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            edits.push_back({' ', i + 1, j + 1, &a[i]});
            ++i, ++j;
        } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
            edits.push_back({'-', i + 1, j + 1, &a[i]});
            ++i;
        } else {
            edits.push_back({'+', i + 1, j + 1, &b[j]});
            ++j;
        }
    }

    constexpr std::size_t Context = 2;
    std::string out;
    std::size_t shown = 0, changed = 0, hidden = 0;
    for (std::size_t k = 0; k < edits.size();) {
        if (edits[k].kind == ' ') {
            ++k;
            continue;
        }
        // A hunk: the changes from here, and the context lines between changes that lie close.
        std::size_t first = k >= Context ? k - Context : 0, last = k;
        // Changes with up to three kept lines between them share a hunk. With changes at 5 and 10
        // the first hunk shows 3 to 7 and the next begins at 8, so no line is printed twice.
        for (std::size_t e = k; e < edits.size() && e <= last + 2 * Context; ++e)
            if (edits[e].kind != ' ')
                last = e;
        const std::size_t end = std::min(edits.size(), last + Context + 1);
        if (shown < max_lines) {
            out += "@@ expected line " + std::to_string(edits[first].a_line) + ", actual line "
                   + std::to_string(edits[first].b_line) + " @@\n";
            ++shown;
        }
        for (std::size_t e = first; e < end; ++e) {
            // Changes are counted even past the limit: hidden feeds the closing note, and changed
            // tells whether the lines differed at all. Hunk headers use up the limit too.
            changed += edits[e].kind != ' ';
            if (shown < max_lines) {
                out += edits[e].kind + *edits[e].text + "\n";
                ++shown;
            } else if (edits[e].kind != ' ') {
                ++hidden;
            }
        }
        k = end;
    }
    if (hidden > 0)
        out += "... and " + std::to_string(hidden) + " more changed lines\n";
    if (changed == 0 && expected != actual)
        out += "(the same lines; the files differ in the line feed at the end)\n";
    return out;
}

std::string compare_golden(const std::string& name, const std::string& actual)
{
    const std::string path = std::string(GOLDEN_DIR) + "/" + name;
    // Checked separately because an empty golden file and an absent one both give an empty string,
    // and empty output must not pass for want of a file.
    const bool exists = std::filesystem::exists(path);
    const std::string expected = exists ? read_file(path) : std::string();
    if (exists && expected == actual)
        return {};
    if (updating_golden()) {
        // A result other than 0 is an error number, as strerror takes it.
        if (const int error = host::replace_file(path, actual.data(), actual.size()))
            return "cannot write " + path + ": " + std::strerror(error);
        return {};
    }
    const std::string accept = "if the new output is right, accept it with: bash tools/update_golden.sh";
    if (!exists)
        return "no golden file " + path + "; " + accept;
    return "the output differs from " + path + " (- golden, + now):\n" + line_diff(expected, actual) + accept;
}

}  // namespace testing_support
