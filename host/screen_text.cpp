#include "host/screen_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "pc/cp437.h"

namespace host {

namespace {

bool is_blank(uint8_t ch)
{
    return ch == 0x00 || ch == 0x20 || ch == 0xff;
}
// Shades, box drawing and blocks: lines and pictures, never words.
bool is_box_or_block(uint8_t ch)
{
    return ch >= 0xb0 && ch <= 0xdf;
}
bool is_art(uint8_t ch)
{
    return is_box_or_block(ch) || ch == 0xfe;
}
// Middle dots stand between words as often as blanks do (∙Flight∙of∙Integrity∙).
bool is_dot(uint8_t ch)
{
    return ch == 0xf9 || ch == 0xfa;
}
// Said aloud they are noise when they stand alone: smileys, suits, arrows, the degree sign.
bool is_ornament(uint8_t ch)
{
    return (ch >= 0x01 && ch <= 0x1f) || ch == 0x7f || ch == 0xf8;
}
bool is_ascii_alnum(uint8_t ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}
// What may stand before each entry of a menu: punctuation, arrows, bullets, the square.
bool is_marker(uint8_t ch)
{
    if (is_blank(ch) || is_ascii_alnum(ch))
        return false;
    return ch < 0x80 || ch == 0xae || ch == 0xaf || ch == 0xf8 || is_dot(ch) || ch == 0xfe;
}

// The words in cells [from, to) of a row as they are said, one blank between them.
std::string spoken_words(const pc::Frame& frame, int row, int from, int to)
{
    std::string line, word;
    bool only_ornaments = true;
    const auto end_word = [&] {
        if (!word.empty() && !only_ornaments) {
            if (!line.empty())
                line.push_back(' ');
            line += word;
        }
        word.clear();
        only_ornaments = true;
    };
    for (int col = from; col < to; ++col) {
        const uint8_t ch = frame.cell(row, col).ch;
        if (is_blank(ch) || is_art(ch) || is_dot(ch)) {
            end_word();
            continue;
        }
        only_ornaments = only_ornaments && is_ornament(ch);
        pc::append_utf8(word, pc::cp437_to_unicode(ch));
    }
    end_word();
    return line;
}

bool has_alnum(const pc::Frame& frame, int row, int from, int to)
{
    for (int col = from; col < to; ++col) {
        if (is_ascii_alnum(frame.cell(row, col).ch))
            return true;
    }
    return false;
}

// An entry's label runs from behind its marker to the first art (the menu's frame) or the end.
int label_end(const pc::Frame& frame, int row, int marker_col)
{
    int col = marker_col + 1;
    while (col < frame.cols && !is_art(frame.cell(row, col).ch))
        ++col;
    return col;
}

bool is_entry(const pc::Frame& frame, int row, int col, uint8_t marker)
{
    return frame.cell(row, col).ch == marker && has_alnum(frame, row, col + 1, label_end(frame, row, col));
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0)
            text.push_back('\n');
        text += lines[i];
    }
    return text;
}

bool has_words(const std::string& row)
{
    return row.find_first_not_of(' ') != std::string::npos;
}

// When the text of `before` moved up in `after` (what was printed below it scrolled it on), the
// first row that came in: the rows before down to their last one with words are all still there,
// some of them with words, moved up as few rows as fit.
std::optional<int> first_new_row(const std::vector<std::string>& before, const std::vector<std::string>& after)
{
    if (before.size() != after.size())
        return std::nullopt;
    std::size_t end = before.size();  // past the last row with words
    while (end > 0 && !has_words(before[end - 1]))
        --end;
    for (std::size_t k = 1; k < end; ++k) {
        bool same = true, words = false;
        for (std::size_t i = 0; i + k < end && same; ++i) {
            same = after[i] == before[i + k];
            words = words || has_words(after[i]);
        }
        if (same && words)
            return static_cast<int>(end - k);
    }
    return std::nullopt;
}

