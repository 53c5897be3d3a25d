// The SQLite 2 calls over the 2.1 file reader and an in-memory SQLite 3
// database that holds the imported tables.
#include "groupware/sqlite2/sqlite2.h"

#include "groupware/sqlite2/sq2_file.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kCantOpen[] = "unable to open database file";
const char kNotADatabase[] = "file is encrypted or is not a database";
const char kMalformed[] = "database disk image is malformed";
const char kReadOnly[] = "attempt to write a readonly database";
// The collation of columns that SQLite 2 compares as numbers.
const char kNumericCollation[] = "sq2num";

char *dupText(const char *s)
{
    const size_t n = std::strlen(s) + 1;
    char *d = static_cast<char *>(std::malloc(n));
    if (d != nullptr)
        std::memcpy(d, s, n);
    return d;
}

void setError(char **error, const char *text)
{
    if (error != nullptr)
        *error = dupText(text);
}

std::string quoted(const std::string &name)
{
    std::string q = "\"";
    for (char c : name) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + "\"";
}

std::string lower(const std::string &s)
{
    std::string l;
    for (char c : s)
        l += char(std::tolower(uint8_t(c)));
    return l;
}

int numericCollation(void *, int an, const void *a, int bn, const void *b)
{
    return sq2f::compareNumeric(static_cast<const char *>(a), size_t(an), static_cast<const char *>(b), size_t(bn));
}

// Whole file into memory; false when it cannot be read as a regular file.
bool readWholeFile(const char *path, std::vector<uint8_t> &out)
{
    // Non-blocking, so that a FIFO under the name cannot stall the open.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        out.resize(size_t(st.st_size));
        size_t at = 0;
        while (ok && at < out.size()) {
            const ssize_t n = ::read(fd, out.data() + at, out.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                out.resize(at); // the file shrank while being read
                break;
            }
            at += size_t(n);
        }
    }
    ::close(fd);
    return ok;
}

// A table of the file and the state of its import.
struct Table
{
    std::string name;
    uint32_t root = 0;
    std::vector<sq2f::Column> columns;
    std::vector<std::string> indexes; // CREATE INDEX statements for the copy
    bool imported = false;
    bool damaged = false;
};

// True when sql's first statement is "PRAGMA integrity_check".
bool isIntegrityCheck(const char *sql, const char **tail)
{
    const char *p = sql;
    auto skipSpace = [&] {
        while (*p != '\0' && std::isspace(uint8_t(*p)))
            ++p;
    };
    auto word = [&](const char *w) {
        const size_t n = std::strlen(w);
        if (strncasecmp(p, w, n) != 0 || std::isalnum(uint8_t(p[n])) || p[n] == '_')
            return false;
        p += n;
        return true;
    };
    skipSpace();
    if (!word("PRAGMA"))
        return false;
    skipSpace();
    if (!word("integrity_check"))
        return false;
    skipSpace();
    if (*p == ';')
        ++p;
    else if (*p != '\0')
        return false;
    *tail = p;
    return true;
}

} // namespace

struct sq2
{
    std::vector<uint8_t> bytes;
    sq2f::File file;
    sqlite3 *mem = nullptr;
    bool schemaDamaged = false;
    std::map<std::string, Table> tables; // by lower-case name

    // Reads the table's rows into its copy; false when the file is damaged
    // there (the rows before the damage stay).
    bool import(Table &table);
};

struct sq2_vm
{
    sq2 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;
    bool check = false;
    std::string checkRow;
    bool checkStatementFails = false; // a partial page after the last whole one
    int checkState = 0; // 0 before the row, 1 after it, 2 done
    bool damaged = false; // a table it reads is damaged
    bool failed = false;
    bool corrupt = false;
    bool done = false;
    std::string error;
    std::vector<const char *> values;
    std::vector<const char *> names;
};

