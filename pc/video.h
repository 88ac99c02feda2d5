// Display memory and the attribute controller, and how a scan line is made from them.
//
// Modelled: mode 03h (80x25 text in 9-dot cells from the text buffer at B800h, blink attribute
// on, cursor drawn in the cell's foreground colour, the ninth dot column repeating the eighth for
// the line-drawing characters C0h-DFh) and mode 12h (640x480 in 16 colours; the BIOS draws
// characters into it in 8x16 cells and we keep which glyph and colour each cell holds, so a
// text back end can show cells). The 16 attribute palette registers map a colour index to a DAC
// register. Not modelled: planar memory and the graphics controller's write modes (the pixel
// buffer holds one colour index per pixel), XOR drawing, display pages other than 0, the
// overscan register, the colour select register.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/colour.h"
#include "pc/font.h"
#include "pc/frame.h"
#include "pc/vga_timing.h"

namespace pc {

inline constexpr uint8_t TextMode = 0x03;
inline constexpr uint8_t GraphicsMode = 0x12;

inline constexpr uint16_t CursorHidden = 0x2000;

// Where a new Video starts counting its content versions.
uint64_t first_content_version();

class Video {
public:
    static constexpr int Cols = 80;
    static constexpr std::size_t TextBufferSize = 0x8000;

    explicit Video(const Font& font);

    void set_mode(uint8_t mode);  // clears the screen, loads attribute registers; cursor home
    uint8_t mode() const { return mode_; }
    const ModeTiming& timing() const;
    int rows() const { return mode_ == TextMode ? 25 : 30; }
    int width() const { return mode_ == TextMode ? 720 : 640; }
    int height() const { return mode_ == TextMode ? 400 : 480; }

    std::array<uint8_t, 16>& attribute_registers() { return attribute_; }
    const std::array<uint8_t, 16>& attribute_registers() const { return attribute_; }

    const uint8_t* text_buffer() const { return text_.data(); }
    void write_text_buffer(std::size_t offset, const void* data, std::size_t size);

    void set_cursor(int row, int col) { cursor_row_ = row, cursor_col_ = col, ++content_version_; }
    int cursor_row() const { return cursor_row_; }
    int cursor_col() const { return cursor_col_; }
    void set_cursor_shape(uint16_t shape) { cursor_shape_ = shape, ++content_version_; }
    uint16_t cursor_shape() const { return cursor_shape_; }

    // Character output at a cell, as the BIOS does it: in text mode the character and attribute
    // bytes; in graphics mode the glyph in the attribute's foreground over colour 0.
    void put_char(int row, int col, uint8_t ch, uint8_t attribute);
    uint8_t attribute_at(int row, int col) const;
    // Scroll a window up by lines (0 clears it), filling with the attribute (text) or colour 0.
    void scroll_up(int lines, uint8_t attribute, int top, int left, int bottom, int right);

    // Draws displayed line `line` of frame `frame_number` into the frame's pixels and records
    // what indices 0-15 show on it, from the DAC as it stands now.
    void render_line(int line, uint64_t frame_number, const std::array<Rgb6, 256>& dac, Frame& out) const;
    // A stamp of everything a line's pixels depend on: equal stamps, equal pixels. Lets a frame
    // buffer that is drawn again keep the lines nothing touched, as most frames of a palette
    // effect are. The blink phase counts only on rows holding a blinking character, and the
    // cursor's only on the lines it covers. Not const: it keeps which rows blink between changes.
    uint64_t line_stamp(int line, uint64_t frame_number);
    void render_pixels(int line, uint64_t frame_number, Frame& out) const;
    Palette16 resolve_palette(const std::array<Rgb6, 256>& dac) const;
    // Fills the frame's geometry, cells and cursor from display memory.
    void describe(Frame& out) const;
    // Changes whenever anything describe() or the pixels are made from changes.
    uint64_t content_version() const { return content_version_; }

private:
    void render_text_line(int line, uint64_t frame_number, uint8_t* pixels) const;
    bool cursor_on_line(int line, uint64_t frame_number) const;

    const Font& font_;
    uint8_t mode_ = TextMode;
    std::array<uint8_t, 16> attribute_{};
    std::vector<uint8_t> text_ = std::vector<uint8_t>(TextBufferSize);
    std::vector<uint8_t> graphics_ = std::vector<uint8_t>(640 * 480);
    std::vector<Cell> graphics_cells_ = std::vector<Cell>(30 * 80);
    int cursor_row_ = 0;
    int cursor_col_ = 0;
    uint16_t cursor_shape_ = 0x0d0e;
    // Bumped by every change of what the pixels show. Each Video counts from a start of its own,
    // far from any other's, so line stamps made from it never match between two machines.
    uint64_t content_version_ = first_content_version();
    uint64_t blink_rows_version_ = 0;  // the content_version_ blink_rows_ was found for
    uint32_t blink_rows_ = 0;          // bit r: text row r holds a character with the blink bit
};

}  // namespace pc
