#pragma once
// Helpers shared by the database core tests: temporary database files and direct SQL access.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/db.hpp"

namespace korvel::db::testing {

// A fresh directory under the system temp dir, removed with the object.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// A raw connection to a file, with no pragmas, migrations or seed: for building old schemas
// and for writes that bypass a Db.
Connection raw_connection(const std::string& path);

std::int64_t count(const Db& db, const std::string& sql);
std::int64_t count(Connection& c, const std::string& sql);

}  // namespace korvel::db::testing
