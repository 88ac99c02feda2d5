/*
 * Stores what the screen holds in each mode and turns it into pixels one scan line at a time. Text
 * mode works from character and attribute pairs in text_; graphics mode works from one colour
 * index per pixel in graphics_, with graphics_cells_ recording which character was drawn where.
 * Writes, scrolls and mode sets raise content_version_, and line_stamp combines it with the cursor
 * and blink phases to tell whether a line may look different. Pixels stay palette indices: colours
 * are resolved separately for a line, through the attribute registers and then the DAC.
 */
#include "pc/video.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace pc {

namespace {

// Each entry is the DAC register that colour index shows after a mode set: index 6 goes to
// register 14h and index 8 to 38h, not to 6 and 8.
constexpr std::array<uint8_t, 16> StandardAttributes = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                                        0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f};

// The cursor blinks 16 frames on, 16 off; blinking characters at half that rate.
// Each glyph row byte spread to eight bytes of FFh (pixel lit) or 00h, leftmost pixel first.
constexpr std::array<uint64_t, 256> make_spread()
{
    // Bit 7 is the leftmost pixel and lands in the lowest byte, so C0h becomes 000000000000FFFFh.
    std::array<uint64_t, 256> table{};
    for (unsigned bits = 0; bits < 256; ++bits)
        for (unsigned x = 0; x < 8; ++x)
            if (bits & (0x80u >> x))
                table[bits] |= uint64_t{0xff} << (8 * x);
    return table;
}
constexpr std::array<uint64_t, 256> Spread = make_spread();

bool cursor_phase_on(uint64_t frame)
{
    // Frames count from 1: 1 to 16 are on, 17 to 32 off, and 33 is on again.
    return ((frame - 1) / 16) % 2 == 0;
}
bool blink_phase_on(uint64_t frame)
{
    // Frames 1 to 32 are on, 33 to 64 off.
    return ((frame - 1) / 32) % 2 == 0;
}

}  // namespace

uint64_t first_content_version()
{
    // 2^40 changes apart: more than any run makes.
    static std::atomic<uint64_t> videos{0};
    // The counter is raised before the shift, so the first call returns 1 << 40 and no range
    // starts at 0. line_stamp shifts versions left by two more bits, which leaves 22 bits for the
    // counter.
    return ++videos << 40;
}

Video::Video(const Font& font)
    : font_(font)
{
    set_mode(TextMode);
}

const ModeTiming& Video::timing() const
{
    return mode_ == TextMode ? TextModeTiming : GraphicsModeTiming;
}

void Video::set_mode(uint8_t mode)
{
    ++content_version_;
    // Any value other than GraphicsMode selects text. Both modes' memory is cleared below
    // whichever one is chosen.
    mode_ = mode == GraphicsMode ? GraphicsMode : TextMode;
    attribute_ = StandardAttributes;
    for (std::size_t i = 0; i < text_.size(); i += 2) {
        text_[i] = 0x20;
        text_[i + 1] = 0x07;
    }
    std::fill(graphics_.begin(), graphics_.end(), uint8_t{0});
    std::fill(graphics_cells_.begin(), graphics_cells_.end(), Cell{0x20, 0, 0});
    cursor_row_ = 0;
    cursor_col_ = 0;
    cursor_shape_ = 0x0d0e;
}

void Video::write_text_buffer(std::size_t offset, const void* data, std::size_t size)
{
    // This must come before the subtraction below, which would wrap for an offset past the end.
    // Bytes that run over the end are dropped.
    if (offset >= text_.size())
        return;
    std::memcpy(text_.data() + offset, data, std::min(size, text_.size() - offset));
    ++content_version_;
}

void Video::put_char(int row, int col, uint8_t ch, uint8_t attribute)
{
    // Positions off the screen are ignored, which is what ends a bios_write_char run at the last
    // column: five characters from column 78 draw two.
    if (row < 0 || row >= rows() || col < 0 || col >= Cols)
        return;
    ++content_version_;
    if (mode_ == TextMode) {
        const auto at = static_cast<std::size_t>((row * Cols + col) * 2);
        text_[at] = ch;
        text_[at + 1] = attribute;
        return;
    }
    // The high four bits of the attribute have no effect here; unlit pixels become index 0.
    const uint8_t colour = attribute & 0x0f;
    for (int y = 0; y < Font::Height; ++y) {
        const uint8_t bits = font_.glyphs[ch][static_cast<std::size_t>(y)];
        uint8_t* p = &graphics_[static_cast<std::size_t>((row * Font::Height + y) * 640 + col * 8)];
        for (int x = 0; x < 8; ++x)
            p[x] = (bits & (0x80 >> x)) ? colour : 0;
    }
    // Kept in step with the pixels so that describe can report text in graphics mode.
    graphics_cells_[static_cast<std::size_t>(row * Cols + col)] = Cell{ch, colour, 0};
}

