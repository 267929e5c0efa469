"""Signal handlers during long native roads.

decrypt and encrypt transform a long body with the interpreter lock released,
in slices, and func6 and func6e a long buffer; between two slices the main
thread runs the signal handlers that are due. A handler that raises ends the call with its exception (which then
carries the method's traceback entry); one that returns lets the call go on
to the bytes it would have given anyway, whatever the handler did to the
caller's objects.
"""

import functools
import signal
import sys
import traceback
import unittest

import varkel
from fixtures import identity_table, installed_clock

SIZE = 48 << 20  # three slices
SLICE = 16 << 20
KEY = b'signal key'
CHALLENGE = b'signal challenge'


class Alarm(Exception):
    pass


@unittest.skipUnless(hasattr(signal, 'setitimer'), 'needs interval timers')
class LongRoads(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.k = varkel.EncTypeX()
        # a clock that runs no Python code, where handlers could run too
        clock = type('NativeClock', (object,), {})()
        clock.time = functools.partial(int, 1234567)
        cls.clock = installed_clock(varkel, clock)
        cls.clock.__enter__()
        cls.data = bytes(bytearray(SIZE))
        cls.message = cls.k.encrypt(KEY, CHALLENGE, cls.data)

    @classmethod
    def tearDownClass(cls):
        cls.clock.__exit__(None, None, None)

    def setUp(self):
        self.saved = signal.signal(signal.SIGALRM, signal.SIG_DFL)

    def tearDown(self):
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, self.saved)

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


if __name__ == '__main__':
    unittest.main()
