"""Message framing: init, enctypex_funcx, decrypt and encrypt, run against
every implementation that impls.py yields, plus a differential comparison of
varkel with the pure-Python model."""

import random
import unittest

import impls
from fixtures import (NO_TIME, PY3, Clock, IntLike, buffer_view, builtins, failing_allocations,
                      fails_on_unraisable, first_call_with_memory, installed_clock, shadowing)
from impls import for_each_impl


# ---------------------------------------------------------------- fixtures

def rand_bytes(rng, n):
    return bytearray(rng.randrange(256) for _ in range(n))


def generator_bytes(clock, n):
    """Low bytes of the header generator, its state kept as an unsigned
    32-bit value (only the low byte ever reaches the output)."""
    rnd = (~int(clock)) & 0xFFFFFFFF
    out = []
    for _ in range(n):
        rnd = (rnd * 214013 + 2531011) & 0xFFFFFFFF
        out.append(rnd & 255)
    return out


def expected_header(clock, key, validate):
    """The 23 header bytes encrypt writes."""
    key, validate = bytearray(key), bytearray(validate)
    out = bytearray(23)
    for i, g in enumerate(generator_bytes(clock, 23)):
        out[i] = g ^ key[i % len(key)] ^ validate[i % len(validate)]
    out[0], out[1], out[2], out[6] = 233, 0, 0, 250
    return out


def header_bytes(header_len, data_start, rng):
    """A header with random filler and random bytes for the given lengths."""
    return (bytearray([(header_len - 2) ^ 236]) + rand_bytes(rng, header_len - 2)
            + bytearray([data_start ^ 234]) + rand_bytes(rng, data_start))


def seal(k, key, validate, head, plain):
    """Encode `plain` behind an arbitrary header, as the decoder expects."""
    table = bytearray(261)
    body = k.init(table, key, validate, head + plain)
    k.func6e(table, body, len(body))
    return head + body


class Recorder(object):
    """Message that records the positions read from it."""

    def __init__(self, items):
        self.items = list(items)
        self.reads = []

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        self.reads.append(i)
        return self.items[i]


class TruthFails(Exception):
    pass


class BadTruth(object):
    def __nonzero__(self):
        raise TruthFails()
    __bool__ = __nonzero__


# ------------------------------------------------------------- round trips

