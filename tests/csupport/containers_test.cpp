// dlist, htab and ihtab against the standard containers, with a counting
// destroy that catches leaks and double destroys; the edge cases of each.
#include "csupport/dlist.h"
#include "csupport/htab.h"
#include "csupport/sfl/ring.h"

#include "alloc_sweep.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Elements are records with their own ring links (for ihtab) and a key.
struct Item
{
    // Kept as the first member, so an item's address is also its link's address; the ihtab calls
    // below pass items without saying where the link sits.
    ring_link link;
    int key;
    int serial; // tells equal keys apart
};

// Holds the items made and not yet destroyed. It also answers whether a pointer is still alive
// without reading through it.
std::set<const Item *> g_live;
int g_doubleDestroys = 0;

Item *makeItem(int key, int serial)
{
    Item *item = new Item { { nullptr, nullptr }, key, serial };
    g_live.insert(item);
    return item;
}

// The set is consulted before the item is touched. A second destroy finds the pointer missing and
// is counted instead of deleted again, so the test fails with a message and not with a damaged
// heap.
void destroyItem(void *e)
{
    Item *item = static_cast<Item *>(e);
    if (!g_live.erase(item)) {
        ++g_doubleDestroys;
        return;
    }
    delete item;
}

// Compares keys only, so a probe with the right key matches whatever its serial is. Comparing
// instead of subtracting avoids integer overflow.
int compareItem(const void *a, const void *b)
{
    const int x = static_cast<const Item *>(a)->key;
    const int y = static_cast<const Item *>(b)->key;
    return x == y ? 0 : (x < y ? -1 : 1);
}

// Few buckets and a weak hash so chains and collisions are exercised.
uint32_t hashItem(const void *e) { return uint32_t(static_cast<const Item *>(e)->key) * 2654435761u >> 28; }

// Keeps the serial, so a copied list can be compared pair by pair with its source. The copy is
// registered as live and must be destroyed separately.
void *copyItem(const void *e)
{
    const Item *item = static_cast<const Item *>(e);
    return makeItem(item->key, item->serial);
}

// Destroy, compare, hash and copy, in that order. The containers reach items through this record,
// so their destroys end up in the live set's bookkeeping.
const type_desc kItem = { destroyItem, compareItem, hashItem, copyItem, nullptr, "item", sizeof(Item) };

class Containers : public ::testing::Test
{
protected:
    // The counters are globals and would otherwise carry over from the previous test.
    void SetUp() override
    {
        g_live.clear();
        g_doubleDestroys = 0;
    }
    void TearDown() override
    {
        EXPECT_TRUE(g_live.empty()) << g_live.size() << " elements never destroyed";
        EXPECT_EQ(g_doubleDestroys, 0);
        // Leftover items are deleted only after the check has reported them. The set is not
        // changed during the loop and keeps stale pointers until SetUp clears it.
        for (const Item *item : g_live)
            delete item;
    }
};

// Reads the list through an iterator on the stack, so this check allocates no iterator and needs
// no free.
std::vector<std::pair<int, int>> listContents(dlist *l)
{
    std::vector<std::pair<int, int>> out;
    dlist_iter it;
    dlist_iter_init(&it, l, nullptr);
    while (dlist_iter_has_next(&it)) {
        const Item *item = static_cast<const Item *>(dlist_iter_next(&it));
        out.emplace_back(item->key, item->serial);
    }
    return out;
}

