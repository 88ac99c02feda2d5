// How fast runs are recorded (--record): headless runs of both programs recorded to each kind
// of file, on two cores (taskset -c 0,1) unless told otherwise.
//
//   record_bench [CPUS]     (default 0,1; "all" for no restriction)
//
// Prints for each case the frames written, the length of the video, the wall-clock time, and
// from those frames per second and how many times faster than real time the recording was
// made, with the file's size. Goals: outro at its own size to .mkv at least 10x real time,
// outro at 1440x1080 to .mp4 faster than real time.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

using testing_support::find_in_path;
using testing_support::spawn;

struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;  // --record FILE is added
    const char* file;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::string cpus = argc > 1 ? argv[1] : "0,1";
    const auto taskset = find_in_path("taskset");
    if (cpus != "all" && !taskset) {
        std::fprintf(stderr, "record_bench: taskset not found (util-linux); pass \"all\" to run unrestricted\n");
        return 1;
    }
    const std::string dir = std::filesystem::temp_directory_path() / ("record_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    // outro: 700 frames, 10 s of the bar. reader: its whole title, to the key wait.
    const std::vector<std::string> outro_run = {"--display=headless", "--keys", "@700:Esc"};
    const std::vector<std::string> reader_title = {"--display=headless"};
    auto with = [](std::vector<std::string> run, std::vector<std::string> more) {
        run.insert(run.end(), more.begin(), more.end());
        return run;
    };
    const std::vector<Case> cases = {
        {"outro 720x400 .mkv (FFV1)", "outro", with(outro_run, {"--record-size", "native"}), "outro.mkv"},
        {"outro 1440x1080 .mp4 (H.264)", "outro", outro_run, "outro.mp4"},
        {"outro 1440x1080 .mkv (FFV1)", "outro", outro_run, "outro_big.mkv"},
        {"outro 1440x1080 .webm (VP9)", "outro", outro_run, "outro.webm"},
        {"outro 720x400 .gif", "outro", with(outro_run, {"--record-size", "native"}), "outro.gif"},
        {"reader title 720x400 .apng", "reader", with(reader_title, {"--record-size", "native"}), "title.apng"},
        {"reader title 1440x1080 .mp4", "reader", reader_title, "title.mp4"},
    };

    std::printf("on CPUs %s\n%-30s %7s %8s %8s %9s %9s %9s\n", cpus.c_str(), "case", "frames", "video s", "wall s",
                "frames/s", "x real", "MB");
    for (const Case& c : cases) {
        const std::string file = dir + "/" + c.file;
        const std::string err = dir + "/err";
        std::vector<std::string> argv_run;
        if (cpus != "all")
            argv_run = {*taskset, "-c", cpus};
        argv_run.push_back(std::string(BENCH_BIN_DIR) + "/" + c.program);
        argv_run.insert(argv_run.end(), c.args.begin(), c.args.end());
        argv_run.insert(argv_run.end(), {"--record", file});
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawn(argv_run, {}, "", err);
        testing_support::wait_status(pid);
        const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        std::ifstream in(err);
        std::string line, summary;
        while (std::getline(in, line))
            if (line.find("recorded ") != std::string::npos)
                summary = line;
        long frames = 0;
        double video_s = 0;
        const std::size_t at = summary.find("recorded ");
        if (at == std::string::npos || std::sscanf(summary.c_str() + at, "recorded %ld frames (%lf s)", &frames, &video_s) != 2) {
            std::printf("%-30s failed: %s\n", c.what, summary.c_str());
            continue;
        }
        std::error_code ec;
        const double mb = static_cast<double>(std::filesystem::file_size(file, ec)) / 1e6;
        std::printf("%-30s %7ld %8.2f %8.2f %9.0f %9.2f %9.1f\n", c.what, frames, video_s, wall_s,
                    static_cast<double>(frames) / wall_s, video_s / wall_s, mb);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
