// Reader of the SQLite 2.1 file format: header, b-tree pages, cells,
// overflow chains, records, schema and the structural check.
#include "groupware/sqlite2/sq2_file.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace sq2f {

// Reads an SQLite 2.1 database image held in memory. File checks the header and hands out pages,
// parsePage splits a page into cells, and readPayload joins a cell's bytes with its overflow
// chain. walkTree combines these to give a visitor the entries in key order, and readSchema uses
// it to list tables and indexes, whose SQL the small parsers then take apart. checkIntegrity walks
// the trees itself, since it collects messages and goes on where walkTree would stop. File keeps
// only a pointer, so the data must outlive it and the views into it.
const char kMagic[48] = "** This file contains an SQLite 2.1 database **";

namespace {

// Each byte is widened before the shift, since 0x80 or more shifted by 24 would not fit an int.
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t *p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// Most cells a page can hold: each takes at least its header.
constexpr uint32_t kMaxCells = (kPageSize - kPageHeader) / kCellHeader;

// One cell as its page stores it.
struct Cell
{
    uint32_t left = 0; // left child page, 0 on a leaf
    uint32_t keySize = 0;
    uint32_t dataSize = 0;
    uint32_t local = 0; // payload bytes in the cell
    uint32_t overflow = 0; // first overflow page, 0 when none
    // Points into the file's data, not into memory owned by the cell.
    const uint8_t *payload = nullptr; // the local bytes
    uint32_t total() const { return keySize + dataSize; }
    // Rounds up: one byte beyond the local part already takes a whole overflow page, and none
    // beyond takes 0. local never exceeds total(), because parsePage sets it to the smaller of
    // total() and kMaxLocal, so the subtraction cannot wrap.
    uint32_t overflowPages() const { return (total() - local + kOverflowBytes - 1) / kOverflowBytes; }
};

// A b-tree page with its cell list in key order.
struct Page
{
    uint32_t pgno = 0;
    // Child page holding the keys after the last cell, 0 when there is none.
    uint32_t right = 0;
    std::vector<Cell> cells;
};

enum class PageError {
    None,
    CellOutside, // a cell offset or a cell's bytes outside the page
    CellLoop, // the cell list comes back to a cell or is too long
};

// Parses page pgno's header and cell list. Stops at the first bad cell and
// keeps the cells before it.
PageError parsePage(const File &file, uint32_t pgno, Page &out, uint32_t *badCell)
{
    const uint8_t *p = file.page(pgno);
    out.pgno = pgno;
    out.cells.clear();
    out.right = file.u32(p);
    // The cells form a linked list of offsets within the page. Offset 0 ends it, which no cell can
    // have because the page header lies there.
    uint32_t off = file.u16(p + 4);
    std::bitset<kPageSize> seen;
    while (off != 0) {
        *badCell = uint32_t(out.cells.size());
        // The fixed cell header must lie inside the page before its fields are read. The payload
        // gets its own check below, once its size is known.
        if (off < kPageHeader || off + kCellHeader > kPageSize)
            return PageError::CellOutside;
        // A damaged link could lead back and keep the loop running. seen catches a repeated
        // offset; overlapping cells at different offsets pass that test and are stopped by the
        // count.
        if (seen[off] || out.cells.size() >= kMaxCells)
            return PageError::CellLoop;
        seen[off] = true;
        const uint8_t *c = p + off;
        Cell cell;
        cell.left = file.u32(c);
        // Both sizes have 24 bits: the low 16 in the file's byte order and the high 8 in a
        // separate byte, at offset 8 for the key and 9 for the data. A low part of 4 with a high
        // byte of 1 gives 65540.
        cell.keySize = file.u16(c + 4) | uint32_t(c[8]) << 16;
        cell.dataSize = file.u16(c + 10) | uint32_t(c[9]) << 16;
        const uint32_t next = file.u16(c + 6);
        cell.local = std::min(cell.total(), kMaxLocal);
        // A payload longer than kMaxLocal is followed by the 4-byte number of its first overflow
        // page, which counts towards the cell's size.
        const uint32_t size = kCellHeader + cell.local + (cell.total() > kMaxLocal ? 4 : 0);
        if (off + size > kPageSize)
            return PageError::CellOutside;
        cell.payload = c + kCellHeader;
        if (cell.total() > kMaxLocal)
            cell.overflow = file.u32(c + kCellHeader + kMaxLocal);
        out.cells.push_back(cell);
        off = next;
    }
    return PageError::None;
}

// Marks of the pages one walk has been on.
class Marks
{
public:
    // One slot more than there are pages, so that page numbers, which start at 1, index the marks
    // directly.
    explicit Marks(uint32_t pages)
        : marks_(size_t(pages) + 1, 0)
    {
    }
    bool valid(uint32_t pgno) const { return pgno >= 1 && pgno < marks_.size(); }
    // Does no range check, so the number must have passed valid or come from a loop over the page
    // count.
    bool marked(uint32_t pgno) const { return marks_[pgno] != 0; }
    void mark(uint32_t pgno) { marks_[pgno] = 1; }

private:
    std::vector<uint8_t> marks_;
};

// Gathers a cell's payload, following its overflow chain, which must be
// exactly as long as the payload needs and meet no marked page.
bool readPayload(const File &file, const Cell &cell, Marks &marks, std::string &buffer, Bytes &out)
{
    // A payload that fits the cell is returned as a view of the page, without a copy. Otherwise
    // out points into buffer and holds only until buffer is changed.
    if (cell.overflow == 0 && cell.total() <= kMaxLocal) {
        out = Bytes { cell.payload, cell.total() };
        return true;
    }
    buffer.assign(reinterpret_cast<const char *>(cell.payload), cell.local);
    uint32_t pgno = cell.overflow;
    uint32_t left = cell.total() - cell.local;
    while (left > 0) {
        // Marking each page ends a chain that loops and refuses a page already used by another
        // cell or as a tree page of this walk.
        if (!marks.valid(pgno) || marks.marked(pgno))
            return false;
        marks.mark(pgno);
        const uint8_t *p = file.page(pgno);
        const uint32_t n = std::min(left, kOverflowBytes);
        buffer.append(reinterpret_cast<const char *>(p + 4), n);
        left -= n;
        pgno = file.u32(p);
    }
    if (pgno != 0)
        return false; // the chain goes on past the payload
    out = Bytes { reinterpret_cast<const uint8_t *>(buffer.data()), buffer.size() };
    return true;
}

// One page of a walk in progress.
struct Frame
{
    Page page;
    size_t next = 0; // the cell to handle next
    bool leftDone = false; // its left subtree was walked
    bool rightDone = false;
};

} // namespace

