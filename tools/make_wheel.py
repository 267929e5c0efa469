"""Writes a wheel of the varkel distribution with the standard library alone,
for interpreters that have no `wheel` package (pyenv's builds of 2.7 and 3.8
to 3.11) or no setuptools at all (its 3.12 and 3.13).

setup.py uses it as its bdist_wheel command when `wheel` is missing, so that
pip's build (`pip install --no-build-isolation .`, `pip wheel`) works offline
with setuptools alone. The CMake build runs it as a script, under the
interpreter the wheel is for, over the module it has built:

    python tools/make_wheel.py --source . --dist-dir build/dist \\
        --module build/python3.12/varkel.cpython-312-x86_64-linux-gnu.so \\
        [--version 0.1.0] [--add PATH_IN_WHEEL FILE ...] [--pip-install]
    python tools/make_wheel.py --tag     # the wheel tag of this interpreter

The script stages the module, the stubs and the package varkel_tools (with
its generated _version.py) and zips them with their metadata; with
--pip-install it then installs the wheel with that interpreter's pip, which
needs neither setuptools nor wheel for that. Runs on Python 2.7 and 3.
"""
from __future__ import print_function

import argparse
import base64
import hashlib
import io
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

import version as version_file  # tools/version.py: the one reader of the version

NAME = 'varkel'
SUMMARY = 'The enctypex cipher for Python 2.7 and 3, as a native extension'
LICENSE = 'MIT'
REQUIRES_PYTHON = '>=2.7, !=3.0.*, !=3.1.*, !=3.2.*, !=3.3.*, !=3.4.*, !=3.5.*, !=3.6.*, !=3.7.*'
# The interpreters and builds the project supports and tests: 2.7, 3.8 to
# 3.15, and the free-threaded build, where the module runs without the GIL.
CLASSIFIERS = [
    'Development Status :: 4 - Beta',
    'Intended Audience :: Developers',
    'License :: OSI Approved :: MIT License',
    'Operating System :: POSIX',
    'Programming Language :: C++',
    'Programming Language :: Python :: 2',
    'Programming Language :: Python :: 2.7',
    'Programming Language :: Python :: 3',
] + ['Programming Language :: Python :: 3.%d' % minor for minor in range(8, 16)] + [
    'Programming Language :: Python :: Free Threading :: 2 - Beta',
    'Programming Language :: Python :: Implementation :: CPython',
    'Typing :: Typed',
    'Topic :: Security :: Cryptography',
]
CONSOLE_SCRIPTS = ['varkel = varkel_tools.cli:command']
TOP_LEVEL = ['varkel', 'varkel_tools']
PACKAGE = 'varkel_tools'


# The command's manual page and bash completion, made by tools/command_docs.py,
# where an install puts them under its prefix (the venv, ~/.local, /usr/local).
MAN_PAGE = 'share/man/man1/varkel.1'
BASH_COMPLETION = 'share/bash-completion/completions/varkel'


def data_path(version, path):
    """The path in a wheel of a file that pip installs at path under the
    install's prefix."""
    return '%s-%s.data/data/%s' % (NAME, version, path)


def stub_files(source):
    """(path in the wheel, file) of the module's stub: beside the module for
    editors, and as the stub-only package varkel-stubs that type checkers
    look for (PEP 561)."""
    stub = os.path.join(source, 'varkel.pyi')
    return [('varkel.pyi', stub), ('varkel-stubs/__init__.pyi', stub)]


def wheel_tag():
    """The interpreter, ABI and platform tag of the running interpreter, as
    pip expects them of a wheel with an extension module in it."""
    major, minor = sys.version_info[:2]
    python = 'cp%d%d' % (major, minor)
    if major >= 3:
        abi = python + getattr(sys, 'abiflags', '')
    else:
        abi = python
        if sysconfig.get_config_var('Py_DEBUG'):
            abi += 'd'
        if sysconfig.get_config_var('WITH_PYMALLOC'):
            abi += 'm'
        if sys.maxunicode == 0x10ffff:
            abi += 'u'
    platform = sysconfig.get_platform().replace('-', '_').replace('.', '_')
    return '%s-%s-%s' % (python, abi, platform)


def metadata(version):
    """The METADATA of a wheel made without setuptools."""
    return ''.join([
        'Metadata-Version: 2.1\n',
        'Name: %s\n' % NAME,
        'Version: %s\n' % version,
        'Summary: %s\n' % SUMMARY,
        'License: %s\n' % LICENSE,
        'Requires-Python: %s\n' % REQUIRES_PYTHON,
    ] + ['Classifier: %s\n' % c for c in CLASSIFIERS])


def license_text(source):
    """LICENSE, which every wheel carries in its .dist-info."""
    with io.open(os.path.join(source, 'LICENSE'), encoding='utf-8') as f:
        return f.read()


def entry_points():
    return '[console_scripts]\n' + ''.join(s + '\n' for s in CONSOLE_SCRIPTS)


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b'=').decode('ascii')
    return '%s,sha256=%s,%d\n' % (arcname, digest, len(data))


