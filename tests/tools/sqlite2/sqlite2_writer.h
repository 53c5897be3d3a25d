// A writer of ours of the SQLite 2.1 file format, for test and benchmark
// inputs that the fixtures lack (large tables, deep trees, chosen values).
// Its files are inputs only: what the real library reads is recorded in the
// fixtures' manifest, never taken from this writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zq::sq2tools {

struct WriterTable
{
    std::string name;
    std::string sql; // the CREATE TABLE statement stored in sqlite_master
    int columns = 0;
    int integerPrimaryKey = -1; // column stored as NULL (its value is the key)
    // (row id, values); values.size() == columns, std::nullopt for NULL.
    std::vector<std::pair<int32_t, std::vector<std::optional<std::string>>>> rows;
    // (name, CREATE INDEX statement) of the table's indexes: sqlite_master
    // rows with an empty b-tree, which the reader rebuilds from the
    // statement (the library's own check would find the entries missing).
    std::vector<std::pair<std::string, std::string>> indexes;
};

struct WriterOptions
{
    bool bigEndian = false;
    int maxCellsPerPage = 0; // 0: fill pages; small values give deep trees
};

// The file's bytes: header, sqlite_master on page 2, one b-tree per table
// (no indexes, no free pages).
std::vector<uint8_t> writeSqlite2(const std::vector<WriterTable> &tables, const WriterOptions &options);

// The same written to path; false when it cannot be written.
bool writeSqlite2File(const std::string &path, const std::vector<WriterTable> &tables, const WriterOptions &options);

// A call-list table as the previous generation's contact database has it,
// with rows generated from seed.
WriterTable callerlistTable(int rows, unsigned seed);

} // namespace zq::sq2tools