@for_each_impl
class RoundTripTests(object):

    def test_round_trips(self):
        rng = random.Random(101)
        k = self.new()
        sizes = list(range(1, 40)) + [rng.randint(40, 300) for _ in range(25)]
        for n in sizes:
            key = rand_bytes(rng, rng.randint(1, 40))
            validate = rand_bytes(rng, rng.choice((8, 8, 9, 16, 23, 40)))
            data = rand_bytes(rng, n)
            if n % 3 == 0:
                key, validate = bytes(key), list(validate)
            copies = (type(key)(key), type(validate)(validate), bytearray(data))
            msg = k.encrypt(key, validate, data)
            self.assertEqual(type(msg), bytearray)
            self.assertEqual(len(msg), 23 + n)
            self.assertEqual([msg[0], msg[1], msg[2], msg[6]], [233, 0, 0, 250])
            sent = bytearray(msg)
            plain = k.decrypt(key, validate, msg)
            self.assertEqual(type(plain), bytearray)
            self.assertEqual(plain, data, n)
            self.assertEqual((key, validate, data), copies)
            self.assertEqual(msg, sent)

    def test_round_trip_of_several_kib(self):
        rng = random.Random(102)
        k = self.new()
        data = rand_bytes(rng, 5000)
        msg = k.encrypt(b'a longer key of thirty-two bytes', b'challenge', data)
        self.assertEqual(len(msg), 5023)
        self.assertNotEqual(msg[23:], data)
        self.assertEqual(k.decrypt(b'a longer key of thirty-two bytes',
                                   b'challenge', msg), data)

    def test_message_decrypts_with_any_challenge_sharing_eight_bytes(self):
        rng = random.Random(103)
        k = self.new()
        validate = rand_bytes(rng, 20)
        data = rand_bytes(rng, 60)
        msg = k.encrypt(b'key', validate, data)
        for other in (validate[:8], validate[:8] + rand_bytes(rng, 30),
                      validate[:8] + b'\x00'):
            self.assertEqual(k.decrypt(b'key', other, msg), data)

    def test_headers_of_every_shape_are_read(self):
        rng = random.Random(104)
        k = self.new()
        for header_len, data_start in [(2, 0), (2, 255), (257, 0), (257, 255),
                                       (7, 16), (3, 1), (100, 8), (5, 200)]:
            plain = rand_bytes(rng, rng.randint(0, 50))
            key, validate = rand_bytes(rng, 5), rand_bytes(rng, 8)
            msg = seal(k, key, validate, header_bytes(header_len, data_start, rng),
                       plain)
            self.assertEqual(k.decrypt(key, validate, msg), plain,
                             (header_len, data_start))

    def test_filler_bytes_change_nothing(self):
        rng = random.Random(105)
        k = self.new()
        key, validate = b'filler key', b'12345678'
        for header_len, data_start in ((7, 16), (40, 3)):
            plain = rand_bytes(rng, 30)
            msg = seal(k, key, validate, header_bytes(header_len, data_start, rng),
                       plain)
            t1 = bytearray(261)
            body1 = k.init(t1, key, validate, msg)
            for _ in range(5):
                other = bytearray(msg)
                other[1:header_len - 1] = rand_bytes(rng, header_len - 2)
                self.assertEqual(k.decrypt(key, validate, other), plain)
                t2 = bytearray(261)
                self.assertEqual(k.init(t2, key, validate, other), body1)
                self.assertEqual(t2, t1)

    def test_list_message_gives_list(self):
        k = self.new()
        msg = k.encrypt(b'key', b'validate', b'list body')
        plain = k.decrypt(b'key', b'validate', list(msg))
        self.assertEqual(type(plain), list)
        self.assertEqual(plain, list(bytearray(b'list body')))

    def test_decrypting_twice_gives_the_same_result(self):
        k = self.new()
        msg = k.encrypt(b'key', b'validate', b'twice')
        self.assertEqual(k.decrypt(b'key', b'validate', msg),
                         k.decrypt(b'key', b'validate', msg))


# ------------------------------------------------------------------- clock

