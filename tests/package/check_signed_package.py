#!/usr/bin/env python3
"""Checks signed release packages, made with a throwaway code-signing key
that is created here and thrown away afterwards:

- two signed builds of the same sources, in fresh folders and under other
  umasks, pack byte-identical zips and MSIs, and SHA256SUMS checks out
  beside them;
- the MSI is signed too, and installs the signed binaries of the zip;
- osslsigncode verifies zelcam.exe, zelcam.dll, zelcam32.dll and zelcam-agent.exe against the certificate
  (SHA-256, description "ZelCam"), and no longer once one byte of the exe
  has changed;
- the signed tool, under Wine beside the signed library, prints what the
  unsigned package's tool prints;
- the password appears nowhere in the build tree or the build's output;
- a wrong password, a key that has gone, an unreachable timestamp server and
  a password file without a key each fail the build with one message and
  leave neither zip, MSI nor SHA256SUMS, where signed ones lay before.

Usage: check_signed_package.py --zip UNSIGNED_ZIP --cmake CMAKE --source-dir DIR
           --openssl OPENSSL --osslsigncode OSSLSIGNCODE [--arm64]
UNSIGNED_ZIP is the package of this build tree, whose name the signed builds
must give theirs. With --arm64 the builds also make the Arm package, which
must be reproducible, signed and verified in the same way (its binaries are
not run: Wine here runs no ARM64 program). ZELCAM_WINE_RUN holds the command that runs a Windows
program. Exits non-zero with one line per failure.
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import zipfile

import package_builds

PASSWORD = "throwaway pass $word"
WRONG_PASSWORD = "not the password"

# Runs of the tool that touch none of the camera library's state, which other
# tests share: (arguments, exit status as the Linux side sees it).
RUNS = [(["-h"], 0), (["-v"], 0), (["-b=x"], 255)]


class Key:
    """A self-signed certificate for code signing (key usage
    digitalSignature, extended key usage codeSigning), its PKCS#12 file
    under PASSWORD, and files holding the right and a wrong password."""

    def __init__(self, openssl, folder):
        os.makedirs(folder)
        self.certificate = os.path.join(folder, "signer.pem")
        self.pkcs12 = os.path.join(folder, "signer.p12")
        self.password_file = os.path.join(folder, "password")
        self.wrong_password_file = os.path.join(folder, "wrong password")
        private_key = os.path.join(folder, "signer.key")
        for path, text in ((self.password_file, PASSWORD), (self.wrong_password_file, WRONG_PASSWORD)):
            with open(path, "w") as f:
                f.write(text + "\n")
        subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=ZelCam test signer", "-keyout", private_key, "-out", self.certificate,
                        "-addext", "keyUsage=critical,digitalSignature",
                        "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True)
        subprocess.run([openssl, "pkcs12", "-export", "-inkey", private_key, "-in", self.certificate,
                        "-out", self.pkcs12, "-passout", "file:" + self.password_file],
                       check=True, capture_output=True)

    def options(self, **overrides):
        values = {"ZELCAM_SIGN_PKCS12": self.pkcs12, "ZELCAM_SIGN_PASSWORD_FILE": self.password_file,
                  "ZELCAM_SIGN_TIMESTAMP_URL": ""}
        values.update(overrides)
        return [f"-D{name}={value}" for name, value in values.items()]


def signature_problems(osslsigncode, key, name, data, scratch):
    """Why `data`, the file `name`, is not verified as signed by `key` with
    SHA-256 and the description ZelCam; and, for the exe, why it still is
    once one byte has changed."""
    path = os.path.join(scratch, name)
    with open(path, "wb") as f:
        f.write(data)
    verify = [osslsigncode, "verify", "-CAfile", key.certificate, "-in"]
    result = subprocess.run(verify + [path], capture_output=True, text=True, errors="replace")
    problems = []
    if result.returncode != 0 or "Signature verification: ok" not in result.stdout:
        problems.append(f"{name}: signature not verified:\n{result.stdout}{result.stderr}")
    # osslsigncode aligns the colon differently for PE files and for MSIs.
    for wanted in (r"Message digest algorithm\s*: SHA256", r"Text description\s*: ZelCam"):
        if not re.search(wanted, result.stdout):
            problems.append(f"{name}: verification shows no {wanted!r}")
    if name.endswith(".exe"):
        changed = bytearray(data)
        changed[len(changed) // 2] ^= 0x01
        tampered = os.path.join(scratch, "changed-" + name)
        with open(tampered, "wb") as f:
            f.write(changed)
        if subprocess.run(verify + [tampered], capture_output=True).returncode == 0:
            problems.append(f"{name}: still verified after one byte changed")
    return problems


def arm64_signature_problems(args, key, first, scratch):
    """Why the signed Arm zip's binaries and its MSI are not verified, or the
    MSI does not install those binaries."""
    arm64_zip, arm64_msi = package_builds.arm64_packages_of(first)
    problems = []
    with zipfile.ZipFile(arm64_zip) as archive:
        signed = {entry: archive.read(entry) for entry in ("zelcam.exe", "zelcam.dll", "zelcam-agent.exe")}
    arm64_scratch = os.path.join(scratch, "arm64")
    os.makedirs(arm64_scratch)
    for entry, data in signed.items():
        problems += [f"Arm package: {problem}"
                     for problem in signature_problems(args.osslsigncode, key, entry, data, arm64_scratch)]
    with open(arm64_msi, "rb") as f:
        problems += signature_problems(args.osslsigncode, key, os.path.basename(arm64_msi), f.read(), arm64_scratch)
    installed = package_builds.msi_files(arm64_msi)
    if any(installed.get(entry) != data for entry, data in signed.items()):
        problems.append("the signed Arm MSI does not install the signed Arm zip's binaries")
    return problems


def run_outputs(files, folder):
    """Puts `files` ({name: bytes}) into `folder` and runs its zelcam.exe under
    Wine for each of RUNS; returns [(status, stdout, stderr)]. Output goes to
    files: a Wine service may hold a pipe open."""
    wine_run = os.environ["ZELCAM_WINE_RUN"].split()
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    results = []
    for arguments, _ in RUNS:
        out_path, err_path = os.path.join(folder, "out"), os.path.join(folder, "err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            status = subprocess.run(wine_run + [os.path.join(folder, "zelcam.exe")] + arguments,
                                    stdout=out, stderr=err, stdin=subprocess.DEVNULL).returncode
        with open(out_path, "rb") as out, open(err_path, "rb") as err:
            results.append((status, out.read(), err.read()))
    return results


def wine_problems(unsigned, signed, folder):
    """Runs the unsigned and then the signed pair from one folder, so that
    the tool's own path, which the help shows, is the same."""
    before = run_outputs(unsigned, folder)
    after = run_outputs(signed, folder)
    problems = []
    for (arguments, status), plain, signed_run in zip(RUNS, before, after):
        if plain[0] != status or not (plain[1] or plain[2]):
            problems.append(f"unsigned zelcam.exe {' '.join(arguments)}: status {plain[0]}, expected {status}, "
                            f"output {plain[1]!r} {plain[2]!r}")
        if signed_run != plain:
            problems.append(f"signed zelcam.exe {' '.join(arguments)}: {signed_run!r}, unsigned gave {plain!r}")
    return problems


