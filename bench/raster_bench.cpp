// How fast the machine runs a raster-bar workload headless: per frame, a wait for the retrace,
// ~60 colour changes timed on horizontal blanks, and 765 DAC writes, as a text-mode demo makes.
// Prints virtual frames per second and host CPU per frame, plain, with each frame converted to
// RGB (what a window or capture does), and with a PNG+JSON capture written every frame.
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include "host/capture.h"
#include "host/runner.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

using pc::Port;

// CPU time is summed over every thread of the process; time spent asleep or blocked is not
// counted.
double cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Spins on the status port until the masked bit reaches the wanted state, so `bit` must not be 0
// when `set` is true.
void wait_bit(uint8_t bit, bool set)
{
    while (((pc::inp(Port::InputStatus1) & bit) != 0) != set) {
    }
}

void raster_frame(int frame)
{
    // Waiting for clear and then set catches the start of a retrace; a retrace already under way
    // is let pass.
    wait_bit(pc::input_status::VerticalRetrace, false);
    wait_bit(pc::input_status::VerticalRetrace, true);
    // Counts blanking starts to move the bars down: 100 for frame 0, 163 for frame 63, then 100
    // again at frame 64.
    for (int i = 0; i < 100 + frame % 64; ++i) {
        wait_bit(pc::input_status::DisplayDisabled, false);
        wait_bit(pc::input_status::DisplayDisabled, true);
    }
    for (int k = 0; k < 60; ++k) {
        // The DAC takes red, green, blue in turn, so this write supplies the blue for the triple
        // begun in the previous pass. Red 5 and green 0 from k = 5 are completed by blue 6 when k
        // = 6, just after blanking begins. Setting the index then starts a new triple.
        pc::outp(Port::DacData, static_cast<uint8_t>(k));
        pc::outp(Port::DacWriteIndex, 0);
        pc::outp(Port::DacData, static_cast<uint8_t>(k));
        pc::outp(Port::DacData, 0);
        wait_bit(pc::input_status::DisplayDisabled, false);
        wait_bit(pc::input_status::DisplayDisabled, true);
    }
    // Drops the triple left unfinished by the last bar. The index steps on after every three
    // writes, so 765 writes fill entries 1 to 255.
    pc::outp(Port::DacWriteIndex, 1);
    for (int i = 0; i < 765; ++i)
        pc::outp(Port::DacData, static_cast<uint8_t>(frame % 63));
}

enum class Work { Render, Rgb, Capture };

class BenchHost : public pc::Host {
public:
    BenchHost(Work work, const std::string& dir)
        : work_(work)
    {
        folder_.open(dir);
    }
    void frame_done(pc::Machine& machine, const pc::Frame& frame) override
    {
        if (work_ == Work::Rgb)
            checksum_ += host::frame_rgb(frame)[1000];
        else if (work_ == Work::Capture)
            host::write_capture(folder_, static_cast<int>(frame.number % 100), frame, machine.font());
    }
    unsigned checksum_ = 0;

private:
    Work work_;
    host::OutputFolder folder_;
};

// Each call builds its own host and machine, and deletes the shared folder at the end.
void bench(const pc::Font& font, Work work, const char* label, int frames)
{
    const std::string dir = (std::filesystem::temp_directory_path() / "raster-bench").string();
    std::filesystem::create_directories(dir);
    BenchHost host(work, dir);
    pc::Machine machine(font, host);
    const double start = cpu_seconds();
    machine.run([&] {
        pc::bios::set_video_mode(0x03);
        for (int f = 0; f < frames; ++f)
            raster_frame(f);
        return 0;
    });
    const double cpu = cpu_seconds() - start;
    const double virtual_s = static_cast<double>(machine.now_ns()) * 1e-9;
    // 4000 frames in 2 CPU seconds would print 2000 frames/s, 0.500 ms and 3.5%.
    std::printf("%-28s %6d frames  %8.0f frames/s  %7.3f ms CPU/frame  (%5.1f%% of a 14.27 ms frame; %.1fx real time)\n",
                label, frames, frames / cpu, cpu * 1e3 / frames, cpu / frames / 0.014268 * 100, virtual_s / cpu);
    std::filesystem::remove_all(dir);
}

}  // namespace

int main()
{
    auto loaded = pc::load_psf_font(host::default_font_paths()[0]);
    if (!std::holds_alternative<pc::Font>(loaded)) {
        std::fprintf(stderr, "raster_bench: %s\n", std::get<pc::FontError>(loaded).message.c_str());
        return 1;
    }
    const pc::Font& font = std::get<pc::Font>(loaded);
    std::printf("Goal: at least 2000 frames/s with rendering (under 0.5 ms a frame).\n");
    bench(font, Work::Render, "rendered (headless)", 4000);
    bench(font, Work::Rgb, "rendered + RGB each frame", 4000);
    // Fewer frames still compare with the rows above, as the figures are rates.
    bench(font, Work::Capture, "PNG+JSON capture each frame", 200);
    return 0;
}