// The place (from 0) of the one marker whose colours no other has while all the others share
// theirs (count is three or more); nothing otherwise.
std::optional<int> odd_one_out(const pc::Frame& frame, int first_row, int count, int col)
{
    const auto colours = [&](int i) {
        const pc::Cell& cell = frame.cell(first_row + i, col);
        return cell.fg << 4 | cell.bg;
    };
    // Of any three markers, two have the common colours.
    const int a = colours(0), b = colours(1), c = colours(2);
    const int common = a == b || a == c ? a : b == c ? b : -1;
    std::optional<int> odd;
    for (int i = 0; i < count && common >= 0; ++i) {
        if (colours(i) == common)
            continue;
        if (odd)
            return std::nullopt;
        odd = i;
    }
    return odd;
}

}  // namespace

std::vector<std::string> screen_rows(const pc::Frame& frame)
{
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(frame.rows));
    for (int r = 0; r < frame.rows; ++r) {
        std::string row;
        for (int c = 0; c < frame.cols; ++c)
            pc::append_utf8(row, pc::cp437_to_unicode(frame.cell(r, c).ch));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> spoken_lines(const pc::Frame& frame, int first_row)
{
    std::vector<std::string> lines;
    bool drawn = false;
    for (int r = std::max(first_row, 0); r < frame.rows; ++r) {
        std::string line = spoken_words(frame, r, 0, frame.cols);
        if (!line.empty())
            lines.push_back(std::move(line));
        for (int c = 0; c < frame.cols && !drawn; ++c)
            drawn = !is_blank(frame.cell(r, c).ch);
    }
    if (lines.empty() && drawn)
        lines.emplace_back("A picture without words.");
    return lines;
}

std::optional<MarkedEntry> find_marked_entry(const pc::Frame& frame)
{
    constexpr int FewestEntries = 3;  // with two, either could be the marked one
    for (int col = 0; col + 1 < frame.cols; ++col) {
        for (int row = 0; row < frame.rows;) {
            const uint8_t marker = frame.cell(row, col).ch;
            int count = 0;
            if (is_marker(marker)) {
                while (row + count < frame.rows && is_entry(frame, row + count, col, marker))
                    ++count;
            }
            if (count >= FewestEntries) {
                if (const auto place = odd_one_out(frame, row, count, col)) {
                    const int marked_row = row + *place;
                    return MarkedEntry{spoken_words(frame, marked_row, col + 1, label_end(frame, marked_row, col)),
                                       *place + 1, count};
                }
            }
            row += count > 0 ? count : 1;
        }
    }
    return std::nullopt;
}

std::string spoken_entry(const MarkedEntry& entry)
{
    return entry.label + ", " + std::to_string(entry.place) + " of " + std::to_string(entry.count);
}

std::optional<ScreenNews::News> ScreenNews::look(const pc::Frame& frame)
{
    std::vector<std::string> rows = screen_rows(frame);
    std::optional<MarkedEntry> mark = find_marked_entry(frame);
    if (rows == rows_ && mark == mark_)
        return std::nullopt;
    News news{joined(rows), {}};
    if (rows != rows_) {
        // A text that scrolled on has been heard down to where it was.
        std::vector<std::string> lines = spoken_lines(frame, first_new_row(rows_, rows).value_or(0));
        if (mark)
            lines.push_back(spoken_entry(*mark));
        news.spoken = joined(lines);
    } else if (mark) {
        news.spoken = spoken_entry(*mark);
    }
    rows_ = std::move(rows);
    mark_ = std::move(mark);
    return news;
}

std::optional<ScreenNews::News> ScreenNews::look(const pc::Machine& machine)
{
    if (read_version_ == machine.video().content_version())
        return std::nullopt;
    read_version_ = machine.video().content_version();
    ++readings_;
    pc::Frame cells;
    machine.video().describe(cells);
    return look(cells);
}

}  // namespace host
