#!/usr/bin/python3
"""The Linux side of wine_host_bridge.exe.

Under Wine a Windows process cannot exchange pipes with a Linux one, so tests of the Windows
build could not drive the Python SMTP fixture. wine_host_bridge.exe, started by a test in place
of the Linux program, connects here over loopback and sends its working folder and the command;
this side starts the program and relays standard input, output, error and the exit status.
Windows paths in the command (C:\\..., Z:\\...) become the Linux paths of the Wine prefix's
drives. Prints "PORT n" once listening; ends when its standard input closes.

Frames from here to the bridge: one byte kind (1 output, 2 error, 3 exit status), four bytes
length (big-endian), the data; the exit status is a four-byte signed integer.
"""

import asyncio
import os
import re
import struct
import sys

DRIVE = re.compile(r"^([A-Za-z]):[\\/]")


def unix_path(text, prefix):
    match = DRIVE.match(text)
    if not match:
        return text
    root = os.path.realpath(os.path.join(prefix, "dosdevices", match.group(1).lower() + ":"))
    rest = text[3:].replace("\\", "/")
    return os.path.join(root, rest) if rest else root


def translate(arg, prefix):
    if DRIVE.match(arg):
        return unix_path(arg, prefix)
    # --option=C:\folder
    name, sep, value = arg.partition("=")
    if sep and DRIVE.match(value):
        return name + sep + unix_path(value, prefix)
    return arg


async def read_item(reader):
    (size,) = struct.unpack(">I", await reader.readexactly(4))
    return (await reader.readexactly(size)).decode("utf-8")


async def handle(reader, writer, prefix):
    proc = None
    try:
        (count,) = struct.unpack(">I", await reader.readexactly(4))
        items = [await read_item(reader) for _ in range(count)]
        cwd, command = unix_path(items[0], prefix), [translate(a, prefix) for a in items[1:]]
        try:
            proc = await asyncio.create_subprocess_exec(
                *command, cwd=cwd if os.path.isdir(cwd) else None, stdin=asyncio.subprocess.PIPE,
                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE)
        except OSError as error:
            message = f"host bridge: cannot start {command[:1]}: {error}\n".encode()
            writer.write(struct.pack(">BI", 2, len(message)) + message)
            writer.write(struct.pack(">BIi", 3, 4, 127))
            await writer.drain()
            return

        async def feed():
            try:
                while data := await reader.read(65536):
                    proc.stdin.write(data)
                    await proc.stdin.drain()
            except (ConnectionError, BrokenPipeError):
                pass
            finally:
                try:
                    proc.stdin.close()
                except (ConnectionError, BrokenPipeError):
                    pass

        async def relay(stream, kind):
            while data := await stream.read(65536):
                writer.write(struct.pack(">BI", kind, len(data)) + data)
                await writer.drain()

        feeding = asyncio.ensure_future(feed())
        await asyncio.gather(relay(proc.stdout, 1), relay(proc.stderr, 2))
        status = await proc.wait()
        writer.write(struct.pack(">BIi", 3, 4, status if status >= 0 else 128 - status))
        await writer.drain()
        feeding.cancel()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        if proc is not None and proc.returncode is None:
            # The Windows side went away: end the program as closing its input would.
            try:
                proc.stdin.close()
                await asyncio.wait_for(proc.wait(), 10)
            except (asyncio.TimeoutError, ConnectionError, BrokenPipeError):
                proc.kill()
                await proc.wait()
        writer.close()


async def main():
    prefix = os.environ["WINEPREFIX"]
    server = await asyncio.start_server(lambda r, w: handle(r, w, prefix), "127.0.0.1", 0)
    print(f"PORT {server.sockets[0].getsockname()[1]}", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.buffer.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