uint8_t Video::attribute_at(int row, int col) const
{
    if (mode_ != TextMode || row < 0 || row >= rows() || col < 0 || col >= Cols)
        return 0x07;
    return text_[static_cast<std::size_t>((row * Cols + col) * 2 + 1)];
}

void Video::scroll_up(int lines, uint8_t attribute, int top, int left, int bottom, int right)
{
    top = std::clamp(top, 0, rows() - 1);
    bottom = std::clamp(bottom, 0, rows() - 1);
    left = std::clamp(left, 0, Cols - 1);
    right = std::clamp(right, 0, Cols - 1);
    if (top > bottom || left > right)
        return;
    ++content_version_;
    const int height = bottom - top + 1;
    // Zero, negative or oversized counts blank the whole window: with lines equal to height, no
    // row has a source row left inside it.
    if (lines <= 0 || lines > height)
        lines = height;
    const int width = right - left + 1;
    if (mode_ == TextMode) {
        // Rows go top to bottom because each takes its content from a lower row, which must not be
        // overwritten yet. Scrolling rows 0 to 24 by one copies 1 to 24 upwards and blanks 24.
        for (int r = top; r <= bottom; ++r) {
            uint8_t* dst = &text_[static_cast<std::size_t>((r * Cols + left) * 2)];
            if (r + lines <= bottom) {
                std::memmove(dst, &text_[static_cast<std::size_t>(((r + lines) * Cols + left) * 2)],
                             static_cast<std::size_t>(width * 2));
            } else {
                for (int c = 0; c < width; ++c) {
                    dst[c * 2] = 0x20;
                    dst[c * 2 + 1] = attribute;
                }
            }
        }
        return;
    }
    for (int r = top; r <= bottom; ++r) {
        for (int y = 0; y < Font::Height; ++y) {
            uint8_t* dst = &graphics_[static_cast<std::size_t>((r * Font::Height + y) * 640 + left * 8)];
            if (r + lines <= bottom) {
                std::memmove(dst, &graphics_[static_cast<std::size_t>(((r + lines) * Font::Height + y) * 640 + left * 8)],
                             static_cast<std::size_t>(width * 8));
            } else {
                // Graphics rows are cleared to index 0; the attribute is used in text mode only.
                std::memset(dst, 0, static_cast<std::size_t>(width * 8));
            }
        }
        Cell* cells = &graphics_cells_[static_cast<std::size_t>(r * Cols + left)];
        if (r + lines <= bottom) {
            std::copy_n(&graphics_cells_[static_cast<std::size_t>((r + lines) * Cols + left)], width, cells);
        } else {
            std::fill_n(cells, width, Cell{0x20, 0, 0});
        }
    }
}

Palette16 Video::resolve_palette(const std::array<Rgb6, 256>& dac) const
{
    Palette16 palette{};
    for (std::size_t i = 0; i < 16; ++i)
        palette[i] = dac[attribute_[i] & 0x3f];
    return palette;
}

bool Video::cursor_on_line(int line, uint64_t frame_number) const
{
    // A shape whose first line is greater than its last matches no line, so it shows no cursor.
    const int glyph_y = line % Font::Height;
    return (cursor_shape_ & CursorHidden) == 0 && cursor_phase_on(frame_number) && line / Font::Height == cursor_row_
           && glyph_y >= ((cursor_shape_ >> 8) & 0x1f) && glyph_y <= (cursor_shape_ & 0x1f);
}

