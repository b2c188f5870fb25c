#pragma once
// This process's soft limit of one resource, changed for a scope: open descriptors
// (RLIMIT_NOFILE) to starve or to make room for many sockets, or the file size
// (RLIMIT_FSIZE) to make a write stop part-way, as on a full disk. The old limit comes
// back when the object goes.
//
//   brivex::test::ScopedLimit few(RLIMIT_NOFILE, 64);         // at most 64 open files here
//   ASSERT_TRUE(few.ok());
//   auto room = brivex::test::ScopedLimit::atLeast(RLIMIT_NOFILE, 4096);
//   ASSERT_GE(room.current(), 4096u);                          // the hard limit may be lower

#include <sys/resource.h>

#include <algorithm>
#include <csignal>

namespace brivex::test {

/// RLIMIT_NOFILE, RLIMIT_FSIZE, ... (an enumeration in glibc's C++ declarations).
using Resource = decltype(RLIMIT_NOFILE);

/// The hard limit of `resource` for this process.
inline rlim_t hardLimit(Resource resource) {
  rlimit now{};
  ::getrlimit(resource, &now);
  return now.rlim_max;
}

class ScopedLimit {
 public:
  /// Sets the soft limit of `resource` to `soft`, or to the hard limit when that is lower.
  /// While a file-size limit is in force SIGXFSZ is ignored, so that a write past it fails
  /// with EFBIG instead of ending the process.
  ScopedLimit(Resource resource, rlim_t soft) : resource_(resource) {
    ::getrlimit(resource_, &saved_);
    set(std::min(soft, saved_.rlim_max));
  }

  /// Raises the soft limit of `resource` to `need` (within the hard limit); one already
  /// higher stays as it is.
  static ScopedLimit atLeast(Resource resource, rlim_t need) {
    rlimit now{};
    ::getrlimit(resource, &now);
    return ScopedLimit(resource, std::max(need, now.rlim_cur));
  }

  ~ScopedLimit() {
    ::setrlimit(resource_, &saved_);
    if (resource_ == RLIMIT_FSIZE) std::signal(SIGXFSZ, savedHandler_);
  }
  ScopedLimit(const ScopedLimit&) = delete;
  ScopedLimit& operator=(const ScopedLimit&) = delete;

  /// True when the limit was set.
  bool ok() const { return ok_; }
  /// The soft limit in force now.
  rlim_t current() const {
    rlimit now{};
    ::getrlimit(resource_, &now);
    return now.rlim_cur;
  }

 private:
  void set(rlim_t soft) {
    if (resource_ == RLIMIT_FSIZE) savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit changed = saved_;
    changed.rlim_cur = soft;
    ok_ = ::setrlimit(resource_, &changed) == 0;
  }

  Resource resource_;
  rlimit saved_{};
  bool ok_ = false;
  void (*savedHandler_)(int) = SIG_DFL;
};

}  // namespace brivex::test
