"""varkel_tools.decrypt_many and encrypt_many against one call per message.

The oracle is the module itself: item for item, the batch must give what
one EncTypeX().decrypt or encrypt call on a bytearray of the item gives
(None for an empty item), or, where one of those calls raises, raise that
call's exception type for the first such item, naming its index. Then the
arguments a batch refuses up front, the clock, every kind of bytes-like
object, threads that resize and rebind the inputs while batches run, and
sub-interpreters.
"""

import array
import gc
import os
import random
import signal
import sys
import tempfile
import threading
import time
import unittest

import varkel
from fixtures import (FREE_THREADED, PY3, ByteArraySub, Clock, buffer_view, failing_allocations,
                      first_call_with_memory, installed_clock, no_unraisable, switching_often,
                      xrange)

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
sys.path.insert(0, ROOT)
import varkel_tools  # noqa: E402
from varkel_tools import Decryptor, Encryptor, decrypt_many, encrypt_many  # noqa: E402

# The whole suite fails on an error reported without being raised.
_reported = no_unraisable()
setUpModule = _reported.__enter__


def tearDownModule():
    _reported.__exit__(None, None, None)


KEY = b'batch key \x00\xff'
CHALLENGE = b'batch challenge'
CLOCK = 1700000000


def framed(header_len, data_start, body, filler=0x5a, rnd=0x33):
    """A message with the given header fields and body (any bytes)."""
    return (bytearray([(header_len - 2) ^ 236]) + bytearray([filler] * (header_len - 2)) +
            bytearray([data_start ^ 234]) + bytearray([rnd] * data_start) + bytearray(body))


def random_bytes(rng, n):
    return bytearray(rng.getrandbits(8) for _ in xrange(n))


def one_call_each(method, key, validates, items):
    """What one call per item gives: ('ok', results) or ('raised', type,
    index) for the first item whose call raises."""
    k = varkel.EncTypeX()
    call = getattr(k, method)
    results = []
    for i, item in enumerate(items):
        v = validates[i] if isinstance(validates, list) else validates
        try:
            results.append(call(bytearray(key), bytearray(v), bytearray(item)))
        except Exception as e:  # noqa: B902  (whichever the module raises)
            return ('raised', type(e), i)
    return ('ok', results)


class Oracle(object):
    """Runs a batch and one call per item (both on the fixed clock) and
    requires the same outcome."""

    def check(self, method, key, validates, items, **kw):
        batch = decrypt_many if method == 'decrypt' else encrypt_many
        with installed_clock(varkel, CLOCK):
            expected = one_call_each(method, key, validates, items)
            try:
                got = ('ok', batch(key, validates, items, **kw))
            except Exception as e:  # noqa: B902
                got = ('raised', type(e), e)
        if expected[0] == 'ok':
            self.assertEqual(got[0], 'ok', got[1:])
            self.assertEqual(got[1], expected[1])
            for r in got[1]:
                self.assertTrue(r is None or type(r) is bytearray, type(r))
            return got[1]
        self.assertEqual(got[0], 'raised', 'the batch did not raise %s' % expected[1].__name__)
        self.assertIs(got[1], expected[1], got[2])
        what = 'messages' if method == 'decrypt' else 'datas'
        self.assertIn('%s[%d]' % (what, expected[2]), str(got[2]))
        return None


