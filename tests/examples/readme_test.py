"""The README's parts on calling the SDK from C and Python and on installing it, followed as a
new user would: every code snippet is found verbatim in a file that the tests build and run
(examples/, tests/install/host/, python/examples/), every sh block runs as printed from the repository root, and
every text block after one shows lines it printed.

  readme_test.py README BUILD_DIR [sanitized]
Only these are not as printed: the build folder, the prefix $HOME/.local and /tmp (folders of
the test's own) and the listener's port 9100 (which may be taken). The commands are the plain build's, so a
sanitized build skips."""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ledctl"))
from session import free_port  # noqa: E402

readme, build = sys.argv[1:3]
if len(sys.argv) > 3 and sys.argv[3] == "sanitized":
    print("skipped: the README's commands are the plain build's")
    sys.exit(77)
source = os.path.dirname(os.path.abspath(readme))
with open(readme) as f:
    text = f.read()
sections = ("Calling the SDK from C", "Install", "Calling the SDK from Python")
blocks = []
for title in sections:
    part = text[text.index(f"\n## {title}\n"):]
    part = part[:part.index("\n## ", 1)]
    blocks += re.findall(r"```(\w+)\n(.*?)```", part, re.S)

failures = []
runnable = [open(path).read()
            for pattern in ("examples/*", "tests/install/host/*", "python/examples/*")
            for path in glob.glob(os.path.join(source, pattern)) if os.path.isfile(path)]
for kind, body in blocks:
    if kind in ("c", "python", "cmake") and not any(body in code for code in runnable):
        failures.append(f"a {kind} snippet that no example holds:\n{body}")


scratch = tempfile.mkdtemp(prefix="solvane-readme-")
port = free_port()
env = dict(os.environ)
env.pop("PKG_CONFIG_PATH", None)


def as_run(command):
    command = command.replace("$HOME/.local", os.path.join(scratch, "prefix"))
    command = command.replace("/tmp", scratch).replace("9100", port)
    return re.sub(r"(?<![\w/.-])build(?=/|\s)", os.path.abspath(build), command)


printed = None
try:
    for kind, body in blocks:
        if kind == "sh":
            # A shell of its own session, so that whatever it left running is ended with it.
            shell = subprocess.Popen(["/bin/bash", "-euo", "pipefail", "-c", as_run(body)],
                                     cwd=source, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, start_new_session=True)
            try:
                out, err = shell.communicate(timeout=180)
            except subprocess.TimeoutExpired:
                out, err = "", "timed out"
            finally:
                try:
                    os.killpg(shell.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                shell.wait()
            if shell.returncode != 0:
                failures.append(f"{body}ended {shell.returncode}:\n{out}{err}")
            printed = out.splitlines()
        elif kind == "text" and printed is not None:
            shown = as_run(body).splitlines()
            if not any(printed[i:i + len(shown)] == shown for i in range(len(printed))):
                failures.append(f"the README shows\n{body}but the block before printed\n"
                                + "\n".join(printed))
finally:
    shutil.rmtree(scratch, ignore_errors=True)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
