"""The virtual display that every suite driving windows starts: it takes each
program that connects, while the tests' own short-lived clients (xdotool, a
screenshot) come and go before it. A server that started itself over each
time its last client left dropped the connections that came meanwhile: jalv
could not open its display (and most likely, once, neither could Wine's X11
driver for the CLAP host's window)."""

import socket
import struct
import unittest

from harness import Display

# The X protocol's connection set-up: little-endian, version 11.0, no
# authorisation. The reply's first byte is 1 for success.
SETUP = struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0)
CONNECTIONS = 3000


def answered(display):
    """One client's connection and set-up, over the abstract socket as Xlib
    makes it on Linux; then it leaves, the server's last client."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(10)
        try:
            client.connect("\0/tmp/.X11-unix/X" + display.name.lstrip(":"))
            client.sendall(SETUP)
            return client.recv(1) == b"\x01"
        except (ConnectionError, socket.timeout):
            return False


class DisplayConnections(unittest.TestCase):
    def test_every_client_is_answered_though_the_last_one_keeps_leaving(self):
        display = Display()
        self.addCleanup(display.stop)
        # A server that starts over dropped a few in a thousand here.
        dropped = sum(not answered(display) for _ in range(CONNECTIONS))
        self.assertEqual(dropped, 0, f"{dropped} of {CONNECTIONS} connections were dropped; Xvfb said: "
                                     f"{display.server_said()!r}")


if __name__ == "__main__":
    unittest.main()
