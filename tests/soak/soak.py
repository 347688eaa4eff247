#!/usr/bin/env python3
"""Soak test of the real server binary under a random mix of well-behaved and
hostile clients, all on loopback.

Two servers run: one in front of a scripted target (echo, sink, source,
chatter, reset, close early: the client picks the behaviour with its first
line) and
one in front of a port that refuses connections. Hundreds of clients run at
once, each drawing one scenario. Afterwards the test checks:

- every transfer that completed arrived byte for byte (SHA-256 both ways);
- no client saw close_notify where its target reset or could not be reached;
- a probe connection succeeded every half second throughout;
- the servers' descriptors are back to their baseline and their resident
  memory near its baseline (measured after a warm-up round);
- the servers logged exactly one error line per failed connection, with the
  text that failure must give, and nothing else at error level.

Exit status 0 when all holds; the figures go to standard output.
"""

import argparse
import asyncio
import collections
import contextvars
import hashlib
import multiprocessing
import os
import pathlib
import random
import re
import resource
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

# -- what the server must log for each kind of failure ---------------------

TLS12_REFUSAL = ("Accept error: peer is incompatible: "
                 "Server requires TLS1.3, but client omitted versions ext")
HANDSHAKE_EOF = "Accept error: tls handshake eof"
CLIENT_EOF = "unexpected end of file"
# A reset reaches the server as a failed read or as a failed write, whichever
# it tried first.
RESETS = ("Connection reset by peer (os error 104)", "Broken pipe (os error 32)")
REFUSED = "Connect {}, error: Connection refused (os error 111)"

LINE = re.compile(r"^--\d{4}-\d\d-\d\d--\d\d:\d\d:\d\d\.\d{3}--(ERROR|WARN|INFO) (.*)$")

CHUNK = 16384
PROBE_INTERVAL = 0.5
PROBE_LIMIT = 10.0
CLIENT_LIMIT = 120.0
# How long one burst of small records may take to come back under full load;
# a record held back by the server never comes.
BURST_LIMIT = 30.0


class Failure(Exception):
    pass


# -- a TLS client over a plain asyncio socket --------------------------------
# asyncio's own TLS transport cannot half-close, so the client drives an
# SSLObject over memory BIOs itself: close_notify can go out while reading
# goes on, and how the stream ended (close_notify, bare TCP end, reset) is
# seen exactly.

class TlsClient:
    def __init__(self, sock, context, session=None):
        self.sock = sock
        self.loop = asyncio.get_running_loop()
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing,
                                    server_hostname="localhost", session=session)
        self.send_lock = asyncio.Lock()
        self.ending = None  # "close_notify", "eof" or "reset" once the stream ended

    async def flush(self):
        async with self.send_lock:
            data = self.outgoing.read()
            if data:
                await self.loop.sock_sendall(self.sock, data)

    async def fill(self):
        try:
            data = await self.loop.sock_recv(self.sock, 65536)
        except ConnectionResetError:
            self.ending = "reset"
            raise
        if data:
            self.incoming.write(data)
        else:
            self.incoming.write_eof()

    async def handshake(self):
        while True:
            try:
                self.tls.do_handshake()
                await self.flush()
                return
            except ssl.SSLWantReadError:
                await self.flush()
                await self.fill()

    async def send(self, data):
        for i in range(0, len(data), CHUNK):
            self.tls.write(data[i:i + CHUNK])
            await self.flush()

    async def recv(self):
        """Some plaintext, or b"" after close_notify; raises on any other end."""
        while True:
            try:
                data = self.tls.read(65536)
            except ssl.SSLWantReadError:
                await self.fill()
                continue
            except ssl.SSLZeroReturnError:
                data = b""
            except ssl.SSLEOFError:
                self.ending = "eof"
                raise
            await self.flush()  # reading may have queued a reply
            # Python reports the peer's close_notify as an empty read.
            if not data:
                self.ending = "close_notify"
            return data

    async def recv_all(self):
        chunks = []
        while True:
            data = await self.recv()
            if not data:
                return b"".join(chunks)
            chunks.append(data)

    async def close_notify(self):
        try:
            self.tls.unwrap()
        except ssl.SSLWantReadError:
            pass  # the peer's close_notify is not awaited: the half-close
        await self.flush()