TEST_F(Containers, DlistFollowsADeque)
{
    // A fixed seed makes a failing step come back at the same place in the next run.
    std::mt19937 rng(7);
    dlist *l = dlist_new(&kItem);
    std::deque<std::pair<int, int>> model;
    int serial = 0;
    for (int step = 0; step < 4000; ++step) {
        const int op = int(rng() % 10);
        const int key = int(rng() % 20);
        const int count = int(model.size());
        // With 3 elements the remainder is 0 to 4 and the index -1 to 3, which covers the valid
        // positions and one step outside at each end.
        const int index = count ? int(rng() % (count + 2)) - 1 : -1; // also -1 and count
        switch (op) {
        case 0:
            // The serial is raised only in the model line that follows, so the item and its model
            // entry get the same number.
            ASSERT_TRUE(dlist_append(l, makeItem(key, serial)));
            model.emplace_back(key, serial++);
            break;
        case 1:
            ASSERT_TRUE(dlist_prepend(l, makeItem(key, serial)));
            model.emplace_front(key, serial++);
            break;
        case 2: {
            const bool inRange = index >= 0 && index < count;
            EXPECT_EQ(dlist_remove_at(l, index), inRange ? 1 : 0);
            if (inRange)
                model.erase(model.begin() + index);
            break;
        }
        case 3: {
            // The probe lives on the stack and is only compared, never stored. When several
            // elements share the key, the first one must go, as find_if does in the model.
            Item probe { { nullptr, nullptr }, key, 0 };
            auto it = std::find_if(model.begin(), model.end(), [&](auto &p) { return p.first == key; });
            EXPECT_EQ(dlist_contains(l, &probe), it != model.end());
            EXPECT_EQ(dlist_remove_match(l, &probe), it != model.end() ? 1 : 0);
            if (it != model.end())
                model.erase(it);
            break;
        }
        case 4: {
            // The first element cannot move up. In the same way the last one cannot move down in
            // the next case.
            const bool ok = index > 0 && index < count;
            EXPECT_EQ(dlist_move_up(l, index), ok ? 1 : 0);
            if (ok)
                std::swap(model[index], model[index - 1]);
            break;
        }
        case 5: {
            const bool ok = index >= 0 && index < count - 1;
            EXPECT_EQ(dlist_move_down(l, index), ok ? 1 : 0);
            if (ok)
                std::swap(model[index], model[index + 1]);
            break;
        }
        case 6: {
            // Taking hands the element to the caller without destroying it, hence the explicit
            // destroy below. An index out of range gives null.
            Item *taken = static_cast<Item *>(dlist_take_at(l, index));
            if (index >= 0 && index < count) {
                ASSERT_NE(taken, nullptr);
                EXPECT_EQ(taken->serial, model[index].second);
                model.erase(model.begin() + index);
                destroyItem(taken);
            } else {
                EXPECT_EQ(taken, nullptr);
            }
            break;
        }
        case 7:
            if (index >= 0 && index < count) {
                // The new element lands behind the node at index, which is position index + 1 in
                // the model.
                ASSERT_TRUE(dlist_insert_after(l, dlist_node_at(l, index), makeItem(key, serial)));
                model.insert(model.begin() + index + 1, { key, serial++ });
            }
            break;
        case 8:
            // Clearing happens only about once in 50 visits to this case, so the list has time to
            // grow.
            if (rng() % 50 == 0) {
                dlist_clear(l);
                model.clear();
            }
            break;
        default: {
            const Item *got = static_cast<const Item *>(dlist_get(l, index));
            if (index >= 0 && index < count) {
                EXPECT_EQ(got->serial, model[index].second);
            } else
                EXPECT_EQ(got, nullptr);
        }
        }
        ASSERT_EQ(dlist_count(l), int32_t(model.size()));
        // The count is checked at each step, but the full walk only now and then because it costs
        // time in proportion to the length.
        if (step % 97 == 0) {
            const std::vector<std::pair<int, int>> expected(model.begin(), model.end());
            ASSERT_EQ(listContents(l), expected);
        }
    }
    dlist *copy = dlist_dup(l);
    // Compare looks at keys only; the check after it covers the serials and the order as well.
    EXPECT_EQ(dlist_compare(l, copy), 0);
    EXPECT_EQ(listContents(copy), listContents(l));
    // Copy and original are freed separately. If they shared elements, the second free would be
    // counted as a double destroy.
    dlist_free(copy);
    dlist_free(l);
}

