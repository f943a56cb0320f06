#!/usr/bin/env python3
"""Signs PE files and Windows Installer packages in place with an Authenticode
signature (osslsigncode).

    sign.py --osslsigncode PROGRAM --pkcs12 KEY --password-file FILE --time SECONDS
            [--timestamp-url URL] [--depfile DEPFILE TARGET] FILE...

Each file is signed with SHA-256, the description "ZelCam" and the given
signing time (seconds since 1970), so that signing the same bytes with the
same key gives the same bytes; with --timestamp-url an RFC 3161 server adds
its timestamp, and the result then differs from run to run.

osslsigncode reads the password from FILE itself (-readpass): this script
never reads it, so it appears on no command line, in no output and in no
file written here. Each signed file is written beside its original and then
moved over it, so a failed run leaves every file either as it was or wholly
signed. On failure it prints one line, the file and osslsigncode's reason
(which names the key, the password file or the timestamp server at fault),
and exits with 1.

--depfile writes a dependency file naming KEY and FILE as inputs of TARGET:
the build signs again when either changes, and runs this script, which then
fails with its message, rather than stopping with one of its own when either
has gone.
"""
import argparse
import os
import subprocess
import sys

DESCRIPTION = "ZelCam"


def write_depfile(path, target, inputs):
    def escaped(name):
        return name.replace(" ", "\\ ").replace("#", "\\#").replace("$", "$$")
    with open(path, "w") as out:
        out.write(escaped(target) + ": " + " ".join(escaped(name) for name in inputs) + "\n")


def sign(args, path):
    """Signs `path` in place; returns why it failed, or None."""
    signed = path + ".signing"
    if os.path.exists(signed):
        os.remove(signed)  # osslsigncode does not overwrite
    command = [args.osslsigncode, "sign", "-pkcs12", args.pkcs12, "-readpass", args.password_file,
               "-h", "sha256", "-n", DESCRIPTION, "-time", str(args.time)]
    if args.timestamp_url:
        command += ["-ts", args.timestamp_url]
    command += ["-in", path, "-out", signed]
    result = subprocess.run(command, capture_output=True, text=True, errors="replace")
    if result.returncode == 0 and os.path.isfile(signed):
        os.replace(signed, path)
        return None
    if os.path.exists(signed):
        os.remove(signed)
    # osslsigncode says "Failed" on standard output and why on the first line
    # of standard error; what follows is OpenSSL's error stack.
    lines = [line.strip() for line in result.stderr.splitlines() + result.stdout.splitlines() if line.strip()]
    return lines[0] if lines else f"osslsigncode exited with {result.returncode}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--osslsigncode", required=True)
    parser.add_argument("--pkcs12", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--time", required=True, type=int)
    parser.add_argument("--timestamp-url")
    parser.add_argument("--depfile", nargs=2, metavar=("DEPFILE", "TARGET"))
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    if args.depfile:
        write_depfile(args.depfile[0], args.depfile[1], [args.pkcs12, args.password_file])
    for path in args.files:
        reason = sign(args, path)
        if reason is not None:
            print(f"Signing {os.path.basename(path)} failed: {reason}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