class AgreesWithOneCall(Oracle, unittest.TestCase):

    def test_messages_of_unequal_lengths_and_any_header(self):
        rng = random.Random(21)
        k = varkel.EncTypeX()
        with installed_clock(varkel, CLOCK):
            sizes = [0, 1, 2, 15, 16, 17, 255, 256, 1000, 4096, 65536, 3, 0, 70000]
            messages = [k.encrypt(KEY, CHALLENGE, random_bytes(rng, n)) if n else bytearray()
                        for n in sizes]
        # headers the module never writes: every header_len and data_start end
        messages += [framed(2, 0, b''), framed(2, 0, b'x'), framed(257, 255, b'body'),
                     framed(9, 0, random_bytes(rng, 40)), framed(3, 200, b'')]
        self.check('decrypt', KEY, CHALLENGE, messages)

    def test_one_challenge_per_message(self):
        rng = random.Random(3)
        challenges = [random_bytes(rng, 8 + i) for i in range(40)]
        datas = [random_bytes(rng, rng.randrange(0, 300)) for _ in challenges]
        datas[5] = b''
        challenges[7] = b''             # one call returns None for it
        encrypted = self.check('encrypt', KEY, challenges, datas)
        self.check('encrypt', KEY, challenges, datas, clock=CLOCK)
        self.check('decrypt', KEY, challenges, [m or b'' for m in encrypted])
        back = decrypt_many(KEY, challenges, [m or b'' for m in encrypted])
        self.assertEqual([b if m else None for b, m in zip(back, encrypted)],
                         [bytearray(d) if d and c else None for d, c in zip(datas, challenges)])

    def test_a_round_trip_of_many_sizes(self):
        rng = random.Random(7)
        datas = [random_bytes(rng, n) for n in list(range(1, 70)) + [4095, 4096, 4097, 65536]]
        rng.shuffle(datas)
        messages = encrypt_many(KEY, CHALLENGE, datas, clock=5)
        self.assertEqual(decrypt_many(KEY, CHALLENGE, messages), datas)

    def test_empty_inputs(self):
        cases = [
            (b'', CHALLENGE, [b'abc', framed(2, 0, b'x')]),      # empty key: None each
            (KEY, b'', [b'abc', b'\x00']),                       # empty challenge
            (KEY, CHALLENGE, []),
            (KEY, [], []),
            (KEY, CHALLENGE, [b'', bytearray(), memoryview(b'')]),
        ]
        for key, validates, items in cases:
            for method in ('decrypt', 'encrypt'):
                got = self.check(method, key, validates, items)
                self.assertEqual(got, [None] * len(items))

    def test_every_kind_of_bytes_like_object(self):
        k = varkel.EncTypeX()
        with installed_clock(varkel, CLOCK):
            message = k.encrypt(KEY, CHALLENGE, b'every kind of bytes')
        kinds = [bytes, bytearray, memoryview, ByteArraySub, buffer_view,
                 lambda b: memoryview(bytearray(b)),
                 lambda b: memoryview(b'..' + bytes(b) + b'..')[2:-2]]
        if PY3:
            kinds += [
                # wide and strided views: their bytes, as bytearray() reads them
                lambda b: memoryview(bytes(b) + b'\0' * (-len(b) % 4)).cast('I'),
                lambda b: memoryview(bytes(bytearray(x for c in bytearray(b) for x in (c, 0))))[::2],
                lambda b: array.array('B', bytearray(b)),
            ]
        for kind in kinds:
            for key, validate, item in [(kind(KEY), CHALLENGE, message),
                                        (KEY, kind(CHALLENGE), message),
                                        (KEY, [kind(CHALLENGE)], message),
                                        (KEY, CHALLENGE, kind(message))]:
                self.check('decrypt', key, validate, [item])
            data = kind(b'some data')
            self.check('encrypt', KEY, CHALLENGE, [data, data])
            self.check('encrypt', kind(KEY), [kind(CHALLENGE)], [data])

    def test_long_keys_and_challenges(self):
        # of these only a part takes part in a message; every byte of it must
        rng = random.Random(300)
        k = varkel.EncTypeX()
        for n in (8, 23, 24, 255, 256, 300):
            key, challenge = random_bytes(rng, n + 1), random_bytes(rng, n)
            with installed_clock(varkel, CLOCK):
                messages = [k.encrypt(key, challenge, random_bytes(rng, 300)),
                            framed(7, 255, random_bytes(rng, 50), rnd=n & 255),
                            framed(2, 254, b'x')]
            for kind in (bytes, bytearray, memoryview):
                self.check('decrypt', kind(key), kind(challenge), messages)
                self.check('decrypt', kind(key), [kind(challenge)] * 3, messages)
                self.check('encrypt', kind(key), kind(challenge), [b'a', b'bc'])

    def test_messages_and_challenges_in_tuples_and_iterables(self):
        k = varkel.EncTypeX()
        message = k.encrypt(KEY, CHALLENGE, b'abc')
        self.assertEqual(decrypt_many(KEY, (CHALLENGE, CHALLENGE), (message, message)),
                         [bytearray(b'abc')] * 2)
        self.assertEqual(decrypt_many(KEY, iter([CHALLENGE]), (m for m in [message])),
                         [bytearray(b'abc')])

    def test_results_are_new_and_inputs_unchanged(self):
        message = varkel.EncTypeX().encrypt(KEY, CHALLENGE, b'abc')
        data = bytearray(b'data')
        before = (bytes(message), bytes(data))
        first = decrypt_many(KEY, CHALLENGE, [message, message])
        self.assertIsNot(first[0], first[1])
        out = encrypt_many(KEY, CHALLENGE, [data], clock=1)
        self.assertIsNot(out[0], data)
        self.assertEqual((bytes(message), bytes(data)), before)