TEST_F(Containers, DlistEdges)
{
    // A list head on the stack uses init and deinit, where a list made by dlist_new uses
    // dlist_free.
    dlist head;
    dlist_init(&head, &kItem);
    for (int k : { 3, 1, 2 })
        dlist_append(&head, makeItem(k, k));
    EXPECT_EQ(dlist_get(&head, -1), nullptr);
    EXPECT_EQ(dlist_get(&head, 3), nullptr);
    EXPECT_EQ(dlist_remove_at(&head, 3), 0);
    EXPECT_EQ(dlist_move_up(&head, 0), 0);
    EXPECT_EQ(dlist_move_down(&head, 2), 0);
    dlist two;
    dlist_init(&two, &kItem);
    dlist_append(&two, makeItem(3, 3));
    dlist_append(&two, makeItem(1, 1));
    EXPECT_EQ(dlist_compare(&two, &head), -1) << "counts differ";
    // Now both lists have three elements that begin 3, 1, so the third pair decides.
    dlist_append(&two, makeItem(9, 9));
    EXPECT_EQ(dlist_compare(&head, &two), -1) << "2 sorts before 9";

    Item *first = static_cast<Item *>(dlist_first(&head));
    EXPECT_EQ(dlist_has(&head, first), 1);
    // Takes by address, not by key, and passes ownership to the test.
    EXPECT_EQ(dlist_take(&head, first), first);
    EXPECT_EQ(dlist_has(&head, first), 0);
    destroyItem(first);

    head.owns_elements = 0;
    Item *kept = static_cast<Item *>(dlist_first(&head));
    EXPECT_EQ(dlist_remove(&head, kept), 1);
    EXPECT_EQ(g_live.count(kept), 1u) << "a list that does not own leaves the element";
    destroyItem(kept);
    // Ownership is switched on again before deinit, because the element with key 2 is still in the
    // list and would leak otherwise.
    head.owns_elements = 1;
    dlist_deinit(&head);
    dlist_deinit(&two);
    EXPECT_EQ(dlist_iter_new(nullptr, nullptr), nullptr);
}

// Points descriptor 1 at a temporary file while dump runs, which catches what is printed through
// stdio, and then reads the file back.
std::string captureStdout(void (*dump)(const void *), const void *table)
{
    // Text buffered before the switch would otherwise be flushed into the file and show up in the
    // result.
    std::fflush(stdout);
    char path[] = "/tmp/cs_dumpXXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(1);
    dup2(fd, 1);
    dump(table);
    // The dump's own text must leave the stdio buffer before descriptor 1 is switched back, or it
    // would go to the real output.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    // Descriptors made with dup2 share one file offset, which now stands at the end of the written
    // text.
    lseek(fd, 0, SEEK_SET);
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    close(fd);
    unlink(path);
    return out;
}

int descending(const void *a, const void *b) { return compareItem(b, a); }

// The key has a different type from the elements; returning 0 means a match, as with an ordinary
// compare.
int keyIsSerial(const void *element, const void *key)
{
    return static_cast<const Item *>(element)->serial == *static_cast<const int *>(key) ? 0 : 1;
}

