"""The JACK servers that the suites start: one at a time on the machine. JACK
names each client's socket by the client's name alone, so the clients of two
servers that share a name (the app's, the framework's scanner, jack_lsp)
took each other's sockets, and a server lost its new clients."""

import subprocess
import sys
import unittest

from harness import JackServer

SECOND_SUITE = """
from harness import JackServer
server = JackServer()
print("running" if "system:playback_1" in server.ports() else "no ports", flush=True)
server.close()
"""


class OneServerAtATime(unittest.TestCase):
    def test_another_suites_server_waits_until_this_one_is_closed(self):
        first = JackServer()
        self.addCleanup(first.close)
        # One more in the same process does not wait for its own.
        nested = JackServer()
        nested.close()

        second = subprocess.Popen([sys.executable, "-c", SECOND_SUITE], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        self.addCleanup(second.kill)
        self.assertEqual(second.stderr.readline(), "waiting for another suite's JACK server to close\n")
        self.assertTrue(first.is_running())

        first.close()
        # The package's suite, beside this one, may take its turn first.
        out, _ = second.communicate(timeout=240)
        self.assertEqual((out, second.returncode), ("running\n", 0))