class Refusals(Oracle, unittest.TestCase):
    """A message one call would refuse: the same exception type, naming the
    first such item, whatever comes before and after it."""

    def test_messages_one_call_refuses(self):
        good = varkel.EncTypeX().encrypt(KEY, CHALLENGE, b'fine')
        bad = [
            bytearray([1]),                      # one byte: header_len >= 2
            bytearray([255]) + bytearray(9),     # announces a 21-byte header
            framed(7, 17, b'')[:-1],             # one random byte short
            framed(2, 255, b'x' * 254),          # random bytes cut
        ]
        for message in bad:
            for at in (0, 1, 4):
                items = [good] * at + [message] + [good, bytearray([0])]
                self.check('decrypt', KEY, CHALLENGE, items)
                # a short challenge too: the header is checked first
                self.check('decrypt', KEY, [CHALLENGE] * at + [b'1234567'] + [CHALLENGE] * 2,
                           items)

    def test_short_challenges(self):
        good = varkel.EncTypeX().encrypt(KEY, CHALLENGE, b'fine')
        for n in range(1, 8):
            short = CHALLENGE[:n]
            self.check('decrypt', KEY, short, [b'', good])
            self.check('encrypt', KEY, short, [b'', b'data'])
            self.check('decrypt', KEY, [CHALLENGE, short, short], [good, good, good])
            self.check('encrypt', KEY, [CHALLENGE, short, b''], [b'a', b'b', b'c'])
            for batch, what, items in ((decrypt_many, 'messages', [good, good]),
                                       (encrypt_many, 'datas', [b'a', b'b'])):
                with self.assertRaises(IndexError) as caught:
                    batch(KEY, [CHALLENGE, short], items)
                self.assertEqual(str(caught.exception),
                                 '%s[1]: the challenge has %d %s, fewer than the 8 it needs'
                                 % (what, n, 'byte' if n == 1 else 'bytes'))
        # empty data or an empty challenge beside it: None, no refusal
        self.check('encrypt', KEY, [CHALLENGE, b'1234', b''], [b'a', b'', b'c'])
        self.check('decrypt', KEY, [b'1234', CHALLENGE], [b'', good])
        # the header's errors stand first, even with a short challenge
        with self.assertRaises(TypeError):
            decrypt_many(KEY, b'1234', [bytearray([1])])

    def test_random_batches_with_bad_items(self):
        rng = random.Random(99)
        k = varkel.EncTypeX()
        for _ in range(60):
            n = rng.randrange(1, 12)
            challenges = [rng.choice([CHALLENGE, CHALLENGE[:rng.randrange(0, 8)]])
                          for _ in range(n)]
            datas = [random_bytes(rng, rng.randrange(0, 40)) for _ in range(n)]
            self.check('encrypt', KEY, challenges, datas)
            messages = [k.encrypt(KEY, CHALLENGE, d)[:rng.randrange(0, 64)] if d else d
                        for d in datas]
            self.check('decrypt', KEY, challenges, messages)

    def test_arguments_refused_up_front(self):
        message = varkel.EncTypeX().encrypt(KEY, CHALLENGE, b'abc')
        cases = [
            # (key, validates, items, exception, words of its text)
            (None, CHALLENGE, [message], TypeError, 'key'),
            (5, CHALLENGE, [message], TypeError, 'key'),
            (u'key', CHALLENGE, [message], TypeError, 'key'),
            ([1, 2], CHALLENGE, [message], TypeError, 'key'),
            (KEY, None, [message], TypeError, 'validates'),
            (KEY, 8, [message], TypeError, 'validates'),
            (KEY, u'challenge', [message], TypeError, 'validates'),
            (KEY, [CHALLENGE, None], [message, message], TypeError, 'validates[1]'),
            (KEY, [u'challenge'], [message], TypeError, 'validates[0]'),
            (KEY, [CHALLENGE], [message, message], ValueError, 'validates'),
            (KEY, [CHALLENGE] * 3, [message, message], ValueError, 'validates'),
            (KEY, CHALLENGE, message, TypeError, 'messages'),          # one message alone
            (KEY, CHALLENGE, bytes(message), TypeError, 'messages'),
            (KEY, CHALLENGE, u'text', TypeError, 'messages'),
            (KEY, CHALLENGE, None, TypeError, 'messages'),
            (KEY, CHALLENGE, 3, TypeError, 'messages'),
            (KEY, CHALLENGE, [message, None], TypeError, 'messages[1]'),
            (KEY, CHALLENGE, [7], TypeError, 'messages[0]'),
            (KEY, CHALLENGE, [u'text'], TypeError, 'messages[0]'),
            (KEY, CHALLENGE, [list(message)], TypeError, 'messages[0]'),
            # type errors come before any message's own refusal
            (KEY, CHALLENGE, [bytearray([1]), None], TypeError, 'messages[1]'),
            (b'', CHALLENGE, [None], TypeError, 'messages[0]'),
        ]
        for key, validates, items, error, words in cases:
            for method, batch, what in (('decrypt', decrypt_many, 'messages'),
                                        ('encrypt', encrypt_many, 'datas')):
                with self.assertRaises(error) as caught:
                    batch(key, validates, items)
                self.assertIn(words.replace('messages', what), str(caught.exception))

    def test_calling_convention(self):
        message = varkel.EncTypeX().encrypt(KEY, CHALLENGE, b'abc')
        self.assertEqual(decrypt_many(messages=[message], validates=CHALLENGE, key=KEY),
                         [bytearray(b'abc')])
        self.assertEqual(encrypt_many(KEY, CHALLENGE, [b'abc'], 1),
                         encrypt_many(datas=[b'abc'], key=KEY, validates=CHALLENGE, clock=1))
        for call in (lambda: decrypt_many(KEY, CHALLENGE),
                     lambda: decrypt_many(KEY, CHALLENGE, [], None),
                     lambda: encrypt_many(KEY, CHALLENGE, [], 1, 2),
                     lambda: decrypt_many(KEY, CHALLENGE, messages=[], data=1)):
            self.assertRaises(TypeError, call)


