#pragma once
#include <ctime>
#include <string>

namespace brivex::printer {

/// The ESC/POS bytes of the test page, stamped with the broken-down local time `local`
/// as "YYYY-MM-DD HH:MM:SS".
std::string testPageBytes(const std::tm& local);

}  // namespace brivex::printer
