// Property files: any file loads; what saves loads back to the same map.
#include "csupport/prop_map.h"
#include "fuzz_input.h"

#include <map>
#include <string>

namespace {

// Loads the input as a property file, saves the map under a second name and compares what a fresh
// map loads from there. Both sides pass through this function, whose sorted copy makes the
// comparison independent of the table's iteration order.
std::map<std::string, std::string> contents(prop_map *m)
{
    std::map<std::string, std::string> out;
    htab_iter *it = prop_iter_new(m);
    while (const kv *e = static_cast<const kv *>(htab_iter_next(it)))
        out[e->key] = e->value->buffer;
    htab_iter_free(it);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = csfuzz::scratchFile(data, size, ".prop");
    prop_map *m = prop_new();
    prop_set_path(m, path.c_str());
    if (prop_load(m) != 1)
        csfuzz::fail("an existing file must load");
    const auto loaded = contents(m);
    prop_set_path(m, (path + ".saved").c_str());
    // A refused save is no failure; only a file reported as saved has to read back equal to the
    // contents taken before.
    if (prop_save(m)) {
        prop_map *again = prop_new();
        prop_set_path(again, (path + ".saved").c_str());
        prop_load(again);
        if (contents(again) != loaded)
            csfuzz::fail("saved file reads back differently");
        prop_free(again);
    }
    prop_free(m);
    std::remove(path.c_str());
    std::remove((path + ".saved").c_str());
    return 0;
}