namespace {

class ImportVisitor : public sq2f::TreeVisitor
{
public:
    ImportVisitor(sqlite3_stmt *insert, const Table &table)
        : insert_(insert)
        , table_(table)
    {
    }
    bool entry(sq2f::Bytes key, sq2f::Bytes data) override
    {
        if (key.size != 4 || !sq2f::decodeRecord(data, int(table_.columns.size()), values_)) {
            failed = true;
            return false;
        }
        sqlite3_reset(insert_);
        sqlite3_bind_int64(insert_, 1, sq2f::decodeRowid(key.data));
        int param = 2;
        for (size_t i = 0; i < values_.size(); ++i) {
            if (table_.columns[i].integerPrimaryKey)
                continue; // stored as NULL: its value is the key
            const sq2f::Value &v = values_[i];
            if (v.null)
                sqlite3_bind_null(insert_, param);
            else
                sqlite3_bind_text(insert_, param, v.data, int(v.size), SQLITE_STATIC);
            ++param;
        }
        if (sqlite3_step(insert_) != SQLITE_DONE) {
            failed = true; // a row id met twice, for one
            return false;
        }
        return true;
    }
    bool failed = false;

private:
    sqlite3_stmt *insert_;
    const Table &table_;
    std::vector<sq2f::Value> values_;
};

} // namespace

