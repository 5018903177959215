"""The command-line convention of the Python scripts, the same as scripts/lib/args.sh gives the
bash ones: -h/--help prints the script's docstring (what it does, its arguments, environment and
exit codes) and exits 0; an unknown option, a missing operand or a named input that does not exist
is refused with the usage and exit 2, naming it, before any work."""
import argparse
import os
import re
import sys
import signal

# A closed pipe ends the tool quietly, as git's do (`scripts/skip-summary r.xml | head -1`), not
# with a BrokenPipeError at the next write or at exit.
signal.signal(signal.SIGPIPE, signal.SIG_DFL)


class Parser(argparse.ArgumentParser):
    def parse_args(self, args=None, namespace=None):
        # argparse names the operands it misses first; the option a user mistyped says more.
        args = sys.argv[1:] if args is None else list(args)
        for a in args:
            if a == "--":
                break
            if (a.startswith("-") and a != "-" and not re.match(r"^-\d*\.?\d+$", a)
                    and a.split("=", 1)[0] not in self._option_string_actions):
                self.error(f"unknown option '{a}'")
        return super().parse_args(args, namespace)


def parser(prog, doc):
    return Parser(prog=prog, description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)


def existing_file(path):
    if not os.path.isfile(path):
        raise argparse.ArgumentTypeError(f"no file '{path}'")
    return path


def existing_dir(path):
    if not os.path.isdir(path):
        raise argparse.ArgumentTypeError(f"no folder '{path}'")
    return path