class Clocks(Oracle, unittest.TestCase):

    def test_the_module_clock_is_read_once_per_batch(self):
        clock = Clock(CLOCK)
        with installed_clock(varkel, clock):
            got = encrypt_many(KEY, CHALLENGE, [b'a', b'b', b'', b'c'])
            self.assertEqual(clock.calls, 1)
            # nothing to encrypt: no read, as no call would make one
            encrypt_many(KEY, CHALLENGE, [b'', b''])
            encrypt_many(b'', CHALLENGE, [b'x'])
            encrypt_many(KEY, [b'', CHALLENGE], [b'x', b''])
            encrypt_many(memoryview(b''), CHALLENGE, [b'x'])
            encrypt_many(KEY, CHALLENGE, [memoryview(bytearray())])
            encrypt_many(KEY, CHALLENGE, [b'x'], clock=3)
            self.assertEqual(clock.calls, 1)
            k = varkel.EncTypeX()
            self.assertEqual(got, [k.encrypt(KEY, CHALLENGE, bytearray(d)) if d else None
                                   for d in (b'a', b'b', b'', b'c')])

    def test_clock_values(self):
        k = varkel.EncTypeX()
        for value in (0, 255, 256, -1, 2 ** 40 + 7, 1.9e9, -12345.5, 2 ** 64 + 3):
            with installed_clock(varkel, value):
                expected = k.encrypt(KEY, CHALLENGE, b'tick')
                self.assertEqual(encrypt_many(KEY, CHALLENGE, [b'tick']), [expected])
            self.assertEqual(encrypt_many(KEY, CHALLENGE, [b'tick'], clock=value), [expected])

    def test_clock_failures_are_the_modules(self):
        for clock, error in (('missing', NameError), (Clock(ZeroDivisionError('no')),
                                                      ZeroDivisionError),
                             (Clock('soon'), ValueError), (Clock(None), TypeError)):
            with installed_clock(varkel, clock):
                self.assertRaises(error, varkel.EncTypeX().encrypt, KEY, CHALLENGE, b'x')
                self.assertRaises(error, encrypt_many, KEY, CHALLENGE, [b'x'])
                # the clock is read before any challenge is found short, as in one call
                self.assertRaises(error, encrypt_many, KEY, b'short', [b'x'])
        self.assertRaises(TypeError, encrypt_many, KEY, CHALLENGE, [b'x'], clock=object())


