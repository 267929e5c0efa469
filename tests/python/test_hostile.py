"""Hostile arguments for every method of EncTypeX, checked against the model.

HostileCalls makes the differential calls of the hostile library (hostile.py:
hostile arguments, every call shape, replaced steps, colliding namespace
keys, odd clocks), so many a method; Directed and CollidingKeys spell out
hostile cases that once went wrong, run on the module and on the model.

Environment:
  VARKEL_HOSTILE_CALLS  calls per method (default 1000; 20000 or more for a
                        long run)
  VARKEL_HOSTILE_SEED   base seed (default 1); a failure prints the seed and
                        the index of its call, and hostile.reproduce(method,
                        seed, index) replays that one call.
"""

import os
import sys
import unittest

import fixtures
import impls
import pymodel
from fixtures import PY3, installed_clock
from hostile import (PARAMS, TABLES, Boom, Collider, HSeq, Totals, at_first, check_call,
                     class_with_collider, colliding_instance, drop_attribute, place_first)

CALLS = int(os.environ.get('VARKEL_HOSTILE_CALLS', '1000'))
SEED = int(os.environ.get('VARKEL_HOSTILE_SEED', '1'))


@unittest.skipUnless(impls.HAVE_VARKEL, 'the extension module is not tested')
class HostileCalls(unittest.TestCase):

    maxDiff = 4000

    @classmethod
    def tearDownClass(cls):
        sys.stderr.write('\nhostile calls: %d (%d raised), seed %d\n'
                         % (Totals.calls, Totals.raised, SEED))

    def run_method(self, method, calls=None):
        for index in range(calls or CALLS):
            check_call(self, method, SEED, index)


def _add(method):
    def test(self):
        self.run_method(method)
    test.__name__ = 'test_%s' % ('constructor' if method == '__init__' else method)
    setattr(HostileCalls, test.__name__, test)


for _method in PARAMS:
    _add(_method)


def on_both(fn):
    """fn(module) run on the module, then on the model, each with a fixed
    clock; the two results."""
    results = []
    for module in (impls.get_impl('varkel'), pymodel):
        with installed_clock(module, 1234):
            results.append(fn(module))
    return results


@unittest.skipUnless(impls.HAVE_VARKEL, 'the extension module is not tested')
class Directed(unittest.TestCase):
    """Hostile cases that once went wrong, spelt out."""

    def test_encrypt_leaves_a_buffer_returned_by_radd_unencoded(self):
        # bytearray(23) + data may hand back an object the caller keeps
        # (data.__radd__); encrypt writes its header there, as the model
        # does, but must encode a body of its own and return a new object.
        def run(module):
            held = bytearray(b'\0' * 23 + b'plain text')
            data = HSeq([1], {'radd': (1, 'odd', 'held')}, held)
            result = module.EncTypeX().encrypt(b'key', b'challenge', data)
            return result is held, bytes(held), bytes(result)
        got, want = on_both(run)
        self.assertEqual(got, want)
        self.assertFalse(got[0])
        self.assertTrue(got[1].endswith(b'plain text'))


def outcome_of(call):
    try:
        return ('ok', call())
    except Exception as e:
        return ('raised', type(e).__name__, str(e))


