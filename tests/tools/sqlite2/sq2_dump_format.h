// The value encoding of the SQLite 2 fixtures' manifest and its canonical
// row dump: what sq2dump prints and what the tests compare.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zq::sq2tools {

using Row = std::vector<std::optional<std::string>>;

// Bytes 0x20-0x7e as themselves (a backslash doubled), every other byte as
// \xHH with lower-case hex digits.
std::string encodeValue(const std::string &bytes);

// The bytes of an encoded value; false when it is not in that encoding.
bool decodeValue(const std::string &encoded, std::string &bytes);

// A row as one line of the canonical dump (without its line feed): a JSON
// array of the encoded values, null for NULL, no blanks.
std::string canonicalRow(const Row &row);

} // namespace zq::sq2tools
