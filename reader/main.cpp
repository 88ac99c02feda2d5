/*
 * Passes reader::run to the host runner and returns the runner's result.
 */
#include "host/runner.h"
#include "reader/reader.h"

int main(int argc, char** argv)
{
    return host::run_program(argc, argv, host::ProgramInfo{"reader", &reader::run});
}
