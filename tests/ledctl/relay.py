"""A relay for trying server-mode deliveries out and for the tests: a real FTP server
(pyftpdlib) on an address of one's own.
  relay.py ADDRESS PORT ROOT [COMMAND_LOG [READ_LIMIT [WRITE_LIMIT]]]
The account comes on standard input, user and password a line each, so that it shows in no
process listing. Every command line goes to COMMAND_LOG, PASS without its argument; uploads are
read at READ_LIMIT and downloads sent at WRITE_LIMIT bytes a second (0: no limit); "ready" on
standard output says it accepts connections. It serves until interrupted."""
import os
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer

args = sys.argv[1:]
address, port, root, command_log, read_limit, write_limit = args + ["", "0", "0"][len(args) - 3:]
os.makedirs(root, exist_ok=True)
user = sys.stdin.readline().rstrip("\n")
password = sys.stdin.readline().rstrip("\n")


class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        if command_log:
            with open(command_log, "a") as log:
                log.write(("PASS" if cmd == "PASS" else line) + "\n")
        return super().pre_process_command(line, cmd, arg)


class Dtp(ThrottledDTPHandler):
    read_limit = int(read_limit)
    write_limit = int(write_limit)


authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.dtp_handler = Dtp
Handler.permit_foreign_addresses = False
server = FTPServer((address, int(port)), Handler)
config_logging(level=logging.WARNING)  # the command log says what the tests look at
print("ready", flush=True)
server.serve_forever(handle_exit=True)
