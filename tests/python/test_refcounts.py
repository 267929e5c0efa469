"""Reference counts and live objects over repeated calls of every road.

A road is one way through a method: the native road and the step-by-step
one, each success, each early return and each failure mode. Repeating a road
must leave unchanged the reference counts of its arguments, of the shared
integer constants (caught as the very objects the module holds, by hostile
objects that see them as operands or indices) and of the objects it returns,
and must not change the number of objects the collector tracks.

Run as a script, the same roads check resident memory instead:

    python2.7 tests/python/test_refcounts.py --memory [CALLS]

calls each road CALLS times (default 100000) after a warm-up and fails if
the resident set grows by more than 1 MiB on any road. (It needs the module
on sys.path, for example PYTHONPATH=build/python:tests/python.)
"""

from __future__ import print_function

import gc
import sys
import unittest

import varkel
from fixtures import (INT_TYPES, PY3, SOLE_REFCOUNT, Clock, fails_on_unraisable,
                      installed_clock, long_int, xrange)

EncTypeX = varkel.EncTypeX


def settle():
    """Collects until nothing more is freed: the free-threaded build frees
    some objects only at a later collection."""
    n = len(gc.get_objects())
    for _ in range(10):
        gc.collect()
        m = len(gc.get_objects())
        if m == n:
            return
        n = m


class Boom(Exception):
    pass


# ---- spies that catch the module's own constant objects ---------------------------

class SpyTable(list):
    """A key table that keeps every integer index object it is given."""

    def __init__(self, items, seen):
        list.__init__(self, items)
        self.seen = seen

    def __getitem__(self, i):
        if type(i) is int:
            self.seen.setdefault(i, i)
        return list.__getitem__(self, i)


class Operand(object):
    """Stands for the generator state: keeps the operands it is combined with."""

    def __init__(self, seen):
        self.seen = seen

    def __mul__(self, other):
        self.seen.setdefault(other, other)
        return self

    def __add__(self, other):
        self.seen.setdefault(other, other)
        return self

    def __xor__(self, other):
        return self

    def __and__(self, other):
        self.seen.setdefault(other, other)
        return 0


class StateLong(long_int):
    """A clock value whose complement is an Operand."""

    seen = {}

    def __invert__(self):
        return Operand(StateLong.seen)


class SpyClockValue(object):
    def __int__(self):
        return StateLong(1234)


def module_constants():
    """The module's own integer objects for the key table's state cells and
    the header generator (the small ones are the interpreter's cached ints)."""
    seen = {}
    table = SpyTable(list(range(256)) + [0] * 5, seen)
    EncTypeX().func7(table, 3)
    wanted = (256, 257, 258, 259, 260)
    if not PY3:
        # Python 3's int() makes an exact int of the clock value, so the
        # generator's constants never meet an object of the caller's there
        StateLong.seen = seen
        with installed_clock(varkel, SpyClockValue()):
            EncTypeX().encrypt(b'key', b'challenge', b'data')
        wanted += (214013, 2531011)
    missing = [v for v in wanted if v not in seen]
    assert not missing, 'constants not seen: %r' % missing
    small = [0, 1, 2, 7, 8, 11, 23, 234, 236, 255]
    return [seen[v] for v in wanted] + small


# ---- the roads -----------------------------------------------------------------------

KEY = bytearray(b'secret key')
CHALLENGE = bytearray(b'challenge!')


def message(body, key=KEY, challenge=CHALLENGE):
    with installed_clock(varkel, 1000):
        return EncTypeX().encrypt(key, challenge, body)


def scheduled_table():
    t = bytearray(261)
    EncTypeX().func4(t, bytearray(b'eightchr'), 8)
    return t