@for_each_impl
class ClockTests(object):

    def test_generator_bytes_for_clock_zero(self):
        self.set_clock(0)
        key = bytearray(b'\x11\x22\x33\x00\x00\x00\x77\x88')
        validate = bytearray(b'abc\x00\x00\x00ghij')
        msg = self.new().encrypt(key, validate, b'x')
        self.assertEqual(list(msg[3:6]), [115, 106, 133])
        self.assertEqual(list(msg[:7]), [233, 0, 0, 115, 106, 133, 250])
        # With zero key and challenge bytes the header shows the generator's
        # own state bytes at positions 3 to 5, from every form of a clock
        # value that is zero in its low 32 bits, on the module's step-by-step
        # road too
        zero = bytearray(8)
        for clock in (0, IntLike(0), 2 ** 32, -2 ** 64):
            self.set_clock(clock)
            for k in (self.new(), shadowing(self.new(), 'init')):
                out = k.encrypt(zero, zero, b'x')
                self.assertEqual(list(out[:7]), [233, 0, 0, 115, 106, 133, 250])

    def test_header_follows_the_generator(self):
        rng = random.Random(111)
        k = self.new()
        self.assertEqual(generator_bytes(0, 6), [198, 113, 112, 115, 106, 133])
        clocks = [0, 1, 10, 11, 255, 1700000000.9, 2 ** 40 + 7, -3.7, 2 ** 70]
        for clock in clocks:
            self.set_clock(clock)
            key = rand_bytes(rng, rng.randint(1, 30))
            validate = rand_bytes(rng, rng.randint(8, 30))
            msg = k.encrypt(key, validate, b'data')
            self.assertEqual(msg[:23], expected_header(clock, key, validate), clock)
            self.assertEqual(k.decrypt(key, validate, msg), bytearray(b'data'))

    def test_fixed_clock_makes_messages_reproducible(self):
        k = self.new()
        args = (b'clock key', b'challenge bytes', b'same data every time')
        clock = self.set_clock(1234567890.5)
        first = k.encrypt(*args)
        self.assertEqual(k.encrypt(*args), first)
        self.assertEqual(clock.calls, 2)
        # only the low byte of the clock value matters; the fraction is dropped
        for same in (1234567890, 1234567890 + 256, 1234567890 - 2560,
                     1234567890.999):
            self.set_clock(same)
            self.assertEqual(k.encrypt(*args), first, same)
        self.set_clock(1234567891)
        other = k.encrypt(*args)
        self.assertNotEqual(other[3], first[3])
        # towards zero for negative values too
        self.set_clock(-3.7)
        negative = k.encrypt(*args)
        self.set_clock(-3)
        self.assertEqual(k.encrypt(*args), negative)
        self.set_clock(-4)
        self.assertNotEqual(k.encrypt(*args), negative)

    def test_clock_values_equal_mod_256_give_equal_messages(self):
        outs = []
        for value in (5, 5 + 256, 5 - 256 * 1000, 5 + 2 ** 70, -251,
                      IntLike(5 + 2 ** 33)):
            self.set_clock(value)
            outs.append(self.new().encrypt(b'key', b'challenge', b'some data'))
        base = outs[0]
        self.assertEqual(outs, [base] * len(outs))
        self.set_clock(6)
        self.assertNotEqual(self.new().encrypt(b'key', b'challenge',
                                               b'some data')[7:], base[7:])

    def test_clock_is_read_once_after_the_argument_checks(self):
        k = self.new()
        clock = self.set_clock(0)
        for args in (('', b'v' * 8, b'd'), (b'k', None, b'd'), (b'k', b'v' * 8, ''),
                     (b'', b'v' * 8, b'd'), (b'k', b'v' * 8, b'')):
            self.assertIsNone(k.encrypt(*args))
        self.assertRaises(TypeError, k.encrypt, 1.5, b'v' * 8, b'd')
        self.assertRaises(TypeError, k.encrypt, b'k', b'v' * 8, [1, 2])
        self.assertEqual(clock.calls, 0)
        k.encrypt(b'k', b'v' * 8, b'd')
        self.assertEqual(clock.calls, 1)

    def test_missing_time_global(self):
        k = self.new()
        self.set_clock(NO_TIME)
        with self.assertRaises(NameError) as cm:
            k.encrypt(b'key', b'validate', b'data')
        if self.is_varkel:
            self.assertEqual(str(cm.exception), "name 'time' is not defined")
        self.assertIn("'time'", str(cm.exception))
        # a builtin of that name is found instead
        self.set_clock(0, module=builtins)
        msg = k.encrypt(b'\x00' * 8, b'\x00' * 8, b'data')
        self.assertEqual(list(msg[3:6]), [115, 106, 133])

    def test_bad_clocks(self):
        k = self.new()
        self.set_clock(object(), raw=True)
        self.assertRaises(AttributeError, k.encrypt, b'key', b'validate', b'd')
        self.set_clock(Clock(None))
        self.assertRaises(TypeError, k.encrypt, b'key', b'validate', b'd')
        self.set_clock(1).time = None
        self.assertRaises(TypeError, k.encrypt, 'k', 'v' * 8, 'd')


# -------------------------------------------------------------------- init

