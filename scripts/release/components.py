"""What others made that is inside a Windows download or the web site:
one list, from which sbom.py writes the SBOMs and notices.py the
THIRD-PARTY-NOTICES.txt that travels with the download."""

import os
import re
import subprocess

EMSCRIPTEN = "/usr/share/emscripten"


class Missing(Exception):
    pass


def installed(name, arch=None):
    """(version, architecture) of an installed package, or None."""
    for query in ([f"{name}:{arch}"] if arch else []) + [name]:
        r = subprocess.run(
            ["dpkg-query", "-W", "-f", "${Version}\t${Architecture}\t${db:Status-Abbrev}\n", query],
            capture_output=True,
            text=True,
        )
        for line in r.stdout.splitlines():
            version, architecture, status = line.split("\t")
            if status.startswith("ii") and (arch is None or architecture in (arch, "all")):
                return version, architecture
    return None


def emscripten_versions():
    """musl's, libc++'s (LLVM's), emscripten's own and dlmalloc's version."""
    try:
        with open(f"{EMSCRIPTEN}/system/lib/libc/musl/VERSION") as f:
            musl = f.read().strip()
        with open(f"{EMSCRIPTEN}/system/lib/libcxx/include/__config") as f:
            n = int(re.search(r"#\s*define\s+_LIBCPP_VERSION\s+(\d+)", f.read()).group(1))
        with open(f"{EMSCRIPTEN}/emscripten-version.txt") as f:
            own = f.read().strip().strip('"')
        with open(f"{EMSCRIPTEN}/system/lib/dlmalloc.c") as f:
            dlmalloc = re.search(r"Version (\d+(?:\.\d+)+)", f.read()).group(1)
        return musl, f"{n // 1000}.{n // 100 % 10}.{n % 100}", own, dlmalloc
    except (OSError, AttributeError):
        raise Missing(f"cannot read the versions of emscripten's musl, libc++ and its own under {EMSCRIPTEN}: is emscripten installed?")


def component(package, prefix, label, version=None, relationship="STATIC_LINK", exclude=(), note=None):
    v = installed(package, "amd64")
    if v is None:
        raise Missing(f"{package} is not installed, so the runtime it brings cannot be named: run ./scripts/install-deps.sh")
    return {
        "package": package,
        "prefix": prefix,
        "exclude": exclude,
        "label": label,
        "package_version": v[0],
        "arch": v[1],
        "version": version or v[0],
        "relationship": relationship,
        "note": " ".join(filter(None, [f"From Debian's {package} {v[0]}.", note])),
    }


def components(kind, installer=False):
    """The components of a Windows download (installer: with NSIS's stub)
    or of the web site."""
    if kind == "windows":
        found = [
            component("g++-mingw-w64-x86-64-posix", None, "libstdc++ (mingw-w64, posix threads)"),
            component("gcc-mingw-w64-x86-64-posix", None, "libgcc (mingw-w64, posix threads)"),
            component("mingw-w64-x86-64-dev", "mingw-w64-libraries/winpthreads/", "winpthreads"),
            # The profiling runtime (gcrt0, gmon, mcount) is linked only
            # with -pg; the programs hold none of it.
            component("mingw-w64-x86-64-dev", "mingw-w64-crt/", "mingw-w64 C runtime", exclude=("mingw-w64-crt/profile/",),
                      note="Without the profiling runtime (mingw-w64-crt/profile/), which the programs do not link."),
        ]
        if installer:
            # The installer is NSIS's own program (its stub, with the LZMA
            # decoder) with our files appended.
            found.append(component("nsis-common", ("*", "Source/exehead/", "Source/7zip/"), "NSIS installer stub",
                                   relationship="CONTAINS"))
        return found
    if kind == "web":
        musl, llvm, own, dlmalloc = emscripten_versions()
        return [
            component("emscripten", "system/lib/libc/musl/", "emscripten libc (musl)", musl),
            component("emscripten", "system/lib/libcxx/", "libc++ (emscripten)", llvm),
            component("emscripten", "system/lib/libcxxabi/", "libc++abi (emscripten)", llvm),
            component("emscripten", "system/lib/compiler-rt/", "compiler-rt builtins (emscripten)", llvm),
            component("emscripten", "system/lib/dlmalloc.c", "dlmalloc (emscripten)", dlmalloc),
            # The JavaScript that loads and runs the module (korvex.js) is
            # emscripten's own runtime, under its top-level licence; none of
            # the third-party files under src/ (fetch, IndexedDB, GL, LZ4)
            # goes into it.
            component("emscripten", "*", "emscripten JavaScript runtime", own),
        ]
    return []


