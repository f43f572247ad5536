"""The shipped systemd units, system (dist/systemd) and user (dist/systemd-user):
systemd's own checker finds nothing to say about any of them; the Prometheus
export runs corvadump as root for node_exporter's directory, the history's
recorder as root for its own state directory, both with the capabilities SMART
commands need, in the same sandbox, without the directives that would hide the
drives' device nodes; the timers run them every minute once enabled; the
user's recorder keeps what lets corva-probe's capabilities apply. (Running the
units themselves needs a running systemd, which the test machines do not
have: the guest test tests/vm/package_vm_test.cpp runs the recorder.)

Run by ctest with CORVADUMP (the built program) and CORVA_SOURCE_DIR set.
"""

import configparser
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["CORVA_SOURCE_DIR"]
# verify wants ExecStart's program to exist: the built corvadump stands in
# for every installed program (the install test verifies the installed units
# against the installed programs).
CORVADUMP = os.environ["CORVADUMP"]
SYSTEM_UNITS = os.path.join(SOURCE, "dist", "systemd")
USER_UNITS = os.path.join(SOURCE, "dist", "systemd-user")
PROMETHEUS = "corva-prometheus.service"
RECORD = "corva-record.service"
RECORD_TIMER = "corva-record.timer"
INSTALLED = "/usr/bin/corvadump"
TEXTFILE_DIR = "/var/lib/prometheus/node-exporter"

# Directives that, in a service without CAP_SYS_ADMIN (every user service),
# imply NoNewPrivileges=yes (systemd.exec(5)), under which corva-probe's file
# capabilities would not apply.
IMPLY_NO_NEW_PRIVILEGES = (
    "NoNewPrivileges",
    "SystemCallFilter",
    "SystemCallArchitectures",
    "RestrictAddressFamilies",
    "RestrictNamespaces",
    "RestrictRealtime",
    "RestrictSUIDSGID",
    "PrivateDevices",
    "ProtectKernelTunables",
    "ProtectKernelModules",
    "ProtectKernelLogs",
    "ProtectClock",
    "MemoryDenyWriteExecute",
    "LockPersonality",
    "DynamicUser",
)


def read_unit(folder, name):
    # Keys may repeat in a unit file; the tests only read keys given once.
    parser = configparser.ConfigParser(strict=False, interpolation=None, delimiters=("=",))
    parser.optionxform = str
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        parser.read_file(f)
    return parser


def shipped(folder):
    return sorted(
        os.path.basename(p) for p in glob.glob(os.path.join(folder, "*.service")) + glob.glob(os.path.join(folder, "*.timer"))
    )


def seconds(span):
    """A systemd time span ("1s", "500ms", "1min", "2min 30s") in seconds."""
    units = {"us": 1e-6, "ms": 1e-3, "s": 1, "sec": 1, "m": 60, "min": 60, "h": 3600}
    total = 0.0
    for number, unit in re.findall(r"(\d+(?:\.\d+)?)\s*([a-z]*)", span):
        total += float(number) * units[unit or "s"]
    return total


