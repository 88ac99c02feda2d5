#pragma once

namespace outro {

int run();

}  // namespace outro