@unittest.skipUnless(impls.HAVE_VARKEL, 'the extension module is not tested')
class CollidingKeys(unittest.TestCase):
    """A key whose hash is that of a step's name has its __eq__ run by the
    step's lookup. Whatever that __eq__ does to the arguments, every road
    must give exactly what the steps give, and run it as often."""

    maxDiff = 2000

    def both(self, scenario):
        got, want = on_both(scenario)
        self.assertEqual(got, want)
        return got

    def test_buffer_transforms_with_data_shrunk_during_the_lookup(self):
        for method, step in (('func6', 'func7'), ('func6e', 'func7e')):
            for where in ('instance', 'sub'):
                def scenario(module):
                    data = bytearray(b'\x01' * (1 << 20))
                    table = bytearray(TABLES[0])
                    inst, c = colliding_instance(
                        module, step, at_first(lambda: data.__delitem__(
                            slice(10, None))), where)
                    out = outcome_of(lambda: getattr(inst, method)(
                        table, data, len(data)))
                    return out, bytes(data), bytes(table), c._snapshot({})[1]
                out, data, _, calls = self.both(scenario)
                self.assertEqual(out[:2], ('raised', 'IndexError'))
                self.assertEqual(len(data), 10)
                if not PY3:
                    self.assertEqual(calls, 11, (method, where))
                elif where == 'instance':
                    # the same number of times for every byte (Python 3's
                    # fetch may compare more than once); a key in a class's
                    # namespace is counted by Python 3's cache of class
                    # lookups (see Collider)
                    self.assertTrue(calls >= 11 and calls % 11 == 0, (method, calls))

    def test_a_lookup_that_compares_runs_once_per_byte(self):
        def scenario(module):
            inst, c = colliding_instance(module, 'func7', lambda n: None)
            data = bytearray(range(200))
            inst.func6(bytearray(TABLES[1]), data, 200)
            return bytes(data), c.calls
        calls = self.both(scenario)[1]
        if PY3:
            # the same number of times for every byte (Python 3's fetch may
            # compare more than once)
            self.assertTrue(calls >= 200 and calls % 200 == 0, calls)
        else:
            self.assertEqual(calls, 200)

    def test_schedule_with_the_table_shrunk_during_a_draw_lookup(self):
        def scenario(module):
            table = bytearray(261)
            inst, c = colliding_instance(module, 'func5', at_first(
                lambda: table.__delitem__(slice(4, None))))
            out = outcome_of(lambda: inst.func4(table, bytearray(b'12345678'),
                                                8))
            return out, bytes(table), c.calls
        out, table, _ = self.both(scenario)
        self.assertEqual(out[:2], ('raised', 'IndexError'))
        self.assertEqual(len(table), 4)

    def test_decrypt_with_arguments_changed_during_the_init_lookup(self):
        message = bytearray(pymodel.EncTypeX().encrypt(b'key', b'challenge',
                                                       b'x' * 300))
        cases = [
            # the key grows by 100 kB: its buffer moves
            ('key', lambda key, msg: key.extend(bytearray(100000)),
             ('ok',)),
            # the message falls short of its header: init returns None
            ('msg', lambda key, msg: msg.__delitem__(slice(5, None)),
             ('raised', 'TypeError')),
            ('msg', lambda key, msg: msg.__delitem__(slice(0, None)),
             ('raised', 'TypeError')),
        ]
        for what, change, want in cases:
            def scenario(module):
                key, msg = bytearray(b'key'), bytearray(message)
                inst, c = colliding_instance(module, 'init', at_first(
                    lambda: change(key, msg)))
                out = outcome_of(lambda: inst.decrypt(key, b'challenge', msg))
                return out, bytes(key), bytes(msg), c.calls
            out = self.both(scenario)[0]
            self.assertEqual(out[:len(want)], want, what)
            if want == ('ok',):
                self.assertNotEqual(out[1], bytearray(b'x' * 300))

    def test_encrypt_with_arguments_changed_during_the_init_lookup(self):
        def scenario(module):
            key, val = bytearray(b'key'), bytearray(b'challenge')
            inst, c = colliding_instance(module, 'init', at_first(
                lambda: (key.extend(bytearray(100000)), val.__delitem__(
                    slice(0, None)))))
            out = outcome_of(lambda: inst.encrypt(key, val, b'y' * 300))
            return out, c.calls
        out, calls = self.both(scenario)
        self.assertEqual(out[0], 'ok')
        if PY3:
            # (Python 3's fetch may compare more than once)
            self.assertGreaterEqual(calls, 1)
        else:
            self.assertEqual(calls, 1)

    def test_eq_that_raises_deletes_the_step_or_collides_with_another_name(
            self):
        def raiser(n):
            raise Boom('eq')

        def scenario_for(name, act_factory, where):
            def scenario(module):
                namespace = {'func7': module.EncTypeX.__dict__['func7']}
                holder = []
                c = Collider(name, act_factory(holder))
                if where == 'instance':
                    sub = fixtures.classic_class('Sub', (module.EncTypeX,), namespace)
                    inst = sub()
                    place_first(inst.__dict__, c, 1, name)
                else:
                    sub = class_with_collider('Sub', (module.EncTypeX,), namespace,
                                              c, 1, name)
                    inst = sub()
                holder.append(sub)
                data = bytearray(range(50))
                out = outcome_of(lambda: inst.func6(bytearray(TABLES[2]),
                                                    data, 50))
                c.armed = False
                # (the count as the collider's snapshot gives it)
                return (out, bytes(data), c._snapshot({})[1],
                        'func7' in sub.__dict__)
            return scenario

        deleter = lambda holder: at_first(lambda: drop_attribute(holder[0], 'func7'))
        raising = lambda holder: raiser
        # (name, action, where, outcome, comparisons): on Python 2.7 the
        # class's own func7 serves when a lookup fails or the subclass loses
        # its entry; Python 3 passes on the exception of an instance's
        # lookup and takes a class's that failed for finding nothing. A key
        # of another name's hash is never compared.
        cases = [
            ('func7', raising, 'instance', 'ok', 50),
            ('func7', raising, 'sub', 'ok', 50),
            ('func7', deleter, 'instance', 'ok', 50),
            ('funcx', raising, 'instance', 'ok', 0),
            ('decrypt', deleter, 'sub', 'ok', 0)]
        if PY3:
            cases = [
                ('func7', raising, 'instance', 'raised', 1),
                ('func7', raising, 'sub', 'raised', None),
                ('func7', deleter, 'instance', 'ok', None),
                ('funcx', raising, 'instance', 'ok', 0),
                ('decrypt', deleter, 'sub', 'ok', None)]
        for name, act_factory, where, outcome, want in cases:
            out, data, calls, kept = self.both(
                scenario_for(name, act_factory, where))
            self.assertEqual(out[0], outcome, (name, where))
            if want is not None:
                self.assertEqual(calls, want, (name, where))


if __name__ == '__main__':
    unittest.main()
