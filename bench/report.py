"""The report of a benchmark run: the summary in markdown (targets, the
table of times per road and size, key setup, threads, callgrind counts) and
the plot of nanoseconds per byte, from the results measure.py gathered."""

import os
import platform
import subprocess

from measure import KiB, MiB, PURE_UP_TO, SIZES, extrapolate, find_program

def fmt_time(s):
    if s != s:
        return 'n/a'
    for unit, scale in (('s', 1.0), ('ms', 1e-3), ('us', 1e-6)):
        if s >= scale:
            return '%.3g %s' % (s / scale, unit)
    return '%.3g ns' % (s * 1e9)


def fmt_size(n):
    if n >= MiB:
        return '%d MiB' % (n // MiB)
    if n >= KiB:
        return '%d KiB' % (n // KiB)
    return '%d B' % n


def fmt_ns(s):
    return '%.3g' % (s * 1e9)


def cell(seconds, n, measured=True):
    mark = '' if measured else '~'
    return '%s%s (%s%s ns/B)' % (mark, fmt_time(seconds), mark,
                                 fmt_ns(seconds / n))


def markdown_table(header, rows):
    lines = ['| ' + ' | '.join(header) + ' |',
             '|' + '|'.join('---' for _ in header) + '|']
    lines += ['| ' + ' | '.join(str(c) for c in row) + ' |' for row in rows]
    return '\n'.join(lines)


def verdict(ok):
    return 'met' if ok else '**not met**'


def road_series(res):
    """{road label: {size: (seconds, measured?)}}, in the order of the
    table."""
    core, nat, gen, pure = (res['core_bench'], res['native'], res['generic'],
                            res['pure'])
    series = []
    for op, bm in (('decrypt', 'BM_DecryptMessage'),
                   ('encrypt', 'BM_EncryptMessage')):
        series.append(('core %s_message' % op, dict(
            (n, (core['%s/%d' % (bm, n)]['time'], True)) for n in SIZES
            if '%s/%d' % (bm, n) in core)))
        series.append(('module %s, native' % op, dict(
            (n, (nat[(op, n)][0], True)) for n in SIZES)))
        for road in ('bytearray subclass', 'list', 'func7 attribute',
                     'func7e attribute'):
            times = dict((k[2], v) for k, v in gen.items()
                         if k[0] == road and k[1] == op)
            if times:
                series.append(('module %s, %s' % (op, road),
                               extrapolate(times, max(times))))
        series.append(('pure Python %s' % op, extrapolate(
            dict((k[1], v[0]) for k, v in pure.items() if k[0] == op),
            PURE_UP_TO)))
    for bm, label in (('BM_Decode', 'core decode alone'),
                      ('BM_Encode', 'core encode alone')):
        series.append((label, dict(
            (n, (core['%s/%d' % (bm, n)]['time'], True)) for n in SIZES
            if '%s/%d' % (bm, n) in core)))
    return series


def report(res):
    core, nat, pure, calls_, f6 = (res['core_bench'], res['native'],
                                   res['pure'], res['calls'], res['func6'])
    lines = []
    add = lines.append
    add('%s; %d CPUs online; Python %s; %s.' % (
        res['machine'], res['cpus'], platform.python_version(), res['date']))
    add('')
    add('Median time per call, and per body byte. "~": extrapolated from the '
        'cost per byte between the two largest sizes timed on that road. The '
        'core rows are Google Benchmark\'s (core_bench).')
    add('')
    add(markdown_table(
        ['road'] + [fmt_size(n) for n in SIZES],
        [[label] + [cell(s[n][0], n, s[n][1]) if n in s else 'n/a'
                    for n in SIZES]
         for label, s in road_series(res)]))
    add('')

    add('Key setup (header checks, challenge mixing, the 256-draw '
        'schedule), median per call:')
    add('')
    add(markdown_table(
        ['what', 'core (core_bench)', 'module', 'pure Python',
         'pure / module'],
        [['decrypt of a header-only message', '%s (setup_key)' %
          fmt_time(core['BM_SetupKey']['time']), fmt_time(nat[('setup', 0)][0]),
          fmt_time(pure[('setup', 0)][0]), '%.0f' % pure[('setup', 0)][2]],
         ['func4 (key schedule)', fmt_time(core['BM_Schedule']['time']),
          fmt_time(res['other']['func4']), fmt_time(pure[('func4', 0)][0]),
          '%.0f' % pure[('func4', 0)][2]]]))
    add('')

    t = []

    def target(what, goal, measured, ok):
        t.append([what, goal, measured, verdict(ok)])
    for op in ('decrypt', 'encrypt'):
        m, c, v = nat[(op, MiB)]
        target('%s 1 MiB: module / core %s_message (%s / %s)' % (
            op, op, fmt_time(m), fmt_time(c)), '<= 1.10', '%.3f' % v,
            v <= 1.10)
    for op in ('decrypt', 'encrypt'):
        m, c, v = nat[(op, 16)]
        target('%s 16 B: module / core %s_message: header, key setup, '
               'transform (%s / %s)' % (op, op, fmt_time(m), fmt_time(c)),
               '<= 1.30', '%.3f' % v, v <= 1.30)
    for n in (64 * KiB, 16):
        for op in ('decrypt', 'encrypt'):
            p, m, v = pure[(op, n)]
            target('%s %s: pure Python / module (%s / %s)' % (
                op, fmt_size(n), fmt_time(p), fmt_time(m)), '>= 100',
                '%.0f' % v, v >= 100)
    v = calls_['func7 / class_c_method']
    target('func7(table, d) / a C function as method of a classic class, '
           'two arguments (%s / %s ns)' % (
               fmt_ns(calls_['func7']), fmt_ns(calls_['class_c_method'])),
           '<= 1.2', '%.2f' % v, v <= 1.2)
    v = calls_['func7 / instance_c_method']
    t.append(['for reference: func7(table, d) / a C bound method held by the '
              'instance, two arguments: no class lookup, no binding, a floor '
              'below any method\'s (%s / %s ns)' % (
                  fmt_ns(calls_['func7']), fmt_ns(calls_['instance_c_method'])),
              '', '%.2f' % v, ''])
    for road in ('list', 'func7 attribute'):
        r = f6[road]
        target('func6 over 64 KiB, %s, per byte / one interpreter call of the '
               'step with its protocol operations (%s / %s ns)' % (
                   road, fmt_ns(r['module']), fmt_ns(r['interpreted'])),
               '<= 1', '%.2f' % r['ratio'], r['ratio'] <= 1)
        v = r['module'] / f6['pure Python']
        target('func6 over 64 KiB, %s, per byte / pure Python func6 (%s / %s '
               'ns)' % (road, fmt_ns(r['module']), fmt_ns(f6['pure Python'])),
               '<= 1', '%.3f' % v, v <= 1)
    for op, what in (('decrypt', 'body'), ('encrypt', 'message')):
        m = res['memory'][op]
        limit = m['size'] + 2 * MiB
        target('%s of 64 MiB: peak RSS growth / (%s + 2 MiB)' % (op, what),
               '<= 1', '%.1f / %.1f MiB' % (m['growth'] / float(MiB),
                                            limit / float(MiB)),
               m['growth'] <= limit)
    th = res.get('threads')
    if th:
        n = th['N']
        row = th['sizes'][4 * MiB]
        v = row[n] / row[1]
        target('%d threads decrypting 4 MiB messages / one thread (real '
               'cores measured: %d)' % (n, th['real_cores']),
               '>= %.2f' % (0.75 * n), '%.2f' % v, v >= 0.75 * n)
    add('Targets (ratios: median over paired samples taken side by side in '
        'this run):')
    add('')
    add(markdown_table(['figure', 'target', 'measured', ''], t))
    add('')
    o = res['other']
    add('encrypt of 16 B with time.time as its clock: %s; with the cycling '
        'clock used above: %s.' % (fmt_time(o['encrypt 16 B, time.time']),
                                   fmt_time(o['encrypt 16 B, cycling clock'])))
    add('')

    if th:
        core_scaling = ', '.join('%d: %.2fx' % (k, v / th['core'][1])
                                 for k, v in sorted(th['core'].items()))
        add('Threads, decrypt on the native road: each thread its own '
            'messages, one shared instance (key setup and transform run with '
            'the interpreter lock released for bodies of 256 bytes and more, '
            'kReleaseLockAt in src/binding/framing_methods.cpp). The core on '
            'its own threads (core_bench) scales %s.' % core_scaling)
        add('')
        add(markdown_table(
            ['body', '1 thread', '%d threads' % th['N'], 'scaling'],
            [[fmt_size(s), '%.1f MB/s' % (r[1] / 1e6),
              '%.1f MB/s' % (r[th['N']] / 1e6), '%.2fx' % (r[th['N']] / r[1])]
             for s, r in sorted(th['sizes'].items())]))
        add('')
    cg = res.get('callgrind')
    if cg:
        add('Instructions per body byte under callgrind: the difference between '
            'calls with 64 KiB and 1 MiB bodies, counting only what runs '
            'inside the method. The byte added is the one copy of the body, '
            'a rep movsb that callgrind counts once per byte: out of the '
            'caller\'s message into the new body (decrypt), so that the lock '
            'can be released; into the working buffer that becomes the '
            'result (encrypt).')
        add('')
        add(markdown_table(
            ['native road', 'whole call', 'core loop in it', 'added per byte',
             'fixed per call'],
            [[op, '%.3f' % c['road'], '%.3f' % c['loop'],
              '%.3f' % (c['road'] - c['loop']), '%.0f' % c['fixed']]
             for op, c in sorted(cg.items())]))
        add('')
    return '\n'.join(lines)


# ------------------------------------------------------------------ plot

PLOT_COLORS = [('alone', '#7f7f7f'), ('core', '#000000'),
               ('native', '#d62728'), ('bytearray subclass', '#ff7f0e'),
               ('list', '#1f77b4'), ('attribute', '#2ca02c'),
               ('pure Python', '#9467bd')]


def plot_color(label):
    for word, color in PLOT_COLORS:
        if word in label:
            return color
    return '#7f7f7f'


def panel_label(label, op):
    # 'core decrypt_message' -> 'core: decrypt_message',
    # 'module decrypt, list' -> 'module, list', 'pure Python decrypt' -> ...
    if label.startswith('core '):
        return 'core: ' + label[len('core '):]
    return label.replace(' ' + op, '')


def write_plot(res, out_dir, make_png=True):
    """ns per byte against body size, one panel for each direction."""
    series = road_series(res)
    dat = os.path.join(out_dir, 'ns_per_byte.dat')
    with open(dat, 'w') as f:
        f.write('# body bytes, then for each road: ns/byte measured, '
                'ns/byte measured or extrapolated (NaN: none)\n')
        f.write('# roads: ' + '; '.join(label for label, _ in series) + '\n')
        for n in SIZES:
            cols = [str(n)]
            for _, s in series:
                v = s.get(n)
                cols.append('%.6g' % (v[0] * 1e9 / n) if v and v[1] else 'NaN')
                cols.append('%.6g' % (v[0] * 1e9 / n) if v else 'NaN')
            f.write(' '.join(cols) + '\n')
    panels = []
    for op, alone in (('decrypt', 'decode'), ('encrypt', 'encode')):
        plots = []
        for i, (label, _) in enumerate(series):
            if op not in label and alone not in label:
                continue
            col = 2 + 2 * i
            color = "lc rgb '%s'" % plot_color(label)
            dash = 'dt 3' if 'alone' in label else 'dt 1'
            plots.append("'ns_per_byte.dat' using 1:%d with lines %s dt 2 "
                         "notitle" % (col + 1, color))
            plots.append("'ns_per_byte.dat' using 1:%d with linespoints %s "
                         "%s pt 7 lw 2 ps 0.8 title '%s'" % (
                             col, color, dash, panel_label(label, op)))
        panels += ["set title '%s'" % op,
                   "plot " + ", \\\n     ".join(plots)]
    gp = os.path.join(out_dir, 'ns_per_byte.gp')
    with open(gp, 'w') as f:
        f.write('\n'.join([
            "set terminal pngcairo size 1200,560 font 'sans,10' noenhanced",
            "set output 'ns_per_byte.png'",
            "set multiplot layout 1,2 title 'varkel: nanoseconds per body "
            "byte, by body size (dashed: extrapolated)'",
            "set xlabel 'body size'",
            "set ylabel 'ns per byte'",
            "set logscale xy",
            "set xrange [10:30000000]",
            "set yrange [5:50000]",
            "set xtics ('16 B' 16, '1 KiB' 1024, '64 KiB' 65536, "
            "'1 MiB' 1048576, '16 MiB' 16777216)",
            "set format y '%g'",
            "set grid",
            "set key top right",
            "set datafile missing 'NaN'"] + panels + ['unset multiplot', '']))
    if not make_png:
        return None
    gnuplot = find_program('gnuplot')
    if not gnuplot:
        return 'gnuplot not found: no PNG (its data and script are in %s)' % (
            out_dir)
    subprocess.check_call([gnuplot, 'ns_per_byte.gp'], cwd=out_dir)
    return None


# ------------------------------------------------------------------ main
