"""Key schedule (func4, func5) and byte transforms (func6, func7, func6e,
func7e), run against every implementation that impls.py yields."""

import random
import unittest

from fixtures import PY3, ByteArraySub, identity_table, unpack_message
from impls import for_each_impl


# ---------------------------------------------------------------- fixtures


def random_table(rng, state=None):
    perm = list(range(256))
    rng.shuffle(perm)
    if state is None:
        state = [rng.randrange(256) for _ in range(5)]
    return bytearray(perm + list(state))


def coinciding_states(rng):
    """State cells in which positions of the rotation meet.

    The rotation works on the new K[256] and K[257] (i and j) and on the old
    K[259] and K[260] (l and m); these choose cells so that some of them are
    the same position.
    """
    states = []
    for _ in range(8):
        v = rng.randrange(256)
        w = rng.randrange(256)
        states.extend([
            [v, v, v, v, v],                  # all equal
            [v, w, rng.randrange(256), v, v],  # l == m
            [(v - 1) & 255, w, 0, v, w],      # i == l
            [w, 0, 0, 7, 7],
            [(v - 1) & 255, 0, 0, 0, v],      # i == m
        ])
    return states


def is_permutation(table):
    return sorted(table[:256]) == list(range(256))


class Counting(object):
    """Read-only sequence that counts the reads of its items."""

    def __init__(self, items):
        self.items = list(items)
        self.reads = 0

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        self.reads += 1
        return self.items[i]


def reference_byte(table, d, encode):
    """The byte transforms restated in closed form, on a copy of `table`.

    Returns (result, new table as a list).  i, j, k are the advanced state
    cells, l and m the old K[259] and K[260], P the rotated permutation.
    """
    t = list(table)
    i = (t[256] + 1) & 255
    j = (t[257] + t[t[256]]) & 255
    l, m = t[259], t[260]
    x = t[m]
    t[256], t[257] = i, j
    t[m] = t[j]
    t[j] = t[l]
    t[l] = t[i]
    t[i] = x
    k = (t[x] + t[258]) & 255
    t[258] = k
    keystream = t[t[(t[j] + t[l] + t[m]) & 255]] ^ t[(t[i] + t[k]) & 255]
    out = keystream ^ d
    if encode:
        t[259], t[260] = d, out
    else:
        t[259], t[260] = out, d
    return out, t


def partial_state(table):
    """The table after the steps that precede the two final stores."""
    _, t = reference_byte(table, 0, True)
    t[259], t[260] = table[259], table[260]
    return t


# ------------------------------------------------------------ key schedule

