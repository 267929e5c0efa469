"""Signal handlers during long native roads.

decrypt and encrypt transform a long body with the interpreter lock released,
in slices, and func6 and func6e a long buffer; between two slices the main
thread runs the signal handlers that are due. A handler that raises ends the
call with its exception (which then carries the method's traceback entry);
one that returns lets the call go on to the bytes it would have given anyway,
whatever the handler did to the caller's objects; one that replaces a step
the call has still to make gets the replacement called for every later byte,
as the step-by-step model does.
"""

import functools
import signal
import sys
import traceback
import unittest

import pymodel
import varkel
from fixtures import identity_table, installed_clock

SIZE = 48 << 20  # three slices
SLICE = 16 << 20
TAIL = 40  # bytes after the first slice, the handler's replacement makes them
KEY = b'signal key'
CHALLENGE = b'signal challenge'


class Alarm(Exception):
    pass


class Misplaced(Exception):
    """The handler ran before the call, not between its slices."""


class Replacement(object):
    """A step for the bytes after the handler: the module's own func7 or
    func7e on the table, its result changed, so that the bytes show the table
    it was handed and every call. Callable as a function of the instance's
    own namespace (encxkey, d) and as a method (self, encxkey, d). More
    than `most` calls mean that the handler ran before the call."""

    def __init__(self, name, most):
        self.own = getattr(varkel.EncTypeX(), name)
        self.most = most
        self.calls = 0

    def __call__(self, *args):
        encxkey, d = args[-2:]
        self.calls += 1
        if self.calls > self.most:
            raise Misplaced()
        return self.own(encxkey, d) ^ 0x5a

    def as_method(self):
        return lambda *args: self(*args)


def never_called(*args):
    raise Misplaced()


# The steps each long road has still to make when its first slice is done:
# the buffer step's per-byte step. The others have run by then, and the
# handler's replacement of them changes nothing.
ROADS = {
    'decrypt': ('func7', ('init', 'enctypex_funcx', 'func4', 'func5', 'func6')),
    'encrypt': ('func7e', ('init', 'enctypex_funcx', 'func4', 'func5', 'func6e')),
    'func6': ('func7', ()),
    'func6e': ('func7e', ()),
}


class AlarmCase(unittest.TestCase):
    """Tests of long roads under SIGALRM: varkel's clock a native one for the
    class (no Python code runs where a handler could), and the SIGALRM
    handler and timer put back after each test."""

    @classmethod
    def setUpClass(cls):
        clock = type('NativeClock', (object,), {})()
        clock.time = functools.partial(int, 1234567)
        cls.clock = installed_clock(varkel, clock)
        cls.clock.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.clock.__exit__(None, None, None)

    def setUp(self):
        self.saved = signal.signal(signal.SIGALRM, signal.SIG_DFL)

    def tearDown(self):
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, self.saved)


