"""A module built for another Python 3 is never run: each Python 3 build is
named with its interpreter's extension suffix, so no other interpreter finds
it, and one copied under the bare name `varkel.so` is refused at start-up
with an ImportError naming both versions, before anything is created.

The builds of the other interpreters are the ones listed beside this one in
the build directory's python-interpreters.txt."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import sysconfig

import varkel
from paths import PYTHON

BUILD = os.path.dirname(os.path.dirname(os.path.abspath(varkel.__file__)))
# A free-threaded build ("3.13t") is another interpreter than the same
# version with the GIL.
HERE = '%d.%d%s' % (sys.version_info[:2] +
                    ('t' if sysconfig.get_config_var('Py_GIL_DISABLED') else '',))

# Imports varkel from the scratch directory alone and reports, one item a
# line: the exception's type and text, whether sys.modules holds varkel, and
# the warnings the import gave.
PROBE = r'''
import sys, warnings
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter('always')
    try:
        import varkel
    except ImportError as e:
        print('%s: %s' % (type(e).__name__, e))
    else:
        print('imported')
print('varkel' in sys.modules)
print(len(caught))
'''


def other_python3_builds():
    """(version, module file) of every Python 3 build but this version's."""
    listed = os.path.join(BUILD, 'python-interpreters.txt')
    if not os.path.exists(listed):
        return []
    found = []
    with open(listed) as f:
        for line in f:
            tag, _, directory = line.split()
            version = re.match(r'python(\d+\.\d+t?)', tag).group(1)
            if not version.startswith('3.') or version == HERE:
                continue
            names = [n for n in os.listdir(directory)
                     if n.startswith('varkel.') and n.endswith('.so') and n != 'varkel.so']
            if names:
                found.append((version, os.path.join(directory, names[0])))
    return found


@unittest.skipUnless(sys.version_info[0] >= 3, 'the refusal is Python 3\'s; 2.7 warns')
class AnotherVersionsBuild(unittest.TestCase):

    def setUp(self):
        self.builds = other_python3_builds()
        if not self.builds:
            self.skipTest('no module built for another Python 3 in %s' % BUILD)
        self.dir = tempfile.mkdtemp(prefix='varkel-guard-')
        self.addCleanup(shutil.rmtree, self.dir)

    def probe(self, module, name):
        """Imports the module file copied into an empty directory as name."""
        d = tempfile.mkdtemp(dir=self.dir)
        shutil.copy(module, os.path.join(d, name))
        env = dict(os.environ, PYTHONPATH=d)
        out = subprocess.check_output([PYTHON, '-c', PROBE], env=env, cwd=d)
        return out.decode('utf-8').splitlines()

    def test_this_build_is_named_for_this_interpreter(self):
        self.assertTrue(varkel.__file__.endswith(sysconfig.get_config_var('EXT_SUFFIX')),
                        varkel.__file__)

    def test_found_under_its_own_name_by_no_other_interpreter(self):
        for version, module in self.builds:
            self.assertEqual(self.probe(module, os.path.basename(module)),
                             ["ModuleNotFoundError: No module named 'varkel'", 'False', '0'],
                             module)

    def test_refused_under_the_bare_name(self):
        for version, module in self.builds:
            report = self.probe(module, 'varkel.so')
            self.assertEqual(report[1:], ['False', '0'], (module, report))
            if 'undefined symbol' in report[0]:
                # the loader refuses a newer build first, for a symbol this
                # version lacks (3.8 has none of the later ones)
                self.assertRegex(report[0], r'^ImportError: .*: undefined symbol: \w+$')
                continue
            self.assertEqual(
                report[0],
                'ImportError: varkel was built for Python %s and cannot run on %s; '
                'rebuild it for this interpreter' % (version, HERE), module)


if __name__ == '__main__':
    unittest.main()
