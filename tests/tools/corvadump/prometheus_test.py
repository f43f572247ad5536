"""corvadump --prometheus read back by real parsers: Debian's prometheus_client,
and node_exporter's textfile collector serving the file written by --output.

Run by ctest with CORVADUMP (the program) and CORVA_SOURCE_DIR (the tree) set.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

CORVADUMP = os.environ["CORVADUMP"]
SOURCE = os.environ["CORVA_SOURCE_DIR"]
EXPORTER = "/usr/bin/prometheus-node-exporter"

SAMPLES = os.path.join(SOURCE, "samples", "drives")
QUOTES = os.path.join(SOURCE, "tests", "tools", "corvadump", "drives", "quotes-and-backslashes.json")

# Four drives of different kinds: a hot drive with 190 and 194, one without
# attribute 194, one whose identity texts hold quotes, backslashes and a line
# feed (with two entries each for ids 9 and 194), and an NVMe drive.
DRIVES = [
    os.path.join(SAMPLES, "seagate-st6000nm0024_1ht17z-sn05.json"),
    os.path.join(SAMPLES, "hitachi-hts725050a9a364-pc4och0a.json"),
    QUOTES,
    os.path.join(SAMPLES, "nvme", "intel-ssdpekka512g8-007d.json"),
]

FAMILIES = [
    "corva_drive_temperature_celsius",
    "corva_drive_info",
    "corva_drive_health",
    "corva_smart_attribute_value",
    "corva_smart_attribute_worst",
    "corva_smart_attribute_threshold",
    "corva_smart_attribute_raw",
]


def corvadump(drives, *args):
    env = dict(os.environ, CORVA_DRIVES=":".join(drives))
    return subprocess.run([CORVADUMP, *args], env=env, capture_output=True, text=True, timeout=60)


def read_json(drives):
    run = corvadump(drives, "--json")
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)["slots"]


def samples_by_slot(families, name):
    """{slot: sample} of one family; fails on a slot given twice."""
    out = {}
    for sample in families[name].samples:
        slot = int(sample.labels["slot"])
        assert slot not in out, f"{name}: slot {slot} twice"
        out[slot] = sample
    return out


class ExpositionParsed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        run = corvadump(DRIVES, "--prometheus")
        assert run.returncode == 0 and run.stderr == "", run.stderr
        cls.text = run.stdout
        cls.parsed = list(text_string_to_metric_families(cls.text))
        cls.families = {f.name: f for f in cls.parsed}
        cls.slots = read_json(DRIVES)

    def test_each_family_once_with_its_help_and_type(self):
        # A family split in two would come back from the parser twice.
        self.assertEqual([f.name for f in self.parsed], FAMILIES)
        lines = self.text.splitlines()
        for name in FAMILIES:
            with self.subTest(name):
                self.assertEqual(self.families[name].type, "gauge")
                self.assertNotEqual(self.families[name].documentation, "")
                self.assertEqual(sum(line.startswith(f"# HELP {name} ") for line in lines), 1)
                self.assertEqual(lines.count(f"# TYPE {name} gauge"), 1)
        self.assertTrue(self.text.endswith("\n"))

    def test_identity_labels_round_trip(self):
        info = samples_by_slot(self.families, "corva_drive_info")
        self.assertEqual(sorted(info), [0, 1, 2, 3])
        for slot, sample in info.items():
            with self.subTest(slot=slot):
                j = self.slots[slot]
                self.assertEqual(sample.value, 1)
                self.assertEqual(
                    sample.labels,
                    {
                        "slot": str(slot),
                        "device": DRIVES[slot],
                        "model": j["model"].strip(" "),
                        "serial": j["serial"].strip(" "),
                        "firmware": j["firmware"].strip(" "),
                        "source": "image",
                    },
                )
                self.assertEqual(j["device"], DRIVES[slot])
        # The drive's own texts, quotes, backslashes and line feed included.
        with open(QUOTES, encoding="utf-8") as f:
            drive = json.load(f)
        self.assertEqual(info[2].labels["model"], drive["model_name"])
        self.assertEqual(info[2].labels["serial"], drive["serial_number"])
        self.assertEqual(info[2].labels["firmware"], drive["firmware_version"])
        for text in ('"', "\\", "\n"):
            self.assertIn(text, drive["model_name"] + drive["serial_number"])

    def test_temperatures_are_the_json_ones_where_the_drive_has_attribute_194(self):
        temperatures = samples_by_slot(self.families, "corva_drive_temperature_celsius")
        with_194 = [s for s, j in enumerate(self.slots) if any(a["id"] == 194 for a in j["attributes"])]
        self.assertEqual(sorted(temperatures), with_194)
        self.assertEqual(with_194, [0, 2, 3])  # the Hitachi drive has none: --json says 0, here no sample
        self.assertEqual(self.slots[1]["temperature"], 0)
        for slot in with_194:
            self.assertEqual(temperatures[slot].value, self.slots[slot]["temperature"])
        self.assertEqual(temperatures[2].value, 47)  # the first of the two 194 entries

    def test_attributes_are_the_json_ones_first_entry_per_id(self):
        fields = {"value": "value", "worst": "worst", "threshold": "threshold", "raw": "raw"}
        for field, key in fields.items():
            family = self.families["corva_smart_attribute_" + field]
            got = {}
            for sample in family.samples:
                series = (int(sample.labels["slot"]), int(sample.labels["id"]), sample.labels["name"])
                self.assertEqual(set(sample.labels), {"slot", "id", "name"})
                self.assertNotIn(series, got, f"{field}: {series} twice")
                got[series] = sample.value
            expected = {}
            for j in self.slots:
                for a in j["attributes"]:
                    if a["id"] != 0 and not any(s == j["slot"] and i == a["id"] for s, i, _ in expected):
                        expected[(j["slot"], a["id"], a["name"])] = float(a[key])
            with self.subTest(field):
                self.assertEqual(got, expected)
        raw = {(int(s.labels["slot"]), s.labels["id"]): s.value for s in self.families["corva_smart_attribute_raw"].samples}
        self.assertEqual(raw[(2, "9")], 2**48 - 1)  # 48 bits, exactly

    def test_health_is_a_state_set_with_the_json_verdict(self):
        states = {}
        for sample in self.families["corva_drive_health"].samples:
            self.assertEqual(set(sample.labels), {"slot", "verdict"})
            states.setdefault(int(sample.labels["slot"]), {})[sample.labels["verdict"]] = sample.value
        self.assertEqual(sorted(states), [0, 1, 2, 3])
        for slot, state in states.items():
            with self.subTest(slot=slot):
                verdict = self.slots[slot]["health"]["verdict"]
                expected = {v: 0.0 for v in ("ok", "warning", "failing", "unknown")}
                expected[verdict] = 1.0
                self.assertEqual(state, expected)
        self.assertEqual(self.slots[1]["health"]["verdict"], "warning")  # the Hitachi's reallocated sectors

    def test_every_drive_of_a_map_of_ten(self):
        ten = [DRIVES[i % len(DRIVES)] for i in range(10)]
        run = corvadump(ten, "--prometheus")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        families = {f.name: f for f in text_string_to_metric_families(run.stdout)}
        info = samples_by_slot(families, "corva_drive_info")
        self.assertEqual({slot: s.labels["device"] for slot, s in info.items()}, dict(enumerate(ten)))
        ones = [s for s in families["corva_drive_health"].samples if s.value == 1]
        self.assertEqual(sorted(int(s.labels["slot"]) for s in ones), list(range(10)))

    def test_no_drive_no_samples(self):
        run = corvadump(["", ""], "--prometheus")
        self.assertEqual((run.returncode, run.stdout), (0, ""))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class NodeExporterServesTheFile(unittest.TestCase):
    """The file as node_exporter's textfile collector reads it: written by
    --output, read by the exporter (as nobody where the test runs as root, so
    the file's mode is what lets it in), served over HTTP."""

    def setUp(self):
        if not os.access(EXPORTER, os.X_OK):
            self.skipTest(f"{EXPORTER} is not installed (package prometheus-node-exporter)")
        self.dir = tempfile.mkdtemp(prefix="corva-textfile-")
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def start_exporter(self):
        as_other_user = ["runuser", "-u", "nobody", "--"] if os.geteuid() == 0 else []
        for _ in range(5):
            port = free_port()
            exporter = subprocess.Popen(
                as_other_user
                + [
                    EXPORTER,
                    f"--web.listen-address=127.0.0.1:{port}",
                    "--collector.disable-defaults",
                    "--collector.textfile",
                    f"--collector.textfile.directory={self.dir}",
                ],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE,
                start_new_session=True,
            )
            self.addCleanup(self.stop, exporter)
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and exporter.poll() is None:
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=2) as reply:
                        reply.read()
                    return port
                except OSError:
                    time.sleep(0.05)
            # Port taken meanwhile (the exporter ended): another one.
        self.fail("node_exporter did not come up: " + exporter.stderr.read().decode(errors="replace")[-2000:])

    @staticmethod
    def stop(exporter):
        if exporter.poll() is None:
            os.killpg(exporter.pid, signal.SIGTERM)
            try:
                exporter.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(exporter.pid, signal.SIGKILL)
                exporter.wait()
        exporter.stderr.close()

    def test_temperatures_and_identity_reach_the_scrape(self):
        port = self.start_exporter()
        path = os.path.join(self.dir, "corva.prom")
        run = corvadump(DRIVES, "--prometheus", "--output", path)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "", ""))
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o644)
        self.assertEqual(os.listdir(self.dir), ["corva.prom"])

        with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10) as reply:
            scraped = {f.name: f for f in text_string_to_metric_families(reply.read().decode())}
        errors = [s.value for s in scraped["node_textfile_scrape_error"].samples]
        self.assertEqual(errors, [0])
        slots = read_json(DRIVES)
        temperatures = {s: sample.value for s, sample in samples_by_slot(scraped, "corva_drive_temperature_celsius").items()}
        self.assertEqual(temperatures, {0: slots[0]["temperature"], 2: slots[2]["temperature"], 3: slots[3]["temperature"]})
        self.assertEqual(temperatures[0], 64)
        with open(QUOTES, encoding="utf-8") as f:
            model = json.load(f)["model_name"]
        self.assertEqual(samples_by_slot(scraped, "corva_drive_info")[2].labels["model"], model)


if __name__ == "__main__":
    # A skipped test makes the whole run count as skipped for ctest (77).
    result = unittest.main(exit=False).result
    sys.exit(1 if not result.wasSuccessful() else 77 if result.skipped else 0)
