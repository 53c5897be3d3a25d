// A server contact database with the six groupware backends registered,
// image and meta folders beside it, and an error callback that records
// what the handle reports. Shared by the backend and upkeep tests.
#pragma once

#include "groupware/dbh.h"

#include "db_test_util.h"

#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace gwtest {

template <typename T, void (*F)(T *)> struct Deleter
{
    void operator()(T *p) const { F(p); }
};
template <typename T, void (*F)(T *)> using Owned = std::unique_ptr<T, Deleter<T, F>>;

// Texts the handle's error callback received.
extern std::vector<std::string> g_reports;

class ServerDb : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Rows of a query through the sqlite3 shell.
    QStringList rows(const char *sql) const;
    dbh *db() const { return db_.get(); }
    std::string folder_; // holds contact.db, img/ and meta/
    std::string path_;
    std::string images_;
    std::string metas_;
    dbtest::DbhPtr db_;
};

} // namespace gwtest
