"""An FTP server for the tests on 127.0.0.1 at a port of the system's choosing (pyftpdlib).

Prints "listening 127.0.0.1:<port>" once it accepts connections and serves until it is terminated.
  --port N              listen on this port (0, the default: one of the system's choosing); one another
                        program holds is said in one line, and it exits 1
  --root DIR            the user's home folder (must exist)
  --user NAME --password TEXT
  --cert PEM --key PEM  explicit TLS, required on control and data connections
  --read-limit BYTES    the server reads uploads at most this fast (bytes per second)
  --perm LETTERS        the user's permissions, in pyftpdlib's letters (default: all of them)
  --commands FILE       appends every command the server receives to FILE, one a line
  --fold-case HOW       names the server takes for one: "full" folds them fully by case (as ext4's casefold and
                        Python's casefold, "Straße" is "STRASSE"), "upper" compares them in upper case letter for
                        letter (as the upcase tables of NTFS and exFAT and ZFS's insensitive case do, "ı" is "I");
                        either takes a composed and a decomposed letter for one (as ext4's casefold and ZFS's
                        normalisation do); "windows" compares as "upper" does and drops the dots and blanks that
                        end a name, as Windows does ("a.txt. " is stored as and names "a.txt", "Trip." is "Trip")
"""
import argparse
import errno
import os
import sys
import unicodedata

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def full_fold(name):
    return unicodedata.normalize("NFD", unicodedata.normalize("NFD", name).casefold())


def upper_fold(name):
    # An upcase table maps each letter to one letter: "ß", whose upper case is two, stays.
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in unicodedata.normalize("NFD", name))


def windows_name(name):
    # A name of dots and blanks only stays as it is.
    return name.rstrip(". ") or name


class CaseFoldingFS(AbstractedFS):
    """Each piece of a path, as the server stores it, names the entry already there whose name folds as it
    does; a new entry keeps the name it was first given."""

    fold = staticmethod(full_fold)
    stored = staticmethod(lambda name: name)

    def ftp2fs(self, ftppath):
        path = super().ftp2fs(ftppath)
        below = os.path.relpath(path, self.root)
        if below == os.curdir or below.startswith(os.pardir):
            return path
        folded = self.root
        for piece in below.split(os.sep):
            piece = self.stored(piece)
            try:
                names = os.listdir(folded)
            except OSError:
                names = []
            if piece not in names:
                piece = next((name for name in names if self.fold(name) == self.fold(piece)), piece)
            folded = os.path.join(folded, piece)
        return folded


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--read-limit", type=int, default=0)
    parser.add_argument("--perm", default="elradfmwMT")
    parser.add_argument("--commands")
    parser.add_argument("--fold-case", choices=("full", "upper", "windows"))
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm=args.perm)

    if args.cert:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        class EarlyHandshakeDTPHandler(TLS_DTPHandler):
            # libcurl starts TLS on a data connection as soon as it is connected, before it sends STOR;
            # pyftpdlib would take that early ClientHello for a closed connection and drop it.
            def readable(self):
                if self._ssl_accepting:
                    return True
                return super().readable()

        handler = TLS_FTPHandler
        handler.dtp_handler = EarlyHandshakeDTPHandler
        handler.certfile = args.cert
        handler.keyfile = args.key
        handler.tls_control_required = True
        handler.tls_data_required = True
    else:
        handler = FTPHandler
    if args.read_limit > 0:
        dtp = ThrottledDTPHandler
        dtp.read_limit = args.read_limit
        handler.dtp_handler = dtp
    if args.commands:
        commands = open(args.commands, "a", buffering=1, encoding="utf-8")

        class RecordingHandler(handler):
            def pre_process_command(self, line, cmd, arg):
                commands.write(line + "\n")
                return super().pre_process_command(line, cmd, arg)

        handler = RecordingHandler
    if args.fold_case:
        CaseFoldingFS.fold = staticmethod(full_fold if args.fold_case == "full" else upper_fold)
        if args.fold_case == "windows":
            CaseFoldingFS.stored = staticmethod(windows_name)
        handler.abstracted_fs = CaseFoldingFS
    handler.authorizer = authorizer
    handler.banner = "parcelmoor test server"

    try:
        server = FTPServer(("127.0.0.1", args.port), handler)
    except OSError as error:
        # pyftpdlib wraps the error of the bind in another one.
        cause = error.args[0] if error.args and isinstance(error.args[0], OSError) else error
        if cause.errno != errno.EADDRINUSE:
            raise
        print("ftp-server: port %d on 127.0.0.1 is taken by another program; stop it or give another --port"
              % args.port, file=sys.stderr)
        return 1
    print("listening 127.0.0.1:%d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
