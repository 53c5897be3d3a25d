// Writer of the SQLite 2.1 file format: b-trees built bottom-up with full
// entries on interior pages, as the format keeps them.
#include "sqlite2_writer.h"

#include "groupware/sqlite2/sq2_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace zq::sq2tools {

namespace {

using sq2f::kCellHeader;
using sq2f::kMaxLocal;
using sq2f::kOverflowBytes;
using sq2f::kPageHeader;
using sq2f::kPageSize;

struct Entry
{
    std::string key, data;
    uint32_t cellSize() const
    {
        const uint32_t total = uint32_t(key.size() + data.size());
        return kCellHeader + std::min(total, kMaxLocal) + (total > kMaxLocal ? 4 : 0);
    }
};

// A page of the tree before it has a number. Entries and children are held as indexes, not
// pointers, because the vector of nodes grows while the tree is built. entries and left run in
// parallel; right is the child after the last cell.
struct Node
{
    std::vector<int> entries;
    std::vector<int> left; // node index of each cell's left child, -1 on leaves
    int right = -1;
    uint32_t used = 0;
    uint32_t pgno = 0;
};

class Writer
{
public:
    explicit Writer(const WriterOptions &o)
        : opt_(o)
    {
    }

    // Builds and places one tree; returns its root page.
    uint32_t tree(const std::vector<Entry> &entries, uint32_t root = 0)
    {
        std::vector<Node> nodes;
        // A page is full when the bytes run out or when the optional cell limit is reached,
        // whichever comes first.
        auto fits = [&](const Node &n, int e) {
            return n.used + entries[e].cellSize() <= kPageSize - kPageHeader
                && (opt_.maxCellsPerPage <= 0 || int(n.entries.size()) < opt_.maxCellsPerPage);
        };
        auto add = [&](Node &n, int e, int left) {
            n.entries.push_back(e);
            n.left.push_back(left);
            n.used += entries[e].cellSize();
        };
        std::vector<int> children, seps;
        nodes.emplace_back();
        for (int i = 0; i < int(entries.size()); ++i) {
            if (fits(nodes.back(), i)) {
                add(nodes.back(), i, -1);
                continue;
            }
            // An entry that does not fit closes the leaf and is stored on no leaf at all: it moves
            // up as the separator between this leaf and the next. With two cells per page, entries
            // 0 to 6 give the leaves {0,1}, {3,4}, {6} and the separators 2 and 5.
            children.push_back(int(nodes.size()) - 1);
            seps.push_back(i);
            nodes.emplace_back();
        }
        // When the last entry went up as a separator, the last leaf stays
        // empty: a valid page, as the root of an empty table is.
        children.push_back(int(nodes.size()) - 1);
        // Each pass builds one level from the one below, with one child more than separators
        // throughout. In the example of seven entries, a single node takes cell 2 with left child
        // {0,1}, cell 5 with left child {3,4}, and {6} as its right child, and is the root.
        while (children.size() > 1) {
            std::vector<int> up, upSeps;
            nodes.emplace_back();
            for (size_t j = 0; j < children.size(); ++j) {
                if (j + 1 == children.size()) {
                    nodes.back().right = children[j];
                    up.push_back(int(nodes.size()) - 1);
                    break;
                }
                if (fits(nodes.back(), seps[j])) {
                    add(nodes.back(), seps[j], children[j]);
                } else {
                    // The node is full: child j becomes its right child and separator j moves up a
                    // level, just as an entry does between leaves. The next node starts with child
                    // j + 1.
                    nodes.back().right = children[j];
                    up.push_back(int(nodes.size()) - 1);
                    upSeps.push_back(seps[j]);
                    nodes.emplace_back();
                }
            }
            children.swap(up);
            seps.swap(upSeps);
        }
        // Pages in breadth-first order from the root.
        const int rootNode = children.front();
        std::vector<int> order { rootNode };
        // order grows inside this loop, hence the index instead of iterators.
        for (size_t k = 0; k < order.size(); ++k) {
            const Node &n = nodes[order[k]];
            for (int l : n.left)
                if (l >= 0)
                    order.push_back(l);
            if (n.right >= 0)
                order.push_back(n.right);
        }
        // All numbers are given out before a page is written, because a parent stores those of its
        // children. A fixed root keeps its number without using one from next_; overflow pages get
        // theirs later, during writing.
        for (int id : order)
            nodes[id].pgno = (id == rootNode && root != 0) ? root : next_++;
        for (int id : order)
            writePage(nodes, nodes[id], entries);
        return nodes[rootNode].pgno;
    }

    uint32_t allocate() { return next_++; }