def password_problems(where, output, build):
    """Why the password shows in `output` or in a file of the build tree."""
    secret = PASSWORD.encode()
    problems = [f"{where}: the password is in the build's output"] if PASSWORD in output else []
    for folder, _, names in os.walk(build):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    if secret in f.read():
                        problems.append(f"{where}: the password is in {path}")
    return problems


def refused_port():
    """A local socket bound to a port but not listening: a connection to that
    port is refused for as long as the socket stays open."""
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    return sock


def failure_problems(args, key, build, signed_zip):
    """Each broken signing set-up, tried on `build` after its signed package
    has been built again, must fail with one message and leave no package."""
    with open(signed_zip, "rb") as f:
        signed_bytes = f.read()
    hidden_key = key.pkcs12 + ".hidden"
    blocker = refused_port()
    url = "http://127.0.0.1:%d/" % blocker.getsockname()[1]
    # (what, options that differ, whether the key file is taken away, the
    # text of the one message)
    cases = [
        ("wrong password", {"ZELCAM_SIGN_PASSWORD_FILE": key.wrong_password_file}, False,
         "Signing zelcam.exe failed: Failed to parse PKCS#12 file: " + key.pkcs12 + " (Wrong password?)"),
        ("key gone", {}, True, "Signing zelcam.exe failed: Failed to read PKCS#12 file: " + key.pkcs12),
        ("timestamp server unreachable", {"ZELCAM_SIGN_TIMESTAMP_URL": url}, False,
         "Signing zelcam.exe failed: HTTP failure: Failed to get data from " + url),
        ("password file without key", {"ZELCAM_SIGN_PKCS12": ""}, False,
         "Signing needs both ZELCAM_SIGN_PKCS12 and ZELCAM_SIGN_PASSWORD_FILE."),
    ]
    problems = []
    try:
        for what, overrides, take_key, message in cases:
            built, output = package_builds.configure_and_build(args.cmake, args.source_dir, build, key.options())
            if not built:
                problems.append(f"{what}: the signed package could not be built again first:\n{output}")
                continue
            with open(signed_zip, "rb") as f:
                if f.read() != signed_bytes:
                    problems.append(f"{what}: signing again at a later time gave another zip")
            if take_key:
                os.replace(key.pkcs12, hidden_key)
            try:
                built, output = package_builds.configure_and_build(args.cmake, args.source_dir, build,
                                                                   key.options(**overrides))
            finally:
                if take_key:
                    os.replace(hidden_key, key.pkcs12)
            messages = [line for line in output.splitlines() if message in line]
            if built:
                problems.append(f"{what}: the build succeeded")
            elif len(messages) != 1 or ":error:" in output:
                problems.append(f"{what}: expected the one message {message!r}, got:\n{output}")
            for left in package_builds.release_of(signed_zip, args.arm64) + [os.path.join(build, package_builds.SUMS)]:
                if os.path.exists(left):
                    problems.append(f"{what}: {os.path.basename(left)} is left in the build tree")
            problems += password_problems(what, output, build)
    finally:
        blocker.close()
    return problems


