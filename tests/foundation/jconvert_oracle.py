"""Second opinion for the Japanese conversion tests, from Python's standard library.

Reads lines "MODE HEX" from standard input and writes one line of hex per input line
("!" followed by the error when the input does not convert):
  header  a mail header (ASCII); the text a mail reader shows, as UTF-8
  widen   Shift_JIS bytes; their NFKC form (half-width katakana widened and composed) as JIS
"""
import email
import email.policy
import sys
import unicodedata


def header(data: bytes) -> bytes:
    message = email.message_from_string(
        "Subject: " + data.decode("ascii") + "\n\n", policy=email.policy.default)
    return str(message["subject"]).encode("utf-8")


def widen(data: bytes) -> bytes:
    text = unicodedata.normalize("NFKC", data.decode("cp932"))
    jis = text.encode("iso2022_jp")
    # Leaving two-byte mode at the end is the encoder's habit, not part of the characters.
    return jis[:-3] if jis.endswith(b"\x1b(B") else jis


def main() -> None:
    modes = {"header": header, "widen": widen}
    for line in sys.stdin:
        mode, _, hexdata = line.strip().partition(" ")
        try:
            print(modes[mode](bytes.fromhex(hexdata)).hex())
        except Exception as e:  # reported to the test, which shows it
            print("!" + type(e).__name__ + ": " + str(e).replace("\n", " "))


if __name__ == "__main__":
    main()
