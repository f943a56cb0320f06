#!/usr/bin/env python3
"""Writes the winget manifests of the MSI, a multi-file manifest of the
current schema (1.10.0): the version file, the installer file and the
default locale's file, in FOLDER.

    make_winget.py --msi MSI --version VERSION --product-code GUID
                   --upgrade-code GUID --url URL FOLDER

The installer file lists the one package twice, once per scope: for the
machine (ALLUSERS=1) and for one user (ALLUSERS=2 MSIINSTALLPERUSER=1,
which winget passes as its custom switches), each with the MSI's SHA-256,
the URL it is published at, its ProductCode and its UpgradeCode. Each file
is written beside its final name and then moved there.
"""
import argparse
import hashlib
import os

IDENTIFIER = "ZelvoraNimbrel.ZelCam"
MANIFEST_VERSION = "1.10.0"
SCHEMA = "https://aka.ms/winget-manifest.{kind}.{version}.schema.json"


def header(kind):
    return f"# yaml-language-server: $schema={SCHEMA.format(kind=kind, version=MANIFEST_VERSION)}\n"


def manifests(args, sha256):
    common = f"PackageIdentifier: {IDENTIFIER}\nPackageVersion: {args.version}\n"
    footer = "ManifestType: {}\nManifestVersion: " + MANIFEST_VERSION + "\n"
    version = header("version") + common + "DefaultLocale: en-US\n" + footer.format("version")
    installers = []
    for scope, switches in (("machine", "ALLUSERS=1"), ("user", "ALLUSERS=2 MSIINSTALLPERUSER=1")):
        installers.append(f"""- Architecture: x64
  Scope: {scope}
  InstallerUrl: {args.url}
  InstallerSha256: {sha256.upper()}
  InstallerSwitches:
    Custom: {switches}
  ProductCode: '{args.product_code}'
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
    for option in ("msi", "version", "product-code", "upgrade-code", "url"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("folder")
    args = parser.parse_args()
    with open(args.msi, "rb") as f:
        sha256 = hashlib.sha256(f.read()).hexdigest()
    os.makedirs(args.folder, exist_ok=True)
    for name, text in manifests(args, sha256).items():
        path = os.path.join(args.folder, name)
        with open(path + ".partial", "w", newline="\n") as out:
            out.write(text)
        os.replace(path + ".partial", path)


if __name__ == "__main__":
    main()
