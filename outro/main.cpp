/*
 * Hands outro::run to the host runner and returns its exit status.
 */
#include "host/runner.h"
#include "outro/outro.h"

int main(int argc, char** argv)
{
    return host::run_program(argc, argv, host::ProgramInfo{"outro", &outro::run});
}
