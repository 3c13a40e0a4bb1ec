#!/usr/bin/env python3
"""The command's metrics as a fleet reads them: Debian's prometheus-node-exporter
serves the command's file through its textfile collector, Debian's prometheus
scrapes it, and PromQL queries over the HTTP API return every drive of the
example machine with the record's values. Both servers listen on 127.0.0.1
ports chosen here, and are started and stopped by this test, within its time.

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
    dump = os.path.join(work, "example.bin")
    subprocess.run([args.run_scenario, args.example, "--dump", dump], check=True, stdout=subprocess.DEVNULL,
                   timeout=60)
    drives = json.loads(subprocess.run([args.decoder, dump, "--json"], check=True, stdout=subprocess.PIPE,
                                       timeout=60).stdout)["drives"]
    written = subprocess.run([args.decoder, dump, "--prometheus", os.path.join(textfile, "storage_inventory.prom")],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    check(written.returncode == 0 and written.stdout == "", "writing the metrics: %r" % written.stdout)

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
             "--collector.disable-defaults", "--collector.textfile",
             "--collector.textfile.directory=" + textfile],
            stdout=logs["node-exporter"], stderr=subprocess.STDOUT)))
        servers.append(("prometheus", subprocess.Popen(
            ["prometheus", "--config.file=" + os.path.join(work, "prometheus.yml"),
             "--storage.tsdb.path=" + os.path.join(work, "tsdb"),
             "--web.listen-address=127.0.0.1:%d" % prometheus_port],
            stdout=logs["prometheus"], stderr=subprocess.STDOUT)))
        until = time.monotonic() + DEADLINE
        joined = "storage_inventory_drive_capacity_bytes * on(handle, serial) " \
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
            labels = {k: got["metric"].get(k, "") for k in ("handle", "model", "firmware", "kind", "slot")}
            check(labels == {"handle": "0x%04x" % d["handle"], "model": d["modelNumber"],
                             "firmware": d["firmwareVersion"], "kind": d["driveTypeName"],
                             "slot": d["slot"]["designation"] if d["slot"] else ""},
                  "drive %s: labels %s" % (d["serialNumber"], got["metric"]))
            check(float(got["value"][1]) == d["capacityMb"] * 1e6, "drive %s: capacity %s, the record %d MB" %
                  (d["serialNumber"], got["value"][1], d["capacityMb"]))

        nvme = [d for d in drives if d["driveType"] == 1]
        gauges = [  # (metric, the drives it covers, the record's value)
            ("storage_inventory_drive_power_on_seconds", drives, lambda d: d["powerOnHoursLow"] * 3600),
            ("storage_inventory_drive_life_used_ratio", nvme, lambda d: d["percentageUsed"] / 100),
            ("storage_inventory_drive_health_status", nvme, lambda d: d["healthStatus"]),
            ("storage_inventory_drive_max_power_watts", nvme, lambda d: d["powerWattage"]),
        ]
        for metric, covered, value in gauges:
            answer = {r["metric"]["serial"]: float(r["value"][1]) for r in query(prometheus_port, metric)}
            check(answer == {d["serialNumber"]: float(value(d)) for d in covered},
                  "%s: Prometheus answers %s" % (metric, answer))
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
    print("Prometheus scrape: every drive of the example machine with the record's values")
    return 0


if __name__ == "__main__":
    sys.exit(main())
