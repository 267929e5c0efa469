"""Many threads decrypting and encrypting at once.

Bodies of 256 bytes and more are keyed and transformed with the interpreter
lock released; these tests run such calls next to small ones, on one shared
instance and on instances of their own, and require every result to be the
one a lone thread gets. A thread that keeps resizing and rewriting
bytearrays of its own meanwhile must find them exactly as it left them.
"""

import random
import sys
import threading
import unittest

import varkel
from fixtures import byte, installed_clock, switching_often, xrange

KEY = bytearray(b'thread key')
CHALLENGE = bytearray(b'thread challenge')
SIZES = (1, 23, 255, 256, 257, 1000, 64 * 1024, 200 * 1024)


def plain(size):
    rng = random.Random(size)
    return bytearray(rng.getrandbits(8) for _ in xrange(size))


class Threads(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.clock = installed_clock(varkel, 424242)
        cls.clock.__enter__()
        cls.switching = switching_often().__enter__()
        k = varkel.EncTypeX()
        cls.data = dict((n, plain(n)) for n in SIZES)
        # what one thread alone gets
        cls.messages = dict((n, k.encrypt(KEY, CHALLENGE, cls.data[n]))
                            for n in SIZES)
        for n in SIZES:
            assert k.decrypt(KEY, CHALLENGE, cls.messages[n]) == cls.data[n]

    @classmethod
    def tearDownClass(cls):
        cls.clock.__exit__(None, None, None)
        cls.switching.__exit__(None, None, None)

    def run_threads(self, targets):
        errors = []

        def guarded(target):
            def run():
                try:
                    target(errors)
                except Exception as e:  # reported by the test, not the thread
                    errors.append('%s: %r' % (target.__name__, e))
            return run
        threads = [threading.Thread(target=guarded(t)) for t in targets]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return errors

    def worker(self, instance, seed, rounds):
        def work(errors):
            rng = random.Random(seed)
            k = instance or varkel.EncTypeX()
            for _ in range(rounds):
                n = rng.choice(SIZES)
                message = self.messages[n]
                if rng.random() < 0.5:
                    got = k.encrypt(KEY, CHALLENGE, self.data[n])
                    if got != message:
                        errors.append('encrypt of %d bytes differs' % n)
                else:
                    got = k.decrypt(KEY, CHALLENGE, message)
                    if got != self.data[n]:
                        errors.append('decrypt of %d bytes differs' % n)
                if rng.random() < 0.05:
                    # the step-by-step road next to the native ones
                    got = k.decrypt(KEY, CHALLENGE, list(self.messages[23]))
                    if got != list(self.data[23]):
                        errors.append('decrypt of a list differs')
        work.__name__ = 'worker %d' % seed
        return work

    def test_shared_and_own_instances_get_lone_thread_results(self):
        shared = varkel.EncTypeX()
        targets = [self.worker(shared if i % 2 else None, i, 60)
                   for i in range(8)]
        self.assertEqual(self.run_threads(targets), [])

    def test_messages_are_not_changed_by_concurrent_calls(self):
        before = dict((n, bytes(m)) for n, m in self.messages.items())
        targets = [self.worker(None, 100 + i, 40) for i in range(6)]
        self.assertEqual(self.run_threads(targets), [])
        self.assertEqual(dict((n, bytes(m)) for n, m in self.messages.items()),
                         before)

    def test_a_thread_rewriting_its_own_bytearrays_is_not_disturbed(self):
        done = threading.Event()

        def mutator(errors):
            rng = random.Random(7)
            mine = [bytearray() for _ in range(4)]
            shadow = [b'' for _ in range(4)]
            steps = 0
            while not done.is_set() or steps < 2000:
                i = rng.randrange(4)
                op = rng.random()
                if op < 0.4:
                    # grow, by up to a large body's size: the allocator hands
                    # out blocks like those the transforms work in
                    chunk = byte(rng.randrange(256)) * rng.choice(
                        (1, 100, 70 * 1024))
                    mine[i] += chunk
                    shadow[i] += chunk
                elif op < 0.7 and shadow[i]:
                    a = rng.randrange(len(shadow[i]))
                    b = a + rng.randrange(len(shadow[i]) - a + 1)
                    del mine[i][a:b]
                    shadow[i] = shadow[i][:a] + shadow[i][b:]
                elif shadow[i]:
                    a = rng.randrange(len(shadow[i]))
                    v = rng.randrange(256)
                    mine[i][a] = v
                    shadow[i] = shadow[i][:a] + byte(v) + shadow[i][a + 1:]
                if len(shadow[i]) > 400 * 1024:
                    mine[i] = bytearray()
                    shadow[i] = b''
                for m, s in zip(mine, shadow):
                    if bytes(m) != s:
                        errors.append('mutator bytearray disturbed')
                        return
                steps += 1

        mutator_errors = []
        thread = threading.Thread(target=mutator, args=(mutator_errors,))
        thread.start()
        try:
            errors = self.run_threads(
                [self.worker(None, 200 + i, 40) for i in range(4)])
        finally:
            done.set()
            thread.join()
        self.assertEqual(errors, [])
        self.assertEqual(mutator_errors, [])

    def test_a_buffer_handed_back_by_the_data_is_left_to_its_owner(self):
        # encrypt builds bytearray(23) + data; data.__radd__ may answer with
        # a bytearray that its owner keeps resizing in another thread. Only
        # the header is written there (as the step list does); the body is
        # encoded in a buffer of encrypt's own, so the owner's stays zero.
        held = bytearray(1 << 20)
        stop = threading.Event()

        class Data(object):
            def __radd__(self, other):
                return held

        def resize(errors):
            while not stop.is_set():
                held.extend(b'\0' * (2 << 20))  # moves the buffer
                del held[1 << 20:]
                stop.wait(0.0005)
        thread = threading.Thread(target=resize, args=([],))
        thread.start()
        try:
            for _ in range(20):
                varkel.EncTypeX().encrypt(KEY, CHALLENGE, Data())
        finally:
            stop.set()
            thread.join()
        self.assertEqual(len(held), 1 << 20)
        self.assertEqual(held[23:].count(b'\0'), (1 << 20) - 23)


# Free-threaded 3.13's bytearray takes no lock of its own, and a resize
# checks once that no buffer is exported, then moves the bytes: a thread that
# resizes a bytearray while another writes to it corrupts memory there, with
# or without this module. There the threads below only rewrite in place.
BYTEARRAY_LOCKS = (getattr(sys, '_is_gil_enabled', lambda: True)()
                   or sys.version_info >= (3, 14))


class SharedObjects(unittest.TestCase):
    """Threads calling the native roads on objects that other threads change
    meanwhile: a road that checked an object must use it as it checked it
    (without the GIL, holding it), and every call ends with a result the
    objects allowed at some moment, or with the steps' own error."""

    ROUNDS = 300
    ALLOWED = (IndexError, TypeError, ValueError)

    @classmethod
    def setUpClass(cls):
        cls.clock = installed_clock(varkel, 424242)
        cls.clock.__enter__()
        cls.switching = switching_often().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.clock.__exit__(None, None, None)
        cls.switching.__exit__(None, None, None)

    def run_together(self, callers, changers):
        stop = []
        errors = []

        def caller(call):
            def run():
                try:
                    for _ in xrange(self.ROUNDS):
                        try:
                            call(errors)
                        except self.ALLOWED:
                            pass
                except Exception as e:
                    errors.append(repr(e))
            return run

        def changer(change):
            def run():
                while not stop:
                    change()
            return run
        threads = ([threading.Thread(target=changer(c)) for c in changers] +
                   [threading.Thread(target=caller(c)) for c in callers])
        for t in threads[len(changers):]:
            t.start()
        for t in threads[:len(changers)]:
            t.start()
        for t in threads[len(changers):]:
            t.join()
        stop.append(True)
        for t in threads[:len(changers)]:
            t.join()
        self.assertEqual(errors, [])

    def in_place_and_resized(self, obj, longer):
        """Changers of obj: one rewriting it in place with the same bytes,
        and, where the interpreter's bytearray takes a lock of its own, one
        growing it to `longer` bytes and back (the first bytes unchanged)."""
        original = bytes(obj)

        def rewrite():
            obj[:] = original

        def resize():
            obj.extend(bytearray(longer - len(original)))
            del obj[len(original):]
        return [rewrite, resize] if BYTEARRAY_LOCKS else [rewrite]

    def test_buffer_steps_on_a_shared_table_and_buffer(self):
        k = varkel.EncTypeX()
        table = bytearray(range(256)) + bytearray(5)
        data = bytearray(4096)

        def func6(errors):
            got = k.func6(table, data, 4096)
            if not isinstance(got, int):
                errors.append('func6 gave %r' % (got,))

        def func7e(errors):
            k.func7e(table, 7)
        changers = self.in_place_and_resized(data, 70000)
        changers += self.in_place_and_resized(table, 300)
        self.run_together([func6, func6, func7e, func7e], changers)

    def test_decrypt_and_encrypt_with_shared_arguments(self):
        k = varkel.EncTypeX()
        key = bytearray(b'a shared key of 24 bytes')
        challenge = bytearray(b'a shared challenge 24 b.')
        data = bytearray(range(256)) * 4
        message = k.encrypt(key, challenge, data)
        body = k.decrypt(key, challenge, message)
        expected = bytes(message)

        def decrypt(errors):
            got = k.decrypt(key, challenge, message)
            if got[:len(body)] != body:
                errors.append('decrypt differs')

        def encrypt(errors):
            got = k.encrypt(key, challenge, data)
            if got[:len(expected)] != expected:
                errors.append('encrypt differs')
        # Only the first 16 key bytes, 8 challenge bytes and the message's
        # first bytes count for decrypt, the first 23 for the header: growing
        # the arguments beyond those changes no result's first bytes.
        changers = (self.in_place_and_resized(key, 48) +
                    self.in_place_and_resized(challenge, 48) +
                    self.in_place_and_resized(message, 4000) +
                    self.in_place_and_resized(data, 2000))
        self.run_together([decrypt, decrypt, encrypt, encrypt], changers)

    def test_steps_replaced_on_a_shared_class(self):
        class Shared(varkel.EncTypeX):
            pass
        k = Shared()
        table = bytearray(261)
        own = varkel.EncTypeX.__dict__['func7']

        def draw(errors):
            k.func4(table, bytearray(b'12345678'), 8)
            got = k.decrypt(b'key', b'12345678', k.encrypt(b'key', b'12345678', b'x' * 300))
            if got != bytearray(b'x' * 300):
                errors.append('round trip differs')

        def replace():
            Shared.func7 = own
            Shared.func5 = varkel.EncTypeX.__dict__['func5']
            del Shared.func7
            del Shared.func5
        self.run_together([draw, draw, draw], [replace])


if __name__ == '__main__':
    unittest.main()
