#include "outro/colour_pass.h"

#include "pc/dos.h"

namespace outro {

namespace {

// Kept from frame to frame for the whole run.
uint16_t bar_start = 15;    // offset of the bar for the coming pass
uint16_t bounce_index = 0;  // entry of bounce_table the coming pass takes into bar_start
uint8_t pulse_level = 0;    // grey level last written to DAC entries 1-255
uint8_t pulse_falling = 0;  // 0 while the level rises, 1 while it falls

// Everything but colour 0 (the background) follows the pulse: three bytes for each of 255 entries.
constexpr int PulseWrites = 3 * 255;
constexpr uint8_t PulseTop = 63;  // the level the pulse turns back before reaching

uint8_t status()
{
    return pc::inp(pc::Port::InputStatus1);
}

void wait_for_vertical_retrace()
{
    // Let a retrace already under way go by, so the wait ends exactly at the start of one.
    while ((status() & pc::input_status::VerticalRetrace) != 0) {
    }
    while ((status() & pc::input_status::VerticalRetrace) == 0) {
    }
}

// Returns just as the next horizontal blank begins. Bit 0 also stays up through the vertical
// blank, so the first wait of a frame only ends when line 0 is being displayed.
void wait_for_horizontal_blank()
{
    while ((status() & pc::input_status::DisplayDisabled) != 0) {
    }
    while ((status() & pc::input_status::DisplayDisabled) == 0) {
    }
}

void set_dac_data(uint8_t value)
{
    pc::outp(pc::Port::DacData, value);
}

// Selects entry 0 and hands the DAC the red and green of a bar colour. Nothing shows until its
// blue arrives, so all that is left for the horizontal blank is that one write.
void stage_background(const PaletteColour& colour)
{
    pc::outp(pc::Port::DacWriteIndex, 0);
    set_dac_data(colour.red);
    set_dac_data(colour.green);
}

void pulse_fall();

void pulse_rise()
{
    if (pulse_level + 1 == PulseTop) {
        pulse_falling = 1;
        pulse_fall();
    } else {
        ++pulse_level;
    }
}

void pulse_fall()
{
    --pulse_level;
    if (pulse_level == 0) {
        pulse_falling = 0;
        pulse_rise();
    }
}

}  // namespace

void colour_pass()
{
    stage_background(bar_colours[0]);
    wait_for_vertical_retrace();
    // The top of the coming frame is black.
    set_dac_data(bar_colours[0].blue);

    stage_background(bar_colours[0]);
    const auto lines_above = static_cast<uint16_t>(bar_start + BarLineOffset);
    for (uint16_t line = 0; line < lines_above; ++line)
        wait_for_horizontal_blank();

    // One colour per scan line, each completed in the blank before its line.
    for (uint16_t k = 0; k < bar_line_count; ++k) {
        set_dac_data(bar_colours[k].blue);
        stage_background(bar_colours[k + 1u]);
        wait_for_horizontal_blank();
    }
    set_dac_data(bar_colours[bar_line_count].blue);

    bar_start = bounce_table[bounce_index];
    if (++bounce_index == bounce_table.size())
        bounce_index = 0;

    if (pulse_falling == 0)
        pulse_rise();
    else
        pulse_fall();

    pc::outp(pc::Port::DacWriteIndex, 1);
    for (int i = 0; i < PulseWrites; ++i)
        set_dac_data(pulse_level);
}

}  // namespace outro
