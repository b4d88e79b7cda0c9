"""A relay for the tests: a real FTP server (pyftpdlib) on an address of the test's own.
  relay.py ADDRESS PORT ROOT COMMAND_LOG READ_LIMIT
The account comes on standard input, user and password a line each, so that it shows in no
process listing. Every command line goes to COMMAND_LOG, PASS without its argument; uploads are
read at READ_LIMIT bytes a second (0: no limit); "ready" on standard output says it accepts
connections."""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer

address, port, root, command_log, read_limit = sys.argv[1:6]
user = sys.stdin.readline().rstrip("\n")
password = sys.stdin.readline().rstrip("\n")


class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        with open(command_log, "a") as log:
            log.write(("PASS" if cmd == "PASS" else line) + "\n")
        return super().pre_process_command(line, cmd, arg)


class Dtp(ThrottledDTPHandler):
    read_limit = int(read_limit)


authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.dtp_handler = Dtp
Handler.permit_foreign_addresses = False
server = FTPServer((address, int(port)), Handler)
config_logging(level=logging.WARNING)  # the command log says what the tests look at
print("ready", flush=True)
server.serve_forever(handle_exit=True)