TEST_F(Containers, OrderingSearchAndIterationHelpers)
{
    dlist *l = dlist_new(&kItem);
    for (int k : { 2, 9, 4 })
        dlist_append(l, makeItem(k, k * 10));
    // The list is now 7, 2, 9, 4, and each serial is ten times its key. The searches below use the
    // serial to show which element was reached.
    dlist_prepend(l, makeItem(7, 70));
    EXPECT_EQ(static_cast<Item *>(dlist_first(l))->key, 7);
    EXPECT_EQ(static_cast<Item *>(dlist_last(l))->key, 4);
    EXPECT_EQ(dlist_first_node(l)->element, dlist_first(l));
    EXPECT_EQ(dlist_last_node(l)->element, dlist_last(l));
    const int serial = 90;
    EXPECT_EQ(dlist_find_with(l, &serial, keyIsSerial), 1);
    const int none = 5;
    EXPECT_EQ(dlist_find_with(l, &none, keyIsSerial), 0);
    // Sorts with the function passed in and not with the type's own compare, which would sort
    // upwards.
    dlist_sort_with(l, descending);
    std::vector<int> keys;
    // The iterator carries one word for its caller and gives it back unchanged.
    dlist_iter *it = dlist_iter_new(l, CS_WORD(42));
    EXPECT_EQ(it->word, CS_WORD(42));
    while (dlist_iter_has_next(it))
        keys.push_back(static_cast<Item *>(dlist_iter_next(it))->key);
    EXPECT_EQ(keys, (std::vector<int> { 9, 7, 4, 2 }));
    // Going past the end gives null and does no harm; after a reset the same iterator starts again
    // at the first element.
    EXPECT_EQ(dlist_iter_next(it), nullptr);
    dlist_iter_reset(it);
    EXPECT_EQ(static_cast<Item *>(dlist_iter_next(it))->key, 9);
    dlist_iter_free(it);
    Item probe { { nullptr, nullptr }, 4, 0 };
    Item *taken = static_cast<Item *>(dlist_take_match(l, &probe));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->serial, 40);
    destroyItem(taken);
    EXPECT_EQ(dlist_take_match(l, &probe), nullptr);
    dlist_free(l);

    htab *t = htab_new(3, cstring_type());
    // The table owns these copies and frees them with its type's destroy, so string literals could
    // not be inserted directly.
    for (const char *k : { "a", "b", "c" })
        htab_insert(t, sfl_strdup(k));
    EXPECT_EQ(htab_has(t, "b"), 1);
    EXPECT_EQ(htab_has(t, "z"), 0);
    htab_iter hi;
    htab_iter_init(&hi, t);
    int visited = 0;
    while (htab_iter_next(&hi))
        ++visited;
    htab_iter_reset(&hi);
    EXPECT_NE(htab_iter_next(&hi), nullptr);
    EXPECT_EQ(visited, 3);
    htab_free(t);

    ihtab *it2 = ihtab_new(2, &kItem);
    ihtab_insert(it2, makeItem(1, 1));
    ihtab_insert(it2, makeItem(3, 3));
    ihtab_iter *ii = ihtab_iter_new(it2);
    int seen = 0;
    while (ihtab_iter_next(ii))
        ++seen;
    ihtab_iter_reset(ii);
    EXPECT_NE(ihtab_iter_next(ii), nullptr);
    ihtab_iter_free(ii);
    EXPECT_EQ(seen, 2);
    // Adapts the typed dump function to the void pointer signature. It has no captures, so it
    // converts to a plain function pointer.
    auto dump = [](const void *p) { ihtab_dump_stats(static_cast<const ihtab *>(p)); };
    const std::string stats = captureStdout(dump, it2);
    EXPECT_NE(stats.find("sum: 2\n"), std::string::npos);
    ihtab_free(it2);
    EXPECT_EQ(htab_new(0, cstring_type()), nullptr) << "no buckets";
    EXPECT_EQ(htab_new(3, cstruct_type()), nullptr) << "a type without hash and compare";
}

TEST_F(Containers, SortOrdersEveryLength)
{
    std::mt19937 rng(3);
    // Lengths run from 0 to 59, so the empty list and the single element are included. With only
    // 25 possible keys the longer lists contain duplicates. Only keys are compared, which leaves
    // the order of equal elements open.
    for (int n = 0; n < 60; ++n) {
        dlist *l = dlist_new(&kItem);
        std::vector<int> keys;
        for (int i = 0; i < n; ++i) {
            keys.push_back(int(rng() % 25));
            dlist_append(l, makeItem(keys.back(), i));
        }
        dlist_sort(l);
        std::sort(keys.begin(), keys.end());
        std::vector<int> got;
        for (auto &p : listContents(l))
            got.push_back(p.first);
        EXPECT_EQ(got, keys) << "length " << n;
        dlist_free(l);
    }
}

TEST_F(Containers, SortEndsWithAnEqualityOnlyCompare)
{
    // s_date's compare says 1 for unequal both ways.
    dlist *l = dlist_new(s_date_type());
    // The numbers themselves are stored as element words, so there is nothing to allocate here.
    for (uintptr_t d : { 5, 3, 5, 9, 1, 3, 3, 7 })
        dlist_append(l, CS_WORD(d));
    dlist_sort(l);
    EXPECT_EQ(dlist_count(l), 8);
    // A compare that never says "less" defines no order. The test therefore asks only that the
    // sort ends and that no element is lost or doubled.
    std::multiset<uintptr_t> got;
    for (int i = 0; i < 8; ++i)
        got.insert(CS_VALUE(dlist_get(l, i)));
    EXPECT_EQ(got, (std::multiset<uintptr_t> { 1, 3, 3, 3, 5, 5, 7, 9 }));
    dlist_free(l);
}

