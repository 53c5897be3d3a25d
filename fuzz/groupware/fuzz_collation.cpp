// collation_value over any bytes and buffer sizes: the key fits its buffer,
// is NUL-terminated, holds only blanks and printable ASCII, and is a prefix
// of the key that a larger buffer gives; the SQL function agrees with it.
#include "groupware/db_collation.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_collation: %s\n", what);
    std::abort();
}

sqlite3 *connection()
{
    static sqlite3 *c = [] {
        sqlite3 *db = nullptr;
        sqlite3_open(":memory:", &db);
        db_collation_register(db);
        return db;
    }();
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte chooses the buffer size (1 to 256 bytes), the rest is the text.
    const size_t room = size ? static_cast<size_t>(data[0]) + 1 : 1;
    const char *text = size ? reinterpret_cast<const char *>(data + 1) : "";
    const int length = size ? static_cast<int>(size - 1) : 0;

    std::vector<char> small(room + 1, 'G');
    const size_t n = db_collation_key(text, length, small.data(), room);
    if (n >= room || small[n] != 0 || small[room] != 'G')
        fail("the key overran its buffer");
    for (size_t i = 0; i < n; ++i)
        if (small[i] < 32 || small[i] > 126)
            fail("a byte outside printable ASCII");

    char full[DB_COLLATION_KEY_MAX + 1];
    const size_t m = db_collation_key(text, length, full, sizeof full);
    if (m < n || std::memcmp(full, small.data(), n) != 0)
        fail("a smaller buffer gave another key");

    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(connection(), "SELECT collation_value(?)", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, text, length, SQLITE_STATIC);
    if (sqlite3_step(s) != SQLITE_ROW)
        fail("the SQL function failed");
    const char *sql = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    if (sqlite3_column_bytes(s, 0) != static_cast<int>(m) || std::memcmp(sql, full, m) != 0)
        fail("the SQL function differs from the key");
    sqlite3_finalize(s);
    return 0;
}