class Timeout(Exception):
    """What the alarm's handler raises, as a timeout would."""


@unittest.skipUnless(hasattr(signal, 'setitimer'), 'needs interval timers')
class Interrupted(unittest.TestCase):
    """A batch pauses for the signal handlers that are due every 16 MiB of
    its messages, within a long message too, as one call of the module
    does: a handler that raises ends the batch with its exception, the
    inputs as they were, and the same batch made again gives what it would
    have given."""

    def setUp(self):
        saved = signal.signal(signal.SIGALRM, signal.SIG_IGN)
        self.addCleanup(signal.signal, signal.SIGALRM, saved)
        self.addCleanup(signal.setitimer, signal.ITIMER_REAL, 0)

    def batches(self):
        """(name, call, its items): many messages, and one message longer
        than a slice beside a short one, each way."""
        rng = random.Random(5)
        block = bytes(bytearray(rng.getrandbits(8) for _ in range(4093)))
        many = [block * 256 for _ in range(40)]     # 40 x 1 MiB
        long_one = [block * (4200 * 2), b'short']   # 32.8 MiB, then another
        with installed_clock(varkel, 9):
            messages = [bytes(varkel.EncTypeX().encrypt(KEY, CHALLENGE, d)) for d in many]
            long_message = [bytes(varkel.EncTypeX().encrypt(KEY, CHALLENGE, long_one[0]))]
        return [('decrypt_many, many', decrypt_many, messages),
                ('decrypt_many, one long', decrypt_many, long_message),
                ('encrypt_many, many', encrypt_many, many),
                ('encrypt_many, one long', encrypt_many, long_one)]

    def test_a_handler_that_raises_ends_the_batch(self):
        for name, batch, items in self.batches():
            call = lambda: batch(KEY, CHALLENGE, items, *([9] if batch is encrypt_many else []))
            before = [bytes(i) for i in items]
            start = time.time()
            expected = call()
            duration = time.time() - start
            # The batch's snapshot of its items holds a reference to each
            # while it runs: the handler raises only inside the batch.
            held = sys.getrefcount(items[0])

            def handler(signum, frame):
                if sys.getrefcount(items[0]) > held:
                    raise Timeout()
            signal.signal(signal.SIGALRM, handler)
            interrupted = 0
            for point in range(1, 4):
                signal.setitimer(signal.ITIMER_REAL, duration * point / 4)
                try:
                    got = call()
                except Timeout:
                    interrupted += 1
                    got = None
                signal.setitimer(signal.ITIMER_REAL, 0)
                self.assertTrue(got is None or got == expected, (name, point))
                self.assertTrue([bytes(i) for i in items] == before, (name, point))
            self.assertTrue(interrupted, name)
            self.assertTrue(call() == expected, name)


