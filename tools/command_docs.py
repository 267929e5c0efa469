"""The `varkel` command's manual page and its bash completion, made from the
command's own parser (varkel_tools/cli.py), so that neither can tell of an
option the command does not have or leave one out. setup.py and the CMake
build run it at build time; it needs neither the built module nor an
install. Runs on Python 2.7 and 3.

    python tools/command_docs.py --source . --man OUT.1 --bash-completion OUT
"""
from __future__ import print_function

import argparse
import os
import sys
import time
import types

import version as version_file  # tools/version.py: the one reader of the version

# The names cli.py takes from its package, which the parser never calls:
# the package itself would import the native module.
PACKAGE_NAMES = ('Decryptor', 'Encryptor', 'HeaderReader', 'MalformedMessage',
                 'checked_secrets')


def load_cli(source):
    """varkel_tools/cli.py of the source tree, loaded without its package."""
    package = types.ModuleType('varkel_tools')
    package.__path__ = [os.path.join(source, 'varkel_tools')]
    for name in PACKAGE_NAMES:
        setattr(package, name, None)
    version = types.ModuleType('varkel_tools._version')
    version.__version__ = version_file.read(source)
    saved = dict((name, sys.modules.get(name)) for name in
                 ('varkel_tools', 'varkel_tools._version', 'varkel_tools.cli'))
    sys.modules['varkel_tools'] = package
    sys.modules['varkel_tools._version'] = version
    try:
        path = os.path.join(source, 'varkel_tools', 'cli.py')
        cli = types.ModuleType('varkel_tools.cli')
        cli.__file__ = path
        sys.modules['varkel_tools.cli'] = cli
        with open(path) as f:
            code = compile(f.read(), path, 'exec')
        exec(code, cli.__dict__)
        return cli
    finally:
        for name, module in saved.items():
            if module is None:
                sys.modules.pop(name, None)
            else:
                sys.modules[name] = module


def commands(parser):
    """(name, subparser) of each command, in the order of the help."""
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            return [(name, action.choices[name]) for name in
                    [choice.dest for choice in action._choices_actions]]
    return []


def options(parser):
    """The actions the help shows, the positional ones last."""
    shown = [a for a in parser._actions if a.help is not argparse.SUPPRESS
             and not isinstance(a, argparse._SubParsersAction)]
    return ([a for a in shown if a.option_strings] +
            [a for a in shown if not a.option_strings])


# ---------------------------------------------------------------- the manual page

def roff(text):
    """Text as roff reads it: backslashes and hyphens escaped, no line that
    begins with a control character."""
    text = text.replace('\\', '\\e').replace('-', '\\-')
    return '\n'.join(('\\&' + line) if line[:1] in ('.', "'") else line
                     for line in text.split('\n'))


def paragraphs(text):
    """A text of paragraphs separated by empty lines, as roff paragraphs."""
    return '\n.PP\n'.join(roff(' '.join(p.split())) for p in text.strip().split('\n\n'))


def invocation(action):
    if not action.option_strings:
        return '\\fI%s\\fR' % roff(action.metavar or action.dest)
    names = ', '.join('\\fB%s\\fR' % roff(o) for o in action.option_strings)
    if action.nargs == 0:
        return names
    return '%s \\fI%s\\fR' % (names, roff(action.metavar or action.dest.upper()))


def synopsis(cli, name, sub):
    """One line of SYNOPSIS: the command and its arguments, the secrets
    grouped as the parser groups them."""
    words = ['\\fBvarkel %s\\fR' % name]
    grouped = set()
    for group in sub._mutually_exclusive_groups:
        grouped.update(group._group_actions)
        names = ' | '.join('\\fB%s\\fR' % roff(a.option_strings[-1])
                           for a in group._group_actions)
        words.append(('(%s)' if group.required else '[%s]') % names)
    rest = [a for a in options(sub) if a not in grouped and a.option_strings
            and '--help' not in a.option_strings]
    if rest:
        words.append('[\\fIoptions\\fR]')
    words += ['[%s]' % invocation(a) for a in options(sub) if not a.option_strings]
    return '.br\n' + ' '.join(words)


def exit_status_items(cli):
    return [(str(status), text) for status, text in cli.EXIT_STATUSES]


