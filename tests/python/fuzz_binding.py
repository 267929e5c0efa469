"""Random calls of all eleven methods against the module, the pure-Python
model as the oracle: the differential calls of the hostile library
(hostile.py, which test_hostile runs a fixed number of: hostile arguments,
every call shape, replaced steps, colliding namespace keys, odd clocks),
drawn without end from fresh seeds until a budget runs out.

    python2.7 fuzz_binding.py [--seconds N] [--calls N] [--seed S]

Runs until N seconds have passed or N calls were made (default: 60 seconds),
starting at seed S (default: from the clock, printed). Run it against the
module built with AddressSanitizer and UBSan (scripts/run-sanitized
fuzz-binding) so that a read or write out of bounds stops it at once. A
mismatch with the model prints the call that shows it, with the line that
replays it, and exits 1.
"""

from __future__ import print_function

import argparse
import os
import sys
import time
import unittest

import hostile


class _Check(unittest.TestCase):
    def runTest(self):
        pass


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--seconds', type=float, default=None)
    parser.add_argument('--calls', type=int, default=None)
    parser.add_argument('--seed', type=int, default=None)
    args = parser.parse_args(argv)
    seconds = args.seconds
    if seconds is None and args.calls is None:
        seconds = 60.0
    seed = args.seed if args.seed is not None else int(time.time()) % 100000
    check = _Check()
    check.maxDiff = 4000
    methods = sorted(hostile.PARAMS)
    start = time.time()
    calls = 0
    print('fuzz_binding: from seed %d, %s' % (
        seed, '%g s' % seconds if seconds is not None else
        '%d calls' % args.calls))
    while True:
        for index in range(100):
            for method in methods:
                try:
                    hostile.check_call(check, method, seed, index)
                except AssertionError as e:
                    print(e)
                    print('replay: %s -c "import hostile; '
                          'hostile.reproduce(%r, %d, %d)"'
                          % (os.path.basename(sys.executable), method, seed, index))
                    return 1
                calls += 1
        seed += 1
        elapsed = time.time() - start
        if ((seconds is not None and elapsed >= seconds) or
                (args.calls is not None and calls >= args.calls)):
            break
    print('fuzz_binding: %d calls (%d raised) in %.0f s, seeds up to %d, '
          'no mismatch' % (calls, hostile.Totals.raised, elapsed,
                           seed - 1))
    return 0


if __name__ == '__main__':
    sys.exit(main())