@unittest.skipIf(FREE_THREADED and sys.version_info < (3, 14),
                 "the free-threaded 3.13's bytearray is not safe against a resize on another "
                 "thread (its buffer export races with it): no caller can be")
class Threads(unittest.TestCase):
    """Other threads resize, refill and rebind what a batch was given while
    it runs (with the interpreter lock released for large batches): each
    result is that of the inputs in one of the states they went through, and
    the whole batch runs on one key."""

    @classmethod
    def setUpClass(cls):
        cls.switching = switching_often().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.switching.__exit__()

    def run_beside(self, mutate, batch, rounds):
        stop = []
        errors = []

        def loop():
            try:
                while not stop:
                    try:
                        mutate()
                    except BufferError:
                        # Without the GIL a batch holds every bytearray it
                        # was given through an export from the moment it
                        # takes it until its bytes are copied: a resize
                        # meanwhile is refused, as for any exported buffer.
                        if not FREE_THREADED:
                            raise
            except Exception as e:  # noqa: B902
                errors.append(e)

        t = threading.Thread(target=loop)
        t.start()
        try:
            for _ in range(rounds):
                batch()
        finally:
            stop.append(True)
            t.join()
        self.assertEqual(errors, [])

    def test_messages_resized_while_decrypted(self):
        k = varkel.EncTypeX()
        rng = random.Random(5)
        long_plain, short_plain = random_bytes(rng, 40000), random_bytes(rng, 5)
        long_msg = k.encrypt(KEY, CHALLENGE, long_plain)
        short_msg = k.encrypt(KEY, CHALLENGE, short_plain)
        messages = [bytearray(long_msg) for _ in range(6)]
        listed = list(messages)
        views = [memoryview(m) for m in messages[:2]]

        def mutate():
            for m in messages[2:]:
                # a new size (the buffer moves) and new bytes in one step
                m[:] = short_msg if len(m) == len(long_msg) else long_msg
            listed.append(short_msg)
            del listed[-1]

        def batch():
            got = decrypt_many(KEY, CHALLENGE, listed)
            self.assertIn(len(got), (6, 7))
            got += decrypt_many(KEY, CHALLENGE, views)
            for r in got:
                self.assertIn(r, (long_plain, short_plain))

        self.run_beside(mutate, batch, 40)

    def test_key_and_data_refilled_while_encrypted(self):
        key_a, key_b = bytearray(b'key a'), bytearray(b'a longer key b')
        key = bytearray(key_a)
        challenges = [bytearray(CHALLENGE), bytearray(CHALLENGE + b'!')]
        challenge = bytearray(CHALLENGE)
        datas = [bytearray(b'x' * 3000) for _ in range(4)]
        k = varkel.EncTypeX()
        with installed_clock(varkel, CLOCK):
            expected = dict(((bytes(kk), bytes(c), n), k.encrypt(kk, c, b'x' * n))
                            for kk in (key_a, key_b) for c in challenges for n in (3000, 10))

        def mutate():
            key[:] = key_b if key == key_a else key_a
            for d in datas:
                d[:] = b'x' * (10 if len(d) == 3000 else 3000)
            if len(challenge) == len(CHALLENGE):
                challenge.extend(b'!')
            else:
                del challenge[len(CHALLENGE):]

        def batch():
            got = encrypt_many(key, challenge, datas, clock=CLOCK)
            secrets = set()
            for r in got:
                matches = [(kk, c) for (kk, c, n), m in expected.items() if m == r]
                self.assertEqual(len(matches), 1)
                secrets.update(matches)
            self.assertEqual(len(secrets), 1)   # one key and challenge for the batch

        self.run_beside(mutate, batch, 40)

    def test_batches_on_many_threads(self):
        k = varkel.EncTypeX()
        rng = random.Random(11)
        datas = [random_bytes(rng, n) for n in (16, 1024, 300, 65536, 1)]
        messages = [k.encrypt(KEY, CHALLENGE, d) for d in datas]
        errors = []

        def work():
            try:
                for _ in range(20):
                    if decrypt_many(KEY, CHALLENGE, messages) != datas:
                        errors.append('wrong bytes')
                    out = encrypt_many(KEY, CHALLENGE, datas, clock=9)
                    if decrypt_many(KEY, CHALLENGE, out) != datas:
                        errors.append('wrong round trip')
            except Exception as e:  # noqa: B902
                errors.append(e)

        threads = [threading.Thread(target=work) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])


