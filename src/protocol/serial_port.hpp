#pragma once
// Opening and closing the board's serial device: the only code that sets its line.

/// Opens a serial device raw at the given speed: 8 data bits, no parity, one stop bit, no flow
/// control, exclusive use, and reads that wait at most 0.1 s. Returns the descriptor, or -1 with
/// errno from the step that failed (EBUSY also when another process already holds the device for
/// its exclusive use, which the kernel does not enforce against a privileged opener).
int tv_open(const char* path, unsigned baud);

/// Gives up exclusive use and closes. A pseudo-terminal keeps the exclusive mark for as long as
/// its other side is open, which would make the device look taken to the next opener.
void tv_close(int fd);
