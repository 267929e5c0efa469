"""Build and install the varkel extension module for Python 2.7 or 3.8+.

    python -m pip install --no-build-isolation .   # offline, with setuptools
    python -m pip wheel --no-build-isolation --no-deps -w dist .
    python setup.py build --build-base DIR         # DIR/lib.*/varkel*.so

README.md's Installing section has every route, the CMake one for an
interpreter without setuptools among them. Without --build-base, the build
goes to a folder of build-setuptools/ for the interpreter and the settings
(VARKEL_PORTABLE, VARKEL_WERROR, the compiler and its flags), apart from
CMake's build/.
"""
import glob
import hashlib
import io
import os
import shutil
import sys
import sysconfig

from setuptools import Command, setup, Extension
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, 'tools'))
import make_wheel  # noqa: E402  (tools/make_wheel.py: the project's metadata, wheels)
import command_docs as command_docs_tool  # noqa: E402  (the command's manual page, completion)
import version  # noqa: E402  (tools/version.py: the version, from include/varkel/version.h)


def read_sources(*kinds):
    """The sources of those kinds (core, binding, tools), from the one list
    in sources.txt."""
    sources = []
    with open(os.path.join(HERE, 'sources.txt')) as f:
        for line in f:
            fields = line.split()
            if fields and fields[0] in kinds:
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


def command_docs(base):
    """(path under the install's prefix, file under base) of the command's
    manual page and bash completion, which depend on no interpreter."""
    return [(path, os.path.join(base, 'command-docs', os.path.basename(path)))
            for path in (make_wheel.MAN_PAGE, make_wheel.BASH_COMPLETION)]


class BuildPy(build_py):
    """Builds varkel_tools and adds the module's stub, varkel.pyi, beside the
    module and as the stub package varkel-stubs; makes the command's manual
    page and bash completion from its parser (tools/command_docs.py), which
    the install puts under its prefix."""

    def stub_outputs(self):
        return [(os.path.join(self.build_lib, *arcname.split('/')), source)
                for arcname, source in make_wheel.stub_files(HERE)]

    def run(self):
        build_py.run(self)
        for target, source in self.stub_outputs():
            self.mkpath(os.path.dirname(target))
            self.copy_file(source, target)
        docs = dict(command_docs(EGG_BASE))
        command_docs_tool.main(['--source', HERE, '--man', docs[make_wheel.MAN_PAGE],
                                '--bash-completion', docs[make_wheel.BASH_COMPLETION]])

    def get_outputs(self, include_bytecode=1):
        return (build_py.get_outputs(self, include_bytecode) +
                [target for target, _ in self.stub_outputs()])


class BdistWheel(Command):
    """bdist_wheel for an interpreter without the wheel package: builds, then
    zips the build with tools/make_wheel.py. setuptools' PEP 517 backend
    calls it (pip install, pip wheel), and egg2dist for the metadata."""

    description = 'build a wheel with the standard library (no wheel package here)'
    user_options = [('dist-dir=', 'd', 'directory to put the wheel in'),
                    ('bdist-dir=', 'b', 'ignored'),
                    ('python-tag=', None, 'ignored'),
                    ('keep-temp', 'k', 'ignored')]
    boolean_options = ['keep-temp']

    def initialize_options(self):
        self.dist_dir = None
        self.bdist_dir = None
        self.python_tag = None
        self.keep_temp = False

    def finalize_options(self):
        if self.dist_dir is None:
            self.dist_dir = 'dist'

    def run(self):
        self.run_command('build')
        build_lib = self.get_finalized_command('build').build_lib
        egg_info = self.get_finalized_command('egg_info')
        self.run_command('egg_info')
        staging = os.path.join(self.get_finalized_command('build').build_base, 'wheel-metadata')
        dist_info = os.path.join(staging, 'varkel.dist-info')
        if os.path.isdir(staging):
            self.execute(shutil.rmtree, (staging,))
        self.copy_tree(egg_info.egg_info, os.path.join(staging, 'varkel.egg-info'))
        make_wheel.egg_info_to_dist_info(os.path.join(staging, 'varkel.egg-info'), dist_info)
        texts = {'LICENSE': make_wheel.license_text(HERE)}
        for name in os.listdir(dist_info):
            with io.open(os.path.join(dist_info, name), encoding='utf-8') as f:
                texts[name] = f.read()
        version = self.distribution.get_version()
        files = make_wheel.tree_files(build_lib)
        files += [(make_wheel.data_path(version, path), built)
                  for path, built in command_docs(EGG_BASE)]
        wheel = make_wheel.write_wheel(self.dist_dir, version, files, texts)
        self.announce('wrote %s' % wheel, 2)

    def egg2dist(self, egginfo_path, distinfo_path):
        make_wheel.egg_info_to_dist_info(egginfo_path, distinfo_path)


def have_bdist_wheel():
    """Whether setuptools (70.1 and later) or the wheel package brings a
    bdist_wheel command."""
    for name in ('setuptools.command.bdist_wheel', 'wheel.bdist_wheel'):
        try:
            __import__(name)
        except ImportError:
            continue
        return True
    return False


