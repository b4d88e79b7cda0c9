"""Builds the pure-Python wheel of the solvane package (PEP 517), from this folder alone."""
import base64
import hashlib
import os
import tomllib
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "solvane"


def _project():
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]


def _metadata(project):
    return (f"Metadata-Version: 2.1\nName: {project['name']}\nVersion: {project['version']}\n"
            f"Summary: {project['description']}\n"
            f"Requires-Python: {project['requires-python']}\n")


def _files():
    root = os.path.join(HERE, PACKAGE)
    for directory, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            if name.endswith((".py", ".typed")):
                path = os.path.join(directory, name)
                yield path, os.path.relpath(path, HERE).replace(os.sep, "/")


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    base = f"{project['name']}-{project['version']}"
    info = f"{base}.dist-info"
    wheel = os.path.join(wheel_directory, f"{base}-py3-none-any.whl")
    record = []
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as z:
        def add(name, data):
            z.writestr(name, data)
            record.append(_record_line(name, data))

        for path, name in _files():
            with open(path, "rb") as f:
                add(name, f.read())
        add(f"{info}/METADATA", _metadata(project).encode())
        add(f"{info}/WHEEL", b"Wheel-Version: 1.0\nGenerator: solvane-backend\n"
            b"Root-Is-Purelib: true\nTag: py3-none-any\n")
        add(f"{info}/top_level.txt", f"{PACKAGE}\n".encode())
        record.append(f"{info}/RECORD,,")
        z.writestr(f"{info}/RECORD", "\n".join(record) + "\n")
    return os.path.basename(wheel)


def build_sdist(sdist_directory, config_settings=None):
    import tarfile

    project = _project()
    base = f"{project['name']}-{project['version']}"
    sdist = os.path.join(sdist_directory, f"{base}.tar.gz")
    with tarfile.open(sdist, "w:gz") as t:
        for name in ["pyproject.toml", "_build/backend.py"] + [n for _, n in _files()]:
            t.add(os.path.join(HERE, name), arcname=f"{base}/{name}")
        data = _metadata(project).encode()
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(data)
        import io
        t.addfile(info, io.BytesIO(data))
    return os.path.basename(sdist)