    // Call this after the last tree, since next_ then tells the file's length: with next_ at 3 the
    // file has two pages. The header is written before the resize, which may move the buffer and
    // leave p dangling.
    std::vector<uint8_t> finish()
    {
        page(1);
        uint8_t *p = bytes_.data();
        std::memcpy(p, sq2f::kMagic, sizeof sq2f::kMagic);
        put32(p + 48, sq2f::kByteOrderMarker);
        put32(p + 60, 1); // schema cookie
        put32(p + 64, 4); // file format
        bytes_.resize(size_t(next_ - 1) * kPageSize);
        return bytes_;
    }

private:
    // Grows the buffer with zeros up to the wanted page. The growth may move it, so a pointer from
    // an earlier call must not be used after asking for a higher page.
    uint8_t *page(uint32_t pgno)
    {
        const size_t need = size_t(pgno) * kPageSize;
        if (bytes_.size() < need)
            bytes_.resize(need, 0);
        return bytes_.data() + size_t(pgno - 1) * kPageSize;
    }
    void put32(uint8_t *p, uint32_t v)
    {
        // i counts from the most significant byte: 0x01020304 is stored as 01 02 03 04 in
        // big-endian files and as 04 03 02 01 otherwise.
        for (int i = 0; i < 4; ++i)
            p[opt_.bigEndian ? i : 3 - i] = uint8_t(v >> (24 - 8 * i));
    }
    void put16(uint8_t *p, uint32_t v)
    {
        p[opt_.bigEndian ? 0 : 1] = uint8_t(v >> 8);
        p[opt_.bigEndian ? 1 : 0] = uint8_t(v);
    }

    void writePage(const std::vector<Node> &nodes, const Node &n, const std::vector<Entry> &entries)
    {
        uint32_t off = kPageHeader;
        std::vector<uint32_t> offsets;
        std::vector<uint32_t> overflow;
        // Offsets are worked out first, because each cell header names the position of the next
        // cell.
        for (int e : n.entries) {
            offsets.push_back(off);
            off += entries[e].cellSize();
        }
        uint8_t *p = page(n.pgno);
        put32(p, n.right >= 0 ? nodes[n.right].pgno : 0);
        put16(p + 4, n.entries.empty() ? 0 : kPageHeader);
        put16(p + 6, 0);
        for (size_t i = 0; i < n.entries.size(); ++i) {
            const Entry &e = entries[n.entries[i]];
            const std::string payload = e.key + e.data;
            uint8_t *c = page(n.pgno) + offsets[i];
            put32(c, n.left[i] >= 0 ? nodes[n.left[i]].pgno : 0);
            // Key and data lengths are 24 bits wide, split into a 16-bit low part and a separate
            // high byte: 70000 is stored as 1 and 4464 (65536 + 4464).
            put16(c + 4, uint32_t(e.key.size()) & 0xffff);
            // The cells form a chain in key order, and 0 ends it.
            put16(c + 6, i + 1 < n.entries.size() ? offsets[i + 1] : 0);
            c[8] = uint8_t(e.key.size() >> 16);
            c[9] = uint8_t(e.data.size() >> 16);
            put16(c + 10, uint32_t(e.data.size()) & 0xffff);
            const size_t local = std::min<size_t>(payload.size(), kMaxLocal);
            std::memcpy(c + kCellHeader, payload.data(), local);
            if (payload.size() > kMaxLocal) {
                uint32_t pg = next_++;
                // The cell's address is computed anew through page(), because writing the overflow
                // pages of an earlier cell may have moved the buffer.
                put32(page(n.pgno) + offsets[i] + kCellHeader + kMaxLocal, pg);
                size_t at = local;
                while (at < payload.size()) {
                    const size_t chunk = std::min<size_t>(payload.size() - at, kOverflowBytes);
                    // The next page is reserved before this one is written, as its number opens
                    // this page; 0 marks the last of the chain.
                    const uint32_t following = at + chunk < payload.size() ? next_++ : 0;
                    uint8_t *o = page(pg);
                    put32(o, following);
                    std::memcpy(o + 4, payload.data() + at, chunk);
                    at += chunk;
                    pg = following;
                }
            }
        }
    }

    WriterOptions opt_;
    std::vector<uint8_t> bytes_;
    uint32_t next_ = 3; // 1 is the header, 2 the root of sqlite_master
};

// Builds a row: a table of offsets, one per value plus one for the end, followed by the values,
// each closed by a zero byte. A NULL takes no bytes, so its offset equals the next one, while an
// empty string still takes its zero byte. {"ab", NULL} gives the offsets 3, 6, 6 and then "ab"
// with its zero, 6 bytes in all.
std::string record(const std::vector<std::optional<std::string>> &values)
{
    size_t body = 0;
    for (const auto &v : values)
        body += v ? v->size() + 1 : 0;
    const size_t n = values.size() + 1;
    unsigned width = 1;
    // The last offset equals the length of the whole record, table included, so the width must
    // hold that total. 14 values with a body of 300 bytes need 15 * 2 + 300 = 330, hence two bytes
    // per offset.
    if (n + body >= 256)
        width = n * 2 + body < 65536 ? 2 : 3;
    std::string out(n * width, '\0');
    size_t at = n * width;
    auto put = [&](size_t i, size_t v) {
        // Offsets are written low byte first whatever byte order the options ask for; that setting
        // affects the page fields alone.
        for (unsigned b = 0; b < width; ++b)
            out[i * width + b] = char(v >> (8 * b));
    };
    for (size_t i = 0; i < values.size(); ++i) {
        put(i, at);
        if (values[i]) {
            out += *values[i];
            out += '\0';
            at += values[i]->size() + 1;
        }
    }
    put(values.size(), at);
    return out;
}

std::string key(int32_t rowid)
{
    uint8_t k[4];
    sq2f::encodeRowid(rowid, k);
    // The length is passed explicitly because the key may contain zero bytes.
    return std::string(reinterpret_cast<const char *>(k), 4);
}

} // namespace

