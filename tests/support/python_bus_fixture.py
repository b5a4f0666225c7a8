"""The fixture of the Python tests that run real programs on a private bus:
a dbus-daemon of the test's own (as tests/support/private_bus.h starts one),
a scratch folder, trellis-host in the service role, the kestrel tool and the
python3-dbus peer (python_bus_client.py), each a child process stopped by
its process id when the test ends, and the log records of the kestrel
module. Used by tests/kestrel/python and tests/examples; one thread.

The programs come from the environment ctest gives: TRELLIS_HOST,
KESTREL_TOOL, PYTHON_BUS_CLIENT.
"""

import logging
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

SERVICE = "vtsc.trellis.service"
TRELLIS_HOST = os.environ.get("TRELLIS_HOST", "")
KESTREL_TOOL = os.environ.get("KESTREL_TOOL", "")
PYTHON_BUS_CLIENT = os.environ.get("PYTHON_BUS_CLIENT", "")


def eventually(condition, timeout=20.0, step=0.02):
    """Whether ``condition()`` became true within ``timeout`` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        if condition():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)


class PrivateBus:
    """A dbus-daemon with a configuration in a fresh temporary folder;
    ``allow_other_users`` lets connections of any user in (the daemon's
    default admits only its own), for tests of a foreign peer."""

    def __init__(self, allow_other_users=False):
        self.folder = tempfile.mkdtemp(prefix="trellis-pybus-")
        os.chmod(self.folder, 0o755 if allow_other_users else 0o700)
        config = os.path.join(self.folder, "bus.conf")
        with open(config, "w", encoding="utf-8") as out:
            out.write("<busconfig><type>session</type><listen>unix:path=%s/socket</listen><auth>EXTERNAL</auth>"
                      '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                      '<allow eavesdrop="true"/><allow own="*"/>%s</policy></busconfig>\n'
                      % (self.folder, '<allow user="*"/>' if allow_other_users else ""))
        with open(os.path.join(self.folder, "daemon.log"), "w") as log:
            self.daemon = subprocess.Popen(["dbus-daemon", "--nofork", "--nopidfile", "--config-file", config,
                                            "--print-address=1"], stdout=subprocess.PIPE, stderr=log, text=True)
        self.address = self.daemon.stdout.readline().strip()

    def stop(self):
        self.daemon.terminate()
        self.daemon.wait()
        self.daemon.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class Program:
    """A child process whose output goes to files that the test reads."""

    def __init__(self, arguments, environment, folder, stdin=False):
        self.arguments = arguments
        descriptor, self._out_path = tempfile.mkstemp(prefix="out-", dir=folder)
        os.close(descriptor)
        self._err_path = self._out_path + ".err"
        with open(self._out_path, "w") as out, open(self._err_path, "w") as err:
            self.process = subprocess.Popen(arguments, env=environment, stdout=out, stderr=err,
                                            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL, text=True)
        self.pid = self.process.pid

    def output(self):
        with open(self._out_path, encoding="utf-8", errors="replace") as out:
            return out.read()

    def errors(self):
        with open(self._err_path, encoding="utf-8", errors="replace") as err:
            return err.read()

    def everything(self):
        return "%s\n--- stdout\n%s--- stderr\n%s" % (" ".join(self.arguments), self.output(), self.errors())

    def wait_for_output(self, fragment, timeout=20.0, times=1):
        return eventually(lambda: self.output().count(fragment) >= times, timeout)

    def write(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def wait(self, timeout=20.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, sign=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sign)
            if self.wait(5) is None:
                self.process.kill()
                self.process.wait()
        if self.process.stdin:
            self.process.stdin.close()


class LogRecords(logging.Handler):
    """The records of one logger, as text."""

    def __init__(self, logger_name):
        super().__init__(logging.DEBUG)
        self.lines = []
        self._logger = logging.getLogger(logger_name)
        self._logger.addHandler(self)
        self._level = self._logger.level
        self._logger.setLevel(logging.DEBUG)

    def emit(self, record):
        self.lines.append(record.getMessage())

    def text(self):
        return "\n".join(self.lines)

    def count(self, fragment):
        return sum(fragment in line for line in self.lines)

    def close(self):
        self._logger.removeHandler(self)
        self._logger.setLevel(self._level)
        super().close()


class BusTestCase(unittest.TestCase):
    """A private bus, a scratch folder and the programs of one test."""

    allow_other_users = False

    def setUp(self):
        self.bus = PrivateBus(self.allow_other_users)
        self.assertTrue(self.bus.address, "dbus-daemon did not start")
        self.scratch = tempfile.mkdtemp(prefix="trellis-pytest-")
        self.environment = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address, TMPDIR=self.scratch,
                                KESTREL_SERVICE_APP_ID=SERVICE, PYTHONUNBUFFERED="1")
        self.programs = []
        self.log = LogRecords("kestrel")
        self.applications = []

    def tearDown(self):
        for application in self.applications:
            application.leave().result(10)
        for program in self.programs:
            program.stop()
        self.log.close()
        self.bus.stop()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def run_program(self, arguments, stdin=False):
        program = Program(arguments, self.environment, self.scratch, stdin)
        self.programs.append(program)
        return program

    def start_service(self):
        """trellis-host in the service role, reading commands from its input, once it routes."""
        host = self.run_program([TRELLIS_HOST, "--service", "--app-id", SERVICE, "--stay"], stdin=True)
        self.assertTrue(host.wait_for_output('" -> 0'), host.everything())
        return host

    def kestrel(self, *arguments, timeout=30):
        """The kestrel tool run to its end: (exit status, stdout + stderr)."""
        done = subprocess.run([KESTREL_TOOL, *arguments], env=self.environment, capture_output=True, text=True,
                              timeout=timeout)
        return done.returncode, done.stdout + done.stderr

    def python_client(self, *arguments):
        """The python3-dbus peer run to its end: (exit status, stdout + stderr)."""
        done = subprocess.run(["/usr/bin/python3", PYTHON_BUS_CLIENT, *arguments], env=self.environment,
                              capture_output=True, text=True, timeout=30)
        return done.returncode, done.stdout + done.stderr

    def joined(self, application):
        """``application``, joined; left when the test ends."""
        result = application.join()
        self.assertTrue(result, result)
        self.applications.append(application)
        return application