Status File::open(const uint8_t *data, size_t size)
{
    *this = File();
    // The size is tested first, so that the comparison and the header fields read below, which end
    // at byte 60, stay inside the data. The comparison includes the magic's terminating NUL.
    if (data == nullptr || size < 76 || std::memcmp(data, kMagic, sizeof kMagic) != 0)
        return Status::NotADatabase;
    // The marker right behind the magic was written in the file's own byte order, so the reading
    // that yields the constant tells which order that is. This must be settled before u32 reads
    // the freelist fields.
    if (be32(data + 48) == kByteOrderMarker)
        bigEndian_ = true;
    else if (le32(data + 48) == kByteOrderMarker)
        bigEndian_ = false;
    else
        return Status::NotADatabase;
    data_ = data;
    size_ = size;
    // Counts whole pages only; an incomplete page at the end is not reachable through page().
    const size_t pages = size / kPageSize;
    pages_ = pages > UINT32_MAX ? UINT32_MAX : uint32_t(pages);
    freelist_ = u32(data + 52);
    freeCount_ = u32(data + 56);
    return Status::Ok;
}

const uint8_t *File::page(uint32_t n) const
{
    // parsePage and readPayload use the result without a NULL test. They rely on the number having
    // passed Marks::valid, which is built from the same page count.
    if (n < 1 || n > pages_)
        return nullptr;
    return data_ + size_t(n - 1) * kPageSize;
}

uint32_t File::u32(const uint8_t *p) const { return bigEndian_ ? be32(p) : le32(p); }

