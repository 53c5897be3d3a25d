// Property maps over an htab of kv elements, their key="value" backing file,
// and the key/value element types.
#include "csupport/prop_map.h"
#include "csupport/sfl/sfl_text.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kPropBuckets = 313;

// key="value", into the caller's buffer or a new text.
char *pairText(const char *key, const char *value, char *buffer, size_t size)
{
    if (!key)
        key = "";
    if (!value)
        value = "";
    if (!buffer) {
        size = std::strlen(key) + std::strlen(value) + 4;
        buffer = static_cast<char *>(sfl_alloc(size));
        if (!buffer)
            return nullptr;
    }
    if (size == 0)
        return buffer;
    std::memset(buffer, 0, size);
    std::snprintf(buffer, size, "%s=\"%s\"", key, value);
    return buffer;
}

// The element types all begin with their key text; they differ in how they
// free themselves and print their value.
template <typename Element, void (*Free)(Element *)> void destroyAs(void *e) { Free(static_cast<Element *>(e)); }

template <typename Element> int compareByKey(const void *a, const void *b)
{
    return cstring_type()->compare(static_cast<const Element *>(a)->key, static_cast<const Element *>(b)->key);
}

template <typename Element> uint32_t hashByKey(const void *e)
{
    return text_hash(static_cast<const Element *>(e)->key);
}

char *kvText(const void *e, char *buffer, size_t size)
{
    const kv *p = static_cast<const kv *>(e);
    return pairText(p->key, p->value ? p->value->buffer : "", buffer, size);
}

char *kvcText(const void *e, char *buffer, size_t size)
{
    const kvc *p = static_cast<const kvc *>(e);
    return pairText(p->key, p->value, buffer, size);
}

int kvciCompare(const void *a, const void *b)
{
    const unsigned char *x = reinterpret_cast<const unsigned char *>(static_cast<const kvc *>(a)->key);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(static_cast<const kvc *>(b)->key);
    if (!x || !y)
        return (x ? 1 : 0) - (y ? 1 : 0);
    for (;; ++x, ++y) {
        const int cx = std::tolower(*x);
        const int cy = std::tolower(*y);
        if (cx != cy || cx == 0)
            return cx - cy;
    }
}
uint32_t kvciHash(const void *e)
{
    const char *key = static_cast<const kvc *>(e)->key;
    char lowered[256];
    std::strncpy(lowered, key ? key : "", sizeof lowered - 1);
    lowered[sizeof lowered - 1] = '\0';
    return text_hash(sfl_strlwr(lowered));
}

const type_desc kKv = { destroyAs<kv, kv_free>, compareByKey<kv>, hashByKey<kv>, nullptr, kvText, "kv", sizeof(kv) };
const type_desc kKvc
    = { destroyAs<kvc, kvc_free>, compareByKey<kvc>, hashByKey<kvc>, nullptr, kvcText, "kvc", sizeof(kvc) };
const type_desc kKvci = { destroyAs<kvc, kvc_free>, kvciCompare, kvciHash, nullptr, kvcText, "kvci", sizeof(kvc) };
const type_desc kKvg
    = { destroyAs<kvg, kvg_free>, compareByKey<kvg>, hashByKey<kvg>, nullptr, nullptr, "kvg", sizeof(kvg) };

// A zeroed element holding a copy of the key; none for no key or when out
// of memory.
template <typename Element> Element *newKeyed(const char *key)
{
    if (!key)
        return nullptr;
    Element *e = static_cast<Element *>(sfl_calloc(sizeof(Element)));
    if (!e)
        return nullptr;
    e->key = sfl_strdup(key);
    if (!e->key) {
        sfl_free(e);
        return nullptr;
    }
    return e;
}

// A lookup key: a kv that only borrows the key text.
kv probe(const char *key)
{
    kv k;
    k.key = const_cast<char *>(key);
    k.value = nullptr;
    return k;
}

kv *find(const prop_map *map, const char *key)
{
    if (!map || !key)
        return nullptr;
    kv k = probe(key);
    return static_cast<kv *>(htab_find(map->table, &k));
}

// Stores a new element for key, keeping the change flags (tracking on).
int store(prop_map *map, kv *element, bool differs)
{
    map->last_set_changed = 0;
    if (!element)
        return 0;
    if (!htab_replace(map->table, element)) {
        kv_free(element);
        return 0;
    }
    if (map->tracking && differs) {
        map->last_set_changed = 1;
        map->changed = 1;
    }
    return 1;
}

// The file format has no escapes: a key holding '=', a line break or a
// leading '#', or a value holding '"', a line break or a NUL, would read
// back as something else (and could make other keys), so it is refused.
bool writable(const kv *e)
{
    const char *key = e->key;
    if (!key || key[0] == '#' || std::strpbrk(key, "=\r\n"))
        return false;
    const safe_string *v = e->value;
    if (!v)
        return true;
    if (std::strlen(v->buffer) != v->length)
        return false;
    return std::strpbrk(v->buffer, "\"\r\n") == nullptr;
}

