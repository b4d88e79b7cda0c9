# A pyftpdlib server for the FTP tests: one user with full rights on a root directory.
# Usage: pyftpdlib_server.py ADDRESS ROOT USER PASSWORD PORT_FILE READ_LIMIT IDLE_TIMEOUT
# It binds port 0 and writes the port it got into PORT_FILE once it accepts connections.
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

address, root, user, password, port_file, read_limit, idle = sys.argv[1:8]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
handler = FTPHandler
handler.authorizer = authorizer
handler.permit_foreign_addresses = False
if int(idle) > 0:
    handler.timeout = int(idle)
if int(read_limit) > 0:
    dtp = ThrottledDTPHandler
    dtp.read_limit = int(read_limit)
    handler.dtp_handler = dtp
server = FTPServer((address, 0), handler)
tmp = port_file + ".tmp"
with open(tmp, "w") as f:
    f.write(str(server.socket.getsockname()[1]))
os.rename(tmp, port_file)
server.serve_forever(handle_exit=True)