# The sockets the current scenario opened: whatever way it ends, they are
# all closed right after it (see `scenario_sockets`).
open_sockets = contextvars.ContextVar("open_sockets")


async def connect(port):
    loop = asyncio.get_running_loop()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    open_sockets.get().append(sock)
    sock.setblocking(False)
    await loop.sock_connect(sock, ("127.0.0.1", port))
    return sock


async def scenario_sockets(scenario):
    """Runs a scenario, then closes every socket it left open."""
    sockets = []
    open_sockets.set(sockets)
    try:
        return await scenario
    finally:
        for sock in sockets:
            close(sock)


def close(sock):
    """Closes a socket that a cancelled operation may still have registered.

    asyncio drops such a registration only on a later turn of its loop; by
    then a new socket can have the same descriptor number, and the stale
    registration breaks it (epoll answers ENOENT). Removing both first
    leaves nothing behind."""
    if sock.fileno() >= 0:
        loop = asyncio.get_running_loop()
        loop.remove_reader(sock.fileno())
        loop.remove_writer(sock.fileno())
    sock.close()


def abort(sock):
    """Closes with a TCP reset instead of an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    close(sock)


async def end_tcp(sock):
    """An orderly TCP end without TLS: our FIN, then the peer's."""
    loop = asyncio.get_running_loop()
    try:
        sock.shutdown(socket.SHUT_WR)
        while await loop.sock_recv(sock, 65536):
            pass
    except OSError:
        pass
    close(sock)


def payload(rng, sizes):
    return rng.randbytes(rng.choice(sizes))


def small_sizes(rng, most):
    return [rng.randint(1, most) for _ in range(rng.randint(2, 60))]


def chatter(seed, runs):
    """The small chunks a chatter target writes, the client computes alike."""
    rng = random.Random(seed)
    return [rng.randbytes(size) for _ in range(runs) for size in small_sizes(rng, 400)]


# -- the scripted target -------------------------------------------------------

async def target(reader, writer):
    sock = writer.get_extra_info("socket")
    try:
        header = await reader.readline()
        mode, _, argument = header.decode().strip().partition(" ")
        if mode == "echo":
            while data := await reader.read(65536):
                writer.write(data)
                await writer.drain()
            writer.write_eof()
        elif mode == "sink":
            digest, count = hashlib.sha256(), 0
            while data := await reader.read(65536):
                digest.update(data)
                count += len(data)
            writer.write(f"{count} {digest.hexdigest()}\n".encode())
            await writer.drain()
        elif mode == "source":
            # The target ends its side first, then keeps reading.
            seed, size = map(int, argument.split())
            writer.write(random.Random(seed).randbytes(size))
            await writer.drain()
            writer.write_eof()
            while await reader.read(65536):
                pass
        elif mode == "chatter":
            # Runs of small writes, each a send of its own, then the end.
            seed, runs = map(int, argument.split())
            for chunk in chatter(seed, runs):
                writer.write(chunk)
                await writer.drain()
            writer.write_eof()
            while await reader.read(65536):
                pass
        elif mode == "reset":
            await reader.read(int(argument))
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            writer.transport.abort()
            return
        elif mode == "close":
            writer.write(b"bye\n")
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


# -- the scenarios -------------------------------------------------------------
# Each returns the bytes it verified by hash (sent, received) and raises
# Failure on a wrong outcome.

