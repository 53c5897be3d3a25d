// The SQLite 2 reader on damaged files. An input that begins with "PATCH"
// names a fixture and patches over it, one per line: "PATCH <fixture>" and
// then "<page> <offset> <hex bytes>" lines; any other input is the whole
// file. Each input runs the open, the integrity check (through the calls
// and db_check_sqlite2) and a full read of every table: each must end and
// answer one of its codes, never crash or read outside the file.
#include "groupware/db_check.h"
#include "groupware/sqlite2/sq2_file.h"
#include "groupware/sqlite2/sqlite2.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char *const kFixtures[]
    = { "zqsock_dbf_contact.db", "zqsock_dbf_bill.db", "bigendian_contact.db", "damaged_truncated.db" };

struct Setup
{
    std::string path;
    std::vector<std::vector<uint8_t>> fixtures;
    Setup()
    {
        char tmpl[] = "/tmp/zq_fuzz_sqlite2_XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0)
            std::abort();
        close(fd);
        path = tmpl;
        for (const char *name : kFixtures) {
            std::ifstream in(std::string(ZQ_SQLITE2_FIXTURES) + "/" + name, std::ios::binary);
            fixtures.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (fixtures.back().empty())
                std::abort(); // without the fixtures the patches test nothing
        }
        // The check's report lines are not what is tested here.
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
    }
    ~Setup() { unlink(path.c_str()); }
};

void require(bool ok)
{
    if (!ok)
        std::abort();
}

// The patched fixture described by a "PATCH" input.
std::vector<uint8_t> patched(const Setup &s, const std::string &text)
{
    std::istringstream in(text);
    std::string word;
    unsigned long which = 0;
    in >> word >> which;
    std::vector<uint8_t> file = s.fixtures[which % s.fixtures.size()];
    unsigned long page = 0, offset = 0;
    std::string hex;
    while (in >> page >> offset >> hex) {
        size_t at = (page % (file.size() / sq2f::kPageSize + 1)) * sq2f::kPageSize + offset % sq2f::kPageSize;
        for (size_t i = 0; i + 1 < hex.size() && at < file.size(); i += 2, ++at)
            file[at] = uint8_t(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return file;
}

// Runs one statement to its end; every code it answers is one of the calls'.
void runAll(sq2 *db, const std::string &sql)
{
    sq2_vm *vm = nullptr;
    char *error = nullptr;
    const int rc = sq2_compile(db, sql.c_str(), nullptr, &vm, &error);
    require(rc == SQ2_OK || rc == SQ2_ERROR);
    sq2_freemem(error);
    if (rc != SQ2_OK)
        return;
    int n = 0, step;
    const char **values = nullptr, **names = nullptr;
    while ((step = sq2_step(vm, &n, &values, &names)) == SQ2_ROW) {
        for (int i = 0; i < n; ++i)
            if (values[i] != nullptr)
                require(std::strlen(values[i]) < (size_t(1) << 31));
    }
    require(step == SQ2_DONE || step == SQ2_ERROR);
    const int f = sq2_finalize(vm, &error);
    require(f == SQ2_OK || f == SQ2_ERROR || f == SQ2_CORRUPT);
    require((f == SQ2_OK) == (step == SQ2_DONE) || f == SQ2_OK);
    sq2_freemem(error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup setup;
    std::vector<uint8_t> file;
    if (size >= 5 && std::memcmp(data, "PATCH", 5) == 0)
        file = patched(setup, std::string(reinterpret_cast<const char *>(data), size));
    else
        file.assign(data, data + size);
    {
        std::ofstream out(setup.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    }
    const int check = db_check_sqlite2(setup.path.c_str());
    require(check == 1 || check == 0 || check == -1);

    char *error = nullptr;
    sq2 *db = sq2_open(setup.path.c_str(), 0666, &error);
    sq2_freemem(error);
    require((db == nullptr) == (check == -1));
    if (db == nullptr)
        return 0;
    runAll(db, "PRAGMA integrity_check");
    sq2f::File parsed;
    require(parsed.open(file.data(), file.size()) == sq2f::Status::Ok);
    std::vector<sq2f::SchemaRow> schema;
    sq2f::readSchema(parsed, schema);
    for (const sq2f::SchemaRow &row : schema) {
        if (row.type != "table")
            continue;
        std::string quoted = "\"";
        for (char c : row.name)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        runAll(db, "SELECT _ROWID_, * FROM " + quoted + "\"");
    }
    sq2_close(db);
    return 0;
}
