"""What the release scripts share about the files they describe."""

import hashlib
import os
import re


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


ARTEFACTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../packaging/artefacts")


def artefact(kind, version, arch=""):
    """The name of one of a release's downloads (packaging/artefacts)."""
    with open(ARTEFACTS, encoding="utf-8") as f:
        for line in f:
            key, _, pattern = line.strip().partition("=")
            if key == kind and not line.startswith("#"):
                return pattern.replace("{version}", version).replace("{arch}", arch)
    raise KeyError(f"packaging/artefacts names no {kind!r} download")


def artefact_pattern():
    """A regular expression that matches every download's name, any version."""
    names = []
    with open(ARTEFACTS, encoding="utf-8") as f:
        for line in f:
            key, _, pattern = line.strip().partition("=")
            if pattern and not line.startswith("#"):
                names.append(re.escape(pattern).replace(re.escape("{version}"), "[0-9.]+")
                             .replace(re.escape("{arch}"), "(amd64|arm64)"))
    return re.compile("^(" + "|".join(names) + ")$")