class Scenarios:
    def __init__(self, port, refused_port, context, tls12_context, sizes):
        self.port = port
        self.refused_port = refused_port
        self.context = context
        self.tls12_context = tls12_context
        self.sizes = sizes

    async def echo(self, rng):
        """Bulk both ways; the client ends its side first."""
        data = payload(rng, self.sizes)
        client = TlsClient(await connect(self.port), self.context)
        received = None
        try:
            await client.handshake()
            received = asyncio.ensure_future(client.recv_all())
            await client.send(b"echo\n" + data)
            await client.close_notify()
            back = await received
        finally:
            if received:
                received.cancel()
            close(client.sock)
        if hashlib.sha256(back).digest() != hashlib.sha256(data).digest():
            raise Failure(f"echo: {len(back)} bytes back for {len(data)} sent")
        return len(data), len(back)

    async def sink(self, rng):
        data = payload(rng, self.sizes)
        client = TlsClient(await connect(self.port), self.context)
        try:
            await client.handshake()
            await client.send(b"sink\n" + data)
            await client.close_notify()
            answer = await client.recv_all()
        finally:
            close(client.sock)
        expected = f"{len(data)} {hashlib.sha256(data).hexdigest()}\n".encode()
        if answer != expected:
            raise Failure(f"sink: target saw {answer!r}, sent {expected!r}")
        return len(data), 0

    async def source(self, rng):
        """The target ends its side first while the client is still sending."""
        seed, size = rng.getrandbits(32), rng.choice(self.sizes)
        data = payload(rng, self.sizes)
        client = TlsClient(await connect(self.port), self.context)
        received = None
        try:
            await client.handshake()
            received = asyncio.ensure_future(client.recv_all())
            await client.send(f"source {seed} {size}\n".encode())
            await client.send(data)
            back = await received
            await client.close_notify()
            # The relay ends after our close_notify: wait for the TCP end.
            while await asyncio.get_running_loop().sock_recv(client.sock, 65536):
                pass
        finally:
            if received:
                received.cancel()
            close(client.sock)
        if back != random.Random(seed).randbytes(size):
            raise Failure(f"source: {len(back)} bytes for {size}")
        return 0, len(back)

    async def small_records(self, rng):
        """Bursts of small records, each burst in one segment, both ways.

        Each burst's echo must be back before the next burst goes, and the
        peers send nothing meanwhile: a record the server holds back is a
        timeout. The last burst shares its segment with the close_notify.
        """
        client = TlsClient(await connect(self.port), self.context)
        sent = received = 0
        try:
            await client.handshake()
            if rng.random() < 0.5:
                seed, runs = rng.getrandbits(32), rng.randint(1, 8)
                await client.send(f"chatter {seed} {runs}\n".encode())
                back = await asyncio.wait_for(client.recv_all(), BURST_LIMIT)
                if back != b"".join(chatter(seed, runs)):
                    raise Failure(f"small_records: {len(back)} bytes from a chatter target")
                await client.close_notify()
                return 0, len(back)
            await client.send(b"echo\n")
            bursts = rng.randint(2, 10)
            for burst in range(bursts):
                sizes = small_sizes(rng, 2100)
                data = rng.randbytes(sum(sizes))
                at = 0
                for size in sizes:
                    client.tls.write(data[at:at + size])
                    at += size
                last = burst == bursts - 1
                if last:
                    try:
                        client.tls.unwrap()
                    except ssl.SSLWantReadError:
                        pass
                await client.flush()
                if last:
                    back = await asyncio.wait_for(client.recv_all(), BURST_LIMIT)
                else:
                    back = b""
                    while len(back) < len(data):
                        more = await asyncio.wait_for(client.recv(), BURST_LIMIT)
                        if not more:
                            break
                        back += more
                if back != data:
                    raise Failure(f"small_records: burst {burst}: {len(back)} bytes back "
                                  f"for {len(data)} in {len(sizes)} records")
                sent += len(data)
                received += len(back)
        finally:
            close(client.sock)
        return sent, received

    async def resumption(self, rng):
        """A ticket resumes once; replayed, it gets a full handshake."""
        session = None
        reused = []
        for _ in range(3):
            client = TlsClient(await connect(self.port), self.context, session)
            try:
                await client.handshake()
                await client.send(b"echo\nping")
                await client.close_notify()
                if await client.recv_all() != b"ping":
                    raise Failure("resumption: wrong echo")
            finally:
                close(client.sock)
            reused.append(client.tls.session_reused)
            if session is None:
                session = client.tls.session
        if reused != [False, True, False]:
            raise Failure(f"resumption: reused {reused}, want [False, True, False]")
        return 3 * 4, 3 * 4

    async def client_reset(self, rng):
        """The client resets its TCP connection in the middle of a transfer."""
        client = TlsClient(await connect(self.port), self.context)
        await client.handshake()
        await client.send(b"echo\n" + payload(rng, (65536,)))
        await client.recv()
        abort(client.sock)
        return 0, 0

    async def client_eof(self, rng):
        """The client ends its TCP stream without close_notify."""
        client = TlsClient(await connect(self.port), self.context)
        await client.handshake()
        await client.send(b"echo\n" + payload(rng, (4096,)))
        await client.recv()
        await end_tcp(client.sock)
        return 0, 0

    async def target_reset(self, rng):
        """The target resets: the client must not see a clean end."""
        first = b"reset 1024\n" + payload(rng, (1024,))
        return await self._unclean_end(self.port, first, "target reset")

    async def close_early(self, rng):
        """The target says goodbye and closes while the client goes on sending."""
        client = TlsClient(await connect(self.port), self.context)
        sent = 0
        try:
            await client.handshake()
            await client.send(b"close\n")
            block = payload(rng, (CHUNK,))
            reading = asyncio.ensure_future(self._drain(client))
            try:
                # Keep sending until the server gives up on the connection.
                while True:
                    await client.send(block)
                    sent += len(block)
                    if sent > 64 * 1024 * 1024:
                        raise Failure("close early: the connection never ended")
            except (ConnectionResetError, BrokenPipeError):
                pass
            reading.cancel()
        finally:
            close(client.sock)
        return 0, 0

    async def _drain(self, client):
        try:
            while await client.recv():
                pass
        except (ssl.SSLEOFError, ConnectionResetError, ssl.SSLError):
            pass

    async def refused(self, rng):
        """The target cannot be reached: the client must not see a clean end."""
        return await self._unclean_end(self.refused_port, b"hello", "refused target")

    async def _unclean_end(self, port, first, what):
        client = TlsClient(await connect(port), self.context)
        try:
            await client.handshake()
            try:
                await client.send(first)
                while await client.recv():
                    pass
            except (ssl.SSLEOFError, ConnectionResetError, BrokenPipeError):
                pass
        finally:
            close(client.sock)
        if client.ending == "close_notify":
            raise Failure(f"{what} reached the client as close_notify")
        return 0, 0

    async def tls12(self, rng):
        client = TlsClient(await connect(self.port), self.tls12_context)
        try:
            await client.handshake()
            raise Failure("a TLS 1.2 client completed a handshake")
        except ssl.SSLError:
            pass
        finally:
            close(client.sock)
        return 0, 0

    async def garbage(self, rng):
        """Bytes that are not TLS at all."""
        loop = asyncio.get_running_loop()
        sock = await connect(self.port)
        # Random bytes whose first cannot start a TLS record and whose second
        # is no TLS major version, or a plain HTTP request: either is refused
        # on its first five bytes. (With a 3 there, OpenSSL waits for the
        # whole record the header announces, and the client's end is then
        # rightly a handshake that ended early.)
        if rng.random() < 0.5:
            first = rng.choice([b for b in range(0x80) if not 0x14 <= b <= 0x18])
            second = rng.choice([b for b in range(0x100) if b != 0x03])
            junk = bytes([first, second]) + rng.randbytes(rng.randrange(4, 1999))
        else:
            junk = b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"
        await loop.sock_sendall(sock, junk)
        await end_tcp(sock)
        return 0, 0

    async def client_hello_produced(self):
        """A client whose ClientHello is ready to send and not yet sent."""
        client = TlsClient(await connect(self.port), self.context)
        try:
            client.tls.do_handshake()
        except ssl.SSLWantReadError:
            pass
        return client

    async def silent(self, rng):
        """Connects, says nothing for a while, leaves."""
        sock = await connect(self.port)
        await asyncio.sleep(rng.uniform(0.5, 3))
        await end_tcp(sock)
        return 0, 0

    async def half_hello(self, rng):
        """Sends part of a ClientHello, stalls, leaves."""
        client = await self.client_hello_produced()
        hello = client.outgoing.read()
        part = hello[:rng.randrange(1, len(hello))]
        await asyncio.get_running_loop().sock_sendall(client.sock, part)
        await asyncio.sleep(rng.uniform(0.5, 3))
        await end_tcp(client.sock)
        return 0, 0

    async def no_finished(self, rng):
        """Sends its ClientHello, lets the server answer, leaves without its Finished."""
        client = await self.client_hello_produced()
        await client.flush()
        await asyncio.sleep(rng.uniform(0.5, 3))
        await end_tcp(client.sock)
        return 0, 0


