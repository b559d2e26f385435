"""The forms in which a chat window's copy brings a help desk's response: the table the
clipboard scenarios paste on Linux (tests/e2e/clipboard_e2e.py) and under Wine
(tests/windows/wine_e2e.py)."""


def full_width(text):
    """The text as an input method in full-width mode types it."""
    return "".join("\u3000" if c == " " else chr(ord(c) + 0xFEE0) for c in text)


def chat_rows(response):
    """(what, as a chat window's copy brings the response, what the field then holds)."""
    groups = response.split(" ")
    return [
        ("tab-separated", "\t".join(groups), response),
        ("trailing line feed", response + "\n", response + " "),
        ("trailing CRLF", response + "\r\n", response + "  "),
        ("no-break spaces", "\u00a0".join(groups[:2]) + "\u202f" + groups[2] + "\u2007" + groups[3],
         response),
        ("zero-width spaces", "\ufeff" + "\u200b".join(groups) + "\u2060", "".join(groups)),
        ("full-width", full_width(response.lower()), response),
        ("lower case", response.lower(), response),
    ]