class Road(object):
    """One road: `call(*args)` with the objects in `args`, raising `raises`
    (or nothing). `clock`, if given, is installed as varkel.time around the
    calls. `same_result` says the result is one of the arguments; the
    arguments at the positions in `fresh` are lists passed as copies."""

    def __init__(self, name, call, args, raises=None, clock=None,
                 same_result=False, fresh=()):
        self.name = name
        self.fresh = fresh
        self.call = call
        self.args = args
        self.raises = raises
        self.clock = clock
        self.same_result = same_result

    def arguments(self):
        if not self.fresh:
            return self.args
        # a list the call changes is given as a new copy each time: the
        # small ints it holds would change their counts otherwise
        return [list(a) if i in self.fresh else a
                for i, a in enumerate(self.args)]

    def once(self):
        if self.raises is None:
            return self.call(*self.arguments())
        try:
            self.call(*self.arguments())
        except self.raises as e:
            if PY3:
                # an exception object raised again keeps the entries of
                # every raise, and with them the frames and their arguments
                e.__traceback__ = None
            else:
                sys.exc_clear()
            return None
        raise AssertionError('%s: %s not raised' % (self.name,
                                                    self.raises.__name__))


class Replaced(EncTypeX):
    """Steps that do what the module's own do, through Python code: every
    public call takes the step-by-step road."""

    def func7(self, encxkey, d):
        return EncTypeX.func7(self, encxkey, d)

    def func7e(self, encxkey, d):
        return EncTypeX.func7e(self, encxkey, d)

    def func5(self, *a):
        return EncTypeX.func5(self, *a)


def failing_instance(step, result=None, error=None):
    k = EncTypeX()

    def replacement(*a):
        if error is not None:
            raise error
        return result
    setattr(k, step, replacement)
    return k


class EmptyTrueIterator(object):
    """True, but gives no bytes: bytearray() of it is empty."""

    def __iter__(self):
        return iter(())


class RaddFresh(object):
    """Data that hands encrypt's concatenation a new buffer of its own."""

    def __radd__(self, other):
        return other + bytearray(b'radd data')