# name: (weight, its server ("main" or "refused"), the texts of which its
# connection must leave exactly one error line, or None for no line)
MIX = {
    "echo": (20, "main", None),
    "sink": (10, "main", None),
    "source": (10, "main", None),
    "small_records": (10, "main", None),
    "resumption": (4, "main", None),
    "client_reset": (5, "main", RESETS),
    "client_eof": (5, "main", (CLIENT_EOF,)),
    "target_reset": (6, "main", RESETS),
    "close_early": (4, "main", RESETS),
    "refused": (4, "refused", ("refused",)),
    "tls12": (4, "main", (TLS12_REFUSAL,)),
    "garbage": (4, "main", ("garbage",)),
    "silent": (4, "main", (HANDSHAKE_EOF,)),
    "half_hello": (4, "main", (HANDSHAKE_EOF,)),
    "no_finished": (4, "main", (HANDSHAKE_EOF,)),
}
# Connections each scenario opens.
CONNECTIONS = collections.defaultdict(lambda: 1, resumption=3)


# -- the servers and their resources ----------------------------------------------

class Server:
    def __init__(self, binary, directory, port, target_port, cert, key):
        directory.mkdir()
        self.directory = directory
        self.port = port
        self.output = open(directory / "stdout", "wb")
        self.process = subprocess.Popen(
            [str(binary), "--listen_port", f"127.0.0.1:{port}",
             "--to_port", f"127.0.0.1:{target_port}", "--cert", str(cert), "--key", str(key)],
            cwd=directory, stdout=self.output, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL)

    def descriptors(self):
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))

    def resident_kib(self):
        status = pathlib.Path(f"/proc/{self.process.pid}/status").read_text()
        return int(re.search(r"^VmRSS:\s+(\d+) kB", status, re.M).group(1))

    def lines(self):
        """(level, message) of each log line; continuation lines are skipped."""
        out = []
        log = self.directory / "log" / "qorin_tls_server.log"
        for text in log.read_text(errors="replace").splitlines():
            if m := LINE.match(text):
                out.append((m.group(1), m.group(2)))
        return out

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=10)
        self.output.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


