#!/usr/bin/env python3
"""Writes the winget manifests of the MSIs, a multi-file manifest of the
current schema (1.10.0): the version file, the installer file and the
default locale's file, in FOLDER.

    make_winget.py --version VERSION --upgrade-code GUID
                   --installer ARCHITECTURE MSI URL PRODUCT_CODE [--installer ...] FOLDER

The installer file lists each package (one per --installer: x64, arm64)
twice, once per scope: for the machine (ALLUSERS=1) and for one user
(ALLUSERS=2 MSIINSTALLPERUSER=1, which winget passes as its custom
switches), each with the architecture, the MSI's SHA-256, the URL it is
published at, its ProductCode and the UpgradeCode they share. winget picks
the entry of the machine's own architecture first. Each file is written
beside its final name and then moved there.
"""
import argparse
import hashlib
import os

IDENTIFIER = "ZelvoraNimbrel.ZelCam"
MANIFEST_VERSION = "1.10.0"
# The manifest's names of the architectures we build packages for.
ARCHITECTURES = ("x64", "arm64")
SCHEMA = "https://aka.ms/winget-manifest.{kind}.{version}.schema.json"


def header(kind):
    return f"# yaml-language-server: $schema={SCHEMA.format(kind=kind, version=MANIFEST_VERSION)}\n"


def manifests(args, packages):
    """`packages`: (architecture, SHA-256, URL, ProductCode) per MSI."""
    common = f"PackageIdentifier: {IDENTIFIER}\nPackageVersion: {args.version}\n"
    footer = "ManifestType: {}\nManifestVersion: " + MANIFEST_VERSION + "\n"
    version = header("version") + common + "DefaultLocale: en-US\n" + footer.format("version")
    installers = []
    for architecture, sha256, url, product_code in packages:
        for scope, switches in (("machine", "ALLUSERS=1"), ("user", "ALLUSERS=2 MSIINSTALLPERUSER=1")):
            installers.append(f"""- Architecture: {architecture}
  Scope: {scope}
  InstallerUrl: {url}
  InstallerSha256: {sha256.upper()}
  InstallerSwitches:
    Custom: {switches}
  ProductCode: '{product_code}'
  AppsAndFeaturesEntries:
  - UpgradeCode: '{args.upgrade_code}'
""")
    installer = (header("installer") + common + "InstallerType: msi\nInstallModes:\n- silent\n- silentWithProgress\n"
                 "UpgradeBehavior: install\nInstallers:\n" + "".join(installers) + footer.format("installer"))
    locale = (header("defaultLocale") + common + """PackageLocale: en-US
Publisher: Zelvora Nimbrel
PackageName: ZelCam
License: Proprietary
ShortDescription: ZelCam virtual camera and its command-line tool
""" + footer.format("defaultLocale"))
    return {f"{IDENTIFIER}.yaml": version, f"{IDENTIFIER}.installer.yaml": installer,
            f"{IDENTIFIER}.locale.en-US.yaml": locale}


def main():
    parser = argparse.ArgumentParser()
    for option in ("version", "upgrade-code"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--installer", nargs=4, action="append", required=True,
                        metavar=("ARCHITECTURE", "MSI", "URL", "PRODUCT_CODE"))
    parser.add_argument("folder")
    args = parser.parse_args()
    packages = []
    for architecture, msi, url, product_code in args.installer:
        if architecture not in ARCHITECTURES:
            parser.error(f"architecture {architecture!r} is none of {', '.join(ARCHITECTURES)}")
        with open(msi, "rb") as f:
            packages.append((architecture, hashlib.sha256(f.read()).hexdigest(), url, product_code))
    os.makedirs(args.folder, exist_ok=True)
    for name, text in manifests(args, packages).items():
        path = os.path.join(args.folder, name)
        with open(path + ".partial", "w", newline="\n") as out:
            out.write(text)
        os.replace(path + ".partial", path)


if __name__ == "__main__":
    main()
