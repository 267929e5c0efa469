"""init, enctypex_funcx, decrypt and encrypt take a fast road for exact
bytearrays and byte strings when every step they call is the module's own.
These tests run the same inputs down that road and down the step-by-step one
(forced by other input types or by an attribute that shadows a step) and
check that results, errors and the calls made agree, and that the caller's
objects are never changed; what decrypt does with the caller's buffers is
checked on the pure-Python model as well (impls.for_each_impl)."""

import array
import random
import sys
import unittest

import varkel
from fixtures import (PY3, ByteArraySub, ClockFixture, IntLike, buffer_view,
                      installed_clock, long_int, shadowing)
from impls import for_each_impl

EncTypeX = varkel.EncTypeX


# ---------------------------------------------------------------- fixtures

class Seq(object):
    """A sequence without a slice slot: slicing passes slice objects."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, k):
        return self.items[k]


class Sub(EncTypeX):
    """Overrides nothing: lookups through the base find the own methods."""


def shadowed(*names):
    """An instance whose own __dict__ holds the named steps, bound to it."""
    return shadowing(EncTypeX(), *names)


def counted(k, name, log):
    """Shadows step `name` of k by a wrapper that logs each call."""
    original = getattr(k, name)

    def step(*args):
        log.append(name)
        return original(*args)
    setattr(k, name, step)
    return k


def random_bytes(rng, n):
    return bytearray(rng.randrange(256) for _ in range(n))


def message(rng, header_len, data_start, body_len):
    m = random_bytes(rng, header_len + data_start + body_len)
    m[0] = (header_len - 2) ^ 236
    m[header_len - 1] = data_start ^ 234
    return m


class Unchanged(object):
    """Snapshots the caller's objects; check() asserts they still hold it."""

    def __init__(self, test, *objs):
        self.test = test
        self.objs = objs
        self.copies = [list(o) if not isinstance(o, bytes) else o for o in objs]

    def check(self):
        for o, c in zip(self.objs, self.copies):
            self.test.assertEqual(list(o) if not isinstance(o, bytes) else o, c)


class ClockMixin(ClockFixture):
    """The module's clock replaced for a test, and the class's init put
    back after it."""

    clock_module = varkel

    def setUp(self):
        self.saved_init = EncTypeX.__dict__['init']

    def tearDown(self):
        EncTypeX.init = self.saved_init


# ------------------------------------------------------------------ decrypt

