#!/usr/bin/python3
"""Expected recurrence results from dateutil's rrule, for the event
recurrence tests.

Prints one table of rules x intervals x weekday masks x counts or end dates
x query points, restricted to where the groupware rules and RFC 5545 agree:
daily; weekly with the week starting on Monday; monthly for start days up
to 28; yearly off 29 February. Occurrence 0 is the start; rec_count n means
rrule count n + 1 and rec_end_date is rrule's until.

Lines (times as YYYY-MM-DDTHH:MM:SS, "-" for none):
  CASE rule interval mask start duration_s rec_count rec_end_date
  STEP j n expected          occurrence j stepped n times (no end applies)
  FIRST x expected index     first occurrence at or after x
  NEXT j expected            the occurrence after occurrence j
  LAST index                 index of the last occurrence (-1 endless)
  OVERLAP a b result index   some occurrence s with s < b and s + duration > a
  NORM result                0 when the series has a single occurrence
  CUT i start rec_count rule the series cut at occurrence i
"""
import bisect
import sys
from datetime import datetime, timedelta

from dateutil.rrule import DAILY, MONTHLY, WEEKLY, YEARLY, MO, TU, WE, TH, FR, SA, SU, rrule

FREQ = {1: DAILY, 2: WEEKLY, 3: MONTHLY, 4: YEARLY}
WEEKDAYS = [MO, TU, WE, TH, FR, SA, SU]
HORIZON_YEARS = 5


def fmt(t):
    return t.strftime("%Y-%m-%dT%H:%M:%S") if t else "-"


def occurrences(rule, interval, mask, start, count, until):
    kwargs = dict(dtstart=start, interval=interval, wkst=MO)
    if rule == 2:
        kwargs["byweekday"] = [WEEKDAYS[d] for d in range(7) if mask >> d & 1]
    if count >= 0:
        kwargs["count"] = count + 1
    elif until:
        kwargs["until"] = until
    else:
        kwargs["until"] = start.replace(year=start.year + HORIZON_YEARS)
    return list(rrule(FREQ[rule], **kwargs))


def unbounded(rule, interval, mask, start):
    return occurrences(rule, interval, mask, start, 40, None)


def query_points(start, span_days):
    """Points before, on and between occurrences at times of day around the start's."""
    points = [start - timedelta(days=1), start, start + timedelta(seconds=1)]
    for d in sorted(set([0, 1, 2, 3, 6, 7, 8, 14, 15, 29, 31, 60, 95, 366, 400, 731]
                        + [span_days // 2, span_days])):
        day = (start + timedelta(days=d)).replace(hour=0, minute=0, second=0)
        at = day.replace(hour=start.hour, minute=start.minute, second=start.second)
        points += [day, at - timedelta(minutes=1), at, at + timedelta(minutes=1)]
    return points


def emit_case(out, rule, interval, mask, start, duration, count, until):
    occ = occurrences(rule, interval, mask, start, count, until)
    free = unbounded(rule, interval, mask, start)
    dur = timedelta(seconds=duration)
    out.append("CASE %d %d %d %s %d %d %s" % (rule, interval, mask, fmt(start), duration, count, fmt(until)))
    for j in (0, 1, 2, 5):
        for n in (0, 1, 2, 3, 7, 12):
            out.append("STEP %d %d %s" % (j, n, fmt(free[j + n])))
    span = (occ[-1] - start).days if (count >= 0 or until) else 800
    for x in query_points(start, min(span + 10, 800)):
        i = bisect.bisect_left(occ, x)
        out.append("FIRST %s %s %d" % (fmt(x), fmt(occ[i]) if i < len(occ) else "-", i if i < len(occ) else 0))
    ends = count >= 0 or until
    seq = occ if ends else free
    for j in range(min(len(seq), 6)):
        out.append("NEXT %d %s" % (j, fmt(seq[j + 1]) if j + 1 < len(seq) else "-"))
    out.append("LAST %d" % (count if count >= 0 else (len(occ) - 1 if until else -1)))
    for x in query_points(start, min(span + 10, 800))[::3]:
        for width in (timedelta(minutes=30), timedelta(days=3)):
            a, b = x, x + width
            first = bisect.bisect_left(occ, a - dur - timedelta(days=1))
            hits = [i for i in range(first, len(occ)) if occ[i] < b and occ[i] + dur > a]
            out.append("OVERLAP %s %s %d %d" % (fmt(a), fmt(b), 1 if hits else 0, hits[0] if hits else 0))
    out.append("NORM %d" % (1 if len(occ) > 1 else 0))
    for i in (0, 1, 2, 3, 6):
        if count >= 0 and count < i or i >= len(occ) and (count >= 0 or until):
            out.append("CUT %d - -1 0" % i)
            continue
        remaining = len(occ) - i if (count >= 0 or until) else 2
        out.append("CUT %d %s %d %d" % (i, fmt(free[i]), count - i if count >= 0 else -1, rule if remaining > 1 else 0))


def main():
    out = []
    starts = {
        1: [(datetime(2024, 1, 1, 10, 0), 0), (datetime(2023, 12, 30, 23, 30), 0)],
        2: [(datetime(2024, 1, 1, 10, 0), 0), (datetime(2024, 2, 28, 9, 15), 0), (datetime(2023, 12, 31, 8, 0), 0)],
        3: [(datetime(2024, 1, 15, 10, 0), 0), (datetime(2023, 11, 28, 8, 0), 0)],
        4: [(datetime(2020, 3, 15, 10, 0), 0), (datetime(2019, 2, 28, 12, 0), 0)],
    }
    for rule, cases in starts.items():
        for start, _ in cases:
            own = 1 << start.weekday()
            masks = [own] if rule != 2 else [own, own | 1 << 3, own | 1 | 1 << 5 | 1 << 6, 0x7f]
            for interval in (1, 2, 3):
                for mask in masks:
                    for duration in (3600, 26 * 3600):
                        for count, until in ((-1, None), (0, None), (5, None),
                                             (-1, start + timedelta(days=40)),
                                             (-1, start + timedelta(days=400, hours=-1))):
                            emit_case(out, rule, interval, mask if rule == 2 else own, start, duration, count, until)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
