#include "tracescope/sort_keys.h"

#include <algorithm>
#include <bitset>
#include <memory>
#include <thread>
#include <vector>

#include <sys/mman.h>

namespace sortkeys {

namespace {

// Runs work(begin, end) over slices of [0, n), one slice per thread.
template <typename Work> void parallelFor(int n, int threads, Work work)
{
    threads = qBound(1, threads, n / 4096 + 1);
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(
            work, static_cast<int>(qint64(n) * t / threads), static_cast<int>(qint64(n) * (t + 1) / threads));
    work(0, static_cast<int>(qint64(n) / threads));
    for (std::thread &thread : pool)
        thread.join();
}

// Runs work() on `threads` threads at once, this one among them.
template <typename Work> void onThreads(int threads, Work work)
{
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    if (threads > 0)
        work();
    for (std::thread &thread : pool)
        thread.join();
}

// 16 bytes of a text from an offset, big-endian, so that most comparisons
// are settled by two numbers; `rest` says how much of the text lies beyond
// the offset (17: more than the 16 bytes held, so that equal keys with that
// mark need a look further on).
struct Key
{
    quint64 high = 0;
    quint64 low = 0;
    quint32 rest = 0;
    quint32 row = 0;

    bool operator<(const Key &other) const
    {
        if (high != other.high)
            return high < other.high;
        if (low != other.low)
            return low < other.low;
        if (rest != other.rest)
            return rest < other.rest;
        return row < other.row;
    }
    bool samePrefix(const Key &other) const { return high == other.high && low == other.low && rest == other.rest; }
};

Key keyOf(const QByteArray &text, int offset, quint32 row)
{
    Key key;
    key.row = row;
    const int length = text.size() - offset;
    key.rest = static_cast<quint32>(qBound(0, length, 17));
    for (int k = 0; k < 16 && k < length; ++k) {
        const quint64 byte = static_cast<uchar>(text.at(offset + k));
        if (k < 8)
            key.high |= byte << (56 - 8 * k);
        else
            key.low |= byte << (56 - 8 * (k - 8));
    }
    return key;
}

// Sorts in place on up to `threads` threads: the lower half and the upper
// half are split apart first, then each is sorted on its own threads.
void parallelSort(Key *first, Key *last, int threads, const std::atomic<bool> &cancelled)
{
    if (cancelled.load(std::memory_order_relaxed))
        return;
    if (threads <= 1 || last - first < 65536) {
        std::sort(first, last);
        return;
    }
    Key *middle = first + (last - first) / 2;
    std::nth_element(first, middle, last);
    std::thread lower([=, &cancelled] { parallelSort(first, middle, threads / 2, cancelled); });
    parallelSort(middle, last, threads - threads / 2, cancelled);
    lower.join();
}

// The keys of every row, in pages of their own: they go back to the system
// the moment the sort is done, whatever the allocator keeps for itself.
class KeyBuffer
{
public:
    explicit KeyBuffer(size_t count)
        : m_bytes(qMax<size_t>(1, count) * sizeof(Key))
    {
        void *pages = mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages != MAP_FAILED)
            m_keys = static_cast<Key *>(pages);
        else
            m_heap.reset(m_keys = new Key[qMax<size_t>(1, count)]);
    }
    ~KeyBuffer()
    {
        if (!m_heap)
            munmap(m_keys, m_bytes);
    }
    KeyBuffer(const KeyBuffer &) = delete;
    KeyBuffer &operator=(const KeyBuffer &) = delete;

    Key *data() { return m_keys; }
    Key &operator[](size_t k) { return m_keys[k]; }

private:
    size_t m_bytes;
    Key *m_keys = nullptr;
    std::unique_ptr<Key[]> m_heap; // only when no pages could be mapped
};

class ValueOrder
{
public:
    ValueOrder(const QVector<MonitorEvent> &records, const EventTexts &texts, const std::atomic<bool> &cancelled)
        : m_records(records)
        , m_texts(texts)
        , m_cancelled(cancelled)
    {
    }

    QByteArray text(quint32 row) const
    {
        const MonitorEvent &e = m_records.at(static_cast<int>(row));
        return m_texts.eventText(e.type(), e.data(), MonitorEvent::DataSize);
    }

    bool cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

