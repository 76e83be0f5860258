#!/usr/bin/python3
"""Drives the program's remote-control socket with PyVISA (pyvisa-py), as a lab script would.

    pyvisa_checks.py demo PORT     identity, the demo's 1 kHz, a waveform, the error queue
    pyvisa_checks.py robust PORT   random lines and a 10 MB line from one client while another polls
    pyvisa_checks.py board PORT    against the firmware in avrboard: identity, and the generator set
                                   remotely read back on the input it is looped into

Prints one line per failed check and exits with their count (0: all passed). Needs Debian's
python3-pyvisa and python3-pyvisa-py, which serve /usr/bin/python3.
"""
import random
import socket
import sys
import threading
import time

import pyvisa

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def instrument(port, timeout_ms=5000):
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET")
    inst.read_termination = "\n"
    inst.write_termination = "\n"
    inst.timeout = timeout_ms
    return inst


def until(query, accept, seconds):
    """Asks until accept(answer) holds or the time is up; the last answer."""
    end = time.monotonic() + seconds
    while True:
        answer = query()
        if accept(answer) or time.monotonic() > end:
            return answer
        time.sleep(0.2)


def demo(port):
    inst = instrument(port)
    idn = inst.query("*IDN?").split(",")
    check(len(idn) == 4 and idn[0] == "Tavrel" and "firmware 2.1 demo" in idn[3], f"*IDN? names the program and firmware: {idn}")

    freq = until(lambda: float(inst.query(":MEAS:FREQ? CH1")), lambda f: abs(f - 1000) < 1, 5)
    check(abs(freq - 1000) <= 1, f":MEAS:FREQ? CH1 reads 1 kHz within 0.1 %: {freq}")

    # A stopped acquisition holds one frame, so both formats and the preamble describe the same one.
    inst.write(":STOP")
    time.sleep(0.3)
    inst.write(":WAV:SOUR CH1;FORM REAL")
    fmt, points, xinc, xorg = inst.query(":WAV:PRE?").split(",")
    real = inst.query_binary_values(":WAV:DATA?", datatype="f", is_big_endian=False)
    inst.write(":WAV:FORM ASC")
    ascii_ = inst.query_ascii_values(":WAV:DATA?")
    check(fmt == "REAL" and int(points) > 0 and len(real) == int(points), f"REAL block has the frame's {points} points: {len(real)}")
    check(len(ascii_) == len(real), f"ASCii has as many points: {len(ascii_)}")
    # float32 keeps 24 bits: 1e-6 of a value within the converter's 0 ... 5 V span and more.
    check(all(abs(a - r) <= 1e-6 * max(1.0, abs(a)) for a, r in zip(ascii_, real)), "REAL and ASCii carry the same volts")
    crossings = sum(1 for a, b in zip(real, real[1:]) if a < (max(real) + min(real)) / 2 <= b)
    span = float(xinc) * (len(real) - 1)
    check(crossings >= 1 and abs(crossings / span - 1000) < 1000 / crossings + 1, f"the waveform holds the 1 kHz signal: {crossings} rising crossings in {span:.6f} s")
    vpp = float(inst.query(":MEAS:VPP? CH1"))
    check(abs((max(real) - min(real)) - vpp) < 0.05 * vpp + 0.02, f"its peak-to-peak matches :MEAS:VPP? ({max(real) - min(real):.4f} against {vpp:.4f} V)")
    inst.write(":RUN")

    inst.write(":TIMebase:SCALe 2ms")
    check(inst.query(":TIM:SCAL?") == "0.002", "the timebase set remotely reads back")
    inst.write(":NOT:A:COMMAND 1")
    err = inst.query(":SYST:ERR?")
    check(err.startswith("-113,"), f"a bad command leaves -113 in the error queue: {err}")
    check(inst.query(":SYST:ERR?") == '0,"No error"', "the queue is empty after it")
    check(inst.query("*IDN?").startswith("Tavrel,"), "the next good command still works")
    inst.write(":TIM:SCAL 500us")
    inst.close()