class CodeTheBatchRuns(unittest.TestCase):
    """Code that runs inside a batch (the clock, an exporter's own buffer
    code) changing what the batch was given: the batch reads each input as
    it finds it when it holds it, and never bytes that moved away."""

    def test_the_clock_resizing_data(self):
        data = bytearray(b'before')
        clock = Clock(CLOCK, effect=lambda: data.extend(b' and after' * 1000))
        with installed_clock(varkel, clock):
            got = encrypt_many(KEY, CHALLENGE, [data, b'x'])
        with installed_clock(varkel, CLOCK):
            self.assertEqual(got, [varkel.EncTypeX().encrypt(KEY, CHALLENGE, data),
                                   varkel.EncTypeX().encrypt(KEY, CHALLENGE, b'x')])

    @unittest.skipUnless(sys.version_info >= (3, 12), 'buffers exported by Python code: 3.12')
    def test_an_exporter_resizing_an_earlier_message(self):
        k = varkel.EncTypeX()
        short = k.encrypt(KEY, CHALLENGE, b'short')
        long_msg = k.encrypt(KEY, CHALLENGE, b'long' * 5000)
        victim = bytearray(short)
        refused = []

        class Exporter(object):
            def __buffer__(self, flags):
                try:
                    victim[:] = long_msg       # moves the bytes elsewhere
                except BufferError:
                    refused.append(True)
                return memoryview(bytes(short))

        got = decrypt_many(KEY, CHALLENGE, [victim, Exporter(), victim])
        self.assertEqual(refused, [True])
        self.assertEqual(got, [bytearray(b'short')] * 3)
        self.assertEqual(victim, short)


class NoLeaks(unittest.TestCase):
    """Every road, success and refusal, leaves the reference counts of its
    arguments and the number of tracked objects as they were."""

    def test_roads(self):
        message = varkel.EncTypeX().encrypt(KEY, CHALLENGE, b'abc')
        view = memoryview(bytearray(message))
        key, challenge = bytearray(KEY), bytearray(CHALLENGE)
        messages = [message, view, b'', bytes(message)]
        roads = [
            lambda: decrypt_many(key, challenge, messages),
            lambda: decrypt_many(key, [challenge, CHALLENGE, b'', challenge], messages),
            lambda: encrypt_many(key, challenge, messages, clock=1),
            lambda: decrypt_many(key, challenge, messages + [bytearray([1])]),
            lambda: decrypt_many(key, b'short', messages),
            lambda: encrypt_many(key, [challenge, b'short', challenge, challenge], messages, 1),
            lambda: decrypt_many(key, challenge, messages + [None]),
            lambda: decrypt_many(key, [challenge], messages),
            lambda: decrypt_many(None, challenge, messages),
        ]
        watched = [message, view, key, challenge, messages, CHALLENGE]

        def run(road, times):
            for _ in range(times):
                try:
                    road()
                except (TypeError, ValueError, IndexError):
                    pass
            gc.collect()

        for road in roads:
            run(road, 3)
            counts = [sys.getrefcount(o) for o in watched]
            tracked = len(gc.get_objects())
            run(road, 200)
            self.assertEqual([sys.getrefcount(o) for o in watched], counts)
            self.assertLessEqual(len(gc.get_objects()), tracked + 5)