    // Orders keys[first, last), whose texts agree in their first `offset`
    // bytes and go on beyond them, by their whole texts. The texts are made
    // again for this, so that only one key per row is ever held.
    void breakTies(Key *first, Key *last, int offset) const
    {
        // Most runs part within the next 16 bytes; only runs that do not
        // pay for finding how far their texts agree.
        bool lookAhead = false;
        while (last - first > 1 && !cancelled()) {
            // All texts share the bytes up to `common`; the next key starts
            // where the first of them differs or ends.
            const QByteArray reference = lookAhead ? text(first->row) : QByteArray();
            int common = lookAhead ? reference.size() : offset;
            for (Key *k = first + 1; lookAhead && k < last && common > offset; ++k) {
                const QByteArray other = text(k->row);
                const int limit = qMin(common, other.size());
                int same = offset;
                while (same < limit && other.at(same) == reference.at(same))
                    ++same;
                common = same;
            }
            for (Key *k = first; k < last; ++k)
                *k = keyOf(text(k->row), common, k->row);
            std::sort(first, last);
            // Runs that still agree: all but the last by recursion, the
            // last by this loop.
            Key *tailFirst = nullptr;
            Key *tailLast = nullptr;
            for (Key *run = first; run < last;) {
                Key *end = run + 1;
                while (end < last && end->samePrefix(*run))
                    ++end;
                if (end - run > 1 && run->rest == 17) {
                    if (tailFirst)
                        breakTies(tailFirst, tailLast, common + 16);
                    tailFirst = run;
                    tailLast = end;
                }
                run = end;
            }
            if (!tailFirst)
                return;
            first = tailFirst;
            last = tailLast;
            offset = common + 16;
            lookAhead = true;
        }
    }

private:
    const QVector<MonitorEvent> &m_records;
    const EventTexts &m_texts;
    const std::atomic<bool> &m_cancelled;
};

QVector<quint32> valuePositions(
    const QVector<MonitorEvent> &records, const EventTexts &texts, const std::atomic<bool> &cancelled, int threads)
{
    const int n = records.size();
    const ValueOrder order(records, texts, cancelled);
    KeyBuffer keys(static_cast<size_t>(n));
    parallelFor(n, threads, [&](int begin, int end) {
        for (int row = begin; row < end && !order.cancelled(); ++row)
            keys[static_cast<size_t>(row)] = keyOf(order.text(static_cast<quint32>(row)), 0, static_cast<quint32>(row));
    });
    parallelSort(keys.data(), keys.data() + n, threads, cancelled);
    if (order.cancelled())
        return {};

    // Rows whose first 16 bytes agree and whose texts go on: ordered by their
    // whole texts, run by run, on all threads.
    std::vector<std::pair<int, int>> runs;
    for (int k = 0; k < n;) {
        int end = k + 1;
        while (end < n && keys[static_cast<size_t>(end)].samePrefix(keys[static_cast<size_t>(k)]))
            ++end;
        if (end - k > 1 && keys[static_cast<size_t>(k)].rest == 17)
            runs.emplace_back(k, end);
        k = end;
    }
    std::atomic<size_t> next(0);
    onThreads(static_cast<int>(qMin<size_t>(runs.size(), static_cast<size_t>(threads))), [&] {
        for (size_t r = next++; r < runs.size() && !order.cancelled(); r = next++)
            order.breakTies(keys.data() + runs[r].first, keys.data() + runs[r].second, 16);
    });
    if (order.cancelled())
        return {};

    QVector<quint32> position(n);
    parallelFor(n, threads, [&](int begin, int end) {
        for (int k = begin; k < end; ++k)
            position[static_cast<int>(keys[static_cast<size_t>(k)].row)] = static_cast<quint32>(k);
    });
    return position;
}

// Few distinct names: rank them, then place the rows by counting.
QVector<quint32> typePositions(const QVector<MonitorEvent> &records, const EventTexts &texts)
{
    std::bitset<65536> seen;
    for (const MonitorEvent &e : records)
        seen.set(e.type());
    QVector<QPair<QByteArray, quint16>> named;
    for (int t = 0; t < 65536; ++t) {
        if (seen.test(t))
            named.append({ texts.typeName(static_cast<quint16>(t)), static_cast<quint16>(t) });
    }
    std::sort(named.begin(), named.end());
    QVector<quint32> typeRank(65536, 0);
    quint32 rank = 0;
    for (int k = 0; k < named.size(); ++k) {
        if (k > 0 && named[k].first != named[k - 1].first)
            ++rank;
        typeRank[named[k].second] = rank;
    }
    QVector<quint32> next(named.size() + 1, 0);
    for (const MonitorEvent &e : records)
        ++next[static_cast<int>(typeRank[e.type()]) + 1];
    for (int k = 1; k < next.size(); ++k)
        next[k] += next[k - 1];
    QVector<quint32> position(records.size());
    for (int row = 0; row < records.size(); ++row)
        position[row] = next[static_cast<int>(typeRank[records.at(row).type()])]++;
    return position;
}

} // namespace

QVector<quint32> positions(const QVector<MonitorEvent> &records, int column, const EventTexts &texts,
    const std::atomic<bool> &cancelled, int threads)
{
    if (column == 1)
        return typePositions(records, texts);
    if (column == 2)
        return valuePositions(records, texts, cancelled, qMax(1, threads));
    return {};
}

} // namespace sortkeys
