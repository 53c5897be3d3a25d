// Records in plain arrays of fixed-size elements.
#include "csupport/array.h"

#include <cstring>

namespace {

// An empty array has no valid slot, and index == count is refused too. array_insert_at therefore
// puts a record before an existing one and does not append.
bool validSlot(const void *base, int32_t count, size_t size, int32_t index)
{
    return base && size > 0 && count > 0 && index >= 0 && index < count;
}

char *slot(void *base, size_t size, int32_t index)
{
    return static_cast<char *>(base) + size * static_cast<size_t>(index);
}

} // namespace

extern "C" {

int array_insert_at(void *base, int32_t count, size_t size, int32_t index, const void *element)
{
    if (!validSlot(base, count, size, index) || !element)
        return 0;
    // With count 4 and index 1, three records move from slots 1..3 to 2..4. The ranges overlap,
    // hence memmove. element is read after the move, so it must not point into the array.
    std::memmove(slot(base, size, index + 1), slot(base, size, index), size * static_cast<size_t>(count - index));
    std::memcpy(slot(base, size, index), element, size);
    return 1;
}

int array_remove_at(void *base, int32_t count, size_t size, int32_t index, const void *element)
{
    if (!validSlot(base, count, size, index) || !element)
        return 0;
    // With count 4 and index 1, slots 2..3 move to 1..2 and element fills slot 3. Removing the
    // last record moves nothing. As above, element must lie outside the array.
    std::memmove(slot(base, size, index), slot(base, size, index + 1), size * static_cast<size_t>(count - index - 1));
    std::memcpy(slot(base, size, count - 1), element, size);
    return 1;
}

int array_set_at(void *base, int32_t count, size_t size, int32_t index, const void *element)
{
    if (!validSlot(base, count, size, index) || !element)
        return 0;
    std::memcpy(slot(base, size, index), element, size);
    return 1;
}

void *array_element(void *base, int32_t count, size_t size, int32_t index)
{
    return validSlot(base, count, size, index) ? slot(base, size, index) : nullptr;
}

// Records are compared bytewise, padding included, so key must match there too. A count of 0 or
// less finds nothing.
int32_t array_find(const void *base, int32_t count, size_t size, const void *key)
{
    if (!base || !key || size == 0)
        return -1;
    for (int32_t i = 0; i < count; ++i)
        if (std::memcmp(slot(const_cast<void *>(base), size, i), key, size) == 0)
            return i;
    return -1;
}

int32_t array_count(const void *base, int32_t count, size_t size, const void *key)
{
    if (!base || !key || size == 0)
        return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
        n += std::memcmp(slot(const_cast<void *>(base), size, i), key, size) == 0;
    return n;
}

} // extern "C"