bool sq2::import(Table &table)
{
    table.imported = true;
    std::string sql = "INSERT INTO " + quoted(table.name) + " (rowid";
    std::string params = "?";
    for (const sq2f::Column &c : table.columns) {
        if (c.integerPrimaryKey)
            continue;
        sql += ", " + quoted(c.name);
        params += ", ?";
    }
    sql += ") VALUES (" + params + ")";
    sqlite3_stmt *insert = nullptr;
    if (sqlite3_prepare_v2(mem, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) {
        table.damaged = true;
        return false;
    }
    sqlite3_exec(mem, "BEGIN", nullptr, nullptr, nullptr);
    ImportVisitor visitor(insert, table);
    const sq2f::Status s = sq2f::walkTree(file, table.root, visitor);
    sqlite3_finalize(insert);
    sqlite3_exec(mem, "COMMIT", nullptr, nullptr, nullptr);
    table.damaged = s != sq2f::Status::Ok || visitor.failed;
    // Built after the rows, so that the file's lookups stay lookups.
    for (const std::string &index : table.indexes)
        sqlite3_exec(mem, index.c_str(), nullptr, nullptr, nullptr);
    return !table.damaged;
}

namespace {

// Creates the file's tables, without rows, in the in-memory database.
void createTables(sq2 *db, const std::vector<sq2f::SchemaRow> &schema)
{
    for (const sq2f::SchemaRow &row : schema) {
        if (row.type != "table")
            continue;
        Table t;
        t.name = row.name;
        t.root = row.rootPage;
        if (!sq2f::parseColumns(row.sql, t.columns))
            continue;
        // Every value keeps its stored bytes as TEXT; numeric columns take
        // SQLite 2's order through our collation.
        std::string sql = "CREATE TABLE " + quoted(t.name) + " (";
        for (size_t i = 0; i < t.columns.size(); ++i) {
            const sq2f::Column &c = t.columns[i];
            sql += (i ? ", " : "") + quoted(c.name);
            if (c.integerPrimaryKey)
                sql += " INTEGER PRIMARY KEY";
            else if (sq2f::comparesAsText(c.type))
                sql += " TEXT";
            else
                sql += std::string(" TEXT COLLATE ") + kNumericCollation;
        }
        sql += ")";
        if (sqlite3_exec(db->mem, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            continue;
        db->tables[lower(t.name)] = t;
    }
    for (const sq2f::SchemaRow &row : schema) {
        if (row.type != "index" || row.sqlNull)
            continue;
        auto it = db->tables.find(lower(row.tblName));
        std::vector<std::string> cols;
        if (it == db->tables.end() || !sq2f::parseIndexColumns(row.sql, cols))
            continue;
        // Under the file's name, never UNIQUE: a damaged file must not stop
        // the import.
        std::string sql = "CREATE INDEX " + quoted(row.name) + " ON " + quoted(it->second.name) + " (";
        for (size_t i = 0; i < cols.size(); ++i)
            sql += (i ? ", " : "") + quoted(cols[i]);
        it->second.indexes.push_back(sql + ")");
    }
}

int collectTables(void *ctx, int action, const char *table, const char *, const char *, const char *)
{
    if (action == SQLITE_ATTACH)
        return SQLITE_DENY; // it would open, and create, another file
    if (action == SQLITE_READ && table != nullptr)
        static_cast<std::vector<std::string> *>(ctx)->push_back(lower(table));
    return SQLITE_OK;
}

} // namespace

extern "C" {

sq2 *sq2_open(const char *path, int mode, char **error)
{
    (void)mode; // read-only: nothing is ever created
    if (error != nullptr)
        *error = nullptr;
    sq2 *db = new sq2;
    if (path == nullptr || !readWholeFile(path, db->bytes)) {
        delete db;
        setError(error, kCantOpen);
        return nullptr;
    }
    if (db->file.open(db->bytes.data(), db->bytes.size()) != sq2f::Status::Ok) {
        delete db;
        setError(error, kNotADatabase);
        return nullptr;
    }
    if (sqlite3_open_v2(":memory:", &db->mem, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK
        || sqlite3_create_collation(db->mem, kNumericCollation, SQLITE_UTF8, nullptr, numericCollation) != SQLITE_OK) {
        setError(error, sqlite3_errmsg(db->mem));
        sq2_close(db);
        return nullptr;
    }
    // No statement may reach another file, whatever the compile lets pass.
    sqlite3_limit(db->mem, SQLITE_LIMIT_ATTACHED, 0);
    std::vector<sq2f::SchemaRow> schema;
    db->schemaDamaged = sq2f::readSchema(db->file, schema) != sq2f::Status::Ok;
    createTables(db, schema);
    return db;
}

int sq2_compile(sq2 *db, const char *sql, const char **tail, sq2_vm **vm, char **error)
{
    if (error != nullptr)
        *error = nullptr;
    if (vm != nullptr)
        *vm = nullptr;
    if (db == nullptr || sql == nullptr || vm == nullptr) {
        setError(error, "library routine called out of sequence");
        return SQ2_ERROR;
    }
    const char *end = sql;
    if (isIntegrityCheck(sql, &end)) {
        sq2_vm *v = new sq2_vm;
        v->db = db;
        v->check = true;
        v->checkRow = sq2f::integrityRow(sq2f::checkIntegrity(db->file));
        v->checkStatementFails = db->file.partialLastPage();
        if (tail != nullptr)
            *tail = end;
        *vm = v;
        return SQ2_OK;
    }
    if (db->schemaDamaged) {
        setError(error, kMalformed);
        return SQ2_ERROR;
    }
    // A first compile names the tables the statement reads; those are
    // imported before the statement is compiled again over their rows.
    std::vector<std::string> read;
    sqlite3_stmt *stmt = nullptr;
    sqlite3_set_authorizer(db->mem, collectTables, &read);
    int rc = sqlite3_prepare_v2(db->mem, sql, -1, &stmt, &end);
    sqlite3_set_authorizer(db->mem, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        setError(error, sqlite3_errmsg(db->mem));
        return SQ2_ERROR;
    }
    bool damaged = false, importedNow = false;
    for (const std::string &name : read) {
        auto it = db->tables.find(name);
        if (it == db->tables.end())
            continue;
        if (!it->second.imported) {
            db->import(it->second);
            importedNow = true;
        }
        damaged = damaged || it->second.damaged;
    }
    if (importedNow) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
        if (sqlite3_prepare_v2(db->mem, sql, -1, &stmt, &end) != SQLITE_OK) {
            setError(error, sqlite3_errmsg(db->mem));
            return SQ2_ERROR;
        }
    }
    if (stmt != nullptr && !sqlite3_stmt_readonly(stmt)) {
        // The copy is private, but a write that seemed to succeed would
        // promise a change the file never gets.
        sqlite3_finalize(stmt);
        setError(error, kReadOnly);
        return SQ2_ERROR;
    }
    if (stmt == nullptr) {
        // Only blanks or a comment: nothing to run.
        if (tail != nullptr)
            *tail = end;
        return SQ2_OK;
    }
    sq2_vm *v = new sq2_vm;
    v->db = db;
    v->stmt = stmt;
    v->damaged = damaged;
    if (tail != nullptr)
        *tail = end;
    *vm = v;
    return SQ2_OK;
}

int sq2_step(sq2_vm *vm, int *n, const char ***values, const char ***names)
{
    if (vm == nullptr)
        return SQ2_ERROR;
    vm->values.clear();
    vm->names.clear();
    if (n != nullptr)
        *n = 0;
    if (values != nullptr)
        *values = nullptr;
    if (names != nullptr)
        *names = nullptr;
    if (vm->failed)
        return SQ2_ERROR;
    if (vm->done)
        return SQ2_DONE; // SQLite 3 would run the statement again
    if (vm->check) {
        if (vm->checkState == 0) {
            vm->checkState = 1;
            vm->values.push_back(vm->checkRow.c_str());
            vm->names.push_back("integrity_check");
            if (n != nullptr)
                *n = 1;
            if (values != nullptr)
                *values = vm->values.data();
            if (names != nullptr)
                *names = vm->names.data();
            return SQ2_ROW;
        }
        vm->checkState = 2;
        if (vm->checkStatementFails) {
            vm->failed = vm->corrupt = true;
            return SQ2_ERROR;
        }
        vm->done = true;
        return SQ2_DONE;
    }
    const int rc = sqlite3_step(vm->stmt);
    if (rc == SQLITE_ROW) {
        const int count = sqlite3_column_count(vm->stmt);
        for (int i = 0; i < count; ++i) {
            const bool null = sqlite3_column_type(vm->stmt, i) == SQLITE_NULL;
            vm->values.push_back(null ? nullptr : reinterpret_cast<const char *>(sqlite3_column_text(vm->stmt, i)));
        }
        for (int i = 0; i < count; ++i)
            vm->names.push_back(sqlite3_column_name(vm->stmt, i));
        if (n != nullptr)
            *n = count;
        if (values != nullptr)
            *values = vm->values.data();
        if (names != nullptr)
            *names = vm->names.data();
        return SQ2_ROW;
    }
    if (rc == SQLITE_DONE && !vm->damaged) {
        vm->done = true;
        return SQ2_DONE;
    }
    vm->failed = true;
    if (rc == SQLITE_DONE)
        vm->corrupt = true;
    else
        vm->error = sqlite3_errmsg(sqlite3_db_handle(vm->stmt)); // db may be closed already
    return SQ2_ERROR;
}

int sq2_finalize(sq2_vm *vm, char **error)
{
    if (error != nullptr)
        *error = nullptr;
    if (vm == nullptr)
        return SQ2_OK;
    int rc = SQ2_OK;
    if (vm->corrupt) {
        rc = SQ2_CORRUPT;
        setError(error, kMalformed);
    } else if (vm->failed) {
        rc = SQ2_ERROR;
        setError(error, vm->error.c_str());
    }
    sqlite3_finalize(vm->stmt);
    delete vm;
    return rc;
}

void sq2_close(sq2 *db)
{
    if (db == nullptr)
        return;
    sqlite3_close_v2(db->mem);
    delete db;
}

void sq2_freemem(void *text) { std::free(text); }

} // extern "C"