uint16_t File::u16(const uint8_t *p) const
{
    return bigEndian_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

// Row id keys are big-endian whatever the file's byte order, with the sign bit flipped so that
// byte order equals numeric order: -1 is 7F FF FF FF, 0 is 80 00 00 00 and 1 is 80 00 00 01.
int32_t decodeRowid(const uint8_t *key) { return int32_t(be32(key) ^ 0x80000000u); }

// The inverse of decodeRowid; key must have room for 4 bytes.
void encodeRowid(int32_t rowid, uint8_t *key)
{
    const uint32_t v = uint32_t(rowid) ^ 0x80000000u;
    key[0] = uint8_t(v >> 24);
    key[1] = uint8_t(v >> 16);
    key[2] = uint8_t(v >> 8);
    key[3] = uint8_t(v);
}

namespace {

// Walks a record's values, handing each (start, end) span to f; false when
// its offsets do not fit it.
template <typename F> bool forEachValue(Bytes record, int expected, F &&f)
{
    const size_t size = record.size;
    // A record starts with a table of little-endian offsets, one per value and one for the end,
    // and the values follow. The record's size sets the offset width: 255 bytes use 1-byte
    // offsets, 256 use 2 and 65536 use 3.
    const unsigned width = size < 256 ? 1 : size < 65536 ? 2 : 3;
    const uint8_t *p = record.data;
    auto offset = [&](size_t i) {
        const uint8_t *o = p + i * width;
        uint32_t v = o[0];
        if (width > 1)
            v |= uint32_t(o[1]) << 8;
        if (width > 2)
            v |= uint32_t(o[2]) << 16;
        return v;
    };
    if (size < width)
        return false;
    const uint32_t first = offset(0);
    // The first value begins where the offset table ends, so its offset must be a whole number of
    // entries. Keeping it within the record also keeps the later offset reads inside.
    if (first % width != 0 || first < width || first > size)
        return false;
    // One entry is the end offset and no value: with 1-byte offsets, a first offset of 6 means 6 /
    // 1 - 1 = 5 values.
    const size_t n = first / width - 1;
    if (expected >= 0 && n != size_t(expected))
        return false;
    uint32_t at = first;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t end = offset(i + 1);
        // Offsets may stay equal but not go back. Equal ones stand for NULL, while an empty string
        // still takes one byte for its NUL.
        if (end < at || end > size)
            return false;
        if (end > at && p[end - 1] != 0)
            return false; // every stored value ends with its NUL
        f(at, end);
        at = end;
    }
    return true;
}

} // namespace

// The values point into the record, which must outlive them. A negative expected accepts any
// number of values. After false, out may hold the values before the bad one.
bool decodeRecord(Bytes record, int expected, std::vector<Value> &out)
{
    out.clear();
    return forEachValue(record, expected, [&](uint32_t at, uint32_t end) {
        Value v;
        if (end > at) {
            v.data = reinterpret_cast<const char *>(record.data + at);
            // The size leaves out the NUL: a span from 6 to 9 is a text of 2 bytes.
            v.size = end - at - 1;
            v.null = false;
        }
        out.push_back(v);
    });
}

// Runs the same checks with an empty callback, so it agrees with decodeRecord on what is readable
// without building a list.
bool validRecord(Bytes record, int expected)
{
    return forEachValue(record, expected, [](uint32_t, uint32_t) {});
}

