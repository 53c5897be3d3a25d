// sq2dump <file> [table | --schema | --check]: prints what the SQLite 2 reader
// reads from a 2.1 file, in the fixture manifest's value encoding: a table's
// rows as "SELECT _ROWID_, *" gives them, the rows of sqlite_master, or the
// result of "PRAGMA integrity_check". One canonical JSON line per row.
// Exit code: 0 when the read ended normally (and the check found nothing),
// 1 when it ended with an error or found damage, 2 when the file did not open.
#include "sq2_dump_format.h"

#include "groupware/sqlite2/sq2_file.h"
#include "groupware/sqlite2/sqlite2.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using zq::sq2tools::canonicalRow;
using zq::sq2tools::Row;

namespace {

int schema(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sq2f::File file;
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "sq2dump: unable to open database file\n");
        return 2;
    }
    if (file.open(bytes.data(), bytes.size()) != sq2f::Status::Ok) {
        std::fprintf(stderr, "sq2dump: file is encrypted or is not a database\n");
        return 2;
    }
    std::vector<sq2f::SchemaRow> rows;
    const sq2f::Status s = sq2f::readSchema(file, rows);
    for (const sq2f::SchemaRow &r : rows) {
        Row row { std::to_string(r.rowid), r.type, r.name, r.tblName, std::to_string(r.rootPage) };
        row.push_back(r.sqlNull ? std::nullopt : std::optional<std::string>(r.sql));
        std::printf("%s\n", canonicalRow(row).c_str());
    }
    if (s != sq2f::Status::Ok) {
        std::fprintf(stderr, "sq2dump: database disk image is malformed\n");
        return 1;
    }
    return 0;
}

std::string quotedName(const char *name)
{
    std::string q = "\"";
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p == '"')
            q += '"';
        q += *p;
    }
    return q + "\"";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: sq2dump <file> [table | --schema | --check]\n");
        return 2;
    }
    const char *what = argc == 3 ? argv[2] : "--schema";
    if (std::strcmp(what, "--schema") == 0)
        return schema(argv[1]);
    const bool check = std::strcmp(what, "--check") == 0;
    char *error = nullptr;
    sq2 *db = sq2_open(argv[1], 0444, &error);
    if (db == nullptr) {
        std::fprintf(stderr, "sq2dump: %s\n", error != nullptr ? error : "");
        sq2_freemem(error);
        return 2;
    }
    const std::string sql
        = check ? std::string("PRAGMA integrity_check") : "SELECT _ROWID_, * FROM " + quotedName(what);
    sq2_vm *vm = nullptr;
    if (sq2_compile(db, sql.c_str(), nullptr, &vm, &error) != SQ2_OK) {
        std::fprintf(stderr, "sq2dump: %s\n", error != nullptr ? error : "");
        sq2_freemem(error);
        sq2_close(db);
        return 1;
    }
    int n = 0, rc;
    const char **values = nullptr, **names = nullptr;
    bool allOk = true;
    while ((rc = sq2_step(vm, &n, &values, &names)) == SQ2_ROW) {
        if (check) {
            // The check's row as the library prints it, line feeds inside.
            std::printf("%s\n", values[0]);
            allOk = allOk && std::strcmp(values[0], "ok") == 0;
            continue;
        }
        Row row;
        for (int i = 0; i < n; ++i)
            row.push_back(values[i] != nullptr ? std::optional<std::string>(values[i]) : std::nullopt);
        std::printf("%s\n", canonicalRow(row).c_str());
    }
    const int frc = sq2_finalize(vm, &error);
    if (rc != SQ2_DONE || frc != SQ2_OK)
        std::fprintf(stderr, "sq2dump: %s\n", error != nullptr ? error : "");
    sq2_freemem(error);
    sq2_close(db);
    return rc == SQ2_DONE && frc == SQ2_OK && allOk ? 0 : 1;
}