@for_each_impl
class InitTests(object):

    def setUp(self):
        self.key = bytearray(b'init key')
        self.validate = bytearray(b'validate')

    def prepared_table(self, validate):
        t = bytearray(261)
        self.new().func4(t, bytearray(validate), 8)
        return t

    def test_messages_too_short_for_their_header(self):
        class NoMixing(self.impl.EncTypeX):
            def enctypex_funcx(self, *args):
                raise AssertionError('enctypex_funcx called')
        rng = random.Random(121)
        cases = [
            ([], [0]),
            ([0], [0]),
            ([236], [0]),
            ([255], [0]),
            ([255] + [0] * 9, [0]),               # header_len 21 on 10 bytes
            ([236 ^ 3, 0, 0, 0], [0]),            # header_len 5 on 4 bytes
            ([236, 234 ^ 5, 1, 2, 3, 4], [0, 1]),  # one random byte short
            ([236 ^ 5] + [0] * 5 + [250] + [0] * 15, [0, 6]),
        ]
        for items, reads in cases:
            table = rand_bytes(rng, 261)
            before = bytearray(table)
            msg = Recorder(items)
            self.assertIsNone(NoMixing().init(table, self.key, self.validate, msg))
            if items:
                self.assertEqual(msg.reads, reads, items)
            self.assertEqual(table, before)
            self.assertIsNone(self.new().init(bytearray(261), self.key,
                                              self.validate, bytearray(items)))

    def test_shortest_accepted_messages(self):
        prepared = self.prepared_table(self.validate)
        for items in ([236, 234], [236 ^ 3, 9, 9, 9, 234]):
            t = bytearray(261)
            body = self.new().init(t, self.key, self.validate, bytearray(items))
            self.assertEqual(body, bytearray())
            self.assertEqual(type(body), bytearray)
            self.assertEqual(t, prepared)
        # exactly as many random bytes as announced
        t = bytearray(261)
        msg = bytearray([236, 234 ^ 5, 1, 2, 3, 4, 5])
        self.assertEqual(self.new().init(t, self.key, self.validate, msg),
                         bytearray())
        self.assertTrue(sorted(t[:256]) == list(range(256)))
        self.assertNotEqual(t, prepared)

    def test_body_is_a_new_object(self):
        rng = random.Random(122)
        k = self.new()
        for n in (0, 1, 50):
            msg = expected_header(n, self.key, self.validate) + rand_bytes(rng, n)
            for form in (bytearray, list):
                sent = form(msg)
                kept = form(msg)
                key, validate = bytearray(self.key), bytearray(self.validate)
                body = k.init(bytearray(261), key, validate, sent)
                self.assertEqual(type(body), form)
                self.assertEqual(body, form(msg[23:]))
                self.assertIsNot(body, sent)
                if n:
                    body[0] ^= 0xFF
                self.assertEqual(sent, kept)
                self.assertEqual((key, validate), (self.key, self.validate))

    def test_init_hands_copies_to_the_mixing_step(self):
        calls = []
        impl_cls = self.impl.EncTypeX

        class Recording(impl_cls):
            def enctypex_funcx(self, *args):
                calls.append(args)
                return impl_cls.enctypex_funcx(self, *args)
        msg = expected_header(7, self.key, self.validate) + bytearray(b'body')
        table = bytearray(261)
        body = Recording().init(table, self.key, self.validate, msg)
        self.assertEqual(body, bytearray(b'body'))
        (encxkey, key, validate, data, datalen), = calls
        self.assertIs(encxkey, table)
        self.assertEqual(type(key), bytearray)
        self.assertIsNot(key, self.key)
        self.assertEqual(key, self.key)
        self.assertEqual(type(validate), bytearray)
        self.assertIsNot(validate, self.validate)
        self.assertEqual(data, msg[7:])
        self.assertEqual(datalen, 16)

    def test_init_slices_what_the_mixing_step_returns(self):
        class Other(self.impl.EncTypeX):
            def enctypex_funcx(self, encxkey, key, validate, data, datalen):
                return list(range(100, 140))
        msg = bytearray([236, 234 ^ 3, 0, 0, 0, 1])
        self.assertEqual(Other().init(bytearray(261), b'k', b'v' * 8, msg),
                         list(range(103, 140)))

    def test_byte_string_message(self):
        msg = bytes(expected_header(0, self.key, self.validate) + b'body')
        if PY3:
            # its items are integers: the body comes back as bytes
            t1, t2 = bytearray(261), bytearray(261)
            body = self.new().init(t1, self.key, self.validate, msg)
            self.assertEqual((type(body), body), (bytes, b'body'))
            self.new().init(t2, self.key, self.validate, bytearray(msg))
            self.assertEqual(t1, t2)
        else:
            # its items are one-character strings
            self.assertRaises(TypeError, self.new().init, bytearray(261), self.key,
                              self.validate, msg)

    def test_empty_key_copy(self):
        k = self.new()
        t = bytearray(261)
        self.assertEqual(k.init(t, b'', self.validate, bytearray([236, 234, 7])),
                         bytearray([7]))
        self.assertEqual(t, self.prepared_table(self.validate))
        self.assertRaises(ZeroDivisionError, k.init, bytearray(261), b'',
                          self.validate, bytearray([236, 234 ^ 1, 7, 8]))

    def test_refused_key_or_challenge(self):
        k = self.new()
        msg = bytearray([236, 234])
        for key, validate, exc in ((1.5, b'v' * 8, TypeError),
                                   ([300], b'v' * 8, ValueError),
                                   (b'key', [1, -1] * 4, ValueError),
                                   (b'key', object(), TypeError)):
            self.assertRaises(exc, k.init, bytearray(261), key, validate, msg)


