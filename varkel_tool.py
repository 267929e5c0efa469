"""The varkel command-line tool: encrypt, decrypt and inspect enctypex
messages from the shell.

    varkel encrypt --key TEXT --challenge TEXT [-i FILE] [-o FILE]
    varkel decrypt --key TEXT --challenge TEXT [-i FILE] [-o FILE]
    varkel inspect [-i FILE]

Installed with the module as the `varkel` command; also runs as
`python2.7 -m varkel_tool`. Every user mistake ends with exit status 1 and one
sentence on standard error; usage errors are argparse's (exit status 2).
"""
import argparse
import binascii
import contextlib
import sys

PROG = 'varkel'
MIN_CHALLENGE = 8       # the cipher's key setup reads challenge bytes 0 to 7


class ToolError(Exception):
    """A user's mistake, reported as one sentence and exit status 1."""


# ---------------------------------------------------------------- input

def unhex(text, what):
    """Bytes from hex digits; whitespace (line breaks included) is ignored."""
    digits = ''.join(text.split())
    if len(digits) % 2:
        raise ToolError('%s is not valid hex: it has an odd number of digits.' % what)
    try:
        return bytearray(binascii.unhexlify(digits))
    except (TypeError, binascii.Error):
        raise ToolError('%s is not valid hex: only the digits 0-9 and a-f are allowed.' % what)


def read_file(path, what):
    """The bytes of a file, '-' meaning standard input."""
    try:
        if path == '-':
            stream = getattr(sys.stdin, 'buffer', sys.stdin)
            return stream.read()
        with open(path, 'rb') as f:
            return f.read()
    except (IOError, OSError) as e:
        raise ToolError('cannot read %s %r: %s.' % (what, path, e.strerror or e))


def secret(args, name, label):
    """The key or challenge from whichever of --NAME, --NAME-hex or
    --NAME-file was given, as a bytearray."""
    text = getattr(args, name)
    hex_text = getattr(args, name + '_hex')
    path = getattr(args, name + '_file')
    if text is not None:
        return bytearray(text)
    if hex_text is not None:
        return unhex(hex_text, '--%s-hex' % name)
    return bytearray(read_file(path, label + ' file'))


def check_secrets(key, challenge):
    if not key:
        raise ToolError('the key is empty; give at least one byte.')
    if len(challenge) < MIN_CHALLENGE:
        raise ToolError('the challenge must be at least %d bytes long, this one has %d.'
                        % (MIN_CHALLENGE, len(challenge)))


def read_input(args):
    data = read_file(args.input, 'input file' if args.input != '-' else 'standard input')
    if args.hex_in:
        return unhex(data, 'the input')
    return bytearray(data)


# ---------------------------------------------------------------- output

def write_output(args, data):
    data = bytes(data)
    if getattr(args, 'hex_out', False):
        data = binascii.hexlify(data) + b'\n'
    try:
        if args.output == '-':
            stream = getattr(sys.stdout, 'buffer', sys.stdout)
            stream.write(data)
            stream.flush()
        else:
            with open(args.output, 'wb') as f:
                f.write(data)
    except (IOError, OSError) as e:
        where = 'standard output' if args.output == '-' else 'output file %r' % args.output
        raise ToolError('cannot write %s: %s.' % (where, e.strerror or e))


# ---------------------------------------------------------------- messages

def header_fields(message):
    """The header of a message as an ordered list of (name, value) pairs,
    read exactly as the cipher reads it. A message too short for the header
    it announces raises ToolError."""
    n = len(message)
    if n == 0:
        raise ToolError('malformed message: it is empty.')
    length_byte = message[0]
    header_len = (length_byte ^ 236) + 2
    if n < header_len:
        raise ToolError('malformed message: its length byte %d announces a header of %d '
                        'bytes, but the message has only %d.' % (length_byte, header_len, n))
    start_byte = message[header_len - 1]
    data_start = start_byte ^ 234
    body_offset = header_len + data_start
    if n < body_offset:
        raise ToolError('malformed message: its start byte %d announces %d random bytes '
                        'after a %d-byte header, but only %d bytes follow it.'
                        % (start_byte, data_start, header_len, n - header_len))
    return [
        ('message length', n),
        ('length byte', '%d (0x%02x)' % (length_byte, length_byte)),
        ('header length', header_len),
        ('filler bytes', hexdump(message[1:header_len - 1])),
        ('start byte', '%d (0x%02x)' % (start_byte, start_byte)),
        ('data start', data_start),
        ('random bytes', hexdump(message[header_len:body_offset])),
        ('body offset', body_offset),
        ('body length', n - body_offset),
    ]


def hexdump(data):
    return binascii.hexlify(bytes(data)) if data else '(none)'


class FixedClock(object):
    """Stands in for the time module: time() always returns the same value."""

    def __init__(self, value):
        self.value = value

    def time(self):
        return self.value


@contextlib.contextmanager
def clock_fixed_at(varkel, value):
    """Runs the block with varkel's clock stopped at `value` (None: the real
    clock), and puts the module's own clock back afterwards."""
    if value is None:
        yield
        return
    saved = varkel.time
    varkel.time = FixedClock(value)
    try:
        yield
    finally:
        varkel.time = saved


def load_module():
    try:
        import varkel
    except ImportError as e:
        raise ToolError('cannot import the varkel module (%s); install it first.' % e)
    return varkel


# ---------------------------------------------------------------- commands

def cmd_encrypt(args):
    key = secret(args, 'key', 'key')
    challenge = secret(args, 'challenge', 'challenge')
    check_secrets(key, challenge)
    data = read_input(args)
    if not data:
        raise ToolError('nothing to encrypt: the input is empty.')
    varkel = load_module()
    with clock_fixed_at(varkel, args.clock):
        message = varkel.EncTypeX().encrypt(key, challenge, data)
    write_output(args, message)


