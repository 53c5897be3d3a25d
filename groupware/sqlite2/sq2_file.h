// Reader of the SQLite 2.1 file format over the file's bytes, without I/O.
//
// The previous server generation kept its databases in this format. The
// reader takes the whole file as one buffer and gives the schema, the rows of
// a table b-tree in key order and the structural check that PRAGMA
// integrity_check answers. Every page number, cell offset, size and overflow
// chain is checked against the buffer; only whole pages count. A walk marks
// the pages it has been on, so a damaged file ends every walk with an error
// instead of looping or reading outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sq2f {

constexpr uint32_t kPageSize = 1024;
// Payload bytes that stay in a cell; the rest goes to overflow pages.
constexpr uint32_t kMaxLocal = 236;
// Payload bytes of one overflow page, after its 4-byte next pointer.
constexpr uint32_t kOverflowBytes = kPageSize - 4;
constexpr uint32_t kCellHeader = 12;
constexpr uint32_t kPageHeader = 8;
constexpr uint32_t kByteOrderMarker = 0xdae37528u;
// The 48 bytes the file begins with (the text and its NUL).
extern const char kMagic[48];

enum class Status {
    Ok,
    NotADatabase, // empty, too short, or not the 2.1 magic and marker
    Malformed, // "database disk image is malformed"
};

// A span of bytes inside the file buffer or a walk's payload buffer; valid
// until the walk's next entry.
struct Bytes
{
    const uint8_t *data = nullptr;
    size_t size = 0;
};

// One value of a record: its bytes without the NUL, or NULL.
struct Value
{
    const char *data = nullptr;
    uint32_t size = 0;
    bool null = true;
};

// A row of sqlite_master (page 2).
struct SchemaRow
{
    int32_t rowid = 0;
    std::string type, name, tblName, sql;
    bool sqlNull = true;
    uint32_t rootPage = 0;
};

// A column of a table as its CREATE TABLE declares it.
struct Column
{
    std::string name;
    std::string type; // declared type, "" when none
    bool integerPrimaryKey = false;
};

class File
{
public:
    // Reads the header of the file in data (which must outlive the File).
    Status open(const uint8_t *data, size_t size);

    uint32_t pageCount() const { return pages_; }
    bool bigEndian() const { return bigEndian_; }
    bool partialLastPage() const { return size_ % kPageSize != 0; }
    uint32_t freelistFirst() const { return freelist_; }
    uint32_t freeCount() const { return freeCount_; }
    // The bytes of page n (1-based); nullptr when n is outside the file.
    const uint8_t *page(uint32_t n) const;
    // Numbers in the writer's byte order (header, page and cell fields).
    uint32_t u32(const uint8_t *p) const;
    uint16_t u16(const uint8_t *p) const;

private:
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    uint32_t pages_ = 0;
    bool bigEndian_ = false;
    uint32_t freelist_ = 0;
    uint32_t freeCount_ = 0;
};

// Row id of a table key (4 bytes, big-endian, sign bit flipped).
int32_t decodeRowid(const uint8_t *key);
void encodeRowid(int32_t rowid, uint8_t *key);

// Splits a record into its values; false when its offsets do not fit it.
// With expected >= 0 the record must hold exactly that many values.
bool decodeRecord(Bytes record, int expected, std::vector<Value> &out);

// Whether decodeRecord would split the record.
bool validRecord(Bytes record, int expected);

// Walks one b-tree in key order, interior entries between their subtrees.
// Each entry's key and data are handed to the visitor, which returns false
// to stop the walk early (the walk then answers Ok).
class TreeVisitor
{
public:
    virtual ~TreeVisitor() = default;
    virtual bool entry(Bytes key, Bytes data) = 0;
};
Status walkTree(const File &file, uint32_t root, TreeVisitor &visitor);

// The rows of sqlite_master; Malformed when page 2's tree is damaged (rows
// read before the damage are kept).
Status readSchema(const File &file, std::vector<SchemaRow> &rows);

// Columns of a CREATE TABLE statement; false when it cannot be parsed.
bool parseColumns(const std::string &createTable, std::vector<Column> &columns);

// The column names of a CREATE INDEX statement, and whether it is UNIQUE;
// false when it cannot be parsed.
bool parseIndexColumns(const std::string &createIndex, std::vector<std::string> &columns);

// Whether a declared type makes SQLite 2 compare the column's values as
// bytes (CHAR, CLOB, TEXT, BLOB) rather than as numbers when both look
// numeric.
bool comparesAsText(const std::string &declaredType);

// SQLite 2's numeric test: an optional sign, digits with an optional
// fraction, an optional exponent.
bool looksNumeric(const char *s, size_t n);

// SQLite 2's order of two non-NULL values of a numeric column: numbers by
// value before texts, texts by bytes.
int compareNumeric(const char *a, size_t an, const char *b, size_t bn);

// The structural check: the freelist, then page 2, then the roots of
// sqlite_master from its last row to its first; then every page that no
// walk reached. The messages in the library's forms, empty when the file is
// intact. Beyond the library's check, every entry of a table tree must be a
// row the reader can read (a 4-byte key, a record of the table's columns):
// otherwise a file the converter cannot read would pass as intact.
std::vector<std::string> checkIntegrity(const File &file);

// The check's single result row: "ok", or the header line and every
// message joined by line feeds.
std::string integrityRow(const std::vector<std::string> &messages);

} // namespace sq2f