def robust(port):
    inst = instrument(port)
    inst.write(":RUN;:DISP:SCRE OSC")
    until(lambda: float(inst.query(":MEAS:FREQ? CH1")), lambda f: abs(f - 1000) < 1, 5)
    answers = []
    stop = threading.Event()

    def poll():
        poller = instrument(port)
        while not stop.is_set():
            answers.append(poller.query(":MEAS:FREQ? CH1"))
        poller.close()

    thread = threading.Thread(target=poll)
    thread.start()
    time.sleep(0.3)

    rng = random.Random(20)
    alphabet = "".join(chr(c) for c in range(0x20, 0x7F))
    noisy = socket.create_connection(("127.0.0.1", port))
    noisy.settimeout(10)
    lines = []
    for _ in range(1000):
        n = rng.randrange(0, 200)
        lines.append("".join(rng.choice(alphabet) for _ in range(n)))
    # Random lines may ask questions; a thread reads the answers so that this client is not the
    # one that stops reading.
    received = bytearray()

    def drain():
        try:
            while True:
                chunk = noisy.recv(65536)
                if not chunk:
                    return
                received.extend(chunk)
        except OSError:
            return

    reader = threading.Thread(target=drain)
    reader.start()
    noisy.sendall(("\n".join(lines) + "\n").encode())
    time.sleep(0.5)
    closed = False
    try:
        chunk = b"A" * (1 << 20)
        for _ in range(10):
            noisy.sendall(chunk)
        noisy.sendall(b"\n")
    except OSError:
        closed = True  # the program hung up during the line
    reader.join(timeout=10)
    check(closed or not reader.is_alive(), "the client of the 10 MB line loses its connection")
    noisy.close()

    # Binary garbage costs a fresh client its connection too.
    junk = socket.create_connection(("127.0.0.1", port))
    junk.settimeout(5)
    junk.sendall(bytes(range(256)))
    try:
        check(junk.recv(10) == b"", "binary garbage closes that client")
    except ConnectionResetError:
        check(True, "binary garbage closes that client")
    junk.close()

    time.sleep(0.5)
    stop.set()
    thread.join(timeout=10)
    numbers = []
    for a in answers:
        try:
            numbers.append(float(a))
        except ValueError:
            pass
    check(len(answers) > 20 and len(numbers) == len(answers), f"the poller got every answer: {len(numbers)} of {len(answers)} numbers")
    check(all(abs(f - 1000) < 1 for f in numbers), "every one reads 1 kHz")
    after = instrument(port)
    check(after.query("*IDN?").startswith("Tavrel,"), "a new client is served afterwards")
    after.close()
    inst.close()


def board(port):
    inst = instrument(port, 10000)
    idn = until(lambda: inst.query("*IDN?"), lambda a: "firmware none" not in a, 20)
    check("firmware " in idn and "firmware none" not in idn and "demo" not in idn, f"*IDN? names the board's firmware: {idn}")
    # The generator on D10 is looped through its filter into A2: set it remotely, read it there.
    inst.write(":SOUR:FUNC SIN;FREQ 200;VOLT 2.5;VOLT:OFFS 2.5;:OUTP ON")
    inst.write(":CHAN2:PIN 2;:TRIG:SOUR CH2;:TIM:SCAL 2ms")
    freq = until(lambda: float(inst.query(":MEAS:FREQ? CH2")), lambda f: abs(f - 200) < 2, 20)
    check(abs(freq - 200) < 2, f"the 200 Hz set remotely reads on the looped pin: {freq}")
    vpp = float(inst.query(":MEAS:VPP? CH2"))
    check(0.3 < vpp < 3, f"with an amplitude the filter passes: {vpp} V p-p")
    check(inst.query(":OUTP?;:SOUR:FREQ?") == "1;200", "the outputs read back as set")
    inst.write(":OUTP OFF")
    inst.close()


if __name__ == "__main__":
    scenario, port = sys.argv[1], int(sys.argv[2])
    {"demo": demo, "robust": robust, "board": board}[scenario](port)
    print(f"{len(failures)} failed", flush=True)
    sys.exit(len(failures))