std::vector<uint8_t> writeSqlite2(const std::vector<WriterTable> &tables, const WriterOptions &options)
{
    Writer w(options);
    std::vector<Entry> master;
    int32_t masterRowid = 0;
    for (const WriterTable &t : tables) {
        // A copy, since sorting and clearing the key column would otherwise change the caller's
        // table.
        auto rows = t.rows;
        // The tree builder takes entries in the order given, so they must be sorted by row id
        // here. Rows with equal ids keep their order, and none is dropped.
        std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<Entry> entries;
        entries.reserve(rows.size());
        for (auto &r : rows) {
            if (t.integerPrimaryKey >= 0 && t.integerPrimaryKey < int(r.second.size()))
                r.second[t.integerPrimaryKey].reset();
            entries.push_back(Entry { key(r.first), record(r.second) });
        }
        // Tables are written before sqlite_master, whose rows carry their root pages as text. The
        // master entries need no sorting, as masterRowid counts upwards.
        const uint32_t root = w.tree(entries);
        master.push_back(Entry {
            key(++masterRowid), record({ std::string("table"), t.name, t.name, std::to_string(root), t.sql }) });
        for (const auto &index : t.indexes) {
            const uint32_t indexRoot = w.tree({});
            master.push_back(Entry { key(++masterRowid),
                record({ std::string("index"), index.first, t.name, std::to_string(indexRoot), index.second }) });
        }
    }
    w.tree(master, 2);
    return w.finish();
}

bool writeSqlite2File(const std::string &path, const std::vector<WriterTable> &tables, const WriterOptions &options)
{
    const std::vector<uint8_t> bytes = writeSqlite2(tables, options);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed after a short write too; its result counts
    // because buffered bytes may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

WriterTable callerlistTable(int rows, unsigned seed)
{
    WriterTable t;
    t.name = "callerlist";
    t.sql = "CREATE TABLE callerlist (\n  entry_id INTEGER PRIMARY KEY,\n  time TIMESTAMP,\n  source INTEGER,\n"
            "  pbx_user INTEGER,\n  number VARCHAR(64),\n  incoming INTEGER,\n  internal INTEGER,\n"
            "  line VARCHAR(32),\n  id INTEGER,\n  comm_id INTEGER,\n  state INTEGER,\n  mark INTEGER,\n"
            "  duration INTEGER,\n  winner INTEGER\n)";
    t.columns = 14;
    t.integerPrimaryKey = 0;
    std::mt19937 rng(seed);
    const char *lines[] = { "ISDN 2", "SIP/trunk-3", "Line 1", "" };
    t.rows.reserve(size_t(rows));
    for (int i = 1; i <= rows; ++i) {
        char time[32];
        // The fields derive from i, apart from the random seconds: row 1500 gets 2004-01-03T02:00.
        // Days stop at 28, so the date exists in any month.
        std::snprintf(time, sizeof time, "2004-%02d-%02dT%02d:%02d:%02d", 1 + i / 20000 % 12, 1 + i / 700 % 28,
            i / 30 % 24, i % 60, int(rng() % 60));
        // A braced list is evaluated from left to right, so the draws have a fixed order and a
        // seed gives the same rows again. Adding, removing or moving a draw changes the values
        // that follow, in later rows as well.
        std::vector<std::optional<std::string>> v {
            std::nullopt,
            std::string(time),
            std::to_string(rng() % 4),
            std::to_string(10 + rng() % 20),
            rng() % 3 == 0 ? std::nullopt
                           : std::optional<std::string>("0351" + std::to_string(100000 + rng() % 900000)),
            std::to_string(rng() % 2),
            std::to_string(rng() % 2),
            std::string(lines[rng() % 4]),
            std::to_string(rng() % 700),
            std::to_string(rng() % 3),
            std::to_string(rng() % 6),
            std::to_string(rng() % 2),
            std::to_string(rng() % 4000),
            rng() % 2 ? std::nullopt : std::optional<std::string>(std::to_string(10 + rng() % 20)),
        };
        t.rows.emplace_back(i, std::move(v));
    }
    return t;
}

} // namespace zq::sq2tools