// htab and ihtab share one model: a multimap from key to serials in
// insertion order, the first being the one found.
template <typename Ops> void runTableModel()
{
    std::mt19937 rng(11);
    // Seven buckets for 40 keys force different keys to share chains.
    auto *t = Ops::create(7);
    std::map<int, std::vector<int>> model;
    int serial = 0;
    int hookRuns = 0;
    Ops::setHook(t, &hookRuns);
    for (int step = 0; step < 5000; ++step) {
        const int key = int(rng() % 40);
        Item probe { { nullptr, nullptr }, key, 0 };
        // Creates an empty entry for a new key, so an empty vector and an absent key mean the same
        // thing in this model.
        auto &serials = model[key];
        switch (rng() % 6) {
        case 0:
            ASSERT_EQ(Ops::insert(t, makeItem(key, serial)), 1);
            serials.push_back(serial++);
            break;
        case 1: {
            const int before = hookRuns;
            // Replacing an absent key is a plain insert and runs no hook. With duplicates present,
            // only the first element is exchanged and the others stay.
            ASSERT_EQ(Ops::replace(t, makeItem(key, serial)), 1);
            if (serials.empty()) {
                serials.push_back(serial);
                EXPECT_EQ(hookRuns, before);
            } else {
                serials.front() = serial;
                EXPECT_EQ(hookRuns, before + Ops::hooksPerReplace);
            }
            ++serial;
            break;
        }
        case 2:
            // Removes and destroys just the first of several equal elements; the next one inserted
            // becomes the one that is found.
            EXPECT_EQ(Ops::remove(t, &probe), serials.empty() ? 0 : 1);
            if (!serials.empty())
                serials.erase(serials.begin());
            break;
        case 3: {
            // take reports only success and does not return the element, so it has to be looked up
            // beforehand. Afterwards it belongs to the test, which destroys it.
            Item *found = static_cast<Item *>(Ops::find(t, &probe));
            if (!serials.empty()) {
                ASSERT_NE(found, nullptr);
                ASSERT_EQ(Ops::take(t, &probe), 1);
                EXPECT_EQ(found->serial, serials.front());
                serials.erase(serials.begin());
                destroyItem(found);
            } else {
                EXPECT_EQ(Ops::take(t, &probe), 0);
            }
            break;
        }
        case 4:
            if (rng() % 100 == 0) {
                Ops::clear(t);
                // This leaves the reference serials dangling, so nothing after it in this step may
                // use serials.
                model.clear();
            }
            break;
        default: {
            const Item *found = static_cast<const Item *>(Ops::find(t, &probe));
            if (serials.empty()) {
                EXPECT_EQ(found, nullptr);
            } else {
                EXPECT_EQ(found ? found->serial : -1, serials.front());
            }
        }
        }
        size_t total = 0;
        for (auto &p : model)
            total += p.second.size();
        ASSERT_EQ(size_t(Ops::count(t)), total);
    }
    // Iteration visits every element exactly once.
    std::multiset<int> seen, expected;
    for (auto &p : model)
        for (int s : p.second)
            expected.insert(s);
    auto *it = Ops::iterNew(t);
    while (const Item *item = static_cast<const Item *>(Ops::iterNext(it)))
        seen.insert(item->serial);
    EXPECT_EQ(seen, expected);
    Ops::iterFree(it);
    Ops::free(t);
}

// Serves for both kinds of hook; the argument is the counter to raise.
void countHook(void *, void *, void *argument) { ++*static_cast<int *>(argument); }