// Goes through each cell's left subtree, then the cell, and the right child last, which gives key
// order. An explicit stack replaces recursion, so a deep tree does not use up the call stack. The
// bytes handed to the visitor hold only during the call, because the next long payload reuses the
// buffer. A visitor that returns false ends the walk with Ok, not with an error.
Status walkTree(const File &file, uint32_t root, TreeVisitor &visitor)
{
    Marks marks(file.pageCount());
    std::vector<Frame> stack;
    std::string overflow;
    uint32_t bad = 0;
    auto enter = [&](uint32_t pgno) {
        // Each page may be entered once per walk, so child links that form a cycle end as
        // Malformed.
        if (!marks.valid(pgno) || marks.marked(pgno))
            return false;
        marks.mark(pgno);
        stack.emplace_back();
        return parsePage(file, pgno, stack.back().page, &bad) == PageError::None;
    };
    if (!enter(root))
        return Status::Malformed;
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.next < f.page.cells.size()) {
            const Cell &cell = f.page.cells[f.next];
            if (!f.leftDone) {
                // Set before enter, which may grow the stack and move the frames. After it neither
                // f nor cell may be used, hence the continue that fetches the top frame afresh.
                f.leftDone = true;
                if (cell.left != 0 && !enter(cell.left))
                    return Status::Malformed;
                continue;
            }
            Bytes payload;
            if (!readPayload(file, cell, marks, overflow, payload))
                return Status::Malformed;
            // The payload holds the key bytes first and the data directly behind them.
            const Bytes key { payload.data, cell.keySize };
            const Bytes data { payload.data + cell.keySize, cell.dataSize };
            ++f.next;
            f.leftDone = false;
            if (!visitor.entry(key, data))
                return Status::Ok;
            continue;
        }
        if (!f.rightDone) {
            f.rightDone = true;
            if (f.page.right != 0 && !enter(f.page.right))
                return Status::Malformed;
            continue;
        }
        stack.pop_back();
    }
    return Status::Ok;
}