def main():
    parser = argparse.ArgumentParser()
    for option in ("zip", "cmake", "source-dir", "openssl", "osslsigncode"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--arm64", action="store_true")
    args = parser.parse_args()
    name = os.path.basename(args.zip)

    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        key = Key(args.openssl, os.path.join(scratch, "throwaway key"))
        builds = [os.path.join(scratch, "signed build"), os.path.join(scratch, "second signed build")]
        for build, umask in zip(builds, (0o022, 0o027)):
            built, output = package_builds.configure_and_build(args.cmake, args.source_dir, build, key.options(),
                                                               umask=umask)
            if not built:
                print(output)
                print(f"signed build in {build} failed")
                return 1
            problems += password_problems(build, output, build)
        first, second = (os.path.join(build, name) for build in builds)
        for ours, theirs in zip(package_builds.release_of(first, args.arm64),
                                package_builds.release_of(second, args.arm64)):
            compare = package_builds.msi_differences if ours.endswith(".msi") else package_builds.zip_differences
            problems += compare(ours, theirs)
        problems += package_builds.checksum_problems(first, args.arm64)

        with zipfile.ZipFile(args.zip) as archive:
            unsigned = {entry: archive.read(entry)
                        for entry in ("zelcam.exe", "zelcam.dll", "zelcam32.dll", "zelcam-agent.exe")}
            entries = archive.namelist()
        with zipfile.ZipFile(first) as archive:
            if archive.namelist() != entries:
                problems.append(f"signed zip holds {archive.namelist()}, the unsigned one {entries}")
            signed = {entry: archive.read(entry) for entry in unsigned}
        for entry, data in signed.items():
            problems += signature_problems(args.osslsigncode, key, entry, data, scratch)
        msi = package_builds.msi_of(first)
        with open(msi, "rb") as f:
            problems += signature_problems(args.osslsigncode, key, os.path.basename(msi), f.read(), scratch)
        installed = package_builds.msi_files(msi)
        if any(installed.get(entry) != data for entry, data in signed.items()):
            problems.append("the signed MSI does not install the signed zip's binaries")
        problems += wine_problems(unsigned, signed, os.path.join(scratch, "run"))
        if args.arm64:
            problems += arm64_signature_problems(args, key, first, scratch)

        problems += failure_problems(args, key, builds[0], first)

    return package_builds.report(problems, f"signed {name}: reproducible, in {package_builds.SUMS}, verified, "
                                           "runs as unsigned; broken signing set-ups fail and leave no package")


if __name__ == "__main__":
    sys.exit(main())
