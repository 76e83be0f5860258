#!/usr/bin/python3
"""Runs the example of docs/remote.md, exactly as written there, against the built program on the
demo: starts `tavrel --demo --remote=PORT` off screen on a free port, runs the example's python
block with that port, and checks that it printed the frequency, the peak-to-peak voltage and the
multimeter's reading.

    run_example.py TAVREL DOCS_MD
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main(tavrel, docs):
    text = open(docs, encoding="utf-8").read()
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    if len(blocks) != 1:
        print(f"expected one python block in {docs}, found {len(blocks)}")
        return 1
    port = free_port()
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_RUNTIME_DIR=home,
                   QT_QPA_PLATFORM="offscreen")
        program = subprocess.Popen([tavrel, "--demo", f"--remote={port}"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            end = time.monotonic() + 30
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    if time.monotonic() > end or program.poll() is not None:
                        print("the program did not listen")
                        return 1
                    time.sleep(0.2)
            script = os.path.join(home, "example.py")
            with open(script, "w", encoding="utf-8") as f:
                f.write(blocks[0])
            run = subprocess.run(["/usr/bin/python3", script, str(port)], capture_output=True, text=True, timeout=60)
        finally:
            program.terminate()
            program.wait(timeout=10)
    print(run.stdout + run.stderr)
    values = {}
    for key in ("frequency", "peak-to-peak", "multimeter"):
        m = re.search(rf"^{key}\s+(\S+)", run.stdout, re.M)
        values[key] = float(m.group(1)) if m else None
    ok = (run.returncode == 0 and values["frequency"] is not None and abs(values["frequency"] - 1000) < 1
          and values["peak-to-peak"] is not None and 0 < values["peak-to-peak"] < 10
          and values["multimeter"] is not None and abs(values["multimeter"]) < 100
          and '0,"No error"' in run.stdout)
    print("example ran as written" if ok else f"example failed: {values}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