@for_each_impl
class MixingTests(object):

    def test_worked_mixing(self):
        # key 3: pass 0 -> cell 0 takes data[0]; pass 1 -> cell 3 ^= v[1] ^ 2;
        # pass 2 -> cell 6 ^= v[2] ^ 4
        validate = bytearray([10, 20, 30, 40, 50, 60, 70, 80])
        data = [1, 2, 4]
        table = bytearray(261)
        k = self.new()
        self.assertIs(k.enctypex_funcx(table, [3], validate, data, 3), data)
        self.assertEqual(list(validate), [1, 20, 30, 62, 50, 60, 92, 80])
        self.assertEqual(data, [1, 2, 4])
        expected = bytearray(261)
        k.func4(expected, bytearray([1, 20, 30, 62, 50, 60, 92, 80]), 8)
        self.assertEqual(table, expected)

    def test_mixing_uses_low_three_bits_of_the_product(self):
        # key bytes 0 send passes 0..8 to cell 0; pass 8 (8 & 7 = 0) cancels
        # to data[8].  Pass 9 with key byte 255: (255 * 9) & 7 = 7 and
        # 9 & 7 = 1, so cell 7 ^= cell 1 ^ data[9].
        validate = bytearray(range(8))
        data = [0] * 8 + [0x21, 0x55]
        k = self.new()
        k.enctypex_funcx(bytearray(261), [0] * 9 + [255], validate, data, 10)
        self.assertEqual(list(validate), [0x21, 1, 2, 3, 4, 5, 6, 7 ^ 1 ^ 0x55])

    def test_no_passes_without_random_bytes(self):
        k = self.new()
        for datalen in (0, -4):
            validate = bytearray(b'ABCDEFGHIJ')
            table = bytearray(261)
            k.enctypex_funcx(table, '', validate, [], datalen)
            self.assertEqual(validate, bytearray(b'ABCDEFGHIJ'))
            expected = bytearray(261)
            k.func4(expected, bytearray(b'ABCDEFGH'), 8)
            self.assertEqual(table, expected)
        # the key's length is taken first
        self.assertRaises(TypeError, k.enctypex_funcx, bytearray(261), 5,
                          bytearray(8), [], 0)

    def test_only_eight_challenge_cells_take_part(self):
        rng = random.Random(131)
        k = self.new()
        key, data = rand_bytes(rng, 5), rand_bytes(rng, 16)
        a = rand_bytes(rng, 8)
        b = a + rand_bytes(rng, 12)
        ta, tb = bytearray(261), bytearray(261)
        k.enctypex_funcx(ta, key, a, data, 16)
        tail = bytearray(b[8:])
        k.enctypex_funcx(tb, key, b, data, 16)
        self.assertEqual(ta, tb)
        self.assertEqual(b[:8], a)
        self.assertEqual(b[8:], tail)

    def test_mixing_failures(self):
        k = self.new()
        validate = bytearray(range(8))
        self.assertRaises(IndexError, k.enctypex_funcx, bytearray(261), [1],
                          validate, [9, 9], 3)
        self.assertEqual(list(validate), [9, 9, 2, 3, 4, 5, 6, 7])
        self.assertRaises(ZeroDivisionError, k.enctypex_funcx, bytearray(261),
                          [], bytearray(8), [1], 1)
        self.assertRaises(ValueError, k.enctypex_funcx, bytearray(261), [1],
                          bytearray(8), [300], 1)
        self.assertRaises(IndexError, k.enctypex_funcx, bytearray(261), [1],
                          bytearray(3), [1, 2, 3, 4], 4)
        # short challenge and no pass: the key schedule meets the end
        self.assertRaises(IndexError, k.enctypex_funcx, bytearray(261), [1],
                          bytearray(3), [], 0)


