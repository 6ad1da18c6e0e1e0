"""One section of benchmarks/results.md, rewritten in place between its two marker lines."""

from __future__ import annotations

import os
from typing import List


def write_section(path: str, begin: str, end: str, lines: List[str]) -> None:
    """Replace the text from `begin` to `end` (both included) with `lines`, which
    start with `begin` and end with `end`; append them if the file has no
    such section. The rest of the file is left as it is."""
    text = open(path).read() if os.path.exists(path) else ""
    block = "\n".join(lines)
    if begin in text and end in text:
        head, rest = text.split(begin, 1)
        text = head + block + rest.split(end, 1)[1]
    else:
        text = text.rstrip("\n") + ("\n\n" if text else "") + block + "\n"
    with open(path, "w") as f:
        f.write(text)
