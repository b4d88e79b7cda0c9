"""`cmake --install` into a fresh prefix, then a C host outside the tree (host/) built against
it both ways a host writer would (pkg-config, and a CMake project with find_package), each run
against the virtual card from the prefix: it reads the card's volume and delivers a text page
and a clock, which needs the renderers the installed library loads from beside itself.

  install_test.py CMAKE CC BUILD_DIR LIBDIR HOST_DIR SOURCE_DIR [C_FLAGS]
C_FLAGS (a sanitizer build's) are given to both host builds, so that they link the runtime the
installed library needs."""
import json
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time

cmake, cc, build, libdir, host_dir, source = sys.argv[1:7]
c_flags = shlex.split(sys.argv[7]) if len(sys.argv) > 7 else []
address = "127.0.57.20"
card_json = os.path.join(source, "tools", "demo", "card.json")
with open(card_json) as f:
    volume = json.load(f)["keys"]["Volume"]
failures = []
header_version = None
work = tempfile.mkdtemp(prefix="solvane-install-")
prefix = os.path.join(work, "prefix")
lib = os.path.join(prefix, libdir)


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: {got!r}, expected {expected!r}")


def run(*args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)
    if done.returncode != 0:
        failures.append(f"{shlex.join(args)} ended {done.returncode}:\n{done.stdout}{done.stderr}")
    return done


def dynamic_section(path):
    """SONAME and RUNPATH of an ELF file, as readelf shows them."""
    found = {}
    for line in run("readelf", "-d", path).stdout.splitlines():
        for tag in ("SONAME", "RUNPATH", "RPATH"):
            if f"({tag})" in line:
                found[tag] = line.split("[", 1)[1].rstrip("]")
    return found


def installed_files():
    listing = {}
    for folder, _, names in os.walk(prefix):
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, prefix)
            listing[rel] = "-> " + os.readlink(path) if os.path.islink(path) else "file"
    return listing


def main():
    if run(cmake, "--install", build, "--prefix", prefix).returncode != 0:
        return
    targets = next((n for n in installed_files() if n.startswith(f"{libdir}/cmake/solvane/"
                                                                 "solvaneTargets-")), "")
    # Everything a host needs, and nothing a test uses.
    check("installed files", installed_files(), {
        "bin/cardsim": "file", "bin/ledctl": "file", "include/solvane.h": "file",
        f"{libdir}/libsolvane.so.1.0.0": "file", f"{libdir}/libsolvane.so.1": "-> libsolvane.so.1.0.0",
        f"{libdir}/libsolvane.so": "-> libsolvane.so.1",
        f"{libdir}/libtessel.so": "file", f"{libdir}/libchronel.so": "file",
        f"{libdir}/pkgconfig/solvane.pc": "file",
        f"{libdir}/cmake/solvane/solvaneConfig.cmake": "file",
        f"{libdir}/cmake/solvane/solvaneConfigVersion.cmake": "file",
        f"{libdir}/cmake/solvane/solvaneTargets.cmake": "file", targets: "file"})
    check("libsolvane.so", dynamic_section(os.path.join(lib, "libsolvane.so.1.0.0")),
          {"SONAME": "libsolvane.so.1", "RUNPATH": "$ORIGIN"})
    for program in ("ledctl", "cardsim"):
        check(program, dynamic_section(os.path.join(prefix, "bin", program)).get("RUNPATH"),
              "$ORIGIN/../lib" if libdir == "lib" else f"$ORIGIN/../{libdir}")

    # One version everywhere: the header's, the package's and (printed by the hosts) the
    # library's.
    global header_version
    with open(os.path.join(prefix, "include", "solvane.h")) as f:
        header = f.read()
    header_version = ".".join(re.search(rf"#define SOLVANE_VERSION_{part} (\d+)", header).group(1)
                              for part in ("MAJOR", "MINOR", "PATCH"))
    # The pkg-config way, with the prefix's own run path so that nothing else is loaded.
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(lib, "pkgconfig"))
    check("pkg-config --modversion", run("pkg-config", "--modversion", "solvane",
                                         env=env).stdout, header_version + "\n")
    with open(os.path.join(lib, "cmake", "solvane", "solvaneConfigVersion.cmake")) as f:
        check("the CMake package's version", f'set(PACKAGE_VERSION "{header_version}")' in f.read(),
              True)
    flags = run("pkg-config", "--cflags", "--libs", "solvane", env=env).stdout.split()
    check("pkg-config --cflags --libs", flags, [f"-I{prefix}/include", f"-L{lib}", "-lsolvane"])
    by_pc = os.path.join(work, "host-pkg-config")
    run(cc, "-std=c11", "-Wall", "-Wextra", "-Werror", *c_flags,
        os.path.join(host_dir, "host.c"), *flags, f"-Wl,-rpath,{lib}", "-o", by_pc)
    # The CMake way, as a project of its own.
    host_build = os.path.join(work, "host-cmake")
    run(cmake, "-S", host_dir, "-B", host_build, f"-DCMAKE_PREFIX_PATH={prefix}",
        f"-DCMAKE_C_COMPILER={cc}", f"-DCMAKE_C_FLAGS={' '.join(['-Wall -Wextra -Werror', *c_flags])}")
    run(cmake, "--build", host_build)
    by_cmake = os.path.join(host_build, "host")
    for host in (by_pc, by_cmake):
        if os.path.exists(host):
            check(f"{host} run path", dynamic_section(host).get("RUNPATH"), lib)
    if failures:
        return

    status = os.path.join(work, "playing.json")
    card = subprocess.Popen([os.path.join(prefix, "bin", "cardsim"), "--config", card_json,
                             "--address", address, "--no-udp", "--status", status],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for port in (5005, 21):
            for _ in range(100):
                try:
                    socket.create_connection((address, port), timeout=0.2).close()
                    break
                except OSError:
                    time.sleep(0.05)
        document = os.path.join(source, "tools", "demo", "welcome.rtf")
        for host in (by_pc, by_cmake):
            os.remove(status) if os.path.exists(status) else None
            got = run(host, address, document, os.path.join(work, os.path.basename(host) + "-dir"))
            check(f"{host} output", got.stdout,
                  f"version {header_version}\nvolume {volume}\ndelivery 0\n")
            if os.path.exists(status):
                with open(status) as f:
                    files = sorted(os.path.splitext(p)[1]
                                   for p in json.load(f)["programs"][0]["files"])
                check(f"{host}: the card plays", files, [".bmp", ".matrix", ".png"])
            else:
                failures.append(f"{host}: the card plays nothing")
        ledctl = run(os.path.join(prefix, "bin", "ledctl"), "--json", "volume", address)
        check("ledctl from the prefix", json.loads(ledctl.stdout or "{}").get("volume"), volume)
    finally:
        card.terminate()
        card.wait(timeout=10)


try:
    main()
finally:
    shutil.rmtree(work, ignore_errors=True)
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
