// The users file loader on any bytes: it answers 0 or 1 without crashing,
// leaves the list alone when it answers 0, and whatever it loads saves and
// loads back to the same users.
#include "groupware/user_list.h"
#include "groupware/xpassword.h"

#include "../csupport/fuzz_input.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Map = std::map<std::string, std::string>;
using User = std::tuple<std::string, std::string, std::string, std::string, int, Map, Map>;

// Copies the table into an ordered map, so two property maps compare by content and not by the
// order in which their hash tables are walked.
Map entries(prop_map *m)
{
    Map out;
    htab_iter it;
    htab_iter_init(&it, m->table);
    while (const kv *e = static_cast<const kv *>(htab_iter_next(&it)))
        out[e->key] = e->value->buffer;
    return out;
}

// Flattens each user into a tuple of owned strings, which stay valid after the list is freed.
// Sorting at the end makes the result independent of hash order.
std::vector<User> users(user_list *list)
{
    std::vector<User> out;
    htab_iter it;
    htab_iter_init(&it, list->users);
    while (user_object *u = static_cast<user_object *>(htab_iter_next(&it))) {
        const std::string password = u->password ? u->password : "";
        out.emplace_back(u->name ? u->name : "", u->full_name ? u->full_name : "(none)",
            password.substr(0, XPASSWORD_MAX_BYTES), u->user_id ? u->user_id : "", u->number, entries(u->rights),
            entries(u->settings));
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    user_list *list = user_list_new(nullptr);
    // One known entry makes the list non-empty, so a failed load that clears it shows up as well
    // as one that adds to it: the count must stay 1.
    user_list_add(list, "\x01sentinel", nullptr);
    const int loaded = user_list_load_bytes(list, data, size);
    if (loaded != 0 && loaded != 1)
        csfuzz::fail("the loader answers 0 or 1");
    if (!loaded) {
        if (htab_count(list->users) != 1)
            csfuzz::fail("a failed load changed the list");
        user_list_free(list);
        return 0;
    }
    // The sentinel must go before the snapshot and the save, or it would take part in the round
    // trip.
    user_list_remove(list, "\x01sentinel");
    const std::vector<User> before = users(list);
    const std::string path = csfuzz::scratchFile(nullptr, 0, ".users.xml");
    user_list_set_path(list, path.c_str());
    // A refused save is accepted; the round trip is checked only after a save that reports
    // success.
    if (user_list_save(list)) {
        user_list *again = user_list_new(path.c_str());
        if (user_list_load(again) != 1)
            csfuzz::fail("a saved users file does not load");
        if (users(again) != before)
            csfuzz::fail("a saved users file reads back differently");
        user_list_free(again);
    }
    std::remove(path.c_str());
    user_list_free(list);
    return 0;
}
