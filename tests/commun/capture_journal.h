// Captures the log while it lives, in place of standard error.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ls::test {

class CaptureJournal {
 public:
  CaptureJournal();
  ~CaptureJournal();  // standard error again, whatever the test did
  CaptureJournal(const CaptureJournal&) = delete;
  CaptureJournal& operator=(const CaptureJournal&) = delete;

  // Each write exactly as the log made it (a whole line, its line feed included).
  std::vector<std::string> ecritures() const;
  // The text cut into lines, without their line feeds.
  std::vector<std::string> lignes() const;
  std::vector<std::string> commencant_par(std::string_view debut) const;

 private:
  struct Partage {
    std::mutex m;
    std::vector<std::string> ecritures;
  };
  std::shared_ptr<Partage> partage_ = std::make_shared<Partage>();
};

}  // namespace ls::test