def roads():
    k = EncTypeX()
    msg = message(b'a plain message')
    big_msg = message(b'x' * (70 * 1024))
    big_data = bytearray(b'y' * (70 * 1024))
    table = scheduled_table()
    big_n1, big_n2 = 10 ** 20, 12345
    r = [
        # decrypt
        Road('decrypt native', k.decrypt, [KEY, CHALLENGE, msg]),
        Road('decrypt native str key', k.decrypt, [bytes(KEY), bytes(CHALLENGE), msg]),
        Road('decrypt native large', k.decrypt, [KEY, CHALLENGE, big_msg]),
        Road('decrypt steps list', k.decrypt, [KEY, CHALLENGE, list(msg)]),
        Road('decrypt steps replaced', Replaced().decrypt, [KEY, CHALLENGE, msg]),
        Road('decrypt false', k.decrypt, [KEY, bytearray(), msg]),
        Road('decrypt short header', k.decrypt, [KEY, CHALLENGE, bytearray(b'\x01')],
             raises=TypeError),
        Road('decrypt short challenge', k.decrypt, [KEY, bytearray(b'abc'), msg],
             raises=IndexError),
        # (Python 3 reads bytes and memoryviews into a new bytearray)
        Road('decrypt str message', k.decrypt, [KEY, CHALLENGE, bytes(msg)],
             raises=None if PY3 else TypeError),
        Road('decrypt memoryview message', k.decrypt, [KEY, CHALLENGE, memoryview(msg)],
             raises=None if PY3 else TypeError),
        Road('decrypt memoryview message, step by step', Replaced().decrypt,
             [KEY, CHALLENGE, memoryview(msg)], raises=None if PY3 else TypeError),
        Road('decrypt empty key', k.decrypt, [EmptyTrueIterator(), CHALLENGE, msg],
             raises=ZeroDivisionError),
        Road('decrypt step raises', failing_instance('func6', error=Boom()).decrypt,
             [KEY, CHALLENGE, msg], raises=Boom),
        # encrypt
        Road('encrypt native', k.encrypt, [KEY, CHALLENGE, b'plain data'],
             clock=Clock(77)),
        Road('encrypt native large', k.encrypt, [KEY, CHALLENGE, big_data],
             clock=Clock(77)),
        Road('encrypt steps replaced', Replaced().encrypt,
             [KEY, CHALLENGE, bytearray(b'plain')], clock=Clock(77)),
        Road('encrypt spy clock', k.encrypt, [KEY, CHALLENGE, b'plain'],
             clock=Clock(SpyClockValue())),
        Road('encrypt float clock', k.encrypt, [list(KEY), CHALLENGE, b'plain'],
             clock=Clock(1.5e9)),
        Road('encrypt radd data', k.encrypt, [KEY, CHALLENGE, RaddFresh()],
             clock=Clock(5)),
        Road('encrypt false', k.encrypt, [KEY, CHALLENGE, b'']),
        Road('encrypt list data', k.encrypt, [KEY, CHALLENGE, [1, 2]],
             raises=TypeError, clock=Clock(5)),
        Road('encrypt bad key', k.encrypt, [[1, 300], CHALLENGE, b'data'],
             raises=ValueError, clock=Clock(5)),
        Road('encrypt short challenge', k.encrypt, [KEY, b'abc', b'data'],
             raises=IndexError, clock=Clock(5)),
        Road('encrypt empty key', k.encrypt, [EmptyTrueIterator(), CHALLENGE, b'd'],
             raises=ZeroDivisionError, clock=Clock(5)),
        Road('encrypt clock raises', k.encrypt, [KEY, CHALLENGE, b'data'],
             raises=Boom, clock=Clock(Boom())),
        Road('encrypt clock not a number', k.encrypt, [KEY, CHALLENGE, b'data'],
             raises=ValueError, clock=Clock('abc')),
        Road('encrypt no clock', k.encrypt, [KEY, CHALLENGE, b'data'],
             raises=NameError, clock='missing'),
        # init and enctypex_funcx
        Road('init', k.init, [bytearray(261), KEY, CHALLENGE, msg]),
        Road('init list', k.init, [bytearray(261), KEY, CHALLENGE, list(msg)]),
        Road('init too short', k.init, [bytearray(261), KEY, CHALLENGE,
                                        bytearray(b'\xec\xeb')]),
        Road('init empty', k.init, [bytearray(261), KEY, CHALLENGE, bytearray()]),
        # (the items of Python 3's bytes are integers)
        Road('init str message', k.init, [bytearray(261), KEY, CHALLENGE, bytes(msg)],
             raises=None if PY3 else TypeError),
        Road('init bad key', k.init, [bytearray(261), 5.5, CHALLENGE, msg],
             raises=TypeError),
        Road('init step raises', failing_instance('enctypex_funcx', error=Boom()).init,
             [bytearray(261), KEY, CHALLENGE, msg], raises=Boom),
        Road('funcx native', k.enctypex_funcx,
             [bytearray(261), KEY, bytearray(CHALLENGE), bytearray(range(16)), 16],
             same_result=True),
        Road('funcx steps', k.enctypex_funcx,
             [bytearray(261), list(KEY), list(CHALLENGE), list(range(16)), 16],
             same_result=True, fresh=(2,)),
        Road('funcx past data', k.enctypex_funcx,
             [bytearray(261), KEY, bytearray(CHALLENGE), bytearray(3), 4],
             raises=IndexError),
        Road('funcx out of range', k.enctypex_funcx,
             [bytearray(261), KEY, bytearray(CHALLENGE), [300], 1],
             raises=ValueError),
        Road('funcx no key', k.enctypex_funcx,
             [bytearray(261), bytearray(), bytearray(CHALLENGE), bytearray(2), 2],
             raises=ZeroDivisionError),
        # func4 and func5
        Road('func4 native', k.func4, [bytearray(261), bytearray(b'identity'), 8]),
        Road('func4 steps', k.func4, [[0] * 261, list(bytearray(b'identity')), 8]),
        Road('func4 nothing', k.func4, [bytearray(261), bytearray(b'id'), 0]),
        Road('func4 short id', k.func4, [bytearray(261), bytearray(b'id'), 9],
             raises=IndexError),
        Road('func4 tuple table', k.func4, [(0,) * 261, bytearray(b'id'), 2],
             raises=TypeError),
        Road('func4 draw too short', failing_instance('func5', (1, 2)).func4,
             [bytearray(261), bytearray(b'id'), 2], raises=ValueError),
        Road('func4 draw too long', failing_instance('func5', [1, 2, 3, 4]).func4,
             [bytearray(261), bytearray(b'id'), 2], raises=ValueError),
        Road('func4 draw not iterable', failing_instance('func5', 7).func4,
             [bytearray(261), bytearray(b'id'), 2], raises=TypeError),
        Road('func5 native', k.func5, [table, 200, bytearray(b'ident'), 5, 3, 1]),
        Road('func5 steps', k.func5, [list(table), 200, list(bytearray(b'ident')), 5,
                                      big_n1, 1]),
        Road('func5 zero', k.func5, [table, 0, bytearray(b'x'), 1, big_n1, big_n2]),
        Road('func5 negative', k.func5, [table, -1, bytearray(b'x'), 1, 0, 0],
             raises=ValueError),
        Road('func5 short id', k.func5, [table, 200, bytearray(b'x'), 5, 0, 3],
             raises=IndexError),
        # the byte transforms
        Road('func6 native', k.func6, [scheduled_table(), bytearray(b'data'), 4]),
        Road('func6e native', k.func6e, [scheduled_table(), bytearray(b'data'), 4]),
        Road('func6 steps', k.func6, [scheduled_table(), [1, 2, 3], 3],
             fresh=(1,)),
        Road('func6e steps replaced', Replaced().func6e,
             [scheduled_table(), bytearray(b'data'), 4]),
        Road('func6 past data', k.func6, [scheduled_table(), bytearray(b'da'), 3],
             raises=IndexError),
        Road('func6 tuple data', k.func6, [scheduled_table(), (1, 2), 2],
             raises=TypeError),
        Road('func6e str data', k.func6e, [scheduled_table(), b'ab', 2],
             raises=TypeError),
        Road('func6 float count', k.func6, [scheduled_table(), bytearray(2), 1.5],
             raises=TypeError),
        Road('func7 native', k.func7, [scheduled_table(), 65]),
        Road('func7e native', k.func7e, [scheduled_table(), 65]),
        Road('func7 list table', k.func7, [list(scheduled_table()), 65],
             fresh=(0,)),
        Road('func7e list table', k.func7e, [list(scheduled_table()), 200],
             fresh=(0,)),
        Road('func7 out of range', k.func7, [scheduled_table(), 256],
             raises=ValueError),
        Road('func7e refused on a list', k.func7e, [list(scheduled_table()), -1],
             raises=ValueError),
        Road('func7 str byte', k.func7, [scheduled_table(), 'a'], raises=TypeError),
        Road('func7e short table', k.func7e, [bytearray(258), 1],
             raises=IndexError),
        Road('func7 tuple table', k.func7, [tuple(scheduled_table()), 1],
             raises=TypeError),
        # construction and argument binding
        Road('construct', EncTypeX, []),
        Road('construct with argument', EncTypeX, [1], raises=TypeError),
    ]
    binding = [
        ('count', lambda f: f(1)),
        ('missing', lambda f: f(**{'encxkey': 1})),
        ('duplicate', lambda f: f(1, encxkey=1)),
        ('unexpected', lambda f: f(size=1)),
        ('not a string', lambda f: f(**{1: 2})),
    ]
    for method in ('decrypt', 'encrypt', 'init', 'enctypex_funcx', 'func4',
                   'func5', 'func6', 'func7', 'func6e', 'func7e'):
        for what, call in binding:
            r.append(Road('%s binding %s' % (method, what), call,
                          [getattr(k, method)], raises=TypeError))
    r.append(Road('func4 by keyword', lambda f, t, i: f(encxkey=t, id=i, idlen=8),
                  [k.func4, bytearray(261), bytearray(b'identity')]))
    return r