async def wait_for_port(port, server):
    for _ in range(200):
        if server.process.poll() is not None:
            raise Failure(f"server ended at start with status {server.process.returncode}")
        async def touch():
            await end_tcp(await connect(port))

        try:
            await scenario_sockets(touch())
            return
        except OSError:
            await asyncio.sleep(0.05)
    raise Failure(f"server on {port} never listened")


async def settle(servers, baselines, limit=15.0):
    """Waits for the servers' descriptors to return to their baselines."""
    end = time.monotonic() + limit
    while True:
        now = [s.descriptors() for s in servers]
        if now == baselines or time.monotonic() > end:
            return now
        await asyncio.sleep(0.2)


# -- the run ---------------------------------------------------------------------

def probe_loop(port, context, stop, record):
    """Every half second, one short echo exchange with its own timing.

    Runs on a thread of its own with blocking sockets: on the event loop it
    would queue behind hundreds of busy clients and time the client, not
    the server."""
    while not stop.is_set():
        started = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=PROBE_LIMIT) as raw:
                with context.wrap_socket(raw, server_hostname="localhost") as tls:
                    message = os.urandom(16)
                    tls.sendall(b"echo\n" + message)
                    back = b""
                    while len(back) < len(message) and (chunk := tls.recv(16)):
                        back += chunk
                    if back != message:
                        raise Failure(f"probe echo {back!r} for {message!r}")
                    # Our close_notify, then the server's once the target has ended.
                    tls.unwrap()
            elapsed = time.monotonic() - started
            if elapsed > PROBE_LIMIT:
                raise Failure(f"probe took {elapsed:.1f} s")
            record.append(elapsed)
        except Exception as e:  # any failure of a probe is the finding itself
            record.append(None)
            print(f"probe failed: {type(e).__name__}: {e}", file=sys.stderr)
        stop.wait(PROBE_INTERVAL)


async def run_clients(scenarios, total, concurrency, seed, tally):
    rng = random.Random(seed)
    names = list(MIX)
    weights = [MIX[n][0] for n in names]
    plan = [(n, rng.getrandbits(64)) for n in rng.choices(names, weights, k=total)]
    slots = asyncio.Semaphore(concurrency)

    async def one(name, client_seed):
        async with slots:
            try:
                sent, received = await scenario_sockets(asyncio.wait_for(
                    getattr(scenarios, name)(random.Random(client_seed)), CLIENT_LIMIT))
                tally["done"][name] += 1
                tally["bytes_sent"] += sent
                tally["bytes_received"] += received
            except Exception as e:  # recorded and reported: every one is a failure
                where = traceback.extract_tb(e.__traceback__)[-1]
                tally["failures"].append(
                    f"{name}: {type(e).__name__}: {e} (line {where.lineno}, {where.name})")
                tally["done"][name] += 1

    await asyncio.gather(*(one(n, s) for n, s in plan))
    return collections.Counter(n for n, _ in plan)