# ----------------------------------------------------------------- decrypt

@for_each_impl
class DecryptTests(object):

    def test_false_arguments_give_none(self):
        k = self.new()
        msg = k.encrypt(b'key', b'validate', b'data')
        good = [b'key', b'validate', msg]
        for pos in range(3):
            for false in ('', bytearray(), [], None, 0, False):
                args = list(good)
                args[pos] = false
                self.assertIsNone(k.decrypt(*args), (pos, false))
                self.assertIsNone(k.encrypt(*args), (pos, false))
        # later arguments are not tested once one is false
        for method in (k.decrypt, k.encrypt):
            self.assertIsNone(method('', BadTruth(), BadTruth()))
            self.assertIsNone(method(b'key', None, BadTruth()))
            self.assertRaises(TruthFails, method, BadTruth(), None, None)
            self.assertRaises(TruthFails, method, b'key', b'validate', BadTruth())

    def test_short_messages_raise_type_error(self):
        k = self.new()
        for msg in ([5], [236], [255] + [0] * 9, [236, 234 ^ 5, 1, 2]):
            self.assertRaises(TypeError, k.decrypt, b'key', b'validate',
                              bytearray(msg))
        self.assertEqual(k.decrypt(b'key', b'validate', bytearray([236, 234])),
                         bytearray())

    def test_exact_header_gives_an_empty_body(self):
        for msg in (bytearray([236, 234]), bytearray([236, 234 ^ 2, 9, 9])):
            self.assertEqual(self.new().decrypt(b'k', b'v' * 8, msg),
                             bytearray())
            self.assertEqual(self.new().decrypt(b'k', b'v' * 8, list(msg)), [])

    def test_byte_string_message(self):
        # refused on 2.7, whose str items are no integers; Python 3 reads
        # bytes into a new bytearray
        k = self.new()
        msg = k.encrypt(b'key', b'validate', b'data')
        if PY3:
            self.assertEqual(k.decrypt(b'key', b'validate', bytes(msg)), bytearray(b'data'))
        else:
            self.assertRaises(TypeError, k.decrypt, b'key', b'validate', bytes(msg))

    def test_short_challenge(self):
        k = self.new()
        msg = k.encrypt(b'key', b'validate', b'data')
        for n in range(1, 8):
            self.assertRaises(IndexError, k.decrypt, b'key', b'validate'[:n], msg)
            self.assertRaises(IndexError, k.decrypt, b'key', b'validate'[:n],
                              bytearray([236, 234, 1]))

    def test_key_without_bytes(self):
        k = self.new()
        v = bytearray(b'validate')
        msg = bytearray([236, 234, 10, 20, 30])
        body = bytearray([10, 20, 30])
        table = bytearray(261)
        k.func4(table, v, 8)
        k.func6(table, body, 3)
        self.assertEqual(k.decrypt(iter([]), v, msg), body)
        self.assertRaises(ZeroDivisionError, k.decrypt, iter([]), v,
                          bytearray([236, 234 ^ 2, 1, 2, 3]))

    def test_overridden_steps_are_used(self):
        impl_cls = self.impl.EncTypeX
        key, validate = bytearray(b'key'), bytearray(b'validate')
        msg = self.new().encrypt(key, validate, b'some data')
        calls = []

        class Recording(impl_cls):
            def init(self, encxkey, key, validate, data):
                calls.append(('init', bytearray(encxkey), key, validate, data))
                return impl_cls.init(self, encxkey, key, validate, data)

            def enctypex_funcx(self, encxkey, key, validate, data, datalen):
                calls.append(('mix', datalen))
                return impl_cls.enctypex_funcx(self, encxkey, key, validate,
                                               data, datalen)

            def func6(self, encxkey, data, data_len):
                calls.append(('func6', bytearray(encxkey), bytearray(data),
                              data_len))
                return 'ignored'
        result = Recording().decrypt(key, validate, msg)
        self.assertEqual(result, msg[23:])
        self.assertEqual([c[0] for c in calls], ['init', 'mix', 'func6'])
        self.assertEqual(calls[0][1], bytearray(261))
        self.assertIs(calls[0][2], key)
        self.assertIs(calls[0][3], validate)
        self.assertIs(calls[0][4], msg)
        self.assertEqual(calls[1][1], 16)
        prepared = bytearray(261)
        self.new().init(prepared, key, validate, msg)
        self.assertEqual(calls[2][1:], (prepared, msg[23:], 9))


