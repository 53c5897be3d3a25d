// Message tables: any file loads without overrun; a text from the file used
// for a key with arguments is formatted only when its conversions match.
#include "csupport/loc.h"
#include "csupport/prop_map.h"
#include "fuzz_input.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string base = csfuzz::scratchFile(data, size, "_de.lng");
    base.resize(base.size() - 7);
    loc_table *t = loc_new();
    if (loc_load(t, base.c_str(), "de") != 1)
        csfuzz::fail("an existing file must load");
    htab_iter *it = htab_iter_new(t->table);
    while (const kvc *e = static_cast<const kvc *>(htab_iter_next(it)))
        loc_get(t, e->key, 0);
    htab_iter_free(it);
    loc_free(t);

    // The input as the text of a key that takes a string and an int.
    const std::string text = csfuzz::text(data, size).c_str();
    const std::string key = "k %s %d";
    std::string table;
    auto put16 = [&](size_t v) {
        table += static_cast<char>((v >> 8) & 0xFF);
        table += static_cast<char>(v & 0xFF);
    };
    put16(1);
    put16(key.size());
    table += key;
    put16(text.size() > 4095 ? 4095 : text.size());
    table += text.substr(0, 4095);
    csfuzz::scratchFile(reinterpret_cast<const uint8_t *>(table.data()), table.size(), "_de.lng");
    t = loc_new();
    loc_load(t, base.c_str(), "de");
    char out[64];
    loc_format(t, key.c_str(), out, sizeof out, "str", 7);
    loc_printf(t, key.c_str(), "str", 7);
    loc_free(t);
    std::remove((base + "_de.lng").c_str());
    return 0;
}