@unittest.skipUnless(hasattr(signal, 'setitimer'), 'needs interval timers')
class LongRoads(AlarmCase):

    @classmethod
    def setUpClass(cls):
        super(LongRoads, cls).setUpClass()
        cls.k = varkel.EncTypeX()
        cls.data = bytes(bytearray(SIZE))
        cls.message = cls.k.encrypt(KEY, CHALLENGE, cls.data)

    def alarm_during(self, handler, call):
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.01)
        return call()

    def test_a_raising_handler_ends_the_call(self):
        def raising(signum, frame):
            raise Alarm()
        message = bytearray(self.message)
        for name, call in [
                ('decrypt', lambda: self.k.decrypt(KEY, CHALLENGE, message)),
                ('encrypt', lambda: self.k.encrypt(KEY, CHALLENGE, self.data))]:
            try:
                self.alarm_during(raising, call)
            except Alarm:
                entries = [e[2] for e in traceback.extract_tb(sys.exc_info()[2])]
            else:
                self.fail('%s ended without the handler\'s exception' % name)
            # raised inside the call, not after it
            self.assertEqual(entries[-2:], ['varkel.EncTypeX.' + name, 'raising'])
        self.assertEqual(message, self.message)

    def test_a_handler_that_changes_the_arguments_changes_no_result(self):
        key = bytearray(KEY)
        challenge = bytearray(CHALLENGE)
        message = bytearray(self.message)
        ran = []

        def scribble(signum, frame):
            ran.append(signum)
            del key[:]
            challenge[:8] = b'\0' * 8
            message[:] = b'\xff' * 100

        body = self.alarm_during(
            scribble, lambda: self.k.decrypt(key, challenge, message))
        self.assertTrue(ran)
        self.assertTrue(body == self.data)

        key[:] = KEY
        challenge[:] = CHALLENGE
        data = bytearray(self.data)

        def shrink(signum, frame):
            ran.append(signum)
            del data[1000:]
            del key[:]

        encrypted = self.alarm_during(
            shrink, lambda: self.k.encrypt(key, challenge, data))
        self.assertEqual(len(ran), 2)
        self.assertTrue(encrypted == self.message)


    def test_a_handler_ends_a_long_buffer_step_or_changes_its_road(self):
        def raising(signum, frame):
            raise Alarm()
        for name in ('func6', 'func6e'):
            data = bytearray(SIZE)
            try:
                self.alarm_during(raising, lambda: getattr(self.k, name)(
                    identity_table(), data, len(data)))
            except Alarm:
                entries = [e[2] for e in traceback.extract_tb(sys.exc_info()[2])]
            else:
                self.fail('%s ended without the handler\'s exception' % name)
            self.assertEqual(entries[-2:], ['varkel.EncTypeX.' + name, 'raising'])

        # A handler that shadows the step: the bytes after it go through the
        # new step, which here refuses the first one.
        expected = bytearray(SIZE)
        self.k.func6(identity_table(), expected, len(expected))
        k = varkel.EncTypeX()

        def refuse(encxkey, d):
            raise Alarm()

        def shadow(signum, frame):
            k.func7 = refuse
        data = bytearray(SIZE)
        self.assertRaises(Alarm, self.alarm_during, shadow,
                          lambda: k.func6(identity_table(), data, len(data)))
        done = [j for j in range(SLICE, SIZE, SLICE)
                if data[:j] == expected[:j] and data[j:] == bytearray(SIZE - j)]
        self.assertEqual(len(done), 1)

    def test_a_handler_that_moves_the_buffer_leaves_the_bytes_of_one_pass(self):
        # Growing the buffer moves its bytes (under ASan always): the loop
        # goes on where they are now, and leaves the new ones alone.
        expected = bytearray(SIZE)
        self.k.func6(identity_table(), expected, len(expected))
        data = bytearray(SIZE)
        ran = []

        def grow(signum, frame):
            ran.append(signum)
            data.extend(bytearray(SIZE))
        done = self.alarm_during(
            grow, lambda: self.k.func6(identity_table(), data, SIZE))
        self.assertTrue(ran)
        self.assertEqual(done, 2 * SIZE)
        self.assertTrue(data[:SIZE] == expected)
        self.assertTrue(data[SIZE:] == bytearray(SIZE))


def subject():
    """An instance of a class of its own, which a handler may change."""
    class Subject(varkel.EncTypeX):
        pass
    return Subject()


def replace_step(where, k, name, step):
    """Replaces step `name` as seen from k: in k's own namespace, in its
    class, or by giving k a class that defines it."""
    if where == 'instance':
        setattr(k, name, step)
        return

    class Replaced(k.__class__):
        pass
    setattr(Replaced if where == 'new class' else k.__class__, name, step)
    k.__class__ = Replaced


