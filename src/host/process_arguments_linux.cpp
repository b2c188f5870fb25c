/*
 * Copies argv into strings unchanged, program name first, without checking the encoding.
 */
#include "host/process_arguments.hpp"

namespace brivex::host {

std::vector<std::string> processArguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace brivex::host
