#!/usr/bin/env python3
"""Checks the Arm package beside the x64 one, with no Wine:

- zelcam-<version>-arm64.zip holds the x64 zip's entries: zelcam.exe,
  zelcam-agent.exe and zelcam.dll for ARM64, each the file the ARM64 tree
  linked, stripped (llvm-strip), with no symbols and no debug sections left,
  the library exporting
  exactly the x64 library's names as its own code (no forwarders) and the
  tool importing it; zelcam32.dll, README.md, NOTICE.txt and the licence
  are the x64 zip's files;
- the Arm MSI installs the Arm zip's files byte for byte; its summary names
  the Arm64 platform with schema 500 or later; every table is the x64
  MSI's but for what belongs to the files themselves (their sizes and
  hashes) and the ProductCode, the Arm one: so the components (the 64-bit
  ones marked so, zelcam32.dll's and its 32-bit classes not), the registry
  rows (the 64-bit classes naming zelcam.dll, the 32-bit ones zelcam32.dll),
  the conditions, the custom actions and the UpgradeCode that the
  installer tests check for x64 are the same;
- the winget installer manifest lists the x64 and the Arm MSI for both
  scopes, each with its URL, SHA-256 and ProductCode.

Windows Installer here is Wine's for x64, which refuses an Arm64 package
(check_installer.py's arm64 scenario), so the Arm MSI is not installed.

Usage: check_arm64_package.py --zip X64_ZIP --exe EXE --agent AGENT --dll DLL
           --strip LLVM_STRIP --product-code GUID --winget FOLDER
EXE, AGENT and DLL are the ARM64 tree's built files. Exits non-zero with one
line per failure.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import zipfile

import package_builds

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pe_image

MACHINE_ARM64 = 0xAA64
IMAGE_FILE_DLL = 0x2000
TEMPLATE = "Arm64;1033"
LEAST_SCHEMA = 500
# Tables whose rows describe the files' bytes.
FILE_TABLES = {"File": ["FileSize"], "MsiFileHash": ["HashPart1", "HashPart2", "HashPart3", "HashPart4"]}


def binary_problems(name, data, built, want_dll, strip, scratch):
    problems = []
    try:
        image = pe_image.Image(data)
    except pe_image.NotAnImage as error:
        return [f"{name}: not a PE image ({error})"]
    if image.machine != MACHINE_ARM64:
        problems.append(f"{name}: built for machine {image.machine:#x}, expected ARM64 ({MACHINE_ARM64:#x})")
    if image.symbol_count != 0:
        problems.append(f"{name}: {image.symbol_count} symbols")
    debug = [section.name for section in image.sections if section.name.startswith((".debug", "/"))]
    if debug:
        problems.append(f"{name}: debug sections {' '.join(debug)}")
    if bool(image.characteristics & IMAGE_FILE_DLL) != want_dll:
        problems.append(f"{name}: is {'not ' if want_dll else ''}a DLL")
    stripped = os.path.join(scratch, name)
    subprocess.run([strip, "-o", stripped, built], check=True)
    with open(stripped, "rb") as f:
        if f.read() != data:
            problems.append(f"{name} is not the stripped {built}")
    return problems


def export_problems(arm64_dll, x64_dll):
    try:
        arm64 = pe_image.Image(arm64_dll).exports()
        x64 = pe_image.Image(x64_dll).exports()
    except pe_image.NotAnImage as error:
        return [f"zelcam.dll: exports unreadable ({error})"]
    problems = []
    if sorted(arm64) != sorted(x64):
        problems.append(f"ARM64 zelcam.dll exports {sorted(arm64)}, the x64 one {sorted(x64)}")
    forwarded = sorted(name for name, target in arm64.items() if target)
    if forwarded:
        problems.append(f"ARM64 zelcam.dll forwards {forwarded}")
    return problems


def tables(msi):
    """{table: (column names, sorted rows)} of every table of `msi`."""
    listing = subprocess.run(["msiinfo", "tables", msi], check=True, capture_output=True, text=True).stdout
    found = {}
    for table in listing.split():
        lines = msi_rows(msi, table)
        found[table] = (lines[0].split("\t"), sorted(lines[3:]))
    return found


def msi_rows(msi, table):
    """The lines of `table` exported as .idt: three heading lines (column
    names, types, keys), then one per row."""
    text = subprocess.run(["msiinfo", "export", msi, table], check=True, capture_output=True, text=True,
                          errors="replace").stdout
    return [line for line in text.replace("\r\n", "\n").split("\n") if line]


def without_columns(columns, rows, dropped):
    keep = [i for i, column in enumerate(columns) if column not in dropped]
    return sorted("\t".join(row.split("\t")[i] for i in keep) for row in rows)


def msi_table_problems(arm64_msi, x64_msi, product_code):
    arm64, x64 = tables(arm64_msi), tables(x64_msi)
    problems = []
    if sorted(arm64) != sorted(x64):
        problems.append(f"Arm MSI tables {sorted(arm64)}, x64 MSI tables {sorted(x64)}")
    for table in sorted(set(arm64) & set(x64)):
        (columns, rows), (x64_columns, x64_rows) = arm64[table], x64[table]
        if table == "_SummaryInformation":
            continue
        if table == "Property":
            rows = [row for row in rows if not row.startswith("ProductCode\t")]
            x64_rows = [row for row in x64_rows if not row.startswith("ProductCode\t")]
            if f"ProductCode\t{product_code}" not in arm64[table][1]:
                problems.append(f"Arm MSI: ProductCode is not {product_code}")
        dropped = FILE_TABLES.get(table, [])
        if columns != x64_columns or without_columns(columns, rows, dropped) != without_columns(x64_columns, x64_rows,
                                                                                                 dropped):
            problems.append(f"Arm MSI: table {table} differs from the x64 MSI's")
    summary = subprocess.run(["msiinfo", "suminfo", arm64_msi], check=True, capture_output=True, text=True).stdout
    template = re.search(r"^Template: (.*)$", summary, re.M)
    schema = re.search(r"^Version: (\d+)", summary, re.M)
    if not template or template.group(1) != TEMPLATE:
        problems.append(f"Arm MSI: template {template.group(1) if template else None!r}, expected {TEMPLATE!r}")
    if not schema or int(schema.group(1)) < LEAST_SCHEMA:
        problems.append(f"Arm MSI: schema {schema.group(1) if schema else None}, expected {LEAST_SCHEMA} or later")
    return problems


def winget_problems(folder, packages):
    """`packages`: [(architecture, MSI, ProductCode)] in the order the
    manifest should list them, each for the machine and then for the user."""
    with open(os.path.join(folder, "ZelvoraNimbrel.ZelCam.installer.yaml")) as f:
        text = f.read()
    entries = re.findall(r"^- Architecture: (\S+)\n  Scope: (\S+)\n  InstallerUrl: (\S+)\n  InstallerSha256: (\S+)\n"
                         r"(?:.*\n)*?  ProductCode: '(\S+)'", text, re.M)
    expected = []
    for architecture, msi, product_code in packages:
        with open(msi, "rb") as f:
            sha256 = hashlib.sha256(f.read()).hexdigest().upper()
        for scope in ("machine", "user"):
            expected.append((architecture, scope, os.path.basename(msi), sha256, product_code))
    found = [(architecture, scope, url.rsplit("/", 1)[-1], sha256, code)
             for architecture, scope, url, sha256, code in entries]
    if found != expected:
        return [f"winget installers {found}, expected {expected}"]
    return []


def main():
    parser = argparse.ArgumentParser()
    for option in ("zip", "exe", "agent", "dll", "strip", "product-code", "winget"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    arm64_zip, arm64_msi = package_builds.arm64_packages_of(args.zip)
    x64_msi = package_builds.msi_of(args.zip)

    problems = []
    with zipfile.ZipFile(args.zip) as archive:
        x64 = {name: archive.read(name) for name in archive.namelist()}
    with zipfile.ZipFile(arm64_zip) as archive:
        names = archive.namelist()
        arm64 = {name: archive.read(name) for name in names}
    if names != sorted(x64):
        problems.append(f"Arm zip entries {names}, expected {sorted(x64)}")
    with tempfile.TemporaryDirectory() as scratch:
        for name, built, want_dll in (("zelcam.exe", args.exe, False), ("zelcam-agent.exe", args.agent, False),
                                      ("zelcam.dll", args.dll, True)):
            if name in arm64:
                problems += binary_problems(name, arm64[name], built, want_dll, args.strip, scratch)
    if "zelcam.dll" in arm64 and "zelcam.dll" in x64:
        problems += export_problems(arm64["zelcam.dll"], x64["zelcam.dll"])
    if "zelcam.exe" in arm64:
        try:
            imports = list(pe_image.Image(arm64["zelcam.exe"]).imports())
        except pe_image.NotAnImage:
            imports = []
        if "zelcam.dll" not in imports:
            problems.append(f"ARM64 zelcam.exe imports {imports}, not zelcam.dll")
    for name in ("zelcam32.dll", "README.md", "NOTICE.txt", "LICENSE-Apache-2.0.txt"):
        if arm64.get(name) != x64.get(name):
            problems.append(f"Arm zip: {name} is not the x64 zip's")

    installed = package_builds.msi_files(arm64_msi)
    if installed != arm64:
        problems.append(f"the Arm MSI installs {sorted(installed)}, not the Arm zip's files byte for byte")
    problems += msi_table_problems(arm64_msi, x64_msi, args.product_code)
    x64_code = next((row.split("\t")[1] for row in msi_rows(x64_msi, "Property")
                     if row.startswith("ProductCode\t")), None)
    problems += winget_problems(args.winget, [("x64", x64_msi, x64_code), ("arm64", arm64_msi, args.product_code)])

    return package_builds.report(problems, f"{os.path.basename(arm64_zip)} and {os.path.basename(arm64_msi)}: ARM64 "
                                           "binaries as built, the shared files of the x64 zip, the x64 MSI's tables "
                                           "for the Arm64 platform; winget lists both")


if __name__ == "__main__":
    sys.exit(main())
