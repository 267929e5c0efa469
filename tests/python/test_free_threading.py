"""Threads of one interpreter calling the module at once, as the free-threaded
build runs them: without the interpreter lock.

On such a build the module declares that it needs no lock, so importing it
leaves the lock off even with warnings made errors. On every build, threads
with an instance each get the results a lone thread gets, and a change of a
class's steps made between their calls is seen by every thread's next call
(the road choice each remembers is per interpreter, shared by the threads).
"""

import subprocess
import sys
import threading
import unittest

import varkel
from fixtures import FREE_THREADED, fails_on_unraisable, installed_clock, xrange
from paths import PYTHON, source_env

try:
    import queue
except ImportError:             # Python 2.7
    import Queue as queue       # noqa: N813

KEY = bytearray(b"free key")
CHALLENGE = bytearray(b"free challenge")
THREADS = 4


def gil_enabled():
    return getattr(sys, '_is_gil_enabled', lambda: True)()


class Sub(varkel.EncTypeX):
    pass


def counting_func7(calls, slot):
    """A func7 that counts its calls in the calling thread's entry of calls
    (slot.index) and gives the module's own answer."""
    def func7(k, encxkey, d):
        calls[slot.index] += 1
        return varkel.EncTypeX.func7(k, encxkey, d)
    return func7


@fails_on_unraisable
class FreeThreading(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with installed_clock(varkel, 99):
            k = varkel.EncTypeX()
            cls.plain = [bytearray(b'%016d' % i) for i in xrange(THREADS)]
            cls.messages = [k.encrypt(KEY, CHALLENGE, p) for p in cls.plain]

    def run_threads(self, work):
        """Runs work(index) in THREADS threads; returns their exceptions."""
        errors = []

        def run(i):
            try:
                work(i)
            except BaseException as e:
                errors.append((i, e))
        threads = [threading.Thread(target=run, args=(i,)) for i in xrange(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return errors

    @unittest.skipUnless(FREE_THREADED, 'a free-threaded build only')
    def test_the_import_leaves_the_lock_off(self):
        code = ("import sys, warnings\n"
                "warnings.simplefilter('error')\n"
                "import varkel\n"
                "print(sys._is_gil_enabled())\n")
        proc = subprocess.Popen([PYTHON, '-c', code], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=source_env())
        out, err = proc.communicate()
        self.assertEqual((proc.returncode, out.strip(), err), (0, b'False', b''))

    def test_threads_with_an_instance_each_get_a_lone_threads_results(self):
        results = [[] for _ in xrange(THREADS)]

        def work(i):
            k = varkel.EncTypeX()
            for _ in xrange(2000):
                results[i].append(k.decrypt(KEY, CHALLENGE, self.messages[i]))
        self.assertEqual(self.run_threads(work), [])
        if FREE_THREADED:
            self.assertFalse(gil_enabled())
        for i in xrange(THREADS):
            self.assertEqual(results[i], [self.plain[i]] * 2000, i)

    def test_a_step_replaced_between_calls_is_seen_by_every_thread(self):
        # each round: the main thread replaces Sub.func7 or takes it away,
        # then every thread makes one call and says whether it was called
        calls = [0] * THREADS
        slot = threading.local()
        counting = counting_func7(calls, slot)
        starts = [queue.Queue() for _ in xrange(THREADS)]
        done = queue.Queue()

        def work(i):
            slot.index = i
            k = Sub()
            while starts[i].get() is not None:
                before = calls[i]
                try:
                    right = k.decrypt(KEY, CHALLENGE, self.messages[i]) == self.plain[i]
                except Exception as e:
                    right = repr(e)
                done.put((i, right, calls[i] > before))
        threads = [threading.Thread(target=work, args=(i,)) for i in xrange(THREADS)]
        for t in threads:
            t.start()
        seen = []
        try:
            for r in xrange(200):
                replaced = r % 3 == 1
                if replaced:
                    Sub.func7 = counting
                elif 'func7' in Sub.__dict__:
                    del Sub.func7
                for q in starts:
                    q.put(r)
                answers = sorted(done.get(timeout=30) for _ in xrange(THREADS))
                seen.append(answers == [(i, True, replaced) for i in xrange(THREADS)])
        finally:
            for q in starts:
                q.put(None)
            for t in threads:
                t.join()
            if 'func7' in Sub.__dict__:
                del Sub.func7
        self.assertEqual(seen, [True] * 200)

    def test_calls_while_another_thread_keeps_changing_the_class(self):
        # the answers remembered for the class are read and replaced by
        # many threads at once; every result stays right
        stop = []

        def func7(k, encxkey, d):
            return varkel.EncTypeX.func7(k, encxkey, d)

        def change():
            while not stop:
                Sub.func7 = func7
                del Sub.func7
        changer = threading.Thread(target=change)
        changer.start()
        results = [[] for _ in xrange(THREADS)]

        def work(i):
            k = Sub()
            for _ in xrange(1000):
                results[i].append(k.decrypt(KEY, CHALLENGE, self.messages[i]))
        try:
            errors = self.run_threads(work)
        finally:
            stop.append(True)
            changer.join()
        self.assertEqual(errors, [])
        for i in xrange(THREADS):
            self.assertEqual(results[i], [self.plain[i]] * 1000, i)


if __name__ == '__main__':
    unittest.main()