// Gives runTableModel one set of names for htab. IhtabOps does the same for ihtab, so a single
// model checks both tables.
struct HtabOps
{
    static constexpr int hooksPerReplace = 1;
    static htab *create(uint32_t n) { return htab_new(n, &kItem); }
    static void setHook(htab *t, int *runs) { htab_set_replace_hook(t, countHook, runs); }
    static int insert(htab *t, Item *e) { return htab_insert(t, e); }
    static int replace(htab *t, Item *e) { return htab_replace(t, e); }
    static int remove(htab *t, const Item *k) { return htab_remove(t, k); }
    static int take(htab *t, const Item *k) { return htab_take(t, k); }
    static void *find(htab *t, const Item *k) { return htab_find(t, k); }
    static int32_t count(htab *t) { return htab_count(t); }
    static void clear(htab *t) { htab_clear(t); }
    static void free(htab *t) { htab_free(t); }
    static htab_iter *iterNew(htab *t) { return htab_iter_new(t); }
    static void *iterNext(htab_iter *i) { return htab_iter_next(i); }
    static void iterFree(htab_iter *i) { htab_iter_free(i); }
};

struct IhtabOps
{
    // The before and after hooks share one counter, so a replace that finds an element raises it
    // by 2.
    static constexpr int hooksPerReplace = 2;
    static ihtab *create(uint32_t n) { return ihtab_new(n, &kItem); }
    static void setHook(ihtab *t, int *runs)
    {
        ihtab_set_replace_hook(t, countHook, runs);
        ihtab_set_after_hook(t, countHook, runs);
    }
    static int insert(ihtab *t, Item *e) { return ihtab_insert(t, e); }
    static int replace(ihtab *t, Item *e) { return ihtab_replace(t, e); }
    static int remove(ihtab *t, const Item *k) { return ihtab_remove(t, k); }
    static int take(ihtab *t, const Item *k) { return ihtab_take(t, k); }
    static void *find(ihtab *t, const Item *k) { return ihtab_find(t, k); }
    static int32_t count(ihtab *t) { return ihtab_count(t); }
    static void clear(ihtab *t) { ihtab_clear(t); }
    static void free(ihtab *t) { ihtab_free(t); }
    static ihtab_iter *iterNew(ihtab *t) { return ihtab_iter_new(t); }
    static void *iterNext(ihtab_iter *i) { return ihtab_iter_next(i); }
    static void iterFree(ihtab_iter *i) { ihtab_iter_free(i); }
};

TEST_F(Containers, HtabFollowsAMultimap) { runTableModel<HtabOps>(); }
TEST_F(Containers, IhtabFollowsAMultimap) { runTableModel<IhtabOps>(); }

struct HookLog
{
    std::vector<std::string> events;
};

// Reads the old element's serial, which is valid only because this hook runs before the element is
// destroyed.
void logBefore(void *old, void *fresh, void *argument)
{
    auto *log = static_cast<HookLog *>(argument);
    log->events.push_back("before " + std::to_string(static_cast<Item *>(old)->serial) + " "
        + std::to_string(static_cast<Item *>(fresh)->serial)
        + (g_live.count(static_cast<Item *>(old)) ? " alive" : " gone"));
}

// Looks up the old pointer without reading through it, so it could report "gone" even for an
// element that had been freed.
void logAfter(void *old, void *, void *argument)
{
    static_cast<HookLog *>(argument)->events.push_back(
        std::string("after ") + (g_live.count(static_cast<Item *>(old)) ? "alive" : "gone"));
}

TEST_F(Containers, ReplaceRunsHooksBeforeTheOldElementGoes)
{
    ihtab *t = ihtab_new(3, &kItem);
    HookLog log;
    ihtab_set_replace_hook(t, logBefore, &log);
    ihtab_set_after_hook(t, logAfter, &log);
    ihtab_insert(t, makeItem(1, 10));
    ihtab_insert(t, makeItem(4, 40));
    // Same key, new serial: 10 is exchanged for 11 and the count stays 2. The old element must
    // outlive both hooks.
    ASSERT_EQ(ihtab_replace(t, makeItem(1, 11)), 1);
    EXPECT_EQ(log.events, (std::vector<std::string> { "before 10 11 alive", "after alive" }));
    EXPECT_EQ(ihtab_count(t), 2);
    ihtab_free(t);
}

// A key whose hash differs from the equal element's is refused.
uint32_t hashSerial(const void *e) { return uint32_t(static_cast<const Item *>(e)->serial); }