@for_each_impl
class KeyScheduleTests(object):

    def test_draw_worked_examples(self):
        # (table, cnt, id, idlen, n1, n2) -> (tmp, n1, n2)
        zeros = bytearray(261)
        cases = [
            # one pass: 0 + 5, wrap adds idlen 1; mask 3; 6 & 3 = 2
            (identity_table(), 3, [5], 1, 0, 0, (2, 6, 0)),
            # cnt 1: mask 1, one pass, low bit of the running value
            (identity_table(), 1, [5], 1, 0, 0, (0, 6, 0)),
            (identity_table(), 1, [4], 1, 0, 0, (1, 5, 0)),
            (identity_table(), 1, [5, 0], 2, 0, 0, (1, 5, 1)),
            # a candidate equal to cnt is accepted
            (identity_table(), 3, [3, 0], 2, 0, 0, (3, 3, 1)),
            # cnt 4, mask 7: 6 is rejected, then K[6] + 0 + 2 = 8 -> 0
            (identity_table(), 4, [6, 0], 2, 0, 0, (0, 8, 0)),
            # running value indexes the table through its low byte only
            (identity_table(), 255, [0], 1, 0x1234, 0, (0x35, 0x35, 0)),
            # the running value is kept whole: 255 + 255, then + idlen
            (identity_table(), 255, [255], 1, 255, 0, (255, 511, 0)),
            # every pass gives 6 > 4; pass 12 reduces it: 6 % 4
            (zeros, 4, [5], 1, 0, 0, (2, 6, 0)),
        ]
        # cnt 2 takes mask 3, so the draw can be 2
        cases.append((identity_table(), 2, [2, 0], 2, 0, 0, (2, 2, 1)))
        # the mask for each cnt: a candidate of cnt plus the next power of
        # two is cut back to cnt by the right mask only
        for cnt, mask in [(1, 1), (2, 3), (3, 3), (4, 7), (7, 7), (8, 15),
                          (15, 15), (16, 31), (100, 127), (128, 255),
                          (255, 255)]:
            v = cnt + mask + 1
            cases.append((identity_table(), cnt, [v, 0], 2, 0, 0, (cnt, v, 1)))
        # a read position at idlen (past the identifier's used part) reads
        # there all the same, then wraps
        cases.append((identity_table(), 3, [5, 7], 1, 0, 1, (0, 8, 0)))
        k = self.new()
        for table, cnt, id_, idlen, n1, n2, expected in cases:
            # as a list, and as the bytearray that the native draw takes
            ids = [id_] + ([bytearray(id_)] if max(id_) < 256 else [])
            for id_kind in ids:
                before = bytearray(table)
                self.assertEqual(k.func5(table, cnt, id_kind, idlen, n1, n2),
                                 expected, (cnt, id_kind, idlen, n1, n2))
                self.assertEqual(table, before)

    def test_draw_reads_at_most_twelve_values(self):
        k = self.new()
        id_ = Counting([5])
        self.assertEqual(k.func5(bytearray(261), 4, id_, 1, 0, 0), (2, 6, 0))
        self.assertEqual(id_.reads, 12)
        id_ = Counting([5])
        k.func5(identity_table(), 3, id_, 1, 0, 0)
        self.assertEqual(id_.reads, 1)

    def test_draw_cnt_zero_returns_the_objects_passed(self):
        k = self.new()
        n1, n2 = object(), object()
        result = k.func5(None, 0, None, None, n1, n2)
        self.assertEqual(type(result), tuple)
        self.assertEqual(result[0], 0)
        self.assertIs(result[1], n1)
        self.assertIs(result[2], n2)
        big = 10 ** 30
        self.assertIs(k.func5(None, 0, None, None, big, 3)[1], big)

    def test_draw_negative_cnt_raises_value_error(self):
        k = self.new()
        for cnt in (-1, -255):
            self.assertRaises(ValueError, k.func5, identity_table(), cnt,
                              [1, 2, 3], 3, 0, 0)

    def test_draw_stays_within_cnt(self):
        rng = random.Random(51)
        k = self.new()
        for _ in range(300):
            table = random_table(rng)
            idlen = rng.randint(1, 8)
            id_ = [rng.randrange(256) for _ in range(idlen)]
            cnt = rng.randint(1, 255)
            n1 = rng.randrange(600)
            n2 = rng.randrange(idlen)
            tmp, new_n1, new_n2 = k.func5(table, cnt, id_, idlen, n1, n2)
            self.assertTrue(0 <= tmp <= cnt, (tmp, cnt))
            self.assertTrue(0 <= new_n2 < idlen)

    def test_schedule_fills_permutation_and_state_cells(self):
        rng = random.Random(41)
        k = self.new()
        for _ in range(20):
            idlen = rng.randint(1, 16)
            id_ = bytearray(rng.randrange(256) for _ in range(idlen))
            t = bytearray(261)
            self.assertIsNone(k.func4(t, id_, idlen))
            self.assertTrue(is_permutation(t))
            self.assertEqual(t[256:260], bytearray([t[1], t[3], t[5], t[7]]))
            self.assertIn(t[260], t[:256])

    def test_schedule_ignores_prior_table_contents(self):
        rng = random.Random(42)
        k = self.new()
        id_ = bytearray(b'\x10\x20\x30\x40\x50\x60\x70\x80')
        fresh = bytearray(261)
        k.func4(fresh, id_, 8)
        for _ in range(5):
            used = bytearray(rng.randrange(256) for _ in range(261))
            k.func4(used, id_, 8)
            self.assertEqual(used, fresh)
        k.func4(fresh, id_, 8)
        self.assertEqual(used, fresh)
        self.assertNotEqual(fresh, bytearray(261))

    def test_schedule_with_idlen_below_one_changes_nothing(self):
        class NoDraw(self.impl.EncTypeX):
            def func5(self, *args):
                raise AssertionError('func5 called')
        k = NoDraw()
        rng = random.Random(43)
        for idlen in (0, -1, -300):
            t = bytearray(rng.randrange(256) for _ in range(261))
            before = bytearray(t)
            self.assertIsNone(k.func4(t, [1, 2, 3], idlen))
            self.assertEqual(t, before)
        fresh = bytearray(261)
        self.new().func4(fresh, bytearray(8), 0)
        self.assertEqual(fresh, bytearray(261))

    def test_schedule_uses_only_low_byte_of_id_values(self):
        rng = random.Random(44)
        k = self.new()
        for _ in range(10):
            idlen = rng.randint(1, 10)
            base = [rng.randrange(256) for _ in range(idlen)]
            wide = [v + 256 * rng.randint(-40, 40) for v in base]
            wide[0] += 2 ** 70
            expected = bytearray(261)
            k.func4(expected, base, idlen)
            got = bytearray(261)
            k.func4(got, wide, idlen)
            self.assertEqual(got, expected, wide)

    def test_schedule_reads_only_first_idlen_values(self):
        k = self.new()
        expected = bytearray(261)
        k.func4(expected, [9, 8, 7], 3)
        got = bytearray(261)
        # items past idlen would fail the addition if they were read
        k.func4(got, [9, 8, 7, 'x', None], 3)
        self.assertEqual(got, expected)

    def test_schedule_leaves_cells_beyond_the_table_alone(self):
        rng = random.Random(45)
        k = self.new()
        extra = bytearray(rng.randrange(256) for _ in range(40))
        long_table = bytearray(261) + extra
        k.func4(long_table, bytearray(b'abcdefgh'), 8)
        plain = bytearray(261)
        k.func4(plain, bytearray(b'abcdefgh'), 8)
        self.assertEqual(long_table[:261], plain)
        self.assertEqual(long_table[261:], extra)

    def test_schedule_calls_func5_for_every_draw(self):
        calls = []
        table = bytearray(261)
        id_ = bytearray(b'\x01\x02\x03\x04\x05\x06\x07\x08')
        impl_cls = self.impl.EncTypeX

        class Recording(impl_cls):
            def func5(self, encxkey, cnt, id, idlen, n1, n2):
                calls.append((encxkey, cnt, id, idlen, n1, n2))
                result = impl_cls.func5(self, encxkey, cnt, id, idlen, n1, n2)
                calls[-1] += (result,)
                return result

        Recording().func4(table, id_, 8)
        self.assertEqual([c[1] for c in calls], list(range(255, -1, -1)))
        for c in calls:
            self.assertIs(c[0], table)
            self.assertIs(c[2], id_)
            self.assertEqual(c[3], 8)
        self.assertEqual(calls[0][4:6], (0, 0))
        for prev, cur in zip(calls, calls[1:]):
            self.assertEqual(cur[4:6], prev[6][1:])
        expected = bytearray(261)
        self.new().func4(expected, id_, 8)
        self.assertEqual(table, expected)

    def test_schedule_follows_an_overridden_draw(self):
        # Drawing 0 every time swaps each top cell with cell 0:
        # K[0] = 1, K[i] = i + 1 for 1 <= i <= 254, K[255] = 0.
        # The last draw (cnt 0) leaves n1 = 40, so K[260] = K[40] = 41.
        expected_perm = [1] + list(range(2, 256)) + [0]
        expected = bytearray(expected_perm + [2, 4, 6, 8, 41])

        class ZeroDraw(self.impl.EncTypeX):
            def func5(self, encxkey, cnt, id, idlen, n1, n2):
                return (0, cnt + 40, n2 + 1)
        t = bytearray(261)
        ZeroDraw().func4(t, [1], 1)
        self.assertEqual(t, expected)

        k = self.new()
        k.func5 = lambda encxkey, cnt, id, idlen, n1, n2: [0, cnt + 40, n2 + 1]
        t = bytearray(261)
        k.func4(t, [1], 1)
        self.assertEqual(t, expected)

    def test_schedule_fetches_func5_for_each_draw(self):
        k = self.new()
        seen = []

        def second(encxkey, cnt, id, idlen, n1, n2):
            seen.append('second')
            return (cnt, n1, n2)

        def first(encxkey, cnt, id, idlen, n1, n2):
            seen.append('first')
            k.func5 = second
            return (cnt, n1, n2)
        k.func5 = first
        t = bytearray(261)
        k.func4(t, [1], 1)
        self.assertEqual(seen, ['first'] + ['second'] * 255)
        self.assertEqual(t, identity_table()[:256] + bytearray([1, 3, 5, 7, 0]))

    def test_schedule_failures(self):
        id8 = bytearray(b'ABCDEFGH')
        full = bytearray(261)
        self.new().func4(full, id8, 8)
        k = self.new()
        # table lengths 256..260: the shuffle completes, the state-cell
        # stores run in order until the first cell past the end
        for n in range(256, 261):
            t = bytearray(n)
            self.assertRaises(IndexError, k.func4, t, id8, 8)
            self.assertEqual(t, full[:n], n)
        t = bytearray(100)
        self.assertRaises(IndexError, k.func4, t, id8, 8)
        self.assertEqual(t, bytearray(range(100)))
        self.assertRaises(TypeError, k.func4, tuple(range(261)), id8, 8)
        # identifier values that are not integers
        self.assertRaises(TypeError, k.func4, bytearray(261), 'ABCDEFGH', 8)
        # identifier shorter than idlen: partly shuffled, state cells untouched
        t = bytearray(256) + bytearray([11, 22, 33, 44, 55])
        self.assertRaises(IndexError, k.func4, t, [1, 2, 3], 4)
        self.assertTrue(is_permutation(t))
        self.assertEqual(t[256:], bytearray([11, 22, 33, 44, 55]))

    def test_schedule_with_draws_of_the_wrong_shape(self):
        def gen(n, pulled):
            for v in range(n):
                pulled.append(v)
                yield 0
        def fewer(n):
            """The interpreter's own words for n values of the three."""
            if PY3:
                return 'not enough values to unpack (expected 3, got %d)' % n
            return 'need more than %d value%s to unpack' % (n, '' if n == 1 else 's')
        def more(value):
            """The words for surplus values: on Python 3 the interpreter's
            own, which 3.14 gives a count for some kinds of object."""
            if PY3:
                return unpack_message(value)
            return 'too many values to unpack (expected 3)'
        cases = [
            # (result factory, exception, message from varkel, items pulled)
            (lambda p: (0, 0), ValueError, fewer(2), None),
            (lambda p: (0,), ValueError, fewer(1), None),
            (lambda p: [], ValueError, fewer(0), None),
            (lambda p: [0, 0, 0, 0], ValueError, more([0] * 4), None),
            (lambda p: {1: 1, 2: 2, 3: 3, 4: 4}, ValueError,
             more(dict.fromkeys(range(4))), None),
            (lambda p: gen(2, p), ValueError, fewer(2), 2),
            (lambda p: gen(1, p), ValueError, fewer(1), 1),
            (lambda p: gen(4, p), ValueError, more(gen(4, [])), 4),
            (lambda p: gen(6, p), ValueError, more(gen(6, [])), 4),
            (lambda p: 5, TypeError, None, None),
            (lambda p: None, TypeError, None, None),
        ]
        for make, exc, message, pulled_count in cases:
            pulled = []
            k = self.new()
            k.func5 = lambda *args: make(pulled)
            t = bytearray(256) + bytearray([9, 9, 9, 9, 9])
            with self.assertRaises(exc) as cm:
                k.func4(t, [1], 1)
            if self.is_varkel and message is not None:
                self.assertEqual(str(cm.exception), message)
            if pulled_count is not None:
                self.assertEqual(len(pulled), pulled_count)
            self.assertEqual(t, identity_table()[:256] + bytearray([9] * 5))
        # a tuple of three from a generator is fine
        k = self.new()
        k.func5 = lambda *args: gen(3, [])
        t = bytearray(261)
        k.func4(t, [1], 1)
        self.assertEqual(t, bytearray([1] + list(range(2, 256)) + [0]
                                      + [2, 4, 6, 8, 1]))


