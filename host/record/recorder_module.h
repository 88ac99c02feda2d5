/* The recorder module's interface (dusik-record.so), in C: the programs and the module meet only
 * here, so that a module built from other sources is refused by its version instead of crashing
 * a run. Plain data crosses it, never a C++ object: frames go as colour indices with what each
 * index showed on each line, and the module turns them into pictures on its own threads.
 *
 * The module exports one function, DUSIK_RECORDER_ENTRY. Its table is checked before anything
 * in it is called (version and size); the module checks the settings it is given the same way.
 * Any change to the shape or the meaning of what is here raises DUSIK_RECORDER_VERSION. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DUSIK_RECORDER_VERSION 2u
#define DUSIK_RECORDER_ENTRY "dusik_recorder_module"

struct DusikRecorderSettings {
    uint32_t version; /* DUSIK_RECORDER_VERSION */
    uint32_t size;    /* sizeof(struct DusikRecorderSettings) */
    const char* path; /* the file, as the user named it; its extension picks the format */
    int32_t width;    /* the one picture size of the file; 0 by 0: each frame's own */
    int32_t height;
    uint64_t first_frame; /* only frames first_frame to last_frame, by their numbers */
    uint64_t last_frame;
    uint8_t lossless;  /* lossless in the formats that are not always */
    uint8_t numbered;  /* path is the first free name of a series: a name taken meanwhile gives way to the next */
    uint8_t real_time; /* never wait for the encoder: frames it has no room for are left out, and counted */
};

struct DusikRecorderFrame {
    uint64_t number;
    int64_t start_ns;  /* on the virtual clock, where the beam began its line 0 */
    int64_t period_ns; /* how long a frame of its mode is shown */
    int32_t width;
    int32_t height;
    const uint8_t* pixels;       /* width * height colour indices 0-15, row after row */
    const uint8_t* line_palette; /* height * 16 * 3: the 6-bit red, green and blue of each index on each line */
};

typedef struct DusikRecording DusikRecording;

/* Every call that can fail returns 0, or 1 with the reason in line(); finish() and wait() return
 * DUSIK_RECORDER_FINISHING while the file is still being finished. */
#define DUSIK_RECORDER_FINISHING 2

struct DusikRecorderModule {
    uint32_t version; /* DUSIK_RECORDER_VERSION */
    uint32_t size;    /* sizeof(struct DusikRecorderModule) */
    /* Makes the recording and its (partial) file. *recording is set also on failure, for line(),
     * and is NULL only when memory ran out. */
    int (*open)(const struct DusikRecorderSettings* settings, DusikRecording** recording);
    /* A frame handed over. 1 the first time after the recording has failed; the run should end. */
    int (*frame)(DusikRecording* recording, const struct DusikRecorderFrame* frame);
    /* Ends the recording with `screen` (the screen as it was left) as its last frame and returns at
     * once: the rest (the encoder's backlog, the index, the sync to disk, the name) is done on a
     * thread of the module's own, so that neither a window nor the program's end waits for the
     * encoder: DUSIK_RECORDER_FINISHING, line() saying so. 0 with an empty line when there was
     * nothing to finish (never opened, or ended already by the failure frame() gave). */
    int (*finish)(DusikRecording* recording, const struct DusikRecorderFrame* screen);
    /* Waits at most at_most_ms milliseconds (negative: as long as it takes) for the file to be
     * finished: DUSIK_RECORDER_FINISHING if it still is. Once it is, line() says what was written,
     * or why the file was removed; empty when the failure was already given. */
    int (*wait)(DusikRecording* recording, int64_t at_most_ms);
    /* The last call's line, valid until the next call. */
    const char* (*line)(const DusikRecording* recording);
    /* Frees it, once it is finished (waiting for that); a recording not finished has its file
     * removed. */
    void (*close)(DusikRecording* recording);
};

typedef const struct DusikRecorderModule* (*DusikRecorderEntry)(void);

#ifdef __cplusplus
}
#endif
