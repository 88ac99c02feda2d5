#include "reader/reader.h"

namespace reader {

int run()
{
    return 0;
}

}  // namespace reader