// The file that a save replaces: the target of a symbolic link rather than
// the link itself. A new text (sfl_alloc), none when out of memory.
char *realTarget(const char *path)
{
    char *resolved = realpath(path, nullptr);
    const char *use = resolved ? resolved : path;
    const size_t size = std::strlen(use) + 1;
    char *copy = static_cast<char *>(sfl_alloc(size));
    if (copy)
        std::memcpy(copy, use, size);
    std::free(resolved);
    return copy;
}

// The mode the saved file gets: that of the file it replaces, or what a
// new file would get under the umask. False when an existing file may not
// be written: a rename must not get past a file's own rights.
bool targetMode(const char *path, mode_t *mode)
{
    struct stat st;
    if (stat(path, &st) == 0) {
        if (access(path, W_OK) != 0)
            return false;
        *mode = st.st_mode & 07777;
        return true;
    }
    // The umask can only be read by setting it; /proc tells it without.
    mode_t mask = 022;
    if (FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
                break;
            }
        std::fclose(status);
    }
    *mode = 0666 & ~mask;
    return true;
}

} // namespace

extern "C" {

const type_desc *kv_type(void) { return &kKv; }
const type_desc *kvc_type(void) { return &kKvc; }
const type_desc *kvci_type(void) { return &kKvci; }
const type_desc *kvg_type(void) { return &kKvg; }

kv *kv_new(const char *key, const char *text)
{
    if (!text)
        text = "";
    const size_t n = std::strlen(text);
    if (n >= INT32_MAX - 3) {
        last_call_failed = 1; // a size no allocation can serve
        return nullptr;
    }
    kv *e = newKeyed<kv>(key);
    if (!e)
        return nullptr;
    e->value = safe_string_new(static_cast<uint32_t>(n + 1), 32);
    if (!e->value || !safe_string_append_bytes(e->value, text, static_cast<uint32_t>(n))) {
        kv_free(e);
        return nullptr;
    }
    return e;
}

kv *kv_new_ss(const char *key, const safe_string *value)
{
    kv *e = newKeyed<kv>(key);
    if (!e)
        return nullptr;
    e->value = value ? safe_string_dup(value) : safe_string_new(1, 32);
    if (!e->value) {
        kv_free(e);
        return nullptr;
    }
    return e;
}

void kv_free(kv *e)
{
    if (!e)
        return;
    sfl_free(e->key);
    safe_string_free(e->value);
    sfl_free(e);
}

kvc *kvc_new(const char *key, const char *value)
{
    kvc *e = newKeyed<kvc>(key);
    if (!e)
        return nullptr;
    if (value && !(e->value = sfl_strdup(value))) {
        kvc_free(e);
        return nullptr;
    }
    return e;
}

void kvc_free(kvc *e)
{
    if (!e)
        return;
    sfl_free(e->key);
    sfl_free(e->value);
    sfl_free(e);
}

kvg *kvg_new(const char *key, void *value, cs_destroy_fn value_destroy)
{
    kvg *e = newKeyed<kvg>(key);
    if (!e)
        return nullptr;
    e->value = value;
    e->value_destroy = value_destroy;
    return e;
}

void kvg_free(kvg *e)
{
    if (!e)
        return;
    sfl_free(e->key);
    if (e->value_destroy)
        e->value_destroy(e->value);
    sfl_free(e);
}

prop_map *prop_new(void)
{
    prop_map *map = static_cast<prop_map *>(sfl_alloc(sizeof(prop_map)));
    if (!map)
        return nullptr;
    map->table = htab_new(kPropBuckets, &kKv);
    if (!map->table) {
        sfl_free(map);
        return nullptr;
    }
    map->found = 0;
    map->path = nullptr;
    map->last_set_changed = 0;
    map->changed = 0;
    map->tracking = 0;
    return map;
}

void prop_free(prop_map *map)
{
    if (!map)
        return;
    htab_free(map->table);
    sfl_free(map->path);
    sfl_free(map);
}

const char *prop_set_path(prop_map *map, const char *path)
{
    if (!map)
        return nullptr;
    char *copy = path ? sfl_strdup(path) : nullptr;
    if (path && !copy)
        return nullptr;
    sfl_free(map->path);
    map->path = copy;
    return copy;
}

int prop_has(prop_map *map, const char *key) { return find(map, key) != nullptr; }

int prop_set(prop_map *map, const char *key, const char *text)
{
    if (!map || !key)
        return 0;
    if (!text)
        text = "";
    const kv *old = find(map, key);
    const bool differs
        = !old || std::strcmp(old->value->buffer, text) != 0 || old->value->length != std::strlen(old->value->buffer);
    return store(map, kv_new(key, text), differs);
}

int prop_set_ss(prop_map *map, const char *key, const safe_string *value)
{
    if (!map || !key)
        return 0;
    const kv *old = find(map, key);
    bool differs = !old;
    if (old)
        differs = value ? safe_string_compare(old->value, value) != 0 : old->value->length != 0;
    return store(map, kv_new_ss(key, value), differs);
}

int prop_set_int(prop_map *map, const char *key, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return prop_set(map, key, text);
}

safe_string *prop_get_value(prop_map *map, const char *key)
{
    if (!map)
        return nullptr;
    kv *e = find(map, key);
    map->found = e != nullptr;
    return e ? e->value : nullptr;
}

const char *prop_get(prop_map *map, const char *key)
{
    safe_string *v = prop_get_value(map, key);
    return v ? v->buffer : nullptr;
}

const char *prop_get_str(prop_map *map, const char *key)
{
    const char *text = prop_get(map, key);
    return text ? text : "";
}

int prop_get_int(prop_map *map, const char *key)
{
    const char *text = prop_get(map, key);
    if (!text)
        return 0;
    // atoi without its undefined overflow: out-of-range values are clamped.
    const long v = std::strtol(text, nullptr, 10);
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
}

void prop_clear(prop_map *map)
{
    if (!map)
        return;
    htab_clear(map->table);
    map->changed = 0;
}

int prop_copy(prop_map *map, const prop_map *other)
{
    if (!map || !other)
        return 0;
    if (map == other)
        return 1;
    prop_clear(map);
    htab_iter iter;
    htab_iter_init(&iter, other->table);
    int ok = 1;
    while (const kv *e = static_cast<const kv *>(htab_iter_next(&iter)))
        ok &= prop_set_ss(map, e->key, e->value);
    return ok;
}

htab_iter *prop_iter_new(prop_map *map) { return map ? htab_iter_new(map->table) : nullptr; }

int prop_load(prop_map *map)
{
    if (!map)
        return 0;
    prop_clear(map);
    if (!map->path)
        return 0;
    FILE *file = std::fopen(map->path, "r");
    if (!file)
        return 0;
    char *line = nullptr;
    size_t size = 0;
    int ok = 1;
    long n;
    while ((n = sfl_read_line(file, &line, &size)) >= 0) {
        line[std::strcspn(line, "\r")] = '\0';
        if (line[0] == '\0' || line[0] == '#')
            continue;
        char *eq = std::strchr(line, '=');
        if (!eq)
            continue;
        char *open = std::strchr(eq + 1, '"');
        char *close = open ? std::strchr(open + 1, '"') : nullptr;
        if (!close)
            continue;
        *eq = '\0';
        *close = '\0';
        if (!prop_set(map, line, open + 1))
            ok = 0; // out of memory: the map lacks this entry
    }
    if (!std::feof(file))
        ok = 0; // a line could not be held in memory, or reading failed
    sfl_free(line);
    std::fclose(file);
    return ok;
}

int prop_save(prop_map *map)
{
    if (!map || !map->path)
        return 0;
    htab_iter iter;
    htab_iter_init(&iter, map->table);
    while (const kv *e = static_cast<const kv *>(htab_iter_next(&iter)))
        if (!writable(e))
            return 0;
    // A write cut short (a full disk, a quota) must not cut the file: the
    // entries go to a new file beside it that replaces it only when whole.
    char *target = realTarget(map->path);
    if (!target)
        return 0;
    mode_t mode = 0;
    if (!targetMode(target, &mode)) {
        sfl_free(target);
        return 0;
    }
    const size_t length = std::strlen(target);
    char *temp = static_cast<char *>(sfl_alloc(length + 8));
    if (!temp) {
        sfl_free(target);
        return 0;
    }
    std::memcpy(temp, target, length);
    std::memcpy(temp + length, ".XXXXXX", 8);
    const int fd = mkostemp(temp, O_CLOEXEC);
    FILE *file = fd < 0 ? nullptr : fdopen(fd, "w");
    bool ok = file != nullptr && fchmod(fd, mode) == 0;
    htab_iter_reset(&iter);
    const kv *e = nullptr;
    while (ok && (e = static_cast<const kv *>(htab_iter_next(&iter))))
        ok = std::fprintf(file, "%s=\"%s\"\n", e->key, e->value->buffer) >= 0;
    ok = ok && std::fflush(file) == 0 && fsync(fd) == 0;
    if (file)
        ok = std::fclose(file) == 0 && ok;
    else if (fd >= 0)
        close(fd);
    ok = ok && std::rename(temp, target) == 0;
    if (!ok && fd >= 0)
        unlink(temp);
    sfl_free(temp);
    sfl_free(target);
    if (!ok)
        return 0;
    map->changed = 0;
    return 1;
}

} // extern "C"
