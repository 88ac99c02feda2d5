#include "outro/outro.h"

namespace outro {

int run()
{
    return 0;
}

}  // namespace outro
