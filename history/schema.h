// The store's tables and their version (PRAGMA user_version). Each version
// after the first is one step from the one before; a file is brought up step
// by step inside one transaction, so a migration that fails changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace history {

class Database;

// Version 0 is an empty file.
inline constexpr std::int64_t kSchemaVersion = 1;

// The steps, step i taking a file from version i to version i + 1. Adding a
// version is adding its step at the end.
std::span<const std::function<void(Database&)>> MigrationSteps();

// Inside the caller's transaction: runs the steps from `from` up to
// kSchemaVersion and sets user_version. `from` must not be newer.
void Migrate(Database& db, std::int64_t from);

}  // namespace history