# What the objects of a build depend on besides their sources: the
# interpreter (two of the same version may have different headers and
# settings) and the settings of the build from the environment.
BUILD_SETTINGS = ('VARKEL_PORTABLE', 'VARKEL_WERROR', 'CC', 'CXX', 'CFLAGS', 'CXXFLAGS',
                  'CPPFLAGS', 'LDFLAGS', 'LDSHARED')


def build_key():
    """A text that differs between two builds whose objects may differ."""
    lines = [os.path.realpath(sys.executable), sys.version, getattr(sys, 'abiflags', ''),
             sysconfig.get_config_var('INCLUDEPY') or '',
             sysconfig.get_config_var('EXT_SUFFIX') or sysconfig.get_config_var('SO') or '']
    lines += ['%s=%s' % (name, os.environ.get(name, '')) for name in BUILD_SETTINGS]
    return '\n'.join(lines) + '\n'


def build_dir_name():
    """The default build's folder under build-setuptools/: one for each
    interpreter and set of settings, so that none reuses another's objects."""
    digest = hashlib.sha256(build_key().encode('utf-8')).hexdigest()[:12]
    return 'py%d%d-%s' % (sys.version_info[0], sys.version_info[1], digest)


class BuildExt(build_ext):
    """Compiles the C++ sources without the C-only flags that Python's own
    build configuration passes to every extension. A build folder that holds
    objects of another interpreter or other settings (one named with
    --build-base) is built afresh."""

    def run(self):
        stamp = os.path.join(self.build_temp, 'varkel-build-key.txt')
        try:
            with open(stamp) as f:
                same = f.read() == build_key()
        except (IOError, OSError):
            same = False
        if not same:
            self.force = True
        build_ext.run(self)
        if not same and not self.dry_run:
            self.mkpath(self.build_temp)
            with open(stamp, 'w') as f:
                f.write(build_key())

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
    sources=read_sources('core', 'binding'),
    include_dirs=['include', 'src'],
    define_macros=[('VARKEL_PORTABLE', '1')] if PORTABLE else [],
    depends=(sorted(glob.glob('src/*/*.h')) +
             sorted(glob.glob('include/varkel/*.h')) + ['sources.txt', 'flags.txt']),
    language='c++',
    extra_compile_args=read_flags(),
)

# varkel_tools' native part (streams, header reader, batches): the same core.
batch = Extension(
    'varkel_tools._native',
    sources=read_sources('core', 'tools'),
    include_dirs=['include', 'src'],
    define_macros=varkel.define_macros,
    depends=varkel.depends,
    language='c++',
    extra_compile_args=read_flags(),
)

# Every extension the distribution builds, the module first.
EXTENSIONS = [varkel, batch]

# varkel_tools/_version.py, so that the package (in the source tree and as
# built) carries the version of the header.
VERSION = version.write_module(HERE)

# egg_info's directory, which must exist, and under it the default build
# base of this interpreter and these settings.
EGG_BASE = 'build-setuptools'
BUILD_BASE = os.path.join(EGG_BASE, build_dir_name())
if not os.path.isdir(os.path.join(HERE, EGG_BASE)):
    os.mkdir(os.path.join(HERE, EGG_BASE))

COMMANDS = {'build_ext': BuildExt, 'build_py': BuildPy}
if not have_bdist_wheel():
    COMMANDS['bdist_wheel'] = BdistWheel

setup(
    name=make_wheel.NAME,
    version=VERSION,
    description=make_wheel.SUMMARY,
    long_description=io.open(os.path.join(HERE, 'README.md'), encoding='utf-8').read()
    if os.path.exists(os.path.join(HERE, 'README.md')) else '',
    long_description_content_type='text/markdown',
    license=make_wheel.LICENSE,
    ext_modules=EXTENSIONS,
    # streaming classes, the header reader and the command-line tool
    # (`varkel encrypt|decrypt|inspect`), beside the module; typed (PEP 561)
    packages=[make_wheel.PACKAGE],
    package_data={make_wheel.PACKAGE: ['py.typed', '*.pyi']},
    entry_points={'console_scripts': make_wheel.CONSOLE_SCRIPTS},
    # made by build_py (relative paths: the sdist's egg_info takes them so)
    data_files=[(os.path.dirname(path), [built]) for path, built in command_docs(EGG_BASE)],
    cmdclass=COMMANDS,
    # apart from CMake's build/ (python setup.py build --build-base DIR
    # still chooses another); the metadata too, since a varkel.egg-info at
    # the top of the tree is taken by Python 2.7's pip, run from there, for
    # an installed copy (`pip uninstall varkel` then finds no files)
    options={'build': {'build_base': BUILD_BASE},
             'egg_info': {'egg_base': EGG_BASE}},
    python_requires=make_wheel.REQUIRES_PYTHON,
    zip_safe=False,
    classifiers=make_wheel.CLASSIFIERS,
)
