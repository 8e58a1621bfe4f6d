#!/usr/bin/python3
"""A scripted line server for the exact SMTP and POP3 dialogues of the mail tests.

Usage: scripted_mail_server.py SCRIPT.json TRANSCRIPT

SCRIPT.json: {"<name>": [step, ...], ...}: one listener per name on 127.0.0.1 and a free port;
every connection to it runs its steps in order:
  {"send": "line" or ["line", ...]}             send lines (CR LF added)
  {"expect": "regex", "send": ...}              read one line; a line that does not match is
                                                answered "500 unexpected" and the step repeats
  {"data": true, "send": ...}                   read lines up to "." (the DATA text)
  {"hang": true}                                answer nothing more
  {"close": true}                               close the connection
After the last step lines are read and recorded without an answer.

Prints "PORT <name> <n>" per listener and "READY", then serves until stdin is closed. The
transcript gets one line per event, in the order they happened over all listeners:
"<name> connect", "<name> < <line received>", "<name> | <line of a DATA text>",
"<name> closed".
"""
import asyncio
import json
import re
import sys


def main():
    script = json.load(open(sys.argv[1], encoding="utf-8"))
    transcript = open(sys.argv[2], "w", encoding="utf-8", errors="backslashreplace")

    def record(text):
        transcript.write(text + "\n")
        transcript.flush()

    def serve(name, steps):
        async def run(reader, writer):
            record(f"{name} connect")

            async def line(mark="<"):
                data = await reader.readline()
                if not data:
                    raise EOFError
                text = data.decode("latin-1").rstrip("\r\n")
                record(f"{name} {mark} {text}")
                return text

            def send(value):
                for text in ([value] if isinstance(value, str) else value or []):
                    writer.write(text.encode("latin-1") + b"\r\n")

            try:
                for step in steps:
                    if step.get("hang"):
                        break
                    if step.get("close"):
                        writer.close()
                        record(f"{name} closed")
                        return
                    if "expect" in step:
                        while not re.match(step["expect"], await line()):
                            send("500 unexpected")
                    if step.get("data"):
                        while await line("|") != ".":
                            pass
                    send(step.get("send"))
                    await writer.drain()
                while True:
                    await line()
            except (EOFError, ConnectionError):
                pass
            record(f"{name} closed")
            writer.close()
        return run

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    for name, steps in script.items():
        server = loop.run_until_complete(asyncio.start_server(serve(name, steps), "127.0.0.1", 0))
        print(f"PORT {name} {server.sockets[0].getsockname()[1]}", flush=True)
    print("READY", flush=True)
    loop.add_reader(sys.stdin.fileno(), lambda: sys.stdin.buffer.read1(1024) or loop.stop())
    loop.run_forever()


if __name__ == "__main__":
    main()