def make_credentials(directory):
    key, cert = directory / "key.pem", directory / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "30", "-subj", "/CN=localhost",
                    "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True, timeout=60)
    return cert, key


def check_log(server, expected, refused_target):
    """Compares the server's error lines with what the failed clients expect."""
    problems = []
    errors = collections.Counter(m for level, m in server.lines() if level == "ERROR")
    wanted = collections.Counter()
    alternatives = []  # (count, accepted texts)
    for texts, count in expected.items():
        if texts == ("refused",):
            wanted[REFUSED.format(f"127.0.0.1:{refused_target}")] += count
        elif texts == ("garbage",):
            alternatives.append((count, "garbage"))
        elif len(texts) == 1:
            wanted[texts[0]] += count
        else:
            alternatives.append((count, texts))
    for text, count in wanted.items():
        if errors[text] != count:
            problems.append(f"{errors[text]} lines {text!r}, want {count}")
        errors.pop(text, None)
    for count, texts in alternatives:
        if texts == "garbage":
            # Whatever OpenSSL says about bytes that are not TLS; never the
            # end-of-stream text, which would mean the bytes were not read.
            seen = sum(n for t, n in errors.items()
                       if t.startswith("Accept error: ") and t != HANDSHAKE_EOF)
            for t in [t for t in errors if t.startswith("Accept error: ")]:
                errors.pop(t)
        else:
            seen = sum(errors.pop(t, 0) for t in texts)
        if seen != count:
            problems.append(f"{seen} lines of {texts!r}, want {count}")
    for text, count in errors.items():
        problems.append(f"{count} unexpected error lines {text!r}")
    return problems