# ----------------------------------------------------------------- encrypt

@for_each_impl
class EncryptTests(object):

    def test_accepted_and_refused_data(self):
        k = self.new()
        self.set_clock(99)
        expected = k.encrypt(b'key', b'validate', bytearray(b'data'))
        self.assertEqual(k.encrypt(b'key', b'validate', b'data'), expected)
        self.assertEqual(k.encrypt(b'key', b'validate', buffer_view(b'data')), expected)
        self.assertEqual(k.encrypt(bytearray(b'key'), list(bytearray(b'validate')),
                                   b'data'), expected)
        for bad in ([1, 2, 3], 7, (1,)):
            self.assertRaises(TypeError, k.encrypt, b'key', b'validate', bad)

    def test_refused_key_or_challenge(self):
        k = self.new()
        for key, validate, exc in ((1.5, b'v' * 8, TypeError),
                                   ([256], b'v' * 8, ValueError),
                                   (b'key', [1, -1] * 4, ValueError),
                                   (b'key', u'unicode!', TypeError),
                                   (iter([]), b'v' * 8, ZeroDivisionError),
                                   (b'key', iter([]), ZeroDivisionError)):
            self.assertRaises(exc, k.encrypt, key, validate, b'data')

    def test_short_challenge(self):
        k = self.new()
        for n in range(1, 8):
            self.assertRaises(IndexError, k.encrypt, b'key', b'validate'[:n], b'd')
        self.assertEqual(len(k.encrypt(b'key', b'validate', b'd')), 24)

    def test_overridden_steps_are_used(self):
        impl_cls = self.impl.EncTypeX
        key, validate = bytearray(b'key'), bytearray(b'validate')
        self.set_clock(5)
        header = expected_header(5, key, validate)
        calls = []

        class Recording(impl_cls):
            def init(self, encxkey, key, validate, data):
                calls.append(('init', bytearray(encxkey), key, validate,
                              bytearray(data)))
                body = impl_cls.init(self, encxkey, key, validate, data)
                data[:] = bytearray(len(data))  # the header is already copied
                return body

            def func6e(self, encxkey, data, data_len):
                calls.append(('func6e', data_len))
                return 'ignored'
        data = b'plain text'
        msg = Recording().encrypt(key, validate, data)
        self.assertEqual(msg, header + data)
        init_call, encode_call = calls
        self.assertEqual(init_call[1], bytearray(261))
        self.assertEqual(init_call[2], key)
        self.assertIsNot(init_call[2], key)
        self.assertEqual(type(init_call[2]), bytearray)
        self.assertEqual(init_call[3], validate)
        self.assertIsNot(init_call[3], validate)
        self.assertEqual(init_call[4], header + data)
        self.assertEqual(encode_call, ('func6e', len(data)))

        class Mixing(impl_cls):
            def enctypex_funcx(self, encxkey, key, validate, data, datalen):
                calls.append(('mix', list(data), datalen))
                return impl_cls.enctypex_funcx(self, encxkey, key, validate,
                                               data, datalen)
        del calls[:]
        self.assertEqual(Mixing().encrypt(key, validate, data),
                         self.new().encrypt(key, validate, data))
        self.assertEqual(calls, [('mix', list(header[7:] + data), 16)])


# ------------------------------------------------------------ differential

def short(value):
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + '...'


@unittest.skipUnless(impls.HAVE_VARKEL,
                     'varkel not requested (VARKEL_TEST_IMPLS lists only model)')
