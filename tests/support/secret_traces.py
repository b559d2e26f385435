"""Traces of a secret in a memory image or a log: not only the whole secret in one run.

    from secret_traces import find_traces
    traces = find_traces(image, "73915286")   # [] when there is none

A trace is any run of TRACE_CHARACTERS consecutive characters of the secret, found with its
characters at a fixed distance from each other (a stride) of 1 to MAX_STRIDE bytes: stride 1 is
the text itself in UTF-8; for a secret of ASCII characters, stride 2 is its UTF-16 form, 4 its
UTF-32 form, and the others an array of records that each hold one character (an undo history,
key events). A secret with other characters is also looked for as runs in UTF-8 and UTF-16.
Uses numpy: a core image of a few hundred megabytes is searched in seconds.

Digits at a stride also occur in a program's own data (a library's symbol names, tables). A
control taken before the secret was typed tells them apart: the spans found there are
passed as `known` and do not count.

    known = spans(find_traces(control_image, "73915286", limit=None))
    traces = find_traces(image, "73915286", known=known)
"""

import numpy

TRACE_CHARACTERS = 5
MAX_STRIDE = 64


class Trace:
    def __init__(self, offset, stride, run, encoding, span):
        self.offset, self.stride, self.run, self.encoding = offset, stride, run, encoding
        self.span = span  # the bytes from the first character to the last

    def __repr__(self):
        return "%r (%s) at offset %#x, stride %d" % (self.run, self.encoding, self.offset,
                                                     self.stride)


def _runs(secret):
    return sorted({secret[i:i + TRACE_CHARACTERS]
                   for i in range(len(secret) - TRACE_CHARACTERS + 1)})


def spans(traces):
    """The bytes of each trace, as `known` for find_traces."""
    return {t.span for t in traces}


def find_traces(data, secret, max_stride=MAX_STRIDE, limit=20, known=frozenset()):
    """The traces of `secret` in `data` (bytes), at most `limit` of them (None: all), first
    by stride; those whose bytes are in `known` left out."""
    if len(secret) < TRACE_CHARACTERS:
        raise ValueError("a secret shorter than %d characters" % TRACE_CHARACTERS)
    image = numpy.frombuffer(data, dtype=numpy.uint8)
    found = []
    ascii_secret = all(ord(c) < 0x80 for c in secret)
    if ascii_secret:
        # The positions of each run's first character, then its others at each stride.
        for run in _runs(secret):
            codes = [ord(c) for c in run]
            starts = numpy.flatnonzero(image == codes[0])
            for stride in range(1, max_stride + 1):
                candidates = starts[starts + (TRACE_CHARACTERS - 1) * stride < len(image)]
                for k in range(1, TRACE_CHARACTERS):
                    if not len(candidates):
                        break
                    candidates = candidates[image[candidates + k * stride] == codes[k]]
                for offset in candidates:
                    offset = int(offset)
                    span = data[offset:offset + (TRACE_CHARACTERS - 1) * stride + 1]
                    if span not in known:
                        found.append(Trace(offset, stride, run, "bytes", span))
                    if limit is not None and len(found) >= limit:
                        return sorted(found, key=lambda t: (t.stride, t.offset))
    else:
        for run in _runs(secret):
            for encoding in ("utf-8", "utf-16-le"):
                form = run.encode(encoding)
                start = data.find(form)
                while start >= 0 and (limit is None or len(found) < limit):
                    if form not in known:
                        found.append(Trace(start, 1, run, encoding, form))
                    start = data.find(form, start + 1)
    return sorted(found, key=lambda t: (t.stride, t.offset))


def describe(traces, most=8):
    """A short account of traces for a failure message."""
    if not traces:
        return "none"
    shown = ", ".join(repr(t) for t in traces[:most])
    return shown + (" and more" if len(traces) > most else "")
