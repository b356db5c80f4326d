#!/usr/bin/env python3
"""TLS in front of plain test peers, for a test program that cannot serve TLS itself.

Wine's Schannel makes TLS connections but does not serve them, so a Windows test under Wine
runs its peers plain and asks this front, over a control connection, to serve TLS for each:

    FRONT <backend port> <1: TLS 1.0 only, else 0> <certificate PEM, base64> <key PEM, base64>
        -> <the port the front serves on>
    STATS <front port>
        -> <handshakes begun> <handshakes failed>

A client's bytes reach the peer only once its handshake succeeded; either side closing closes
both. Used as a wrapper: tls_front.py -- COMMAND... runs COMMAND with ZAZ_TLS_FRONT=127.0.0.1:PORT
and exits with its status.
"""
import asyncio
import base64
import os
import ssl
import sys
import tempfile
import warnings


class Front:
    def __init__(self, backend, context):
        self.backend = backend
        self.context = context
        self.begun = 0
        self.failed = 0

    async def serve(self, reader, writer):
        self.begun += 1
        try:
            await writer.start_tls(self.context)
        except (ssl.SSLError, ConnectionError, OSError):
            self.failed += 1
            writer.transport.abort()
            return
        try:
            peer_reader, peer_writer = await asyncio.open_connection("127.0.0.1", self.backend)
        except OSError:
            writer.close()
            return
        await asyncio.wait(
            [asyncio.create_task(pipe(reader, peer_writer)), asyncio.create_task(pipe(peer_reader, writer))],
            return_when=asyncio.FIRST_COMPLETED,
        )
        for w in (writer, peer_writer):
            w.close()


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError, ssl.SSLError):
        pass


def context_for(cert_pem, key_pem, tls10_only):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if tls10_only:
        warnings.filterwarnings("ignore", category=DeprecationWarning)
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = ssl.TLSVersion.TLSv1
    with tempfile.TemporaryDirectory() as folder:
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        with open(cert, "wb") as f:
            f.write(cert_pem)
        with open(key, "wb") as f:
            f.write(key_pem)
        context.load_cert_chain(cert, key)
    return context


async def main(command):
    fronts = {}

    async def control(reader, writer):
        while line := await reader.readline():
            words = line.decode().split()
            if words[:1] == ["FRONT"] and len(words) == 5:
                context = context_for(base64.b64decode(words[3]), base64.b64decode(words[4]), words[2] == "1")
                front = Front(int(words[1]), context)
                server = await asyncio.start_server(front.serve, "127.0.0.1", 0)
                port = server.sockets[0].getsockname()[1]
                fronts[port] = front
                writer.write(b"%d\n" % port)
            elif words[:1] == ["STATS"] and len(words) == 2 and int(words[1]) in fronts:
                front = fronts[int(words[1])]
                writer.write(b"%d %d\n" % (front.begun, front.failed))
            else:
                writer.write(b"?\n")
            await writer.drain()
        writer.close()

    server = await asyncio.start_server(control, "127.0.0.1", 0)
    env = dict(os.environ, ZAZ_TLS_FRONT="127.0.0.1:%d" % server.sockets[0].getsockname()[1])
    process = await asyncio.create_subprocess_exec(*command, env=env)
    return await process.wait()


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] != "--":
        sys.exit("usage: tls_front.py -- COMMAND [ARGUMENTS...]")
    sys.exit(asyncio.run(main(sys.argv[2:])))
