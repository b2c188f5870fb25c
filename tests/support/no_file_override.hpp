#pragma once
// Lets a test run as root still meet permission bits: drops, for the calling thread and
// the threads it starts from now on, the capabilities that let root write anywhere.
//
//   brivex::test::NoFileOverride asUser;   // a 0555 directory is now read-only here too
//   ASSERT_TRUE(asUser.permissionsHold(dir)) ...

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace brivex::test {

class NoFileOverride {
 public:
  NoFileOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2];
    std::memcpy(lowered, saved_, sizeof lowered);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      lowered[cap / 32].effective &= ~(1u << (cap % 32));
    }
    lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~NoFileOverride() {
    if (lowered_) ::syscall(SYS_capset, &header_, saved_);
  }
  NoFileOverride(const NoFileOverride&) = delete;
  NoFileOverride& operator=(const NoFileOverride&) = delete;

  /// True when creating a file in `dir` is refused now (the directory is read-only here).
  static bool cannotWriteIn(const std::string& dir) {
    std::string probe = dir + "/.write-probe";
    bool created = static_cast<bool>(std::ofstream(probe));
    if (created) std::filesystem::remove(probe);
    return !created;
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

}  // namespace brivex::test