def write_wheel(dist_dir, version, files, dist_info):
    """Writes the wheel into dist_dir and returns its path. files lists
    (path in the wheel, file on disk); dist_info maps the names of the
    .dist-info files (METADATA, entry_points.txt, ...) to their text. WHEEL
    and RECORD are added here."""
    tag = wheel_tag()
    info_dir = '%s-%s.dist-info' % (NAME, version)
    dist_info = dict(dist_info)
    dist_info['WHEEL'] = ('Wheel-Version: 1.0\nGenerator: varkel tools/make_wheel.py\n'
                          'Root-Is-Purelib: false\nTag: %s\n' % tag)
    if not os.path.isdir(dist_dir):
        os.makedirs(dist_dir)
    path = os.path.join(dist_dir, '%s-%s-%s.whl' % (NAME, version, tag))
    record = []
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:

        def add(arcname, data, mode=0o644):
            info = zipfile.ZipInfo(arcname, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)

        for arcname, filename in sorted(files):
            with open(filename, 'rb') as f:
                data = f.read()
            add(arcname, data, 0o755 if arcname.endswith('.so') else 0o644)
            record.append(_record_line(arcname, data))
        for name in sorted(dist_info):
            data = dist_info[name].encode('utf-8')
            add('%s/%s' % (info_dir, name), data)
            record.append(_record_line('%s/%s' % (info_dir, name), data))
        record.append('%s/RECORD,,\n' % info_dir)
        add('%s/RECORD' % info_dir, ''.join(record).encode('utf-8'))
    return path


def tree_files(root):
    """(path in the wheel, file) of every file under root."""
    found = []
    for here, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            if name.endswith(('.pyc', '.pyo')):
                continue
            filename = os.path.join(here, name)
            found.append((os.path.relpath(filename, root).replace(os.sep, '/'), filename))
    return found


def egg_info_to_dist_info(egg_info_dir, dist_info_dir):
    """A .dist-info directory from setuptools' .egg-info: METADATA from
    PKG-INFO, the entry points and top-level names as they are. The
    .egg-info directory is removed, as the wheel package does."""
    if not os.path.isdir(dist_info_dir):
        os.makedirs(dist_info_dir)
    shutil.copy(os.path.join(egg_info_dir, 'PKG-INFO'), os.path.join(dist_info_dir, 'METADATA'))
    for name in ('entry_points.txt', 'top_level.txt'):
        if os.path.exists(os.path.join(egg_info_dir, name)):
            shutil.copy(os.path.join(egg_info_dir, name), os.path.join(dist_info_dir, name))
    shutil.rmtree(egg_info_dir)


def package_files(source, version, staging):
    """(path in the wheel, file) of varkel_tools and the stubs, with
    _version.py written into staging."""
    files = []
    package = os.path.join(source, PACKAGE)
    for name in sorted(os.listdir(package)):
        if name.endswith(('.py', '.pyi')) or name == 'py.typed':
            if name != '_version.py':
                files.append(('%s/%s' % (PACKAGE, name), os.path.join(package, name)))
    generated = os.path.join(staging, '_version.py')
    version_file.write_if_changed(generated, version_file.module_text(source, version))
    files.append(('%s/_version.py' % PACKAGE, generated))
    return files + stub_files(source)


def main(argv=None):
    parser = argparse.ArgumentParser(description='Writes a wheel of varkel for this interpreter.')
    parser.add_argument('--version',
                        help="the version (default: the source tree's, from tools/version.py)")
    parser.add_argument('--tag', action='store_true',
                        help="print this interpreter's wheel tag and do nothing else")
    parser.add_argument('--module', help='the built extension module')
    parser.add_argument('--source', help='the source tree')
    parser.add_argument('--dist-dir', help='where the wheel goes')
    parser.add_argument('--add', nargs=2, action='append', default=[],
                        metavar=('PATH_IN_WHEEL', 'FILE'),
                        help='another built file, such as an extension of varkel_tools')
    parser.add_argument('--data', nargs=2, action='append', default=[],
                        metavar=('PATH_UNDER_PREFIX', 'FILE'),
                        help='a file that pip installs under the prefix, such as '
                             'share/man/man1/varkel.1')
    parser.add_argument('--pip-install', action='store_true',
                        help="then install it with this interpreter's pip (offline)")
    args = parser.parse_args(argv)
    if args.tag:
        print(wheel_tag())
        return 0
    for name in ('module', 'source', 'dist_dir'):
        if getattr(args, name) is None:
            parser.error('--%s is needed to write a wheel' % name.replace('_', '-'))
    if not args.version:
        args.version = version_file.read(args.source)
    staging = tempfile.mkdtemp(prefix='varkel-wheel-')
    try:
        suffix = sysconfig.get_config_var('EXT_SUFFIX') or '.so'
        files = [('varkel' + suffix, args.module)]
        files += package_files(args.source, args.version, staging)
        files += [tuple(pair) for pair in args.add]
        files += [(data_path(args.version, path), filename) for path, filename in args.data]
        wheel = write_wheel(args.dist_dir, args.version, files, {
            'LICENSE': license_text(args.source),
            'METADATA': metadata(args.version),
            'entry_points.txt': entry_points(),
            'top_level.txt': ''.join(n + '\n' for n in TOP_LEVEL),
        })
    finally:
        shutil.rmtree(staging)
    print('wheel: %s' % wheel)
    if args.pip_install:
        return subprocess.call([sys.executable, '-m', 'pip', 'install', '--no-index', '--no-deps',
                                '--force-reinstall', '--disable-pip-version-check', wheel])
    return 0


if __name__ == '__main__':
    sys.exit(main())
