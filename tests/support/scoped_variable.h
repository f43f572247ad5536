// An environment variable set, or removed, for one scope, and put back after.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

#include "devices/drive_map.h"

namespace corva_test {

class ScopedVariable {
 public:
  // nullptr removes the variable for the scope.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (previous_)
      setenv(name_, previous_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// CORVA_DRIVES for one scope; nothing removes it.
class ScopedDriveMap : public ScopedVariable {
 public:
  explicit ScopedDriveMap(const std::optional<std::string>& list)
      : ScopedVariable(devices::kDriveMapVariable, list ? list->c_str() : nullptr) {}
};

}  // namespace corva_test
