"""Where the suites find what they test, in one place: the source tree
(ROOT, put on sys.path for the package varkel_tools that lives there), the
interpreter that subprocesses run (PYTHON: VARKEL_PYTHON, which the build
sets to the interpreter of the run, else this one), the environment that
lets such a subprocess import both the module and the package, and the
version the build gave the packages."""

import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
PYTHON = os.environ.get('VARKEL_PYTHON') or sys.executable

# In front, as source_env gives it to a subprocess: the source tree holds
# the package varkel_tools and nothing else that a suite imports.
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)


def source_env(**extra):
    """The caller's environment, with ROOT in front of the PYTHONPATH that
    finds the module, and the variables in extra."""
    env = dict(os.environ)
    env['PYTHONPATH'] = os.pathsep.join(
        [ROOT] + [p for p in env.get('PYTHONPATH', '').split(os.pathsep) if p])
    env.update(extra)
    return env


def source_version():
    """The version of the source tree, from the one reader the builds use
    (tools/version.py), run as the script it is."""
    out = subprocess.check_output([sys.executable, os.path.join(ROOT, 'tools', 'version.py'),
                                   ROOT])
    return out.decode('ascii').strip()


# A version as tools/version.py makes it: the release, then, for a build of
# another commit, which one (0.1.0.dev12+g1a2b3c4d5e6f, 0.1.0+3.g1a2b3c4d5e6f).
VERSION_FORM = re.compile(r'^(\d+\.\d+\.\d+)(\.dev\d+\+g[0-9a-f]+|\+\d+\.g[0-9a-f]+)?$')


def release_of(version):
    """The release a version names, without the commit: a build made before
    the last commit has the commit of its own time."""
    m = VERSION_FORM.match(version)
    if m is None:
        raise AssertionError('%r is not a version of this project' % version)
    return m.group(1)