namespace {

// Turns each entry of the schema tree into a SchemaRow and stops at the first that is not a 4-byte
// key with five values. walkTree reports such a stop as Ok, so the caller must look at failed as
// well.
class SchemaVisitor : public TreeVisitor
{
public:
    explicit SchemaVisitor(std::vector<SchemaRow> &rows)
        : rows_(rows)
    {
    }
    bool entry(Bytes key, Bytes data) override
    {
        if (key.size != 4 || !decodeRecord(data, 5, values_)) {
            failed = true;
            return false;
        }
        SchemaRow row;
        row.rowid = decodeRowid(key.data);
        auto text = [](const Value &v) { return v.null ? std::string() : std::string(v.data, v.size); };
        row.type = text(values_[0]);
        row.name = text(values_[1]);
        row.tblName = text(values_[2]);
        const std::string root = text(values_[3]);
        char *end = nullptr;
        const unsigned long r = std::strtoul(root.c_str(), &end, 10);
        // An empty text, trailing characters or a number beyond 32 bits give 0, which
        // checkIntegrity takes as no tree to walk: "12" gives 12, "12x" gives 0.
        row.rootPage = (end != root.c_str() && *end == '\0' && r <= UINT32_MAX) ? uint32_t(r) : 0;
        // text() turns NULL into an empty string, so the difference is kept separately.
        row.sqlNull = values_[4].null;
        row.sql = text(values_[4]);
        rows_.push_back(row);
        return true;
    }
    bool failed = false;

private:
    std::vector<SchemaRow> &rows_;
    std::vector<Value> values_;
};

// Tokens of a CREATE statement: identifiers (quotes removed), numbers,
// single-character punctuation; string literals kept with their quotes.
std::vector<std::string> tokens(const std::string &sql)
{
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = sql.size();
    while (i < n) {
        const unsigned char c = uint8_t(sql[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n')
                ++i;
        } else if (c == '"' || c == '`' || c == '[' || c == '\'') {
            const char close = c == '[' ? ']' : char(c);
            std::string t;
            size_t j = i + 1;
            while (j < n) {
                if (sql[j] == close) {
                    // A doubled quote inside a quoted token stands for one quote character; square
                    // brackets have no such escape.
                    if (close != ']' && j + 1 < n && sql[j + 1] == close) {
                        t += close;
                        j += 2;
                        continue;
                    }
                    break;
                }
                t += sql[j++];
            }
            // The kept quotes stop a literal such as 'primary' from being taken for a keyword. A
            // quote that is never closed runs to the end of the text.
            out.push_back(c == '\'' ? "'" + t + "'" : t);
            i = j + 1;
        } else if (std::isalnum(c) || c == '_' || c >= 0x80) {
            size_t j = i;
            // Bytes from 0x80 up count as letters, so UTF-8 names stay in one token.
            while (j < n && (std::isalnum(uint8_t(sql[j])) || sql[j] == '_' || uint8_t(sql[j]) >= 0x80))
                ++j;
            out.push_back(sql.substr(i, j - i));
            i = j;
        } else {
            out.push_back(std::string(1, char(c)));
            ++i;
        }
    }
    return out;
}

bool keyword(const std::string &t, const char *k) { return strcasecmp(t.c_str(), k) == 0; }

// Recognizes the words that end a column's type: parseColumns takes everything between the name
// and the first of these as the type.
bool constraintStart(const std::string &t)
{
    static const char *const words[] = { "CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT",
        "COLLATE", "REFERENCES", "FOREIGN", "ON" };
    for (const char *w : words)
        if (keyword(t, w))
            return true;
    return false;
}

} // namespace

Status readSchema(const File &file, std::vector<SchemaRow> &rows)
{
    rows.clear();
    SchemaVisitor visitor(rows);
    // The schema tree has its root at page 2. After damage, rows still holds what was read before
    // it, which checkIntegrity makes use of.
    const Status s = walkTree(file, 2, visitor);
    return visitor.failed ? Status::Malformed : s;
}

// For "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(64))" this gives id of type INTEGER
// with integerPrimaryKey set, and name of type VARCHAR(64). On false, columns may hold those
// parsed before the problem.
bool parseColumns(const std::string &createTable, std::vector<Column> &columns)
{
    columns.clear();
    const std::vector<std::string> t = tokens(createTable);
    size_t i = 0;
    while (i < t.size() && t[i] != "(")
        ++i;
    if (i == t.size())
        return false;
    ++i;
    std::vector<std::string> tablePrimaryKey;
    while (i < t.size()) {
        // One element: up to the next top-level comma or the closing bracket.
        size_t j = i;
        int depth = 0;
        // Inner brackets are counted so that neither the comma nor the bracket of DECIMAL(10,2)
        // ends the element.
        while (j < t.size() && !(depth == 0 && (t[j] == "," || t[j] == ")"))) {
            if (t[j] == "(")
                ++depth;
            else if (t[j] == ")")
                --depth;
            ++j;
        }
        // Running out of tokens means the closing bracket is missing; an empty range means an
        // element without content, as between two commas.
        if (j == t.size() || j == i)
            return false;
        const bool tableConstraint = keyword(t[i], "PRIMARY") || keyword(t[i], "UNIQUE") || keyword(t[i], "CHECK")
            || keyword(t[i], "CONSTRAINT") || keyword(t[i], "FOREIGN");
        if (tableConstraint) {
            if (keyword(t[i], "PRIMARY")) {
                // Collects the names inside the brackets: PRIMARY KEY (a, b) yields a and b.
                for (size_t k = i + 1; k < j; ++k)
                    if (t[k] != "(" && t[k] != ")" && t[k] != "," && !keyword(t[k], "KEY"))
                        tablePrimaryKey.push_back(t[k]);
            }
        } else {
            Column col;
            col.name = t[i];
            size_t k = i + 1;
            while (k < j && !constraintStart(t[k])) {
                if (t[k] == "(") {
                    // Type arguments such as VARCHAR(64) or DECIMAL(10,2).
                    std::string args = "(";
                    ++k;
                    while (k < j && t[k] != ")")
                        args += t[k++];
                    if (k == j)
                        return false;
                    col.type += args + ")";
                } else {
                    // The words of a type are joined by one space, as in DOUBLE PRECISION, while
                    // bracketed arguments are appended without any.
                    if (!col.type.empty())
                        col.type += ' ';
                    col.type += t[k];
                }
                ++k;
            }
            bool primaryKey = false;
            for (; k < j; ++k)
                if (keyword(t[k], "PRIMARY") && k + 1 < j && keyword(t[k + 1], "KEY"))
                    primaryKey = true;
            // The type must be INTEGER as a whole, in any case: INT PRIMARY KEY does not set the
            // flag.
            col.integerPrimaryKey = primaryKey && keyword(col.type, "INTEGER");
            columns.push_back(col);
        }
        if (t[j] == ")")
            break;
        i = j + 1;
    }
    // A key over several columns makes none of them the row id, so only a single name counts. It
    // is matched after the loop, when the columns are all known.
    if (tablePrimaryKey.size() == 1) {
        for (Column &c : columns)
            if (keyword(c.name, tablePrimaryKey[0].c_str()) && keyword(c.type, "INTEGER"))
                c.integerPrimaryKey = true;
    }
    return !columns.empty();
}

bool parseIndexColumns(const std::string &createIndex, std::vector<std::string> &columns)
{
    columns.clear();
    const std::vector<std::string> t = tokens(createIndex);
    size_t i = 0;
    while (i < t.size() && t[i] != "(")
        ++i;
    // For "CREATE INDEX i ON t (a, b DESC)" this collects a and b. Without an opening bracket i is
    // already past the end, so the loop is skipped and the result is false.
    for (++i; i < t.size() && t[i] != ")"; ++i) {
        if (t[i] == ",")
            continue;
        if (keyword(t[i], "ASC") || keyword(t[i], "DESC"))
            continue;
        columns.push_back(t[i]);
    }
    return i < t.size() && !columns.empty();
}

// Looks for the words anywhere in the type, ignoring case: VARCHAR(64) compares as text, INTEGER
// and an empty type do not.
bool comparesAsText(const std::string &declaredType)
{
    std::string upper;
    for (char c : declaredType)
        upper += char(std::toupper(uint8_t(c)));
    for (const char *w : { "CHAR", "CLOB", "TEXT", "BLOB" })
        if (upper.find(w) != std::string::npos)
            return true;
    return false;
}

// Accepts an optional sign, digits with at most one point, and an optional exponent that needs
// digits of its own; the whole text must match. "5.", ".5" and "-1e3" pass, while "", ".", "1e"
// and " 1" fail.
bool looksNumeric(const char *s, size_t n)
{
    size_t i = 0;
    if (i < n && (s[i] == '-' || s[i] == '+'))
        ++i;
    size_t digits = 0;
    while (i < n && std::isdigit(uint8_t(s[i]))) {
        ++i;
        ++digits;
    }
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && std::isdigit(uint8_t(s[i]))) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '-' || s[i] == '+'))
            ++i;
        size_t exp = 0;
        while (i < n && std::isdigit(uint8_t(s[i]))) {
            ++i;
            ++exp;
        }
        if (exp == 0)
            return false;
    }
    return i == n;
}

