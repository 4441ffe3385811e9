"""Statement timers run in interleaved rounds: the timing that the module's
benchmarks share.

Every statement is timed with `timeit.Timer(statement, globals=...)`, never
with a lambda, whose own call would inflate the cheaper side of a comparison.
The statements come in groups (a pair to compare, or the variants of one
case): each round times every group, the order of the groups rotated from
round to round and so the order of the statements within each group, so that
a change in the machine's load hits all of them alike. A figure is then the
median over the rounds, and a ratio the median of the per-round ratios.
"""

import statistics
import timeit


def calibrate(timer, seconds):
    """Calls per run so that one run lasts at least `seconds`; the
    calibration runs double as the warm-up."""
    number = 1
    while timer.timeit(number) < seconds:
        number *= 2
    return number


def rotated(count, shift):
    return [(i + shift) % count for i in range(count)]


def timed_rounds(groups, rounds, seconds):
    """Times each (statement, globals) of `groups`, a list of lists of them,
    for `rounds` rounds of runs of at least `seconds` each. Returns, group by
    group and statement by statement, the nanoseconds per call of each round."""
    timers = []
    for group in groups:
        timers.append([])
        for statement, globals_ in group:
            timer = timeit.Timer(statement, globals=globals_)
            timers[-1].append((timer, calibrate(timer, seconds)))
    times = [[[] for _ in group] for group in groups]
    for round_ in range(rounds):
        for i in rotated(len(groups), round_):
            for j in rotated(len(groups[i]), round_):
                timer, number = timers[i][j]
                times[i][j].append(timer.timeit(number) / number * 1e9)
    return times


def ratios(ours, theirs):
    """The per-round ratios of two statements timed in the same rounds."""
    return [a / b for a, b in zip(ours, theirs)]


def median_ratio(ours, theirs):
    return statistics.median(ratios(ours, theirs))