class DecryptRoadTests(unittest.TestCase):

    def cases(self):
        rng = random.Random(0xdec)
        shapes = [(2, 0, 0), (2, 0, 5), (3, 1, 1), (7, 16, 40), (257, 0, 3),
                  (257, 255, 9), (2, 255, 0), (100, 37, 64)]
        shapes += [(rng.randrange(2, 258), rng.randrange(256),
                    rng.randrange(50)) for _ in range(8)]
        for header_len, data_start, body_len in shapes:
            key = random_bytes(rng, rng.randrange(1, 30))
            validate = bytes(random_bytes(rng, rng.randrange(8, 20)))
            yield key, validate, message(rng, header_len, data_start, body_len)

    def test_roads_agree_on_every_header_shape(self):
        for key, validate, msg in self.cases():
            seen = Unchanged(self, key, validate, msg)
            fast = EncTypeX().decrypt(key, validate, msg)
            self.assertIs(type(fast), bytearray)
            offset = (msg[0] ^ 236) + 2 + (msg[(msg[0] ^ 236) + 1] ^ 234)
            self.assertEqual(len(fast), len(msg) - offset)
            variants = [
                (Sub(), key, validate, msg),
                (EncTypeX(), ByteArraySub(key), validate, msg),
                (EncTypeX(), list(key), bytearray(validate), msg),
                (EncTypeX(), key, validate, ByteArraySub(msg)),
                (EncTypeX(), key, validate, list(msg)),
                (EncTypeX(), key, validate, Seq(msg)),
                (shadowed('init'), key, validate, msg),
                (shadowed('enctypex_funcx', 'func4'), bytes(key), validate, msg),
                (shadowed('func7'), key, validate, msg),
            ]
            for k, kk, vv, mm in variants:
                slow = k.decrypt(kk, vv, mm)
                self.assertEqual(list(slow), list(fast))
            seen.check()

    def test_list_messages_give_lists_and_subclasses_bytearrays(self):
        key, validate, msg = next(self.cases())
        self.assertIs(type(EncTypeX().decrypt(key, validate, list(msg))), list)
        self.assertIs(type(EncTypeX().decrypt(key, validate, Seq(msg))), list)
        self.assertIs(type(EncTypeX().decrypt(key, validate,
                                              ByteArraySub(msg))), bytearray)

    def test_shadowed_steps_are_called_through_the_attribute(self):
        key, validate, msg = list(self.cases())[3]
        fast = EncTypeX().decrypt(key, validate, msg)
        # one schedule draws 256 times; the body is 40 bytes
        for name, times in [('init', 1), ('enctypex_funcx', 1), ('func4', 1),
                            ('func5', 256), ('func6', 1), ('func7', 40)]:
            log = []
            k = counted(EncTypeX(), name, log)
            self.assertEqual(k.decrypt(key, validate, msg), fast)
            self.assertEqual(log, [name] * times)

    def test_inputs_the_fast_road_refuses_fail_as_the_steps_do(self):
        rng = random.Random(7)
        key = random_bytes(rng, 5)
        good = message(rng, 7, 16, 4)
        cases = [
            # header checks fail: init gives None, len(None) raises
            (key, bytearray(8), bytearray([236]), TypeError),
            (key, bytearray(8), bytearray([255] + [0] * 9), TypeError),
            (key, bytearray(8), bytearray([236, 234 ^ 3, 1, 2]), TypeError),
            # a challenge of seven bytes
            (key, bytearray(7), good, IndexError),
            (key, bytearray(7), bytearray([236, 234]), IndexError),
        ]
        if not PY3:
            # items of a byte string are no integers (Python 3 reads a byte
            # string into a bytearray: CallersBuffers)
            cases.append((key, bytearray(8), bytes(good), TypeError))
        for k, v, m, error in cases:
            # (on Python 3 the items of a byte string are integers)
            list_too = not (PY3 and type(m) is bytes)
            for form in (lambda m: m, list) if list_too else (lambda m: m,):
                seen = Unchanged(self, k, v, m)
                self.assertRaises(error, EncTypeX().decrypt, k, v, form(m))
                seen.check()

    def test_long_bodies_round_trip_on_both_roads(self):
        # Long enough for the interpreter lock to be released on the way.
        rng = random.Random(64)
        data = bytes(random_bytes(rng, 3 * 65536 + 5))
        key, validate = b'a key', bytes(random_bytes(rng, 12))
        with installed_clock(varkel, 1400000000):
            sealed = EncTypeX().encrypt(key, validate, data)
            self.assertEqual(shadowed('init').encrypt(key, validate, data),
                             sealed)
        self.assertEqual(len(sealed), 23 + len(data))
        self.assertEqual(EncTypeX().decrypt(key, validate, sealed), data)
        self.assertEqual(
            EncTypeX().decrypt(key, validate, ByteArraySub(sealed)), data)