class OutOfMemory(unittest.TestCase):
    """Gathering a view that is not contiguous, and every result, allocates:
    when that fails, the call raises MemoryError (and a stream is as it was)
    instead of returning bytes it never wrote, and reports nothing else."""

    def test_every_failing_allocation(self):
        failing_allocations()
        message = bytes(varkel.EncTypeX().encrypt(KEY, CHALLENGE, b'gathered from a stride'))
        strided = memoryview(bytes(bytearray(x for c in bytearray(message) for x in (c, 0))))[::2]
        data = memoryview(bytes(bytearray(x for c in bytearray(b'plain') for x in (c, 0))))[::2]
        with installed_clock(varkel, 0):
            want = [one_call_each('decrypt', KEY, CHALLENGE, [message])[1],
                    one_call_each('encrypt', KEY, CHALLENGE, [b'plain'])[1]]
        decryptor, encryptor = Decryptor(KEY, CHALLENGE), Encryptor(KEY, CHALLENGE, 0)
        calls = [(lambda: decrypt_many(KEY, CHALLENGE, [strided]), want[0]),
                 (lambda: encrypt_many(KEY, CHALLENGE, [data], clock=0), want[1]),
                 (lambda: decryptor.update(strided), want[0][0]),
                 (lambda: encryptor.update(data), want[1][0])]
        for call, expected in calls:
            # a stream goes on from the call that got its memory
            self.assertEqual(first_call_with_memory(call, 200), expected)


SUBINTERPRETER_CODE = r'''
import sys
sys.path[:0] = %(path)r
import varkel
from varkel_tools import decrypt_many, encrypt_many
varkel.time = type('Clock', (), {'time': staticmethod(lambda: %(clock)d)})()
out = encrypt_many(%(key)r, %(challenge)r, [b'one', b'', b'three'])
back = decrypt_many(%(key)r, [%(challenge)r] * 3, [m or b'' for m in out])
with open(%(out)r, 'w') as f:
    f.write(repr([bytes(m) if m else None for m in out + back]))
'''


@unittest.skipUnless(PY3, 'sub-interpreters from Python code: Python 3 only')
class SubInterpreters(unittest.TestCase):
    """A module of its own in each interpreter, with that interpreter's
    varkel clock."""

    def run_in(self, run):
        """Runs SUBINTERPRETER_CODE through run(code) and checks what it
        wrote against this interpreter's results."""
        fd, out = tempfile.mkstemp()
        os.close(fd)
        try:
            run(SUBINTERPRETER_CODE % dict(path=sys.path[:], clock=77, key=KEY,
                                           challenge=CHALLENGE, out=out))
            with open(out) as f:
                got = f.read()
        finally:
            os.unlink(out)
        k = varkel.EncTypeX()
        with installed_clock(varkel, 77):
            expected = [k.encrypt(KEY, CHALLENGE, b'one'), None,
                        k.encrypt(KEY, CHALLENGE, b'three')]
        self.assertEqual(got, repr([bytes(m) if m else None for m in expected] +
                                   [b'one', None, b'three']))

    def test_in_a_subinterpreter(self):
        try:
            import _testcapi
        except ImportError:
            self.skipTest('no _testcapi')
        self.run_in(lambda code: self.assertEqual(_testcapi.run_in_subinterp(code), 0))

    @unittest.skipUnless(sys.version_info >= (3, 12), 'interpreters with a lock of their own: 3.12')
    def test_in_an_isolated_interpreter(self):
        # such an interpreter loads only modules that declare it may
        try:
            import _interpreters as interpreters
        except ImportError:
            import _xxsubinterpreters as interpreters
        interp = interpreters.create()
        try:
            self.run_in(lambda code: self.assertIsNone(interpreters.run_string(interp, code)))
        finally:
            interpreters.destroy(interp)


if __name__ == '__main__':
    unittest.main()
