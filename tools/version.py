"""The version of varkel's Python packages, read in one place: the macros of
the core's public header include/varkel/version.h. setup.py, the wheels of
tools/make_wheel.py, the CMake build of the module (which writes
varkel_tools/_version.py with it) and the tests take it from here, so that
nothing reads the header at run time. Runs on Python 2.7 and 3.

    python tools/version.py [SOURCE]           prints the version
    python tools/version.py --write [SOURCE]   also writes SOURCE/varkel_tools/_version.py
"""
from __future__ import print_function

import io
import os
import re
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = 'varkel_tools'


def read(source=SOURCE):
    """MAJOR.MINOR.PATCH of the header's VARKEL_VERSION_* macros."""
    with io.open(os.path.join(source, 'include', 'varkel', 'version.h'), encoding='utf-8') as f:
        fields = dict(re.findall(r'^#define VARKEL_VERSION_(MAJOR|MINOR|PATCH) (\d+)$',
                                 f.read(), re.M))
    return '%s.%s.%s' % (fields['MAJOR'], fields['MINOR'], fields['PATCH'])


def module_text(source=SOURCE, version=None):
    """The text of varkel_tools/_version.py: its template with the version."""
    with io.open(os.path.join(source, PACKAGE, '_version.py.in'), encoding='utf-8') as f:
        return f.read().replace('@PROJECT_VERSION@', version or read(source))


def write_if_changed(path, text):
    """Writes text to path unless it already holds it (so that nothing that
    depends on the file is rebuilt for nothing)."""
    try:
        with io.open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except (IOError, OSError):
        pass
    with io.open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def write_module(source=SOURCE, path=None):
    """Writes varkel_tools/_version.py (into the source tree, or to path)
    and returns the version."""
    version = read(source)
    write_if_changed(path or os.path.join(source, PACKAGE, '_version.py'),
                     module_text(source, version))
    return version


def main(argv):
    write = '--write' in argv
    rest = [a for a in argv if a != '--write']
    source = os.path.abspath(rest[0]) if rest else SOURCE
    print(write_module(source) if write else read(source))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
