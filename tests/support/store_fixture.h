// A gtest fixture that gives each test its own temporary directory and a
// freshly opened and migrated Store in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/store.h"
#include "support/temp_dir.h"

namespace lumora {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Store& store() { return *store_; }
  const TempDir& dir() const { return dir_; }
  // The database file of store().
  std::string dbPath() const { return dir_.file("lumora.db"); }

  // The first column of the first row of `sql` (a test failure when there is none).
  int64_t queryInt(std::string_view sql);
  std::optional<std::string> queryText(std::string_view sql);

  // Minimal valid rows; each returns the new id (0 after a test failure).
  int64_t insertUser(std::string_view email);
  int64_t insertPhoto(int64_t ownerId, std::string_view filename,
                      std::optional<std::string> caption = std::nullopt);
  int64_t insertAlbum(int64_t ownerId, std::string_view name);

  TempDir dir_;
  std::unique_ptr<Store> store_;
};

}  // namespace lumora