@for_each_impl
class CallersBuffers(object):
    """decrypt never writes into the caller's memory. On Python 3 a byte
    string or a memoryview message is read into a new bytearray first, which
    every step then sees, and the body is a bytearray; an array's slice is a
    copy already. Python 2.7 refuses a byte string or a memoryview in the
    body, before anything is written."""

    def setUp(self):
        rng = random.Random(0xb0f)
        self.key, self.validate = b'buffer key', b'challenge'
        with installed_clock(self.impl, 1500000000):
            # short and long bodies: the lock is released for the long one
            self.messages = [self.new().encrypt(self.key, self.validate, bytes(d))
                             for d in (random_bytes(rng, 40), random_bytes(rng, 5000))]
        self.plains = [self.new().decrypt(self.key, self.validate, m) for m in self.messages]

    def kinds(self, msg):
        """(name, the caller's object, what decrypt gets, the body's type)."""
        body = bytearray if PY3 else None   # None: refused on 2.7
        wide = bytearray(b'..') + msg + bytearray(b'..')
        yield 'bytes', bytes(msg), bytes(msg), body
        view_of = bytearray(msg)
        yield 'memoryview', view_of, memoryview(view_of), body
        yield 'memoryview slice', wide, memoryview(wide)[2:-2], body
        if PY3:
            view_of_bytes = bytes(msg)
            yield 'memoryview of bytes', view_of_bytes, memoryview(view_of_bytes), body
        held = array.array('B', msg)
        yield 'array', held, held, array.array

    def roads(self):
        """The class's own steps, and three that run step by step in the
        module; the log holds the type of the message each replaced init
        was given."""
        log = []
        impl_cls = self.impl.EncTypeX

        class OwnInit(impl_cls):
            def init(self, encxkey, key, validate, data):
                log.append(type(data))
                return impl_cls.init(self, encxkey, key, validate, data)

        class OwnFunc7(impl_cls):
            def func7(self, encxkey, d):
                return impl_cls.func7(self, encxkey, d)

        return log, [self.new(), OwnInit(), OwnFunc7(), shadowing(self.new(), 'func6')]

    def test_message_unchanged_and_decrypted_on_every_road(self):
        for msg, plain in zip(self.messages, self.plains):
            for name, owner, given, body_type in self.kinds(msg):
                log, roads = self.roads()
                for k in roads:
                    before = bytes(bytearray(owner))
                    where = '%s through %s' % (name, type(k).__name__)
                    if body_type is None:
                        self.assertRaises(TypeError, k.decrypt, self.key, self.validate, given)
                    else:
                        body = k.decrypt(self.key, self.validate, given)
                        self.assertIs(type(body), body_type, where)
                        self.assertEqual(bytes(bytearray(body)), bytes(plain), where)
                    self.assertEqual(bytes(bytearray(owner)), before, where)
                    # a second decryption of the same message gives the same
                    if body_type is not None:
                        self.assertEqual(bytes(bytearray(k.decrypt(self.key, self.validate,
                                                                    given))), bytes(plain))
                if body_type is bytearray:
                    # the replaced init was handed the bytearray copy
                    self.assertEqual(log, [bytearray, bytearray], name)

    def test_short_and_empty_messages_as_for_a_bytearray(self):
        # a message too short for its header: TypeError on every kind;
        # an empty one: None
        for make in (bytes, memoryview):
            if not PY3 and make is memoryview:
                continue
            self.assertRaises(TypeError, self.new().decrypt, self.key, self.validate,
                              make(bytearray([236, 234 ^ 9, 1])))
            self.assertIsNone(self.new().decrypt(self.key, self.validate, make(b'')))
        if PY3:
            self.assertEqual(self.new().decrypt(self.key, self.validate, b'\xec\xea'),
                             bytearray())


# ------------------------------------------------------------------ encrypt

class EncryptRoadTests(ClockMixin, unittest.TestCase):

    def test_roads_agree_for_every_kind_of_clock_value(self):
        rng = random.Random(0xe1c)
        key = bytes(random_bytes(rng, 11))
        validate = random_bytes(rng, 9)
        data = bytes(random_bytes(rng, 50))
        clocks = [0, 1234567, 1712345678.9, -5, 2 ** 40 + 3, 2 ** 64 - 1,
                  -2 ** 70, long_int(17)]
        for value in clocks:
            self.set_clock(value)
            seen = Unchanged(self, key, validate, data)
            fast = EncTypeX().encrypt(key, validate, data)
            self.assertIs(type(fast), bytearray)
            self.assertEqual(len(fast), 23 + len(data))
            self.assertEqual(list(fast[:3]) + [fast[6]], [233, 0, 0, 250])
            variants = [
                (Sub(), key, validate, data),
                (shadowed('init'), key, validate, data),
                (shadowed('func6e'), key, validate, data),
                (shadowed('func7e', 'func5'), key, validate, data),
                (EncTypeX(), list(bytearray(key)), bytes(validate), data),
                (EncTypeX(), key, validate, ByteArraySub(data)),
                (EncTypeX(), key, validate, buffer_view(data)),
            ]
            for k, kk, vv, dd in variants:
                self.assertEqual(k.encrypt(kk, vv, dd), fast)
            # A clock value that is no exact int takes the object road.
            self.set_clock(IntLike(int(value)))
            self.assertEqual(EncTypeX().encrypt(key, validate, data), fast)
            self.assertEqual(EncTypeX().decrypt(key, validate, fast), data)
            seen.check()

    def test_shadowed_steps_are_called_through_the_attribute(self):
        self.set_clock(8)
        fast = EncTypeX().encrypt(b'key', b'validate', b'x' * 30)
        for name, times in [('init', 1), ('enctypex_funcx', 1), ('func4', 1),
                            ('func5', 256), ('func6e', 1), ('func7e', 30)]:
            log = []
            k = counted(EncTypeX(), name, log)
            self.assertEqual(k.encrypt(b'key', b'validate', b'x' * 30), fast)
            self.assertEqual(log, [name] * times)

    def test_clock_that_changes_the_callers_key_and_challenge(self):
        # What counts is what key and challenge held before the clock ran.
        self.set_clock(99)
        expected = EncTypeX().encrypt(b'original key', b'challenge!', b'data')
        for k in (EncTypeX(), shadowed('init')):
            key = bytearray(b'original key')
            validate = bytearray(b'challenge!')

            def meddle():
                key[:] = b'X'
                validate[:] = b'Y' * 3
            self.set_clock(99, effect=meddle)
            self.assertEqual(k.encrypt(key, validate, b'data'), expected)
            self.assertEqual((key, validate), (b'X', b'YYY'))

    def test_clock_that_replaces_init_takes_effect_on_that_call(self):
        self.set_clock(42)
        key, validate, data = b'k3y', b'12345678', b'payload'
        plain = EncTypeX().encrypt(key, validate, data)
        calls = []
        original = self.saved_init

        def counting_init(self, *args):
            calls.append(args[3])
            return original(self, *args)

        def short_init(self, *args):
            return bytearray(b'zz')

        def replace_by(replacement):
            def replace():
                EncTypeX.init = replacement
            self.set_clock(42, effect=replace)

        replace_by(counting_init)
        self.assertEqual(EncTypeX().encrypt(key, validate, data), plain)
        self.assertEqual(len(calls), 1)
        self.assertEqual(calls[0][:7], plain[:7])
        EncTypeX.init = original
        # The result is built from what the replacement returned.
        replace_by(short_init)
        self.assertEqual(len(EncTypeX().encrypt(key, validate, data)), 25)

    def test_failures_on_both_roads(self):
        cases = [
            (b'key', b'chall', b'data', IndexError),         # seven-byte challenge
            (b'key', b'12345678', [1, 2], TypeError),       # list data
            (b'key', b'12345678', 5, TypeError),
            (iter([]), b'12345678', b'data', ZeroDivisionError),
            (b'key', iter([]), b'data', ZeroDivisionError),
            (b'key', [256] * 8, b'data', ValueError),
        ]
        for clock in (7, IntLike(7)):
            self.set_clock(clock)
            for key, validate, data, error in cases:
                for k in (EncTypeX(), shadowed('init')):
                    self.assertRaises(error, k.encrypt, key, validate, data)


