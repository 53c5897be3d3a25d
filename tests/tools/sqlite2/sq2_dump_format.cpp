// Value encoding and canonical rows of the SQLite 2 fixture manifest.
#include "sq2_dump_format.h"

#include <cstdio>

namespace zq::sq2tools {

std::string encodeValue(const std::string &bytes)
{
    std::string out;
    // The loop variable must be unsigned: as a signed char, 0xe4 would be negative, and "%02x"
    // would print ffffffe4, more than hex can hold.
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c <= 0x7e) {
            out += char(c);
        } else {
            // Room for the backslash, the x, two digits and the terminating zero.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

bool decodeValue(const std::string &encoded, std::string &bytes)
{
    bytes.clear();
    // Gives -1 for anything but 0-9 and a-f; upper-case digits are refused because encodeValue
    // never writes them.
    auto hexDigit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    for (size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c != '\\') {
            bytes += c;
            continue;
        }
        if (i + 1 < encoded.size() && encoded[i + 1] == '\\') {
            bytes += '\\';
            ++i;
            continue;
        }
        // All three characters after the backslash must exist, so a cut-off "\x4" at the end fails
        // here before it is indexed.
        if (i + 3 >= encoded.size() || encoded[i + 1] != 'x')
            return false;
        const int hi = hexDigit(encoded[i + 2]), lo = hexDigit(encoded[i + 3]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += char(hi * 16 + lo);
        i += 3;
    }
    return true;
}

std::string canonicalRow(const Row &row)
{
    std::string out = "[";
    for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0)
            out += ',';
        if (!row[i]) {
            out += "null";
            continue;
        }
        // The encoded text is printable ASCII: JSON escapes only these two.
        out += '"';
        // Backslashes are escaped twice, once by each layer: a line feed is encoded as \x0a and
        // stands in the row as \\x0a, and a single backslash byte ends up as four.
        for (char c : encodeValue(*row[i])) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

} // namespace zq::sq2tools
