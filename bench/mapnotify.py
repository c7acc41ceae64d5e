#!/usr/bin/python3
"""Start-up time of a window program: from starting its process to the X
server's MapNotify of its main window, the moment the window is on screen.

Usage: mapnotify.py RUNS WINDOW_NAME COMMAND...

Listens on the root window of $DISPLAY, starts COMMAND RUNS times in the
current folder (one more run first to warm the caches, not counted), and
prints every time and their median in milliseconds, and the median processor
time the program used until then (which a busy machine changes less). The
display should have no window manager, so that the program's windows are the
root's children.
"""
import os
import select
import statistics
import subprocess
import sys
import time

from Xlib import X, display

TIMEOUT_S = 10
TICKS_PER_S = os.sysconf("SC_CLK_TCK")


def processor_ms(pid):
    """User and system time of a running process so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / TICKS_PER_S


def time_to_map(command, window_name):
    screen = display.Display()
    screen.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
    screen.sync()
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            if not screen.pending_events():
                ready, _, _ = select.select([screen.fileno()], [], [], TIMEOUT_S)
                if not ready:
                    sys.exit(f"no window named {window_name!r} was mapped within {TIMEOUT_S} s")
            event = screen.next_event()
            if event.type != X.MapNotify or event.override:
                continue
            mapped = time.monotonic()
            used = processor_ms(child.pid)
            # Qt names the window before it maps it; other windows do not count.
            if event.window.get_wm_name() == window_name:
                return (mapped - start) * 1000, used
    finally:
        child.terminate()
        child.wait()
        screen.close()


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    runs, window_name, command = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    time_to_map(command, window_name)
    times, used = zip(*(time_to_map(command, window_name) for _ in range(runs)))
    print("runs (ms):", " ".join(f"{t:.1f}" for t in times))
    print(f"median of {runs}: {statistics.median(times):.1f} ms")
    print(f"processor time until then, median: {statistics.median(used):.0f} ms "
          f"(in steps of {1000 / TICKS_PER_S:.0f} ms)")


if __name__ == "__main__":
    main()