# ------------------------------------------------------- init, mixing step

class HeaderAndMixingRoadTests(unittest.TestCase):

    def test_init_on_odd_sequences_matches_bytearray(self):
        rng = random.Random(3)
        for header_len, data_start in [(2, 0), (9, 4), (257, 255)]:
            msg = message(rng, header_len, data_start, 6)
            table = bytearray(261)
            body = EncTypeX().init(table, b'key', b'challenge', msg)
            self.assertEqual(body, msg[header_len + data_start:])
            self.assertIsNot(body, msg)
            longs = [long_int(b) for b in msg]
            for form in (list(msg), longs, Seq(msg)):
                other = bytearray(261)
                self.assertEqual(
                    list(EncTypeX().init(other, b'key', b'challenge', form)),
                    list(body))
                self.assertEqual(other, table)

    def test_mixing_roads_agree_including_aliased_arguments(self):
        rng = random.Random(5)
        for _ in range(20):
            key = random_bytes(rng, rng.randrange(1, 6))
            validate = random_bytes(rng, rng.randrange(8, 12))
            data = random_bytes(rng, rng.randrange(0, 40))
            datalen = rng.randrange(-1, len(data) + 1)
            fast_v, fast_t = bytearray(validate), bytearray(261)
            out = EncTypeX().enctypex_funcx(fast_t, key, fast_v, data, datalen)
            self.assertIs(out, data)
            slow_v, slow_t = list(validate), bytearray(261)
            EncTypeX().enctypex_funcx(slow_t, list(key), slow_v, list(data),
                                      datalen)
            self.assertEqual((list(fast_v), fast_t), (slow_v, slow_t))
            if data:
                one = bytearray(validate)
                EncTypeX().enctypex_funcx(bytearray(261), key, one, data, 1)
                self.assertEqual(one[0], data[0])
            # one sequence as key, challenge and random bytes
            same = bytearray(validate)
            same_list = list(validate)
            n = min(datalen, len(same))
            EncTypeX().enctypex_funcx(bytearray(261), same, same, same, n)
            EncTypeX().enctypex_funcx(bytearray(261), same_list, same_list,
                                      same_list, n)
            self.assertEqual(list(same), same_list)

    def test_mixing_failures_keep_earlier_passes_on_both_roads(self):
        rng = random.Random(9)
        data = random_bytes(rng, 6)
        cases = [
            (bytearray(b'ab'), bytearray(8), data, 9, IndexError),
            (bytearray(), bytearray(8), data, 1, ZeroDivisionError),
            (bytearray([1]), bytearray(3), data, 6, IndexError),
            (bytearray([1]), bytearray(8), data, 'x', TypeError),
        ]
        for key, validate, d, n, error in cases:
            results = []
            for form in (bytearray, list):
                v = form(validate)
                self.assertRaises(error, EncTypeX().enctypex_funcx,
                                  bytearray(261), form(key), v, form(d), n)
                results.append(list(v))
            self.assertEqual(results[0], results[1])
        # no pass: an empty key is never read
        v = bytearray(b'12345678')
        t = bytearray(261)
        EncTypeX().enctypex_funcx(t, bytearray(), v, data, 0)
        self.assertEqual(v, b'12345678')
        self.assertEqual(sorted(t[:256]), list(range(256)))