OFFSET = 10 ** 9


def is_one_of(x, objects):
    for o in objects:
        if o is x:
            return True
    return False


@fails_on_unraisable
class RepeatedCalls(unittest.TestCase):
    """Every road, 200 times: nothing referenced more or less than before,
    nothing left alive."""

    REPEAT = 200

    @classmethod
    def setUpClass(cls):
        cls.constants = module_constants()

    def counts(self, objects):
        # Kept offset, so that the list holds no small int of its own: the
        # cached small ints are among the objects watched.
        return [sys.getrefcount(o) + OFFSET for o in objects]

    def check_road(self, road):
        watched = list(road.args) + self.constants
        # Loop counters run over big numbers for the same reason.
        with installed_clock(varkel, road.clock):
            n = OFFSET + 3
            while n > OFFSET:
                road.once()
                n -= 1
            settle()
            before = self.counts(watched)
            live = len(gc.get_objects())
            n = OFFSET + self.REPEAT
            while n > OFFSET:
                result = road.once()
                if result is not None and not road.same_result and \
                        not isinstance(result, INT_TYPES):
                    # held by `result` alone
                    self.assertEqual(sys.getrefcount(result), SOLE_REFCOUNT,
                                     '%s: result held elsewhere' % road.name)
                if road.same_result:
                    self.assertTrue(is_one_of(result, road.args), road.name)
                del result
                n -= 1
            settle()
            live_after = len(gc.get_objects())
            after = self.counts(watched)
        names = ['argument %d' % i for i in range(len(road.args))] + \
            ['constant %r' % c for c in self.constants]
        changed = [(name, b - OFFSET, a - OFFSET)
                   for name, b, a in zip(names, before, after) if a != b]
        self.assertEqual(changed, [], '%s: reference counts changed (name, '
                         'before, after): %r' % (road.name, changed))
        self.assertEqual(live_after, live, '%s: %d objects left alive'
                         % (road.name, live_after - live))

    def test_every_road(self):
        failures = []
        for road in roads():
            try:
                self.check_road(road)
            except AssertionError as e:
                failures.append(str(e))
        self.assertEqual(failures, [], '\n'.join(failures))

    def test_the_constants_are_the_modules_own(self):
        # The spies must have caught the objects the module computes with,
        # not equal ones: an int above 256 is a new object each time it is
        # made, so only a held one is the same on two calls.
        again = module_constants()
        for a, b in zip(self.constants, again):
            self.assertIs(a, b)

    def test_a_leaked_reference_is_caught(self):
        # The check itself: a road that keeps its argument alive once more
        # on every call must fail it.
        kept = []
        leaky = Road('leaky', kept.append, [bytearray(b'x')])
        with self.assertRaises(AssertionError):
            self.check_road(leaky)


# ---- resident memory, as a script ---------------------------------------------------

def resident_bytes():
    with open('/proc/self/statm') as f:
        return int(f.read().split()[1]) * 4096


def memory_check(calls):
    failed = []
    for road in roads():
        with installed_clock(varkel, road.clock):
            for _ in xrange(1000):
                road.once()
            gc.collect()
            start = resident_bytes()
            for _ in xrange(calls):  # no list of counters to grow the heap
                road.once()
            gc.collect()
            grown = resident_bytes() - start
        verdict = 'ok' if grown <= 1 << 20 else 'GREW'
        if verdict != 'ok':
            failed.append(road.name)
        print('%-36s %8d calls  resident %+9d bytes  %s' % (road.name, calls,
                                                              grown, verdict))
        sys.stdout.flush()
    print('memory: %d roads, %d grew' % (len(roads()), len(failed)))
    return 1 if failed else 0


if __name__ == '__main__':
    if len(sys.argv) > 1 and sys.argv[1] == '--memory':
        sys.exit(memory_check(int(sys.argv[2]) if len(sys.argv) > 2 else 100000))
    unittest.main()
