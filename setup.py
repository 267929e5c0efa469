"""Build and install the varkel extension module for Python 2.7 or 3.8+.

    python2.7 setup.py build --build-base DIR   # DIR/lib.*/varkel.so
    python2.7 -m pip install .                  # offline, no build tools
                                                # beyond a C++ compiler
    python3 -m pip install --no-build-isolation .
"""
import glob
import io
import os
import re

from setuptools import setup, Extension
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def read_sources():
    """All sources of the extension, from the one list in sources.txt."""
    sources = []
    with open(os.path.join(HERE, 'sources.txt')) as f:
        for line in f:
            fields = line.split()
            if fields and not fields[0].startswith('#'):
                sources.append(fields[1])
    return sources


def read_flags():
    """The compile flags of the extension, from the one set in flags.txt:
    the standard, the core's and the module's flags and the warnings, with
    -Werror when the environment asks for it (VARKEL_WERROR=1)."""
    flags = {}
    with open(os.path.join(HERE, 'flags.txt')) as f:
        for line in f:
            fields = line.split()
            if fields and not fields[0].startswith('#'):
                flags[fields[0]] = fields[1:]
    result = ['-std=c++%s' % flags['standard'][0]]
    result += flags['core'] + flags['module'] + flags['warnings']
    if os.environ.get('VARKEL_WERROR') == '1':
        result.append('-Werror')
    return result


def read_version():
    """The version of the core's public header, include/varkel/version.h."""
    with open(os.path.join(HERE, 'include', 'varkel', 'version.h')) as f:
        fields = dict(re.findall(r'^#define VARKEL_VERSION_(MAJOR|MINOR|PATCH) (\d+)$',
                                 f.read(), re.M))
    return '%s.%s.%s' % (fields['MAJOR'], fields['MINOR'], fields['PATCH'])


class BuildExt(build_ext):
    """Compiles the C++ sources without the C-only flags that Python's own
    build configuration passes to every extension."""

    def build_extensions(self):
        for flag in ('-Wstrict-prototypes',):
            for attr in ('compiler_so', 'compiler'):
                args = getattr(self.compiler, attr, None)
                if args and flag in args:
                    args.remove(flag)
        build_ext.build_extensions(self)


# VARKEL_PORTABLE=1 builds the core with its portable kernels in use instead
# of the x86-64 ones.
PORTABLE = os.environ.get('VARKEL_PORTABLE') == '1'

varkel = Extension(
    'varkel',
    sources=read_sources(),
    include_dirs=['include', 'src'],
    define_macros=[('VARKEL_PORTABLE', '1')] if PORTABLE else [],
    depends=(sorted(glob.glob('src/*/*.h')) +
             sorted(glob.glob('include/varkel/*.h')) + ['sources.txt', 'flags.txt']),
    language='c++',
    extra_compile_args=read_flags(),
)

# varkel_tools' native part (decrypt_many, encrypt_many): the same core.
batch = Extension(
    'varkel_tools._batch',
    sources=[s for s in read_sources() if s.startswith('src/core/')] +
    ['src/tools/batch_module.cpp'],
    include_dirs=['include'],
    define_macros=varkel.define_macros,
    depends=varkel.depends,
    language='c++',
    extra_compile_args=read_flags(),
)

setup(
    name='varkel',
    version=read_version(),
    description='The enctypex cipher for Python 2.7 and 3, as a native extension',
    long_description=io.open(os.path.join(HERE, 'README.md'), encoding='utf-8').read()
    if os.path.exists(os.path.join(HERE, 'README.md')) else '',
    license='MIT',
    ext_modules=[varkel, batch],
    # streaming classes, the header reader and the command-line tool
    # (`varkel encrypt|decrypt|inspect`), beside the module
    packages=['varkel_tools'],
    entry_points={'console_scripts': ['varkel = varkel_tools.cli:main']},
    cmdclass={'build_ext': BuildExt},
    python_requires='>=2.7, !=3.0.*, !=3.1.*, !=3.2.*, !=3.3.*, !=3.4.*, !=3.5.*, !=3.6.*, !=3.7.*',
    zip_safe=False,
    classifiers=[
        'Development Status :: 4 - Beta',
        'Intended Audience :: Developers',
        'License :: OSI Approved :: MIT License',
        'Operating System :: POSIX',
        'Programming Language :: C++',
        'Programming Language :: Python :: 2',
        'Programming Language :: Python :: 2.7',
        'Programming Language :: Python :: 3',
        'Programming Language :: Python :: 3.8',
        'Programming Language :: Python :: 3.9',
        'Programming Language :: Python :: 3.10',
        'Programming Language :: Python :: 3.11',
        'Programming Language :: Python :: 3.12',
        'Programming Language :: Python :: 3.13',
        'Programming Language :: Python :: Implementation :: CPython',
        'Topic :: Security :: Cryptography',
    ],
)