@unittest.skipUnless(hasattr(signal, 'setitimer'), 'needs interval timers')
class HandlerReplacesAStep(AlarmCase):
    """A handler that runs between the slices of a long road and replaces a
    step: the bytes from the slice's end on go through the replacement where
    the steps would call it, and the result equals the model's for the same
    replacement at that byte."""

    SIZE = SLICE + TAIL

    @classmethod
    def setUpClass(cls):
        super(HandlerReplacesAStep, cls).setUpClass()
        cls.plain = bytearray(range(256)) * (cls.SIZE // 256) + bytearray(cls.SIZE % 256)
        cls.message = varkel.EncTypeX().encrypt(KEY, CHALLENGE, cls.plain)
        table = bytearray(261)
        pymodel.EncTypeX().func4(table, bytearray(b'handler!'), 8)
        cls.table = table

    def call(self, road, k):
        """The road's call on k, its arguments made: it returns what the
        road changes (its result for decrypt and encrypt, the buffer for
        func6 and func6e)."""
        if road == 'decrypt':
            message = bytearray(self.message)
            return lambda: k.decrypt(KEY, CHALLENGE, message)
        if road == 'encrypt':
            return lambda: k.encrypt(KEY, CHALLENGE, self.plain)
        data, table = bytearray(self.plain), bytearray(self.table)
        return lambda: (getattr(k, road)(table, data, len(data)), data)[1]

    def replaced_midway(self, road, where, name, step, counted=None):
        """The road's result with step `name` replaced by a handler between
        two slices; a try whose handler ran before the call is made again,
        the Replacement `counted` (behind step) counting anew."""
        for attempt in range(3):
            k = subject()
            ran = []

            def handler(signum, frame):
                ran.append(signum)
                replace_step(where, k, name, step)
            call = self.call(road, k)
            if counted:
                counted.calls = 0
            signal.signal(signal.SIGALRM, handler)
            signal.setitimer(signal.ITIMER_REAL, 0.002)
            try:
                result = call()
            except Misplaced:
                continue
            self.assertTrue(ran)
            return result
        self.fail('the handler never ran between two slices')

    def model_with(self, road, step, first):
        """What the steps give when step replaces the per-byte step at byte
        `first` of the body: the key setup on the model, the bytes before
        `first` by the module's own buffer step (checked against the model
        elsewhere), the rest by the model's buffer step with the
        replacement."""
        model = pymodel.EncTypeX()
        header = bytearray()
        if road in ('decrypt', 'encrypt'):
            table = bytearray(261)
            if road == 'decrypt':
                body = model.init(table, KEY, CHALLENGE, bytearray(self.message))
            else:
                header = bytearray(self.message[:23])
                body = model.init(table, KEY, CHALLENGE, header + self.plain)
        else:
            table, body = bytearray(self.table), bytearray(self.plain)
        buffer_step = 'func6' if road in ('decrypt', 'func6') else 'func6e'
        getattr(varkel.EncTypeX(), buffer_step)(table, body, first)
        rest = body[first:]
        setattr(model, ROADS[road][0], step)
        getattr(model, buffer_step)(table, rest, len(rest))
        return header + body[:first] + rest

    def test_the_replaced_byte_step_makes_the_bytes_after_the_handler(self):
        for road in sorted(ROADS):
            name = ROADS[road][0]
            for where in ('instance', 'class', 'new class'):
                step = Replacement(name, TAIL)
                replacement = step if where == 'instance' else step.as_method()
                result = self.replaced_midway(road, where, name, replacement, step)
                first = self.SIZE - step.calls
                self.assertEqual(first, SLICE, (road, where))
                expected = self.model_with(road, Replacement(name, TAIL), first)
                self.assertTrue(result == expected, (road, where))

    def test_a_step_already_made_is_replaced_for_nothing(self):
        for road in ('decrypt', 'encrypt'):
            expected = self.call(road, subject())()
            for name in ROADS[road][1]:
                result = self.replaced_midway(road, 'instance', name, never_called)
                self.assertTrue(result == expected, (road, name))

    def test_a_replacement_that_raises_ends_the_call_in_the_buffer_step(self):
        def refuse(*args):
            raise Alarm()
        for road in sorted(ROADS):
            name = ROADS[road][0]
            try:
                self.replaced_midway(road, 'instance', name, refuse)
            except Alarm:
                entries = [e[2] for e in traceback.extract_tb(sys.exc_info()[2])]
            else:
                self.fail('%s ended without the replacement\'s exception' % road)
            buffer_step = 'func6' if road in ('decrypt', 'func6') else 'func6e'
            inner = [] if road == buffer_step else ['varkel.EncTypeX.' + buffer_step]
            self.assertEqual(entries[-2 - len(inner):],
                             ['varkel.EncTypeX.' + road] + inner + ['refuse'])


if __name__ == '__main__':
    unittest.main()
