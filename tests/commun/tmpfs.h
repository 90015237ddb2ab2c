// A small tmpfs mounted for one test, to fill a disk for real. Mounting
// needs root (the CI runs the tests as root); elsewhere the test is skipped.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace ls::test {

class Tmpfs {
 public:
  // Mounts a tmpfs of `octets` bytes on the existing folder `point`; gives
  // the reason when it cannot (for GTEST_SKIP).
  static std::optional<std::string> monter(Tmpfs& t, const std::filesystem::path& point, size_t octets) {
    if (::geteuid() != 0) return "monter un tmpfs demande les droits de root (la CI lance les tests en root)";
    std::string options = "size=" + std::to_string(octets) + ",mode=0755";
    if (::mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return std::string("montage d'un tmpfs impossible ici : ") + std::strerror(errno);
    }
    t.point_ = point;
    return std::nullopt;
  }
  ~Tmpfs() {
    if (!point_.empty()) ::umount2(point_.c_str(), MNT_DETACH);
  }

 private:
  std::filesystem::path point_;
};

}  // namespace ls::test