class ChangedClassesTests(unittest.TestCase):

    def test_a_change_of_a_base_or_of_the_bases_is_seen_at_the_next_call(self):
        class Base(EncTypeX):
            pass

        class Leaf(Base):
            pass
        calls = []

        def func7(self, encxkey, d):
            calls.append(d)
            return EncTypeX.func7(self, encxkey, d)

        class Other(EncTypeX):
            pass
        Other.func7 = func7
        k = Leaf()
        message = k.encrypt(b'key', b'challenge', bytearray(20))
        steps = [
            (lambda: None, 0),                             # all the module's own
            (lambda: setattr(Base, 'func7', func7), 20),   # a base's namespace
            (lambda: delattr(Base, 'func7'), 0),
            (lambda: setattr(Leaf, '__bases__', (Other,)), 20),  # the MRO
            (lambda: setattr(Leaf, '__bases__', (Base,)), 0),
        ]
        for change, expected in steps:
            change()
            del calls[:]
            self.assertEqual(k.decrypt(b'key', b'challenge', message), bytearray(20))
            self.assertEqual(len(calls), expected)


def _version_tag(cls):
    """A type's version tag on 3.8 to 3.10 (64-bit), read where the type
    object keeps it: the interpreter has no call that gives it there."""
    import ctypes
    return ctypes.c_uint.from_address(id(cls) + 384).value


@unittest.skipUnless(PY3 and (3, 8) <= sys.version_info[:2] <= (3, 10)
                     and sys.maxsize > 2 ** 32 and hasattr(sys, '_clear_type_cache'),
                     'version tags start again from 1 on 3.8 to 3.10 only')
class RepeatedVersionTagTests(unittest.TestCase):

    def test_a_step_replaced_after_the_tags_start_again_is_called(self):
        # A class is given, after the interpreter's type cache is cleared,
        # the very tag it had when its steps were the module's own.
        class Again(EncTypeX):
            pass
        k = Again()
        message = k.encrypt(b'key', b'challenge', bytes(bytearray(50)))
        k.decrypt(b'key', b'challenge', message)   # the road chosen, remembered
        tag = _version_tag(Again)
        self.assertNotEqual(tag, 0)
        calls = []

        def func7(self, encxkey, d):
            calls.append(d)
            return EncTypeX.func7(self, encxkey, d)
        sys._clear_type_cache()
        Again.func7 = func7
        for i in range(tag + 1):
            Again.func7                     # a tag for Again, one more each time
            if _version_tag(Again) >= tag:
                break
            Again.func7 = func7             # its tag dropped again
        self.assertEqual(_version_tag(Again), tag)
        body = k.decrypt(b'key', b'challenge', message)
        self.assertEqual(len(calls), 50)
        self.assertEqual(body, bytearray(50))



@unittest.skipUnless(PY3 and sys.version_info[:2] <= (3, 9),
                     'the function type can be changed on 3.8 and 3.9 only')
class ChangedFunctionTypeTests(unittest.TestCase):

    def test_a_replaced_get_of_the_function_type_runs_for_every_step(self):
        function_type = type(EncTypeX.decrypt)
        own_get = vars(function_type)['__get__']
        fetched = []

        def get(f, obj, cls=None):
            fetched.append(f.__name__)
            return own_get(f, obj, cls)
        k = EncTypeX()
        message = k.encrypt(b'key', b'challenge', bytearray(20))
        function_type.__get__ = get
        try:
            body = k.decrypt(b'key', b'challenge', message)
        finally:
            function_type.__get__ = own_get
        self.assertEqual(body, bytearray(20))
        self.assertEqual(fetched.count('func7'), 20)
        self.assertEqual(sorted(set(fetched)), ['enctypex_funcx', 'func4', 'func5',
                                               'func6', 'func7', 'init'])


if __name__ == '__main__':
    unittest.main()