@fails_on_unraisable
class VarkelMatchesModelTests(impls.ImplTestCase):

    def setUp(self):
        self.model = impls.get_impl('model').EncTypeX()
        self.real = impls.get_impl('varkel').EncTypeX()

    def both(self, method, *args):
        """Call `method` on copies of args in each implementation; return
        (result or exception type, arguments afterwards) for each."""
        out = []
        for k in (self.model, self.real):
            copied = [type(a)(a) if isinstance(a, (bytearray, list)) else a
                      for a in args]
            try:
                result = getattr(k, method)(*copied)
            except Exception as e:
                result = type(e)
            out.append((result, copied))
        return out

    def assertSame(self, method, *args):
        model, real = self.both(method, *args)
        where = '%s(%s)' % (method, ', '.join(short(a) for a in args))
        self.assertEqual(real[0], model[0], 'result of ' + where)
        for n, (r, m) in enumerate(zip(real[1], model[1])):
            self.assertEqual(r, m, 'argument %d after %s' % (n, where))

    def test_encrypt_agrees(self):
        rng = random.Random(141)
        for trial in range(60):
            clock = rng.choice((0, rng.randrange(2 ** 31), rng.random() * 1e9))
            self.set_clock(clock, module=impls.get_impl('model'))
            self.set_clock(clock, module=impls.get_impl('varkel'))
            key = rand_bytes(rng, rng.randint(1, 30))
            validate = rand_bytes(rng, rng.randint(8, 30))
            data = bytes(rand_bytes(rng, rng.randint(1, 300)))
            self.assertSame('encrypt', key, validate, data)

    def test_decrypt_agrees(self):
        rng = random.Random(142)
        for trial in range(80):
            key = rand_bytes(rng, rng.randint(1, 20))
            validate = rand_bytes(rng, rng.randint(8, 20))
            if trial % 4 == 0:
                msg = rand_bytes(rng, rng.randint(1, 60))   # mostly malformed
            else:
                msg = (header_bytes(rng.randint(2, 40), rng.randint(0, 40), rng)
                       + rand_bytes(rng, rng.randint(0, 200)))
            self.assertSame('decrypt', key, validate, msg)
            self.assertSame('decrypt', list(key), list(validate), list(msg))
            self.assertSame('init', bytearray(261), key, validate, msg)

    def test_direct_calls_agree(self):
        rng = random.Random(143)
        for trial in range(40):
            idlen = rng.randint(1, 12)
            id_ = rand_bytes(rng, idlen)
            self.assertSame('func4', bytearray(261), id_, idlen)
            self.assertSame('func4', [0] * 261, list(id_), idlen)
            self.assertSame('func5', rand_bytes(rng, 261), rng.randint(1, 255),
                            id_, idlen, rng.randrange(1000), rng.randrange(idlen))
            self.assertSame('enctypex_funcx', bytearray(261), rand_bytes(rng, 3),
                            rand_bytes(rng, 8), rand_bytes(rng, 20),
                            rng.randint(0, 20))
            table = rand_bytes(rng, 256) + rand_bytes(rng, 5)
            for method in ('func6', 'func6e'):
                data = rand_bytes(rng, rng.randint(0, 50))
                self.assertSame(method, table, data, len(data))
                self.assertSame(method, list(table), list(data), len(data))
            for method in ('func7', 'func7e'):
                self.assertSame(method, table, rng.randrange(256))


@unittest.skipUnless(impls.HAVE_VARKEL,
                     'varkel not requested (VARKEL_TEST_IMPLS lists only model)')
class OutOfMemory(unittest.TestCase):
    """Every allocation of decrypt and encrypt, on each road, failing in
    turn: the call raises MemoryError and reports nothing else (no
    "deallocated bytearray object has exported buffers" on stderr), and the
    first call that gets all its memory gives the right bytes."""

    def test_each_failing_allocation(self):
        failing_allocations()
        varkel = impls.get_impl('varkel')
        k = varkel.EncTypeX()
        key, validate = bytearray(b'key'), bytearray(b'challenge')
        with installed_clock(varkel, 0):
            message = k.encrypt(key, validate, b'plain text of a message')
            calls = [(lambda: k.encrypt(key, validate, b'plain text of a message'), message),
                     (lambda: k.decrypt(key, validate, message), b'plain text of a message'),
                     (lambda: k.decrypt(key, validate, list(message)),
                      list(bytearray(b'plain text of a message')))]
            for call, expected in calls:
                self.assertEqual(first_call_with_memory(call, 400), expected)


if __name__ == '__main__':
    unittest.main()