void Video::render_text_line(int line, uint64_t frame_number, uint8_t* pixels) const
{
    const int row = line / Font::Height;
    const int glyph_y = line % Font::Height;
    const bool blink_on = blink_phase_on(frame_number);
    const bool cursor_on = cursor_on_line(line, frame_number);
    const uint8_t* cells = &text_[static_cast<std::size_t>(row * Cols * 2)];
    for (int col = 0; col < Cols; ++col, pixels += 9) {
        const uint8_t ch = cells[col * 2];
        const uint8_t attribute = cells[col * 2 + 1];
        // Bit 7 selects blinking, which leaves three bits for the background.
        const uint8_t bg = (attribute >> 4) & 0x07;
        uint8_t fg = attribute & 0x0f;
        // In the off phase the character takes the background colour. The cursor is drawn in fg
        // too, so it also disappears on such a cell.
        if ((attribute & 0x80) && !blink_on)
            fg = bg;
        unsigned bits = font_.glyphs[ch][static_cast<std::size_t>(glyph_y)];
        if (cursor_on && col == cursor_col_)
            bits = 0xff;
        // The line-drawing block C0h-DFh carries its eighth column into the ninth so that
        // horizontal lines join up; all other characters get a background column.
        const bool ninth = (ch >= 0xc0 && ch <= 0xdf) ? (bits & 1) : (cursor_on && col == cursor_col_);
        // Little-endian: the first byte in memory is the leftmost pixel.
        const uint64_t mask = Spread[bits & 0xff];
        // The multiplication repeats an index in all eight bytes, and the mask then picks fg or bg
        // for each pixel without a branch.
        const uint64_t eight = (mask & (fg * 0x0101010101010101ull)) | (~mask & (bg * 0x0101010101010101ull));
        std::memcpy(pixels, &eight, 8);
        pixels[8] = ninth ? fg : bg;
    }
}

uint64_t Video::line_stamp(int line, uint64_t frame_number)
{
    if (mode_ != TextMode)
        return content_version_ << 2;
    // The scan for blinking cells runs once per content version, not once per line. blink_rows_
    // has one bit per text row.
    if (blink_rows_version_ != content_version_) {
        blink_rows_ = 0;
        for (int row = 0; row < rows(); ++row)
            for (int col = 0; col < Cols; ++col)
                if (text_[static_cast<std::size_t>((row * Cols + col) * 2 + 1)] & 0x80)
                    blink_rows_ |= 1u << row;
        blink_rows_version_ = content_version_;
    }
    // Rows without blinking cells keep this bit at 0, so a phase change alters the stamps only of
    // rows that blink.
    const bool blink_here = ((blink_rows_ >> (line / Font::Height)) & 1) != 0 && blink_phase_on(frame_number);
    return content_version_ << 2 | (cursor_on_line(line, frame_number) ? 2u : 0u) | (blink_here ? 1u : 0u);
}

void Video::render_pixels(int line, uint64_t frame_number, Frame& out) const
{
    const auto y = static_cast<std::size_t>(line);
    // out.width is the row stride and must suit the mode: text writes 80 cells of 9 pixels,
    // graphics 640 pixels.
    uint8_t* pixels = &out.pixels[y * static_cast<std::size_t>(out.width)];
    if (mode_ == TextMode)
        render_text_line(line, frame_number, pixels);
    else
        std::memcpy(pixels, &graphics_[y * 640], 640);
}

void Video::render_line(int line, uint64_t frame_number, const std::array<Rgb6, 256>& dac, Frame& out) const
{
    // Stored per line, so a DAC change partway down a frame leaves the lines already drawn as they
    // were.
    out.line_palette[static_cast<std::size_t>(line)] = resolve_palette(dac);
    render_pixels(line, frame_number, out);
}

void Video::describe(Frame& out) const
{
    out.mode = mode_;
    out.rows = rows();
    out.cols = Cols;
    out.cells.resize(static_cast<std::size_t>(out.rows * out.cols));
    if (mode_ == TextMode) {
        for (std::size_t i = 0; i < out.cells.size(); ++i) {
            const uint8_t attribute = text_[i * 2 + 1];
            out.cells[i] = Cell{text_[i * 2], static_cast<uint8_t>(attribute & 0x0f),
                                static_cast<uint8_t>((attribute >> 4) & 0x07)};
        }
        // Visibility here ignores the blink phase, and the cells above omit the blink bit.
        out.cursor = CursorState{cursor_row_, cursor_col_, (cursor_shape_ & CursorHidden) == 0};
    } else {
        std::copy(graphics_cells_.begin(), graphics_cells_.end(), out.cells.begin());
        out.cursor = CursorState{cursor_row_, cursor_col_, false};
    }
}

}  // namespace pc
