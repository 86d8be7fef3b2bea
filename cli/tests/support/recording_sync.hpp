// What a one-shot command did in its own process, in order (the methods it
// ran here, "sync" for each brief sync), and the brief sync that records
// itself there.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/src/request_client/call_local_api.hpp"

namespace zelto::testing {

class Trail {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class RecordingSync final : public request_client::BriefSyncSupervisor {
 public:
  explicit RecordingSync(Trail& trail) : trail_(trail) {}
  Task<void> run(std::shared_ptr<app::App> app) override;

 private:
  Trail& trail_;
};

}  // namespace zelto::testing
