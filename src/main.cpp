#include <cstdio>

#include "common/build_info.hpp"

int main() {
  std::printf("Brivex Printer v%.*s\n", static_cast<int>(brivex::build::Version.size()), brivex::build::Version.data());
  return 0;
}