def man_page(cli, version, date):
    parser = cli.build_parser()
    out = ['.\\" The manual page of varkel, made from its parser by tools/command_docs.py.',
           '.TH VARKEL 1 "%s" "varkel %s" "User Commands"' % (date, roff(version)),
           '.nh',      # options are not to be broken across lines
           '.ad l',
           '.SH NAME',
           'varkel \\- encrypt, decrypt and inspect enctypex messages',
           '.SH SYNOPSIS',
           '\\fBvarkel\\fR [\\fB\\-\\-version\\fR] [\\fB\\-\\-help\\fR]']
    for name, sub in commands(parser):
        out.append(synopsis(cli, name, sub))
    out += ['.SH DESCRIPTION', paragraphs(cli.DESCRIPTION)]
    out += ['.SH OPTIONS']
    for action in options(parser):
        out += ['.TP', invocation(action), roff(action.help or '')]
    for name, sub in commands(parser):
        out += ['.SH "%s"' % ('varkel ' + name).upper(), paragraphs(sub.description)]
        for action in options(sub):
            if '--help' in action.option_strings:
                continue
            out += ['.TP', invocation(action), roff(' '.join((action.help or '').split()))]
    out += ['.SH "EXIT STATUS"']
    for status, text in exit_status_items(cli):
        out += ['.TP', '\\fB%s\\fR' % roff(status), roff(' '.join(text.split()))]
    out += ['.SH SIGNALS', paragraphs(cli.SIGNALS)]
    out += ['.SH EXAMPLES']
    for line in cli.EXAMPLES:
        out += ['.PP', '.nf', '\\f(CW%s\\fR' % roff(line), '.fi']
    out += ['.SH "SEE ALSO"',
            'The Python module \\fBvarkel\\fR and the package \\fBvarkel_tools\\fR: their '
            'documentation comes with the sources, in \\fIREADME.md\\fR and \\fIdocs/\\fR.']
    return '\n'.join(out) + '\n'


# ---------------------------------------------------------------- bash completion

COMPLETION = '''\
# bash completion for varkel, made from its parser by tools/command_docs.py.
_varkel() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local command="" i opts="" paths="" variables="" values=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            %(names)s) command=${COMP_WORDS[i]}; break ;;
        esac
    done
    case $command in
%(cases)s
    esac
    if [[ -z $command && $cur != -* ]]; then
        COMPREPLY=($(compgen -W "%(commands)s" -- "$cur"))
        return
    fi
    if [[ " $paths " == *" $prev "* ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    elif [[ " $variables " == *" $prev "* ]]; then
        COMPREPLY=($(compgen -e -- "$cur"))
    elif [[ " $values " == *" $prev "* ]]; then
        COMPREPLY=()
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _varkel varkel
'''


def completion(cli):
    parser = cli.build_parser()
    cases = []
    for name, sub in [('', parser)] + commands(parser):
        opts, paths, variables, values = [], [], [], []
        for action in options(sub):
            opts += action.option_strings
            if not action.option_strings or action.nargs == 0:
                continue
            kind = {'PATH': paths, 'VAR': variables}.get(action.metavar, values)
            kind += action.option_strings
        cases.append('        %s)\n            opts="%s"\n            paths="%s"\n'
                     '            variables="%s"\n            values="%s" ;;'
                     % (name or '""', ' '.join(opts), ' '.join(paths), ' '.join(variables),
                        ' '.join(values)))
    names = [name for name, _ in commands(parser)]
    return COMPLETION % {'names': '|'.join(names), 'commands': ' '.join(names),
                         'cases': '\n'.join(cases)}


def write_if_changed(path, text):
    directory = os.path.dirname(path)
    if directory and not os.path.isdir(directory):
        os.makedirs(directory)
    version_file.write_if_changed(path, text)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Writes varkel's manual page and completion.")
    parser.add_argument('--source', required=True, help='the source tree')
    parser.add_argument('--man', help='where the manual page goes')
    parser.add_argument('--bash-completion', help='where the bash completion goes')
    args = parser.parse_args(argv)
    source = os.path.abspath(args.source)
    cli = load_cli(source)
    # the same page whatever the terminal of the build, and the date of the
    # build's sources where they give one (reproducible builds)
    os.environ['COLUMNS'] = '80'
    stamp = os.environ.get('SOURCE_DATE_EPOCH')
    day = time.strftime('%Y-%m-%d', time.gmtime(int(stamp) if stamp else None))
    if args.man:
        write_if_changed(args.man, u'' + man_page(cli, version_file.read(source), day))
    if args.bash_completion:
        write_if_changed(args.bash_completion, u'' + completion(cli))
    return 0


if __name__ == '__main__':
    sys.exit(main())