def cmd_decrypt(args):
    key = secret(args, 'key', 'key')
    challenge = secret(args, 'challenge', 'challenge')
    check_secrets(key, challenge)
    message = read_input(args)
    header_fields(message)      # a clear sentence for a malformed message
    varkel = load_module()
    plain = varkel.EncTypeX().decrypt(key, challenge, message)
    write_output(args, plain)


def cmd_inspect(args):
    fields = header_fields(read_input(args))
    width = max(len(name) for name, _ in fields) + 2
    text = ''.join('%-*s%s\n' % (width, name + ':', value) for name, value in fields)
    write_output(args, text)


# ---------------------------------------------------------------- arguments

DESCRIPTION = """\
Encrypts and decrypts enctypex messages, and shows the header of a message.

A message is a header (length byte, filler bytes, start byte, random bytes)
followed by the encoded body. encrypt writes a 23-byte header whose random
bytes come from the clock; decrypt needs the same key and the same first eight
challenge bytes."""

EPILOG = """\
examples:
  varkel encrypt --key 'my key' --challenge 'my challenge' -i plain.txt -o msg.bin
  varkel decrypt --key 'my key' --challenge 'my challenge' -i msg.bin
  varkel inspect -i msg.bin
  printf hello | varkel encrypt --key k --challenge-hex 0001020304050607 --hex-out

Run 'varkel COMMAND --help' for the options of one command. Exit status: 0 on
success, 1 for a malformed message or a bad key, challenge, hex or file, 2 for
a command line that cannot be parsed."""

COMMAND_EPILOGS = {
    'encrypt': """\
examples:
  varkel encrypt --key 'my key' --challenge 'my challenge' -i plain.txt -o msg.bin
  varkel encrypt --key-file key.bin --challenge-hex 0001020304050607 --hex-out < plain.txt
  varkel encrypt --key k --challenge 12345678 --clock 0 -i plain.txt   # same output every run""",
    'decrypt': """\
examples:
  varkel decrypt --key 'my key' --challenge 'my challenge' -i msg.bin -o plain.txt
  varkel decrypt --key k --challenge 12345678 --hex-in -i msg.hex""",
    'inspect': """\
examples:
  varkel inspect -i msg.bin
  echo ec ea 68 69 | varkel inspect --hex-in""",
}


def add_secret(parser, name, label, example_text, example_hex):
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument('--%s' % name, metavar='TEXT',
                       help='%s as text, its bytes taken as they are '
                            '(example: --%s %s)' % (label, name, example_text))
    group.add_argument('--%s-hex' % name, metavar='HEX',
                       help='%s as hex digits (example: --%s-hex %s)'
                            % (label, name, example_hex))
    group.add_argument('--%s-file' % name, metavar='PATH',
                       help='%s read from a file, every byte counts, a trailing '
                            'newline too (example: --%s-file %s.bin)' % (label, name, name))


def add_io(parser, what_in, file_in, what_out=None, file_out=None):
    parser.add_argument('-i', '--input', metavar='PATH', default='-',
                        help='read the %s from PATH; default or "-": standard input '
                             '(example: -i %s)' % (what_in, file_in))
    parser.add_argument('--hex-in', action='store_true',
                        help='the input is hex digits, whitespace ignored, instead of '
                             'raw bytes (example: --hex-in -i %s.hex)' % file_in.split('.')[0])
    if what_out:
        parser.add_argument('-o', '--output', metavar='PATH', default='-',
                            help='write the %s to PATH; default or "-": standard output '
                                 '(example: -o %s)' % (what_out, file_out))
        parser.add_argument('--hex-out', action='store_true',
                            help='write hex digits and a newline instead of raw bytes '
                                 '(example: --hex-out -o %s.hex)' % file_out.split('.')[0])
    else:
        parser.set_defaults(output='-')


def build_parser():
    parser = argparse.ArgumentParser(
        prog=PROG, description=DESCRIPTION, epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest='command', metavar='COMMAND')

    def command(name, summary):
        sub = commands.add_parser(name, help=summary, description=summary,
                                  epilog=COMMAND_EPILOGS[name],
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
        sub.set_defaults(run=globals()['cmd_' + name])
        return sub

    enc = command('encrypt', 'Encrypt bytes into a message: 23 header bytes, then the '
                             'encoded input.')
    add_secret(enc, 'key', 'the key (at least one byte)', "'my key'", '6b6579')
    add_secret(enc, 'challenge', 'the challenge (at least 8 bytes)',
               "'my challenge'", '0001020304050607')
    add_io(enc, 'plain bytes', 'plain.txt', 'message', 'msg.bin')
    enc.add_argument('--clock', metavar='N', type=int,
                     help='use N (seconds since the epoch) as the clock instead of the '
                          'current time, so that the same input gives the same message '
                          'every run (example: --clock 1700000000)')

    dec = command('decrypt', 'Decrypt a message and write its body as plain bytes.')
    add_secret(dec, 'key', 'the key (the one the message was encrypted with)', "'my key'", '6b6579')
    add_secret(dec, 'challenge', 'the challenge (at least 8 bytes, only the first 8 count)',
               "'my challenge'", '0001020304050607')
    add_io(dec, 'message', 'msg.bin', 'plain bytes', 'plain.txt')

    ins = command('inspect', 'Show the header fields of a message without decrypting it.')
    add_io(ins, 'message', 'msg.bin')
    return parser


def main(argv=None):
    args = build_parser().parse_args(argv)
    try:
        args.run(args)
    except ToolError as e:
        sys.stderr.write('%s: %s\n' % (PROG, e))
        return 1
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == '__main__':
    sys.exit(main())