async def soak(args):
    with tempfile.TemporaryDirectory(prefix="qorin-soak-") as tmp:
        directory = pathlib.Path(tmp)
        cert, key = make_credentials(directory)

        target_port = args.target_port
        # Bound but not listening: every connect to it is refused.
        refusing = socket.socket()
        refusing.bind(("127.0.0.1", 0))
        refused_port = refusing.getsockname()[1]

        main = Server(args.server, directory / "main", free_port(), target_port, cert, key)
        refused = Server(args.server, directory / "refused", free_port(), refused_port, cert,
                         key)
        servers = [main, refused]
        try:
            await wait_for_port(main.port, main)
            await wait_for_port(refused.port, refused)

            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            tls12_context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            tls12_context.check_hostname = False
            tls12_context.verify_mode = ssl.CERT_NONE
            tls12_context.maximum_version = ssl.TLSVersion.TLSv1_2
            scenarios = Scenarios(main.port, refused.port, context, tls12_context, args.sizes)

            def new_tally():
                return {"done": collections.Counter(), "failures": [], "bytes_sent": 0,
                        "bytes_received": 0}

            # Warm-up round: the allocator's arenas and the session store fill
            # up, so the baseline is the server's steady state.
            warm = new_tally()
            warm_plan = await run_clients(scenarios, args.concurrency, args.concurrency,
                                          args.seed + 1, warm)
            await asyncio.sleep(2)
            base_fds = [s.descriptors() for s in servers]
            base_rss = [s.resident_kib() for s in servers]

            tally = new_tally()
            stop = asyncio.Event()
            probes = []
            stop_probing = threading.Event()
            probing = threading.Thread(target=probe_loop, daemon=True,
                                       args=(main.port, context, stop_probing, probes))
            probing.start()
            started = time.monotonic()
            peak_fds = [0, 0]

            async def watch():
                while not stop.is_set():
                    peak_fds[:] = [max(p, s.descriptors()) for p, s in zip(peak_fds, servers)]
                    await asyncio.sleep(0.2)

            watching = asyncio.ensure_future(watch())
            plan = await run_clients(scenarios, args.connections, args.concurrency, args.seed,
                                     tally)
            elapsed = time.monotonic() - started
            stop.set()
            stop_probing.set()
            await asyncio.to_thread(probing.join)
            await watching
            end_fds = await settle(servers, base_fds)
            await asyncio.sleep(1)
            end_rss = [s.resident_kib() for s in servers]
            alive = [s.process.poll() is None for s in servers]
        finally:
            for s in servers:
                s.stop()
            refusing.close()

        # -- verdict --
        problems = list(tally["failures"]) + list(warm["failures"])
        if not all(alive):
            problems.append(f"server alive at the end: {alive}")
        failed_probes = sum(1 for p in probes if p is None)
        if failed_probes or not probes:
            problems.append(f"{failed_probes} of {len(probes)} probes failed")
        if end_fds != base_fds:
            problems.append(f"descriptors {end_fds}, baseline {base_fds}")
        for name, before, after in zip(("main", "refused"), base_rss, end_rss):
            if after > before * args.memory_ratio + 4096:
                problems.append(f"{name} server resident {after} KiB, baseline {before} KiB")

        # wait_for_port's connection to each server ends before any handshake.
        expected = {"main": collections.Counter({(HANDSHAKE_EOF,): 1}),
                    "refused": collections.Counter({(HANDSHAKE_EOF,): 1})}
        for p in (plan, warm_plan):
            for name, count in p.items():
                _, server, texts = MIX[name]
                if texts:
                    expected[server][texts] += count
        problems += ["main server: " + p for p in check_log(main, expected["main"], target_port)]
        problems += ["refusing server: " + p
                     for p in check_log(refused, expected["refused"], refused_port)]
        # Every connection was accepted and logged once: wait_for_port's, the
        # scenarios' and the probes'.
        for server, name in ((main, "main"), (refused, "refused")):
            connected = sum(1 for level, m in server.lines()
                            if level == "INFO" and m.startswith("client connected from: "))
            opened = 1 + sum(CONNECTIONS[n] * c for p in (plan, warm_plan)
                             for n, c in p.items() if MIX[n][1] == name)
            if name == "main":
                opened += len(probes)
            if connected != opened:
                problems.append(f"{name} server logged {connected} connections, {opened} opened")

        faults = sum(c for n, c in plan.items() if MIX[n][2])
        valid = [p for p in probes if p is not None]
        print(f"soak: {sum(CONNECTIONS[n] * c for n, c in plan.items())} connections "
              f"({args.concurrency} at once) in {elapsed:.1f} s, seed {args.seed}")
        print(f"soak: scenarios {dict(sorted(plan.items()))}")
        print(f"soak: {tally['bytes_sent']} bytes sent and {tally['bytes_received']} received "
              f"verified by hash; "
              f"{faults} faults injected; {len(tally['failures'])} client failures")
        print(f"soak: {len(probes)} probes, slowest "
              f"{max(valid) if valid else float('nan'):.3f} s, {failed_probes} failed")
        print(f"soak: descriptors main/refused baseline {base_fds}, peak {peak_fds}, "
              f"after {end_fds}")
        print(f"soak: resident KiB main/refused baseline {base_rss}, after {end_rss}")
        errors = collections.Counter(m for level, m in main.lines() + refused.lines()
                                     if level == "ERROR")
        print(f"soak: error lines {sum(errors.values())}: {dict(errors.most_common())}")
        for p in problems[:40]:
            print("FAIL", p, file=sys.stderr)
        return not problems


def serve_target(listener):
    async def serve():
        server = await asyncio.start_server(target, sock=listener)
        await server.serve_forever()

    asyncio.run(serve())


def start_target():
    """The target runs in a process of its own, so that its answers do not
    queue behind the clients' work."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1024)
    process = multiprocessing.get_context("fork").Process(
        target=serve_target, args=(listener,), daemon=True)
    process.start()
    port = listener.getsockname()[1]
    listener.close()
    return process, port


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", type=lambda p: pathlib.Path(p).resolve(), required=True)
    parser.add_argument("--connections", type=int, default=15000)
    parser.add_argument("--concurrency", type=int, default=300)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--sizes", type=lambda s: [int(x) for x in s.split(",")],
                        default=[0, 1, 1000, 16384, 65536, 262144, 1048576])
    parser.add_argument("--memory-ratio", type=float, default=1.5)
    args = parser.parse_args()
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    target_process, args.target_port = start_target()
    try:
        ok = asyncio.run(soak(args))
    finally:
        target_process.kill()
        target_process.join(timeout=10)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