namespace {

// The value of a text that looksNumeric, whatever the process's locale (a
// Qt program runs with the user's, where strtod may want a decimal comma).
double numberValue(const char *s, size_t n)
{
    // Made once and kept for later calls. If that fails, the conversion falls back to strtod and
    // the current locale.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    char small[64];
    std::string large;
    const char *text = small;
    // The conversion needs a terminating NUL, which a text given by pointer and length need not
    // have. Up to 63 characters are copied to the stack, longer ones to a string.
    if (n < sizeof small) {
        std::memcpy(small, s, n);
        small[n] = '\0';
    } else {
        large.assign(s, n);
        text = large.c_str();
    }
    return c != locale_t(0) ? strtod_l(text, nullptr, c) : std::strtod(text, nullptr);
}

} // namespace

// Numbers sort before other texts. Two numbers compare by value, so "9" comes before "10" and
// "1.0" equals "1"; two other texts compare by bytes, the shorter first when it is the start of
// the longer.
int compareNumeric(const char *a, size_t an, const char *b, size_t bn)
{
    const bool na = looksNumeric(a, an), nb = looksNumeric(b, bn);
    if (na && nb) {
        const double x = numberValue(a, an), y = numberValue(b, bn);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (na != nb)
        return na ? -1 : 1;
    const int c = std::memcmp(a, b, std::min(an, bn));
    return c != 0 ? (c < 0 ? -1 : 1) : an < bn ? -1 : an > bn ? 1 : 0;
}

namespace {

// Where a page number was found, formatted only when it is reported.
struct Where
{
    enum Kind { Cell, RightChild, Freelist, Root } kind;
    uint32_t page = 0;
    uint32_t cell = 0;
    // Borrowed, so the string must outlive this object. text() dereferences it for Root, which
    // must therefore set it.
    const std::string *name = nullptr; // the tree, for Root
    std::string text() const
    {
        switch (kind) {
        case Cell:
            return "On page " + std::to_string(page) + " cell " + std::to_string(cell);
        case RightChild:
            return "On page " + std::to_string(page) + " at right child";
        case Freelist:
            return "Freelist";
        case Root:
            break;
        }
        return "Root page of " + *name;
    }
};

// The check's walk: one set of marks for the whole file, so that every
// page is expected exactly once.
class Checker
{
public:
    explicit Checker(const File &file)
        : file_(file)
        , used_(file.pageCount())
    {
    }

    // Page 1 holds the file header and belongs to no tree. Unless marked first, it would be listed
    // as never used, and a stray link to it would go unnoticed.
    void markHeader()
    {
        if (used_.valid(1))
            used_.mark(1);
    }

    void freelist()
    {
        const Where where { Where::Freelist };
        uint32_t trunk = file_.freelistFirst();
        uint32_t found = 0;
        while (trunk != 0) {
            // A trunk page holds the next trunk's number at offset 0, its entry count at 4 and the
            // free page numbers from 8 on. Trunks and entries both count as free pages.
            if (!reference(where, trunk))
                break;
            const uint8_t *p = file_.page(trunk);
            ++found;
            const uint32_t count = file_.u32(p + 4);
            // Checked before the entries are read, since a larger count would lead the loop beyond
            // the page.
            if (count > (kPageSize - 8) / 4) {
                add("Freelist: trunk page " + std::to_string(trunk) + " holds too many entries");
                break;
            }
            for (uint32_t i = 0; i < count; ++i) {
                if (reference(where, file_.u32(p + 8 + 4 * i)))
                    ++found;
            }
            trunk = file_.u32(p);
        }
        if (found != file_.freeCount())
            add("Freelist: " + std::to_string(file_.freeCount()) + " free pages in the header, " + std::to_string(found)
                + " found");
    }

    // Walks one tree. For a table (columns >= 0, or -1 when its column
    // count is unknown) every entry must also be a row the reader can read.
    void tree(uint32_t root, const std::string &name, int columns)
    {
        // A root that is invalid or already used is reported and its tree is not walked.
        if (!reference(Where { Where::Root, 0, 0, &name }, root))
            return;
        // Frames are kept for reuse: depth counts the live ones.
        size_t depth = 0;
        enter(root, depth);
        while (depth > 0) {
            Frame &f = stack_[depth - 1];
            if (f.next < f.page.cells.size()) {
                const Where where { Where::Cell, f.page.pgno, uint32_t(f.next) };
                const Cell cell = f.page.cells[f.next++];
                // Unlike in walkTree, the cell comes before its left subtree, so messages about it
                // precede those about the pages below.
                const bool whole = overflowChain(cell, where);
                // A value of -2 stands for an index, whose entries are not table rows. A cell with
                // a broken chain is skipped, because its payload cannot be put together.
                if (whole && columns >= -1)
                    row(cell, where, columns);
                if (cell.left != 0 && reference(where, cell.left))
                    enter(cell.left, depth);
                continue;
            }
            if (!f.rightDone) {
                f.rightDone = true;
                const uint32_t right = f.page.right;
                if (right != 0 && reference(Where { Where::RightChild, f.page.pgno }, right))
                    enter(right, depth);
                continue;
            }
            --depth;
        }
    }

    // Has to run last: it reports what neither the freelist nor any tree has marked.
    void unused()
    {
        for (uint32_t p = 1; p <= file_.pageCount(); ++p)
            if (!used_.marked(p))
                add("Page " + std::to_string(p) + " is never used");
    }

    std::vector<std::string> messages;

private:
    void add(const std::string &m) { messages.push_back(m); }

    // Marks pgno as used; false (with the message) when it is not a page of
    // the file or was met before.
    bool reference(const Where &where, uint32_t pgno)
    {
        if (!used_.valid(pgno)) {
            add(where.text() + ": invalid page number " + std::to_string(pgno));
            return false;
        }
        if (used_.marked(pgno)) {
            add(where.text() + ": 2nd reference to page " + std::to_string(pgno));
            return false;
        }
        used_.mark(pgno);
        return true;
    }

    void enter(uint32_t pgno, size_t &depth)
    {
        if (depth == stack_.size())
            stack_.emplace_back();
        Frame &f = stack_[depth++];
        f.next = 0;
        f.leftDone = f.rightDone = false;
        uint32_t bad = 0;
        const PageError e = parsePage(file_, pgno, f.page, &bad);
        // parsePage keeps the cells before the bad one, so the walk still covers them after the
        // message.
        if (e != PageError::None)
            add("On page " + std::to_string(pgno) + " cell " + std::to_string(bad)
                + (e == PageError::CellOutside ? ": cell extends outside the page" : ": cell list loops"));
    }

    // Follows a cell's overflow chain; true when it holds the whole payload
    // (its pages are then in chain_).
    bool overflowChain(const Cell &cell, const Where &where)
    {
        chain_.clear();
        if (cell.total() <= kMaxLocal)
            return true;
        // Follows as many pages as the payload needs and does not look at the link in the last
        // one, whereas readPayload refuses a chain that goes on.
        uint32_t expected = cell.overflowPages();
        uint32_t pgno = cell.overflow;
        while (expected > 0) {
            if (pgno == 0) {
                add(where.text() + ": " + std::to_string(expected) + " pages missing from overflow list");
                return false;
            }
            if (!reference(where, pgno))
                return false;
            chain_.push_back(pgno);
            --expected;
            pgno = file_.u32(file_.page(pgno));
        }
        return true;
    }

    // A table entry: a 4-byte row id and a record of the table's columns.
    void row(const Cell &cell, const Where &where, int columns)
    {
        if (cell.keySize != 4) {
            add(where.text() + ": key of " + std::to_string(cell.keySize) + " bytes is no row id");
            return;
        }
        Bytes payload { cell.payload, cell.total() };
        // chain_ belongs to this cell because tree() calls overflowChain just before. The pieces
        // are joined in a member string, whose memory serves later rows too.
        if (!chain_.empty()) {
            payload_.assign(reinterpret_cast<const char *>(cell.payload), cell.local);
            uint32_t left = cell.total() - cell.local;
            for (uint32_t pgno : chain_) {
                const uint32_t n = std::min(left, kOverflowBytes);
                payload_.append(reinterpret_cast<const char *>(file_.page(pgno) + 4), n);
                left -= n;
            }
            payload = Bytes { reinterpret_cast<const uint8_t *>(payload_.data()), payload_.size() };
        }
        // The record begins behind the 4-byte row id, whose size was checked above.
        if (!validRecord(Bytes { payload.data + 4, cell.dataSize }, columns))
            add(where.text() + ": malformed record");
    }

    const File &file_;
    Marks used_;
    std::vector<Frame> stack_;
    std::vector<uint32_t> chain_; // overflow pages of the current cell
    std::string payload_;
};

} // namespace

std::vector<std::string> checkIntegrity(const File &file)
{
    Checker checker(file);
    checker.markHeader();
    checker.freelist();
    std::vector<SchemaRow> schema;
    // A damaged schema does not end the check: the rows read before the damage are still walked,
    // and the walk of page 2 below reports the trouble.
    readSchema(file, schema);
    checker.tree(2, "sqlite_master", 5);
    // The library walks the roots last to first (its root list is built on
    // a stack), which decides the order of the messages and which of two
    // trees sharing a page reports the 2nd reference.
    for (auto row = schema.rbegin(); row != schema.rend(); ++row) {
        if (row->rootPage == 0)
            continue;
        std::vector<Column> columns;
        // An index gives -2, a table whose SQL cannot be parsed -1, and any other table its number
        // of columns, which its records must match.
        const int count = row->type != "table" ? -2 : parseColumns(row->sql, columns) ? int(columns.size()) : -1;
        checker.tree(row->rootPage, row->name, count);
    }
    checker.unused();
    return checker.messages;
}

// Without messages the result is "ok". Otherwise a heading line comes first and each message
// follows on its own line, with no newline at the end.
std::string integrityRow(const std::vector<std::string> &messages)
{
    if (messages.empty())
        return "ok";
    std::string row = "*** in database main ***";
    for (const std::string &m : messages)
        row += "\n" + m;
    return row;
}

} // namespace sq2f
