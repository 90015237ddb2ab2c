// The disk's own write cache, behind the file system's.
//
// A disk (or the host of a virtual machine) keeps written data in a cache of
// its own until it is told to empty it; the final flush of an install
// (syncfs) waits for that, and its wait grows with what the cache holds: on
// a virtual disk, 300 MB written in half a second left a 0.17 s flush. Asked
// to empty its cache now and then while the data keeps coming, the disk
// leaves the final flush little to do.
#pragma once

#include <filesystem>
#include <optional>

namespace ls::plateforme {

// The top folder of the file system that holds `chemin` (its mount point);
// nothing when `chemin` cannot be looked at.
std::optional<std::filesystem::path> point_de_montage(const std::filesystem::path& chemin);

// The cache of the disk that holds a folder.
class CacheDisque {
 public:
  explicit CacheDisque(const std::filesystem::path& chemin);
  ~CacheDisque();
  CacheDisque(const CacheDisque&) = delete;
  CacheDisque& operator=(const CacheDisque&) = delete;

  // Asks the disk to write its cache to the medium, and waits for it. A
  // hint: nothing is made durable that the file system has not already
  // handed to the disk, and errors are ignored (the final flush reports
  // them). Does nothing when the folder could not be looked at.
  void vider() const;

 private:
  int fd_ = -1;  // the mount point, opened read-only
};

}  // namespace ls::plateforme
