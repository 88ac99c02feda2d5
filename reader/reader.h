#pragma once

namespace reader {

int run();

}  // namespace reader
