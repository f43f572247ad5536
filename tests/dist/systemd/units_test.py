"""The Prometheus export's systemd units: systemd's own checker finds nothing
to say; the service runs corvadump as root for node_exporter's directory, with
the capabilities SMART commands need, in a sandbox without the directives that
would hide the drives' device nodes. (Running the units themselves needs a
running systemd, which the test machines do not have.)

Run by ctest with CORVADUMP (the built program) and CORVA_SOURCE_DIR set.
"""

import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["CORVA_SOURCE_DIR"]
CORVADUMP = os.environ["CORVADUMP"]
UNITS = os.path.join(SOURCE, "dist", "systemd")
SERVICE = "corva-prometheus.service"
TIMER = "corva-prometheus.timer"
INSTALLED = "/usr/bin/corvadump"
TEXTFILE_DIR = "/var/lib/prometheus/node-exporter"


def read_unit(name):
    # Keys may repeat in a unit file; the tests only read keys given once.
    parser = configparser.ConfigParser(strict=False, interpolation=None, delimiters=("=",))
    parser.optionxform = str
    with open(os.path.join(UNITS, name), encoding="utf-8") as f:
        parser.read_file(f)
    return parser


class SystemdUnits(unittest.TestCase):
    def test_systemd_analyze_verify_says_nothing(self):
        analyze = shutil.which("systemd-analyze")
        if not analyze or subprocess.run([analyze, "--version"], capture_output=True).returncode != 0:
            self.skipTest("systemd-analyze cannot run here")
        with tempfile.TemporaryDirectory() as work:
            # verify wants ExecStart's program to exist: the built one stands in
            # for the installed one.
            for name in (SERVICE, TIMER):
                with open(os.path.join(UNITS, name), encoding="utf-8") as f:
                    text = f.read()
                with open(os.path.join(work, name), "w", encoding="utf-8") as f:
                    f.write(text.replace(INSTALLED, CORVADUMP))
            run = subprocess.run(
                [analyze, "verify", "--man=no", os.path.join(work, SERVICE), os.path.join(work, TIMER)],
                capture_output=True,
                text=True,
                timeout=60,
            )
        if run.returncode != 0 and "Failed to initialize manager" in run.stderr:
            self.skipTest("systemd-analyze verify cannot set up a manager here: " + run.stderr.strip())
        # A directive systemd does not take is only a warning: any output fails.
        self.assertEqual((run.returncode, run.stdout + run.stderr), (0, ""))

    def test_service_writes_the_textfile_directory_as_root(self):
        service = read_unit(SERVICE)["Service"]
        self.assertEqual(service["Type"], "oneshot")
        self.assertEqual(
            service["ExecStart"], f"{INSTALLED} --prometheus --output {TEXTFILE_DIR}/corva.prom"
        )
        self.assertEqual(service["ProtectSystem"], "strict")
        self.assertEqual(service["ReadWritePaths"].lstrip("-"), TEXTFILE_DIR)
        for key in ("ProtectHome", "PrivateTmp", "NoNewPrivileges", "ProtectKernelTunables", "ProtectControlGroups"):
            self.assertEqual(service[key], "yes", key)
        # Root, with the two capabilities SMART commands need.
        self.assertNotIn("User", service)
        self.assertNotIn("DynamicUser", service)
        self.assertEqual(set(service["CapabilityBoundingSet"].split()), {"CAP_SYS_RAWIO", "CAP_SYS_ADMIN"})

    def test_sandbox_keeps_the_drives(self):
        # /dev/sd* and /dev/nvme* must stay reachable: a private /dev, a device
        # ACL (ProtectClock adds one), a user namespace (no capabilities over
        # the host's devices) or a filter without ioctl would each stop SG_IO.
        service = read_unit(SERVICE)["Service"]
        for key in ("PrivateDevices", "DeviceAllow", "DevicePolicy", "ProtectClock", "PrivateUsers"):
            self.assertNotIn(key, service)
        self.assertIn(service.get("SystemCallFilter", "@system-service"), ("@system-service",))

    def test_timer_runs_the_service_every_minute_once_enabled(self):
        timer = read_unit(TIMER)
        self.assertEqual(timer["Timer"]["OnCalendar"], "minutely")
        self.assertEqual(timer["Timer"].get("Unit", SERVICE), SERVICE)
        self.assertEqual(timer["Install"]["WantedBy"], "timers.target")
        self.assertNotIn("Install", read_unit(SERVICE))  # started by the timer alone


if __name__ == "__main__":
    # A skipped test makes the whole run count as skipped for ctest (77).
    result = unittest.main(exit=False).result
    sys.exit(1 if not result.wasSuccessful() else 77 if result.skipped else 0)
