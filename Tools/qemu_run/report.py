"""The inventory table that both OVMF forms print and write to inventory.txt."""

import runtime
from common import status_text
from lines import decode_processor_record


def format_table(result):
    # The field names come from SmbiosDecode's --json (the decoder library's one set of them).
    rows = [["#", "Drive type", "Serial", "Model", "FW", "MB", "WWN", "Form factor", "Health", "Hours", "Used", "W",
             "T203", "Device path (type 203)", "Slot"]]
    for index, r in enumerate(result["type242"], 1):
        t203 = r["type203"]
        slot = r["slot"]
        rows.append([
            str(index), r["driveTypeName"], r["serialNumber"] or "",
            r["modelNumber"] or "", r["firmwareVersion"] or "", str(r["capacityMb"]),
            "0x%x" % r["worldWideName"] if r["worldWideNameNaa"] is None else "0x%016x" % r["worldWideNameNaa"],
            r["formFactorName"], r["healthStatusName"] or "-", str(r["powerOnHours"]), "%d%%" % r["percentageUsed"],
            str(r["powerWattage"]),
            "0x%04x" % r["type203Handle"], (t203["devicePath"] or "") if t203 else "-",
            ("%s (type 0x%02x, ID %d)" % (slot["designation"], slot["slotType"], slot["slotId"])) if slot else "-"])
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip() for row in rows]
    lines.insert(1, "  ".join("-" * w for w in widths))
    firmware = result.get("form") in ("firmware", "libvirt")   # booted to Linux on a flash image
    title = "Drive inventory (SMBIOS type 242 records)"
    if firmware:
        entry = result["smbiosEntryPoint"]
        title += " as Linux %s read them from /sys/firmware/dmi/tables (SMBIOS %d.%d, %s entry point)" % (
            result["linux"]["kernel"], entry["major"], entry["minor"], entry["anchor"])
    out = [title, ""] + lines + [""]
    if firmware:
        out.extend(pairing_lines(result))
    out.append("Platform storage reports (ReportNvmeDrive):")
    for s in result["storage"]:
        out.append("  slot %d, %d W, %d MB, model \"%s\", id \"%s\"" % (s["slot"], s["watts"], s["capacityMb"],
                                                                      s["model"], s["driveId"]))
    out.append("")
    out.append("Processor service (FillProcessorSnmpRecord%s):" % (", called from SMRAM" if firmware else ""))
    for p in result["processor"]:
        if p["status"] == 0:
            d = p["decoded"]
            name = next((e["string"] for e in p["extract"] if e["field"] == 0x12), None)
            out.append("  socket %d: speed %d MHz, external clock %d MHz, stepping %d, socket number %d, OEM value %d,"
                       " size 0x%x, family \"%s\"" % (p["socket"], d["currentSpeed"], d["externalClock"], d["stepping"],
                                                     d["socketNumber"], d["oemValue"], p["size"], name))
        else:
            out.append("  socket %d: %s" % (p["socket"], status_text(p["status"])))
    for p in result.get("processorNull", []):
        out.append("  socket %d with a NULL %s: %s" % (p["socket"], p["argument"], status_text(p["status"])))
    if firmware:
        calls = result["extract"]
        out.append("  data-extract calls: %d, strings inside SMRAM: %d" %
                   (len(calls), sum(1 for c in calls if c.get("smram"))))
        out.extend(runtime.report(result.get("runtime"), decode_processor_record,
                                  (result.get("secureBoot") or {}).get("lockdown")))
        out.append("")
        out.append("Fixtures: " + (", ".join("%s %s" % (x["name"], status_text(x["status"])) for x in result["fixtures"])
                                   or "none (no fixture line on the debug console)"))
        boots = result["bootOptions"]
        out.append("Boot manager started: " + (", ".join('%s "%s" from %s' % (b["option"], b["description"],
                                                                              b["devicePath"]) for b in boots)
                                               or "nothing it printed"))
        secure = result.get("secureBoot")
        if secure and (secure["asked"] or secure["enabled"]):
            out.append("Secure Boot: %s, as the guest's kernel says; kernel lockdown: %s" % (
                {True: "enabled", False: "disabled", None: "not reported"}[secure["enabled"]],
                secure["lockdown"] or "not reported"))
            out.extend("  kernel: " + line for line in secure["kernelSays"])
        agree = result["dmidecodeDisagreements"]
        out.append("Guest dmidecode -t 242: " + ("agrees with SmbiosDecode" if not agree else
                                                 "%d disagreement(s), see result.json" % len(agree)))
        return "\n".join(out) + "\n"
    out.append("")
    ours = [m for m in result["messages"] if m["caller"] != "InventoryHarness"]
    out.append("Debug messages of the modules: %d" % len(ours))
    for m in ours:
        out.append("  [%s 0x%08x] %s" % (m["caller"], m["level"], (m["text"] or "").rstrip("\n")))
    for name, load in sorted(result["loads"].items()):
        out.append("Image %s: LoadImage 0x%x, StartImage 0x%x" % (name, load["load"], load["start"]))
    return "\n".join(out) + "\n"


def pairing_lines(result):
    """The block device of each record as SmbiosDecode paired them inside the guest, and the devices
    that no record describes."""
    devices = result.get("devices")
    if devices is None or "blockDevices" not in devices:
        status = result["linux"].get("devicesStatus")
        return ["Block devices: SmbiosDecode gave no pairing in the guest (%s)" %
                ("it did not run" if status is None else "exit status %d" % status), ""]
    linux = result["linux"]
    modules, uptime = linux.get("modules") or {}, linux.get("uptime") or {}
    loaded = ""
    if modules and "init" in uptime and "devices" in uptime:
        loaded = "; %d kernel modules loaded in %.2f s%s" % (
            modules["count"], uptime["devices"] - uptime["init"],
            ", failed: " + ", ".join(modules["failed"]) if modules["failed"] else "")
    out = ["Block devices (SmbiosDecode in the guest, %d under /sys%s):" % (len(devices["blockDevices"]), loaded)]
    for d in devices["drives"]:
        if d["device"]:
            out.append("  record %s %-20s %s (by %s)" % (d["handle"], d["serialNumber"] or "-", d["device"],
                                                          "serial" if d["pairedBy"] == "serial" else
                                                          "PCI address %s" % d["recordPciAddress"]))
        else:
            out.append("  record %s %-20s no device: %s" % (d["handle"], d["serialNumber"] or "-",
                                                             d["noDeviceReason"]))
    for b in devices["blockDevices"]:
        if b["recordHandle"] is None:
            out.append("  %s (%s, serial %s, %sat %s): no record" % (
                b["device"], b["kind"], b["serial"] or "-", (b["ataPort"] + " ") if b["ataPort"] else "",
                b["pciAddress"] or "no PCI address"))
    return out + [""]