TEST_F(Containers, ReplaceRefusesAnEqualElementWithAnotherHash)
{
    // Equality goes by key but the hash by serial, so items 1/1 and 1/2 are equal with the hashes
    // 1 and 2.
    const type_desc oddHash = { destroyItem, compareItem, hashSerial, nullptr, nullptr, "odd", 0 };
    // A single bucket puts both hashes in the same chain, so the equal element is met at all.
    htab *t = htab_new(1, &oddHash);
    htab_insert(t, makeItem(1, 1));
    Item *other = makeItem(1, 2);
    EXPECT_EQ(htab_replace(t, other), 0);
    EXPECT_EQ(htab_count(t), 1);
    // A refused element was not taken over by the table and still belongs to the caller.
    destroyItem(other);
    htab_free(t);
}

TEST_F(Containers, DumpStats)
{
    htab *t = htab_new(3, cstring_type());
    auto dump = [](const void *p) { htab_dump_stats(static_cast<const htab *>(p)); };
    // An empty table prints the starting values of min and max, since no bucket has updated them.
    EXPECT_EQ(captureStdout(dump, t), "0: free\n1: free\n2: free\nmin: 999999 max: 0 sum: 0\n");
    // text_hash("a") = 97 -> bucket 1, "b" -> 2, "c" -> 0, "d" -> 1.
    for (const char *k : { "a", "b", "d" })
        htab_insert(t, sfl_strdup(k));
    EXPECT_EQ(captureStdout(dump, t), "0: free\n1: 2 buckets\n2: 1 buckets\nmin: 1 max: 2 sum: 3\n");
    htab_remove(t, "b");
    // A bucket that was used and emptied prints 0 and pulls min down to 0, whereas one that was
    // never used prints "free" and is left out. Clearing the table brings back "free" throughout.
    EXPECT_EQ(captureStdout(dump, t), "0: free\n1: 2 buckets\n2: 0 buckets\nmin: 0 max: 2 sum: 2\n");
    htab_clear(t);
    EXPECT_EQ(captureStdout(dump, t), "0: free\n1: free\n2: free\nmin: 999999 max: 0 sum: 0\n");
    htab_free(t);
}

TEST_F(Containers, AllocationFailuresLeaveTablesConsistent)
{
    // The lambda returns true only when the whole fill went through. Each failing run must still
    // clean up fully, which TearDown checks through the live set.
    cstest::sweepAllocations("htab fill", [] {
        htab *t = htab_new(5, &kItem);
        if (!t)
            return false;
        bool ok = true;
        for (int k = 0; k < 12 && ok; ++k) {
            Item *item = makeItem(k, k);
            if (!htab_insert(t, item)) {
                // A failed insert leaves the item with the caller; without this destroy it would
                // count as leaked.
                destroyItem(item);
                ok = false;
            }
        }
        if (ok) {
            EXPECT_EQ(htab_count(t), 12);
        }
        htab_free(t);
        return ok;
    });
    cstest::sweepAllocations("dlist dup", [] {
        dlist *l = dlist_new(&kItem);
        if (!l)
            return false;
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k) {
            Item *item = makeItem(k, k);
            if (!dlist_append(l, item)) {
                destroyItem(item);
                ok = false;
            }
        }
        // If copying fails partway, the elements already copied have to be destroyed by the dup
        // itself, because the test gets only null back.
        dlist *copy = ok ? dlist_dup(l) : nullptr;
        ok = ok && copy && dlist_compare(l, copy) == 0;
        dlist_free(copy);
        dlist_free(l);
        return ok;
    });
}

TEST(BareRings, CountAndIndex)
{
    // The head is only the anchor of the ring and is not counted. Linking before it adds at the
    // end, so a has index 0 and b index 1.
    ring_link head, a, b;
    sfl_ring_init(&head);
    EXPECT_EQ(ring_count(&head), 0);
    sfl_ring_link_before(&a, &head);
    sfl_ring_link_before(&b, &head);
    EXPECT_EQ(ring_count(&head), 2);
    EXPECT_EQ(ring_node_at(&head, 1), &b);
    // Index 2 is one past the last link and must give null instead of wrapping round to the head.
    EXPECT_EQ(ring_node_at(&head, 2), nullptr);
    EXPECT_EQ(ring_node_at(&head, -1), nullptr);
}

} // namespace
