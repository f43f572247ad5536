// The one way to put a stand-in in place of a process-wide service: the device
// layer, the SG transport, the tray shell, the clock, the message box, the file
// calls, the fault reporter. A scope installs it and takes it away again, so a
// test cannot leave its fake behind for the next one.
#pragma once

#include <utility>

namespace common {

// `Service` is the interface (or function type) being replaced; `Tag` tells
// apart two seams of the same type.
template <typename Service, typename Tag = Service>
class ScopedOverride {
 public:
  // `replacement` must outlive the scope.
  explicit ScopedOverride(Service& replacement) : previous_(std::exchange(Slot(), &replacement)) {}
  ~ScopedOverride() { Slot() = previous_; }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

  // The service a scope has put in place, or null.
  static Service* Installed() { return Slot(); }

 private:
  static Service*& Slot() {
    static Service* installed = nullptr;
    return installed;
  }
  Service* previous_;
};

}  // namespace common