class SystemdUnits(unittest.TestCase):
    def verify(self, folder, user):
        """systemd-analyze verify on every unit of the folder; its output, or None when it cannot run here."""
        analyze = shutil.which("systemd-analyze")
        if not analyze or subprocess.run([analyze, "--version"], capture_output=True).returncode != 0:
            self.skipTest("systemd-analyze cannot run here")
        with tempfile.TemporaryDirectory() as work:
            units = []
            for name in shipped(folder):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    text = f.read()
                text = re.sub(r"^ExecStart=/usr/bin/\S+", f"ExecStart={CORVADUMP}", text, flags=re.M)
                units.append(os.path.join(work, name))
                with open(units[-1], "w", encoding="utf-8") as f:
                    f.write(text)
            self.assertGreaterEqual(len(units), 2, f"no units to verify in {folder}")
            env = dict(os.environ)
            args = [analyze, "verify", "--man=no"]
            if user:
                # The user manager's runtime directory.
                env["XDG_RUNTIME_DIR"] = os.path.join(work, "runtime")
                os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
                args.append("--user")
            run = subprocess.run(args + units, capture_output=True, text=True, timeout=60, env=env)
        if run.returncode != 0 and "Failed to initialize manager" in run.stderr:
            self.skipTest("systemd-analyze verify cannot set up a manager here: " + run.stderr.strip())
        # A directive systemd does not take is only a warning: any output fails.
        self.assertEqual((run.returncode, run.stdout + run.stderr), (0, ""), units)

    def test_systemd_analyze_verify_says_nothing_about_the_system_units(self):
        self.verify(SYSTEM_UNITS, user=False)

    def test_systemd_analyze_verify_says_nothing_about_the_user_units(self):
        self.verify(USER_UNITS, user=True)

    def test_services_run_corvadump_as_root_for_their_directory(self):
        # service | ExecStart | ReadWritePaths | StateDirectory
        cases = (
            (PROMETHEUS, f"{INSTALLED} --prometheus --output {TEXTFILE_DIR}/corva.prom", TEXTFILE_DIR, None),
            # Root's default history file is /var/lib/corva/history.sqlite.
            (RECORD, f"{INSTALLED} --record", None, "corva"),
        )
        for name, exec_start, read_write, state in cases:
            with self.subTest(name):
                service = read_unit(SYSTEM_UNITS, name)["Service"]
                self.assertEqual(service["Type"], "oneshot")
                self.assertEqual(service["ExecStart"], exec_start)
                self.assertEqual(service["ProtectSystem"], "strict")
                self.assertEqual(service.get("ReadWritePaths", "").lstrip("-") or None, read_write)
                self.assertEqual(service.get("StateDirectory"), state)
                for key in ("ProtectHome", "PrivateTmp", "NoNewPrivileges", "ProtectKernelTunables", "ProtectControlGroups"):
                    self.assertEqual(service[key], "yes", key)
                # Root, with the two capabilities SMART commands need.
                self.assertNotIn("User", service)
                self.assertNotIn("DynamicUser", service)
                self.assertEqual(set(service["CapabilityBoundingSet"].split()), {"CAP_SYS_RAWIO", "CAP_SYS_ADMIN"})
                # What it writes is 0644: every user reads it.
                self.assertEqual(service["UMask"], "0022")

    def test_recorder_keeps_the_prometheus_sandbox(self):
        # Every setting of the Prometheus service but what it runs, where it
        # writes, and how its I/O waits, the same in the recorder.
        own = {"ExecStart", "ReadWritePaths", "StateDirectory", "StateDirectoryMode", "IOSchedulingClass", "IOSchedulingPriority"}
        prometheus = dict(read_unit(SYSTEM_UNITS, PROMETHEUS)["Service"])
        record = dict(read_unit(SYSTEM_UNITS, RECORD)["Service"])
        self.assertEqual(
            {k: v for k, v in record.items() if k not in own}, {k: v for k, v in prometheus.items() if k not in own}
        )
        # The history's directory: every user reaches the file in it.
        self.assertEqual(record["StateDirectoryMode"], "0755")

    def test_sandbox_keeps_the_drives(self):
        # /dev/sd* and /dev/nvme* must stay reachable: a private /dev, a device
        # ACL (ProtectClock adds one), a user namespace (no capabilities over
        # the host's devices) or a filter without ioctl would each stop SG_IO.
        for name in (PROMETHEUS, RECORD):
            with self.subTest(name):
                service = read_unit(SYSTEM_UNITS, name)["Service"]
                for key in ("PrivateDevices", "DeviceAllow", "DevicePolicy", "ProtectClock", "PrivateUsers"):
                    self.assertNotIn(key, service)
                self.assertIn(service.get("SystemCallFilter", "@system-service"), ("@system-service",))

    def test_timers_run_their_service_every_minute_once_enabled(self):
        # folder | timer | service | the largest accuracy allowed, in seconds
        cases = (
            (SYSTEM_UNITS, "corva-prometheus.timer", PROMETHEUS, 60),
            # One sample a minute: a run may not drift within the minute.
            (SYSTEM_UNITS, RECORD_TIMER, RECORD, 1),
            (USER_UNITS, RECORD_TIMER, RECORD, 1),
        )
        for folder, name, service, accuracy in cases:
            with self.subTest(f"{os.path.basename(folder)}/{name}"):
                timer = read_unit(folder, name)
                self.assertEqual(timer["Timer"]["OnCalendar"], "minutely")
                self.assertEqual(timer["Timer"].get("Unit", service), service)
                self.assertLessEqual(seconds(timer["Timer"].get("AccuracySec", "1min")), accuracy)
                self.assertEqual(timer["Install"]["WantedBy"], "timers.target")
                self.assertNotIn("Install", read_unit(folder, service))  # started by the timer alone

    def test_user_recorder_records_the_users_history_through_the_probe(self):
        service = read_unit(USER_UNITS, RECORD)["Service"]
        self.assertEqual(service["Type"], "oneshot")
        # The user's default file: $XDG_STATE_HOME/corva/history.sqlite, the
        # directory StateDirectory= makes in a user service.
        self.assertEqual(service["ExecStart"], f"{INSTALLED} --record")
        self.assertEqual(service["StateDirectory"], "corva")
        for key in IMPLY_NO_NEW_PRIVILEGES:
            self.assertNotIn(key, service)


if __name__ == "__main__":
    # A skipped test makes the whole run count as skipped for ctest (77).
    result = unittest.main(exit=False).result
    sys.exit(1 if not result.wasSuccessful() else 77 if result.skipped else 0)
