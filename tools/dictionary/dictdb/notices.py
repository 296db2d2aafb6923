"""The licence notices of the word lists, taken from the packages' copyright files.

The Russian dictionaries' licence asks binary redistributions to reproduce the notice and modified
versions to be marked as such; SCOWL's asks for its notice in the documentation. Db.Dat is a modified,
derived work of all of them, and the text below says so.
"""

import os

COPYRIGHT_DIR = "/usr/share/doc"


class NoticeError(RuntimeError):
    pass


def _paragraphs(text):
    paras, current = [], []
    for line in text.splitlines():
        if line.strip():
            current.append(line.rstrip())
        elif current:
            paras.append(current)
            current = []
    if current:
        paras.append(current)
    return paras


def _field(para, name):
    """The value of a field of a machine-readable copyright paragraph: first line, then the rest."""
    prefix = name.lower() + ":"
    for idx, line in enumerate(para):
        if line.lower().startswith(prefix):
            first = line[len(prefix):].strip()
            rest = []
            for cont in para[idx + 1:]:
                if not cont[:1].isspace():
                    break
                rest.append(cont)
            return first, rest
    return None


def extract_notice(text, files=None):
    """The notice for the given Files pattern of a machine-readable copyright file, with its licence
    text; without a pattern, the whole file (free-form copyright files have no structure to follow)."""
    if files is None:
        return text.rstrip() + "\n"
    paras = _paragraphs(text)
    for para in paras:
        value = _field(para, "Files")
        if value is None:
            continue
        patterns = (value[0] + " " + " ".join(value[1])).split()
        if files not in patterns:
            continue
        out = list(para)
        lic = _field(para, "License")
        if lic is None:
            raise NoticeError("paragraph for %s has no License field" % files)
        if not lic[1]:
            # A licence named but not written out here is a stand-alone License paragraph.
            for other in paras:
                other_lic = _field(other, "License")
                if other_lic and _field(other, "Files") is None and other_lic[0] == lic[0] and other_lic[1]:
                    out.append("")
                    out.extend(other)
                    break
            else:
                raise NoticeError("licence %s is named but not given" % lic[0])
        return "\n".join(out) + "\n"
    raise NoticeError("no copyright paragraph for Files: %s" % files)


def read_copyright(package, root=COPYRIGHT_DIR):
    path = os.path.join(root, package, "copyright")
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError as e:
        raise NoticeError("cannot read the copyright file of %s: %s" % (package, e))


def render(pair_name, entries, versions):
    """entries: (title, package, notice text). versions: {package: version}."""
    lines = [
        "Db.Dat - word lists of the %s keyboard layout dictionary" % pair_name,
        "",
        "Db.Dat is a MODIFIED VERSION of the dictionaries named below: their words were expanded into",
        "word forms, filtered, lower-cased, cut into word beginnings, combined with words retyped in the",
        "other keyboard layout, re-encoded and packed. It is derived from these Debian packages:",
        "",
    ]
    for _, package, _ in entries:
        lines.append("  %s %s" % (package, versions.get(package, "")))
    lines.append("")
    lines.append("The authors of the original dictionaries have not endorsed this product.")
    for title, package, notice in entries:
        lines += ["", "=" * 78, "%s (Debian package %s)" % (title, package), "=" * 78, "", notice.rstrip()]
    return "\n".join(lines) + "\n"
