#!/usr/bin/env python3
"""The command's metrics as a fleet reads them: Debian's prometheus-node-exporter
serves the command's file through its textfile collector and its disk metrics
(diskstats, from a /proc/diskstats written here for the example machine's
disks), Debian's prometheus scrapes it, and PromQL queries over the HTTP API
return the run's status, every drive of the example machine with the record's
values, each disk joined with its drive on the device label, and then a run
without records as such. Both servers listen on 127.0.0.1 ports chosen here,
and are started and stopped by this test, within its time.

    test_prometheus_scrape.py --decoder SmbiosDecode --run-scenario RunScenario --example example.json --work DIR
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Tools", "qemu_run"))
from programs import missing_text  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smbios_fixture import end_structure, live_root  # noqa: E402

DEADLINE = 90   # seconds for both servers to start and the first scrape to land
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL: " + what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def query(port, promql):
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (port, urllib.parse.urlencode({"query": promql}))
    with urllib.request.urlopen(url, timeout=5) as answer:
        body = json.load(answer)
    assert body["status"] == "success", body
    return body["data"]["result"]


def wait_for(port, promql, count, until, servers):
    """The result of PROMQL once it holds COUNT series (or what it last held at the deadline)."""
    result = []
    while time.monotonic() < until:
        for name, server in servers:
            if server.poll() is not None:
                raise RuntimeError("%s exited with status %d" % (name, server.returncode))
        try:
            result = query(port, promql)
            if len(result) >= count:
                return result
        except OSError:
            pass   # not listening yet
        time.sleep(0.5)
    return result


def stop(servers):
    for _, server in servers:
        if server.poll() is None:
            server.terminate()
    for _, server in servers:
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--decoder", "--run-scenario", "--example", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    for program in ("prometheus", "prometheus-node-exporter"):
        if shutil.which(program) is None:
            print(missing_text(program))
            return 1

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    textfile = os.path.join(work, "textfile")
    os.makedirs(textfile)
    machine = os.path.join(work, "machine")   # the example machine as Linux shows it: table and sysfs
    live_root(machine, args.example, args.run_scenario)
    metrics = os.path.join(textfile, "storage_inventory.prom")
    inventory = json.loads(subprocess.run([args.decoder, "--root", machine, "--json"], check=True,
                                          stdout=subprocess.PIPE, timeout=60).stdout)
    drives = inventory["drives"]
    disks = {disk: d["serialNumber"] for d in drives for disk in d["disks"]}
    unrecorded = [disk for b in inventory["blockDevices"] if b["recordHandle"] is None for disk in b["disks"]]
    written = subprocess.run([args.decoder, "--root", machine, "--prometheus", metrics],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    check(written.returncode == 0 and written.stdout == "", "writing the metrics: %r" % written.stdout)
    # The disks' I/O counters as the kernel gives them (major, minor, name, then the counters: sectors read
    # is the sixth), one per disk of the example machine's sysfs.
    proc = os.path.join(work, "proc")
    os.makedirs(proc)
    with open(os.path.join(proc, "diskstats"), "w") as f:
        for minor, disk in enumerate(sorted(list(disks) + unrecorded)):
            f.write("%4d %7d %s 10 0 %d 5 0 0 0 0 0 10 5 0 0 0 0 0 0\n" % (8, minor * 16, disk, (minor + 1) * 8))

    exporter_port, prometheus_port = free_port(), free_port()
    with open(os.path.join(work, "prometheus.yml"), "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                "      - targets: ['127.0.0.1:%d']\n" % exporter_port)
    logs = {name: open(os.path.join(work, name + ".log"), "w") for name in ("node-exporter", "prometheus")}
    servers = []
    try:
        servers.append(("prometheus-node-exporter", subprocess.Popen(
            ["prometheus-node-exporter", "--web.listen-address=127.0.0.1:%d" % exporter_port,
             "--collector.disable-defaults", "--collector.textfile", "--collector.diskstats",
             "--collector.textfile.directory=" + textfile, "--path.procfs=" + proc,
             "--path.sysfs=" + os.path.join(machine, "sys"), "--path.udev.data=" + os.path.join(work, "udev")],
            stdout=logs["node-exporter"], stderr=subprocess.STDOUT)))
        servers.append(("prometheus", subprocess.Popen(
            ["prometheus", "--config.file=" + os.path.join(work, "prometheus.yml"),
             "--storage.tsdb.path=" + os.path.join(work, "tsdb"),
             "--web.listen-address=127.0.0.1:%d" % prometheus_port],
            stdout=logs["prometheus"], stderr=subprocess.STDOUT)))
        until = time.monotonic() + DEADLINE
        joined = "storage_inventory_drive_capacity_bytes * on(serial) " \
                 "group_left(model, firmware, kind, slot, device) storage_inventory_drive_info"
        capacity = wait_for(prometheus_port, joined, len(drives), until, servers)
        check(len(capacity) == len(drives) == 6, "%d drive(s) answer the capacity query, the example machine has %d" %
              (len(capacity), len(drives)))
        by_serial = {r["metric"]["serial"]: r for r in capacity}
        for d in drives:
            got = by_serial.get(d["serialNumber"])
            if got is None:
                check(False, "drive %s: not in the capacity query's answer" % d["serialNumber"])
                continue
            labels = {k: got["metric"].get(k, "") for k in ("model", "firmware", "kind", "slot", "device")}
            check(labels == {"model": d["modelNumber"], "firmware": d["firmwareVersion"], "kind": d["kind"],
                             "slot": d["slot"]["designation"] if d["slot"] else "", "device": d["disks"][0]},
                  "drive %s: labels %s" % (d["serialNumber"], got["metric"]))
            check(float(got["value"][1]) == d["capacityMb"] * 1e6, "drive %s: capacity %s, the record %d MB" %
                  (d["serialNumber"], got["value"][1], d["capacityMb"]))

        gauges = [  # (metric, the record's value; None: not read, no series)
            ("storage_inventory_drive_power_on_seconds", lambda d: d["powerOnHours"] and d["powerOnHours"] * 3600),
            ("storage_inventory_drive_life_used_ratio",
             lambda d: None if d["percentageUsed"] is None else d["percentageUsed"] / 100),
            ("storage_inventory_drive_health_status", lambda d: d["healthStatus"]),
            ("storage_inventory_drive_max_power_watts", lambda d: d["powerWattage"]),
        ]
        for metric, value in gauges:
            answer = {r["metric"]["serial"]: float(r["value"][1]) for r in query(prometheus_port, metric)}
            check(answer == {d["serialNumber"]: float(value(d)) for d in drives if value(d) is not None},
                  "%s: Prometheus answers %s" % (metric, answer))

        # The run: its status, its record count and its version.
        run_series = {r["metric"]["__name__"]: r for r in query(prometheus_port, '{__name__=~"storage_inventory_'
                                                                   '(exit_status|drive_records|build_info)"}')}
        check({n: float(r["value"][1]) for n, r in run_series.items()} ==
              {"storage_inventory_exit_status": 0, "storage_inventory_drive_records": 6,
               "storage_inventory_build_info": 1}, "the run's series: %s" % run_series)

        # node-exporter's disk metrics joined with the drives on device: every disk of a record answers with
        # its serial; the disk without a record with its own series.
        disk_join = "node_disk_read_bytes_total * on(device) group_left(serial, model) storage_inventory_drive_info"
        answer = {r["metric"]["device"]: r["metric"]["serial"] for r in query(prometheus_port, disk_join)}
        check(answer == disks and len(answer) == 6, "%s: %s, the disks %s" % (disk_join, answer, disks))
        orphans = "node_disk_read_bytes_total * on(device) group_left(serial) storage_inventory_device_without_record"
        answer = sorted(r["metric"]["device"] for r in query(prometheus_port, orphans))
        check(answer == unrecorded == ["nvme2n1"], "%s: %s" % (orphans, answer))

        # A run on a machine whose table holds no drive record replaces the file: PromQL shows it as such.
        empty = os.path.join(work, "no-records")
        os.makedirs(os.path.join(empty, "sys/firmware/dmi/tables"))
        with open(os.path.join(empty, "sys/firmware/dmi/tables/DMI"), "wb") as f:
            f.write(end_structure())
        failed = subprocess.run([args.decoder, "--root", empty, "--prometheus", metrics], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=60)
        check(failed.returncode == 4, "the run without records: exit %d" % failed.returncode)
        status = wait_for(prometheus_port, "storage_inventory_exit_status == 4 and on() "
                          "storage_inventory_drive_records == 0", 1, time.monotonic() + DEADLINE, servers)
        check(len(status) == 1, "storage_inventory_exit_status == 4 with no records: %s" % status)
        left = wait_for(prometheus_port, "absent(storage_inventory_drive_info)", 1, time.monotonic() + DEADLINE,
                        servers)
        check(len(left) == 1, "the drives of the last good run are still served: %s" %
              query(prometheus_port, "storage_inventory_drive_info"))
        errors = query(prometheus_port, "node_textfile_scrape_error")
        check([e["value"][1] for e in errors] == ["0"], "node_textfile_scrape_error: %s" % errors)
    finally:
        stop(servers)
        for log in logs.values():
            log.close()

    for name, server in servers:
        check(server.returncode is not None, "%s still running" % name)
    if FAILURES:
        for name in logs:
            with open(os.path.join(work, name + ".log")) as f:
                print("---- %s log (last lines)\n%s" % (name, "".join(f.readlines()[-15:])))
        print("%d check(s) failed" % len(FAILURES))
        return 1
    print("Prometheus scrape: the run's status, every drive of the example machine with the record's values, "
          "each disk joined on device, and a run without records")
    return 0


if __name__ == "__main__":
    sys.exit(main())
