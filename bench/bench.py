"""Timings of varkel side by side: the module on its native and generic roads,
the C++ core alone, and the pure-Python model, at body sizes from 16 bytes to
16 MiB and for the key setup; then peak memory, thread scaling and, under
callgrind, instructions per byte. measure.py measures, report.py reports.

Run it through scripts/run-bench, which builds what it needs first.  Usage:

    python2.7 bench/bench.py --build BUILD_DIR [--quick] [--no-callgrind]
                             [--no-plot] [--out DIR | --record]

BUILD_DIR holds python/varkel.so, bench/core_probe.so and core_bench.

Results: OUT/summary.md, OUT/results.json and OUT/ns_per_byte.png (with
gnuplot; the data and the gnuplot script are written beside it either way).
OUT is BUILD_DIR/results unless given; --record writes into bench/results,
the recorded results in the repository, instead.
"""

import gc
import json
import os
import re
import sys
import time

import measure
import report
from measure import KEY, KiB, SIZES, VALIDATE, progress

HERE = os.path.dirname(os.path.abspath(__file__))


def main(argv):
    import argparse
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--build', required=True,
                    help='build directory with python/varkel.so, '
                         'bench/core_probe.so and core_bench')
    ap.add_argument('--out', help='where the results go (default: '
                    'BUILD_DIR/results)')
    ap.add_argument('--record', action='store_true',
                    help='write the results into bench/results, the ones '
                         'kept in the repository')
    ap.add_argument('--quick', action='store_true',
                    help='fewer samples, for a first look')
    ap.add_argument('--no-callgrind', action='store_true')
    ap.add_argument('--no-plot', action='store_true')
    ap.add_argument('--memory-probe', nargs=2, metavar=('OP', 'MIB'),
                    help=argparse.SUPPRESS)
    ap.add_argument('--callgrind-probe', nargs=2, metavar=('OP', 'BYTES'),
                    help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    build = os.path.abspath(args.build)
    probing = args.memory_probe or args.callgrind_probe
    measure.load(build, with_model=not probing)
    if args.memory_probe:
        return measure.memory_probe(args.memory_probe[0],
                                    int(args.memory_probe[1]))
    if args.callgrind_probe:
        return measure.callgrind_probe(args.callgrind_probe[0],
                                       int(args.callgrind_probe[1]))
    if args.out is None:
        args.out = (os.path.join(HERE, 'results') if args.record
                    else os.path.join(build, 'results'))
    core_bench = os.path.join(build, 'core_bench')
    probe = os.path.join(build, 'bench', 'core_probe.so')
    for path in (core_bench, probe):
        if not os.path.exists(path):
            sys.exit('%s not found (core_bench is built when Google Benchmark, '
                     'libbenchmark-dev, is installed)' % path)
    if not os.path.isdir(args.out):
        os.makedirs(args.out)
    reps = 2 if args.quick else 5

    res = {'date': time.strftime('%Y-%m-%d %H:%M'), 'machine': measure.machine(),
           'cpus': measure.cpu_count()}
    # First, while this process is small: a child starts with the peak
    # resident size of the process it was forked from.
    progress('memory, in fresh processes')
    res['memory'] = measure.memory(build)
    e = measure.varkel.EncTypeX()
    core = measure.CoreProbe(probe)
    progress('making messages')
    pools = dict((n, measure.message_pool(e, n)) for n in [0] + SIZES)
    for n in (0, 16, 1 * KiB):   # the pools are what they should be
        for m in pools[n][:3]:
            assert e.decrypt(KEY, VALIDATE, m) == bytearray(n)
    ids = [bytearray([(1 + c) & 255, 2, 3, 4, 5, 6, 7, 8]) for c in range(256)]

    progress('the core alone (core_bench)')
    res['core_bench'] = measure.run_core_bench(core_bench, measure.CORE_FILTER,
                                       repetitions=reps)
    progress('native roads, paired with the core')
    res['native'] = measure.native_roads(e, core, pools, args.quick)
    res['other'] = measure.other_native(e, ids)
    progress('method calls')
    res['calls'] = measure.call_costs(repeat=5 if args.quick else 9)
    progress('generic roads')
    res['generic'] = measure.generic_roads(pools)
    progress('func6 per byte')
    res['func6'] = measure.func6_per_byte()
    progress('pure Python, paired with the module')
    res['pure'] = measure.pure_python(e, pools)
    del pools, core
    gc.collect()
    if not args.no_callgrind:
        progress('callgrind')
        res['callgrind'] = measure.callgrind(build, args.out)
    progress('threads')
    parallel = measure.run_core_bench(core_bench, r'^BM_DecryptParallel',
                              repetitions=3, min_time=0.2)
    core_parallel = dict(
        (int(re.search(r'threads:(\d+)', name).group(1)), v['bps'])
        for name, v in parallel.items())
    res['threads'] = measure.threads(core_parallel, repeat=2 if args.quick else 3)
    res['threads']['core'] = core_parallel

    text = report.report(res)
    print text
    with open(os.path.join(args.out, 'summary.md'), 'w') as f:
        f.write(text + '\n')
    with open(os.path.join(args.out, 'results.json'), 'w') as f:
        json.dump(measure.jsonable(res), f, indent=1, sort_keys=True)
    problem = report.write_plot(res, args.out, make_png=not args.no_plot)
    if problem:
        progress(problem)
    progress('written to %s' % args.out)


if __name__ == '__main__':
    main(sys.argv[1:])
