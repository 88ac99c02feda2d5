# Inflates the font the web page builds in and checks it is an 8x16 PSF1 or PSF2 font, so a
# wrong --font stops the build instead of the page. The glyphs themselves are parsed by the
# machine's own font reader when the page starts.
# Called as: cmake -DINPUT=font.psf[.gz] -DOUTPUT=plain.psf -P web_font.cmake
execute_process(COMMAND gzip -dcf "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "web font ${INPUT}: cannot read or inflate it")
endif()
file(READ "${OUTPUT}" head LIMIT 32 HEX)
string(SUBSTRING "${head}" 0 4 psf1_magic)
string(SUBSTRING "${head}" 0 8 psf2_magic)
if(psf1_magic STREQUAL "3604")
    string(SUBSTRING "${head}" 6 2 height)  # PSF1 glyphs are 8 wide; byte 3 is the height
    set(width 08)
elseif(psf2_magic STREQUAL "72b54a86")
    string(SUBSTRING "${head}" 48 8 height)  # little-endian 32-bit fields at bytes 24 and 28
    string(SUBSTRING "${head}" 56 8 width)
else()
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "web font ${INPUT}: not a PSF1 or PSF2 console font")
endif()
if(NOT (height STREQUAL "10" OR height STREQUAL "10000000") OR NOT (width STREQUAL "08" OR width STREQUAL "08000000"))
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "web font ${INPUT}: glyphs must be 8x16 for the VGA's character cell")
endif()
