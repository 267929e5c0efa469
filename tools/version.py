"""The version of varkel's Python packages, read in one place. setup.py, the
wheels of tools/make_wheel.py, the CMake build of the module (which writes
varkel_tools/_version.py with it) and the tests take it from here, so that
nothing reads the header or git at run time. Runs on Python 2.7 and 3.

The release is MAJOR.MINOR.PATCH of the core's public header
include/varkel/version.h, as the C++ core has it. A build tells which
commit it comes from where that is not the release itself:

- a git checkout whose HEAD is tagged vMAJOR.MINOR.PATCH: that version;
- one past that tag (the header not yet moved on): MAJOR.MINOR.PATCH+N.gHASH,
  N commits after the release;
- any other commit: MAJOR.MINOR.PATCH.devN+gHASH, a development build before
  that release, N commits after the last tag v* (or from the first commit);
- a source distribution (no git, a PKG-INFO at the top): the version it was
  made with;
- otherwise the header's version.

    python tools/version.py [SOURCE]           prints the version
    python tools/version.py --write [SOURCE]   also writes SOURCE/varkel_tools/_version.py
"""
from __future__ import print_function

import io
import os
import re
import subprocess
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = 'varkel_tools'


def release(source=SOURCE):
    """MAJOR.MINOR.PATCH of the header's VARKEL_VERSION_* macros."""
    with io.open(os.path.join(source, 'include', 'varkel', 'version.h'), encoding='utf-8') as f:
        fields = dict(re.findall(r'^#define VARKEL_VERSION_(MAJOR|MINOR|PATCH) (\d+)$',
                                 f.read(), re.M))
    return '%s.%s.%s' % (fields['MAJOR'], fields['MINOR'], fields['PATCH'])


def git(source, *args):
    """The output of a git command in source, stripped; None when it fails
    or there is no git."""
    try:
        with open(os.devnull, 'wb') as null:
            out = subprocess.check_output(['git', '-C', source] + list(args), stderr=null)
    except (OSError, subprocess.CalledProcessError):
        return None
    return out.decode('utf-8', 'replace').strip()


def from_git(source, base):
    """The version of a git checkout whose top is source; None for anything
    else (a source distribution unpacked inside another project's checkout
    included)."""
    top = git(source, 'rev-parse', '--show-toplevel')
    if top is None or os.path.realpath(top) != os.path.realpath(source):
        return None
    head = git(source, 'rev-parse', '--short=12', 'HEAD')
    if not head:
        return None
    tag = 'v' + base
    if git(source, 'tag', '--points-at', 'HEAD', '--list', tag) == tag:
        return base
    if git(source, 'rev-parse', '-q', '--verify', 'refs/tags/' + tag) and \
            git(source, 'merge-base', '--is-ancestor', tag, 'HEAD') is not None:
        return '%s+%s.g%s' % (base, git(source, 'rev-list', '--count', tag + '..HEAD'), head)
    last = git(source, 'describe', '--tags', '--abbrev=0', '--match', 'v[0-9]*', 'HEAD')
    count = git(source, 'rev-list', '--count', (last + '..HEAD') if last else 'HEAD')
    return '%s.dev%s+g%s' % (base, count, head)


def from_sdist(source):
    """The version a source distribution was made with (its PKG-INFO)."""
    try:
        with io.open(os.path.join(source, 'PKG-INFO'), encoding='utf-8') as f:
            m = re.search(r'^Version: *(\S+)$', f.read(), re.M)
    except (IOError, OSError):
        return None
    return m.group(1) if m else None


def read(source=SOURCE):
    """The version of the tree at source, as the module above describes."""
    base = release(source)
    return from_git(source, base) or from_sdist(source) or base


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