# --------------------------------------------------------- byte transforms

@for_each_impl
class ByteTransformTests(object):

    def check_cells(self, table, changed, state):
        expected = identity_table()
        for pos, value in changed.items():
            expected[pos] = value
        expected[256:261] = bytearray(state)
        self.assertEqual(table, expected)

    def test_worked_examples(self):
        first_changed = {0: 1, 1: 0}
        second_changed = {0: 65, 1: 0, 2: 67, 65: 2, 67: 1}
        for method, ins, outs in (('func7', (67, 128), (65, 66)),
                                  ('func7e', (65, 66), (67, 128))):
            k = self.new()
            fn = getattr(k, method)
            t = identity_table()
            self.assertEqual(fn(t, ins[0]), outs[0], method)
            self.check_cells(t, first_changed, [1, 0, 1, 65, 67])
            self.assertEqual(fn(t, ins[1]), outs[1], method)
            self.check_cells(t, second_changed, [2, 0, 2, 66, 128])

    def test_keystream_byte_of_the_starting_table(self):
        # keystream byte 2 on the starting table of the worked examples
        cases = [('func7', 2, 0, [1, 0, 1, 0, 2]),
                 ('func7', 0, 2, [1, 0, 1, 2, 0]),
                 ('func7e', 0, 2, [1, 0, 1, 0, 2]),
                 ('func7e', 2, 0, [1, 0, 1, 2, 0])]
        for method, d, out, state in cases:
            t = identity_table()
            self.assertEqual(getattr(self.new(), method)(t, d), out)
            self.check_cells(t, {0: 1, 1: 0}, state)

    def test_buffers_worked_examples(self):
        cases = [('func6', [67, 128], 2, [65, 66], [2, 0, 2, 66, 128]),
                 ('func6', [67, 128], 1, [65, 128], [1, 0, 1, 65, 67]),
                 ('func6e', [65, 66], 2, [67, 128], [2, 0, 2, 66, 128]),
                 ('func6e', [65, 66], 1, [67, 66], [1, 0, 1, 65, 67])]
        for method, data, data_len, expected, state in cases:
            t = identity_table()
            buf = bytearray(data)
            self.assertEqual(getattr(self.new(), method)(t, buf, data_len), 2)
            self.assertEqual(list(buf), expected, (method, data_len))
            self.assertEqual(t[256:], bytearray(state))

    def test_buffers_process_only_data_len_bytes(self):
        rng = random.Random(61)
        for method in ('func6', 'func6e'):
            class NoByte(self.impl.EncTypeX):
                def func7(self, encxkey, d):
                    raise AssertionError('func7 called')
                func7e = func7
            start = random_table(rng)
            data = bytearray(rng.randrange(256) for _ in range(10))
            for data_len in (0, -1, -10 ** 20):
                t, buf = bytearray(start), bytearray(data)
                self.assertEqual(getattr(NoByte(), method)(t, buf, data_len), 10)
                self.assertEqual((t, buf), (start, data))
            t, buf = bytearray(start), bytearray(data)
            self.assertEqual(getattr(self.new(), method)(t, buf, 4), 10)
            self.assertEqual(buf[4:], data[4:])
            t2, buf2 = bytearray(start), bytearray(data[:4])
            getattr(self.new(), method)(t2, buf2, 4)
            self.assertEqual((t, buf[:4]), (t2, buf2))

    def test_steps_match_closed_form(self):
        rng = random.Random(62)
        k = self.new()
        states = coinciding_states(rng) + [None] * 60
        for state in states:
            start = random_table(rng, state)
            for method, encode in (('func7', False), ('func7e', True)):
                d = rng.randrange(256)
                t = bytearray(start)
                out, expected = reference_byte(start, d, encode)
                self.assertEqual(getattr(k, method)(t, d), out)
                self.assertEqual(list(t), expected, (method, list(start[256:])))

    def test_decoder_inverts_encoder(self):
        rng = random.Random(63)
        k = self.new()
        states = coinciding_states(rng) + [None] * 40
        for n, state in enumerate(states):
            start = random_table(rng, state)
            plains = range(256) if n % 8 == 0 else rng.sample(range(256), 8)
            for p in plains:
                enc_t, dec_t = bytearray(start), bytearray(start)
                e = k.func7e(enc_t, p)
                self.assertEqual(k.func7(dec_t, e), p)
                self.assertEqual(enc_t, dec_t)
                self.assertEqual((enc_t[259], enc_t[260]), (p, e))

    def test_buffer_round_trip_and_permutation_kept(self):
        rng = random.Random(64)
        k = self.new()
        for _ in range(20):
            start = random_table(rng)
            plain = bytearray(rng.randrange(256) for _ in range(rng.randint(1, 200)))
            enc_t, dec_t = bytearray(start), bytearray(start)
            buf = bytearray(plain)
            k.func6e(enc_t, buf, len(buf))
            k.func6(dec_t, buf, len(buf))
            self.assertEqual(buf, plain)
            self.assertEqual(enc_t, dec_t)
            self.assertTrue(is_permutation(enc_t))
        # long mixed run on one table
        t = random_table(rng, [3, 3, 3, 3, 3])
        for _ in range(2000):
            getattr(k, rng.choice(('func7', 'func7e')))(t, rng.randrange(256))
        self.assertTrue(is_permutation(t))

    def test_cells_beyond_the_table_unchanged(self):
        rng = random.Random(65)
        k = self.new()
        extra = bytearray(rng.randrange(256) for _ in range(30))
        for method in ('func7', 'func7e'):
            t = random_table(rng, [0, 0, 0, 255, 255]) + extra
            plain = bytearray(t[:261])
            for d in (0, 255, 17, 200):
                self.assertEqual(getattr(k, method)(t, d),
                                 getattr(k, method)(plain, d))
            self.assertEqual(t[:261], plain)
            self.assertEqual(t[261:], extra)

    def test_byte_failures(self):
        rng = random.Random(66)
        for method in ('func7', 'func7e'):
            k = self.new()
            fn = getattr(k, method)
            # short tables: nothing written before K[256], K[257] are read
            for n in (200, 256, 257):
                t = random_table(rng)[:n]
                before = bytearray(t)
                self.assertRaises(IndexError, fn, t, 5)
                self.assertEqual(t, before, (method, n))
            # 258..260 cells: K[256] and K[257] advanced, then K[260] missing
            for n in (258, 259, 260):
                start = random_table(rng)[:n]
                t = bytearray(start)
                self.assertRaises(IndexError, fn, t, 5)
                expected = bytearray(start)
                expected[256] = (start[256] + 1) & 255
                expected[257] = (start[257] + start[start[256]]) & 255
                self.assertEqual(t, expected, (method, n))
            self.assertRaises(TypeError, fn, tuple(random_table(rng)), 5)

    def test_byte_out_of_range_on_bytearray_table(self):
        rng = random.Random(67)
        for method in ('func7', 'func7e'):
            fn = getattr(self.new(), method)
            for d in (256, -1, 2 ** 40, -2 ** 70):
                start = random_table(rng)
                t = bytearray(start)
                self.assertRaises(ValueError, fn, t, d)
                self.assertEqual(list(t), partial_state(start), (method, d))

    def test_byte_out_of_range_on_other_tables(self):
        rng = random.Random(68)
        for method in ('func7', 'func7e'):
            fn = getattr(self.new(), method)
            for d in (256, -1, 2 ** 40):
                start = list(random_table(rng))
                t = list(start)
                self.assertRaises(ValueError, fn, t, d)
                self.assertEqual(t, start)

    def test_byte_that_is_not_an_integer(self):
        rng = random.Random(69)
        k = self.new()
        # (method, d, exception, value K[260] takes or None to keep the old)
        cases = [
            # Python 3's bytearray takes no string item
            ('func7', 'a', TypeError, None if PY3 else ord('a')),  # stored, then xor fails
            ('func7', 'ab', TypeError if PY3 else ValueError, None),  # refused by the table
            ('func7', None, TypeError, None),
            ('func7', 1.5, TypeError, None),
            ('func7e', 'a', TypeError, None),     # xor fails before stores
            ('func7e', None, TypeError, None),
            ('func7e', 1.5, TypeError, None),
        ]
        for method, d, exc, stored in cases:
            start = random_table(rng)
            t = bytearray(start)
            self.assertRaises(exc, getattr(k, method), t, d)
            expected = partial_state(start)
            if stored is not None:
                expected[260] = stored
            self.assertEqual(list(t), expected, (method, d))

    def test_buffer_failures(self):
        rng = random.Random(70)
        for method, byte_method, encode in (('func6', 'func7', False),
                                            ('func6e', 'func7e', True)):
            k = self.new()
            fn = getattr(k, method)
            start = random_table(rng)
            # data_len beyond the data: every byte done, then IndexError
            t, buf = bytearray(start), bytearray(b'\x01\x02\x03')
            self.assertRaises(IndexError, fn, t, buf, 5)
            t2, buf2 = bytearray(start), bytearray(b'\x01\x02\x03')
            fn(t2, buf2, 3)
            self.assertEqual((t, buf), (t2, buf2))
            # data_len that range refuses: nothing read or written
            for bad in (2.0, '2', None):
                t, buf = bytearray(start), bytearray(b'\x01\x02\x03')
                self.assertRaises(TypeError, fn, t, buf, bad)
                self.assertEqual((t, buf), (start, bytearray(b'\x01\x02\x03')))
            # read-only data: one byte transformed, then the store fails
            t = bytearray(start)
            self.assertRaises(TypeError, fn, t, (1, 2, 3), 3)
            _, expected = reference_byte(start, 1, encode)
            self.assertEqual(list(t), expected)
            t = bytearray(start)
            self.assertRaises(TypeError, fn, t, b'AB', 2)
            if PY3:
                # bytes: one byte transformed, then the store fails
                _, expected = reference_byte(start, ord('A'), encode)
            else:
                # a byte string: the first byte is a one-character string
                expected = partial_state(start)
                if not encode:
                    expected[260] = ord('A')
            self.assertEqual(list(t), expected)

    def test_overridden_byte_transform_is_used(self):
        rng = random.Random(71)
        start = random_table(rng)
        for method, byte_method in (('func6', 'func7'), ('func6e', 'func7e')):
            calls = []

            class Sub(self.impl.EncTypeX):
                pass

            def fake(self_, encxkey, d):
                calls.append((encxkey, d))
                return d + 100
            setattr(Sub, byte_method, fake)
            t, data = bytearray(start), [1, 2, 3]
            self.assertEqual(getattr(Sub(), method)(t, data, 3), 3)
            self.assertEqual(data, [101, 102, 103])
            self.assertEqual([d for _, d in calls], [1, 2, 3])
            self.assertTrue(all(e is t for e, _ in calls))
            self.assertEqual(t, start)

            # an instance attribute, fetched anew for every byte
            k = self.new()

            def second(encxkey, d):
                return ('second', d)

            def first(encxkey, d):
                setattr(k, byte_method, second)
                return ('first', d)
            setattr(k, byte_method, first)
            data = [7, 8, 9]
            getattr(k, method)(bytearray(start), data, 3)
            self.assertEqual(data, [('first', 7), ('second', 8), ('second', 9)])

    def test_other_sequence_types_give_the_same_results(self):
        rng = random.Random(72)
        k = self.new()
        for _ in range(25):
            idlen = rng.randint(1, 12)
            raw = [rng.randrange(256) for _ in range(idlen + rng.randint(0, 3))]
            expected = bytearray(261)
            k.func4(expected, bytearray(raw), idlen)
            tables = [[0] * 261, ByteArraySub(261), bytearray(261), [0] * 261]
            ids = [raw, tuple(raw), ByteArraySub(raw), bytearray(raw)]
            for t, id_ in zip(tables, ids):
                k.func4(t, id_, idlen)
                self.assertEqual(list(t), list(expected))
            stream = [rng.randrange(256) for _ in range(40)]
            for method in ('func7', 'func7e'):
                outs = []
                for t in [bytearray(expected), list(expected),
                          ByteArraySub(expected)]:
                    outs.append(([getattr(k, method)(t, d) for d in stream],
                                 list(t)))
                self.assertEqual(outs[1], outs[0])
                self.assertEqual(outs[2], outs[0])
            for method in ('func6', 'func6e'):
                results = []
                for t, buf in [(bytearray(expected), bytearray(stream)),
                               (list(expected), list(stream)),
                               (ByteArraySub(expected), ByteArraySub(stream))]:
                    getattr(k, method)(t, buf, len(buf))
                    results.append((list(buf), list(t)))
                self.assertEqual(results[1], results[0])
                self.assertEqual(results[2], results[0])


if __name__ == '__main__':
    unittest.main()
