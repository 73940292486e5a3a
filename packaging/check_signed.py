#!/usr/bin/env python3
"""Checks the signed site over time, as users meet it.

usage: check_signed.py DIST BUILDS ZIG WHEEL_TOOLS
       (as root, with Python that has pefile and yaml; DIST: the checkout's dist/, the
       release whose version and targets the check's versions take, its packages checked,
       and BUILDS its build trees; ZIG the pinned zig, whose notices the check's versions'
       packages must carry; WHEEL_TOOLS the Python packaging tools that their wheels must
       pass; what tools/sign and this check need installed, tools/check installs; the
       packages go into scratch roots, never onto this machine)

It makes throwaway keys of the type and expiry that the guide recommends (the
release key, the new key that the rotation moves to, and a stranger's), and
two versions the way the guide says, each in a scratch clone with the
release key's public key and the site's address committed, which its keyring
packages carry (a release's own key could sign nothing that the check
serves): DIST's version, and the next (the version raised, a changelog entry
on top). It
releases each for this machine's CPU and the release's Windows targets with
tools/release, which runs the suite on each program, and checks the next
version's packages as tools/check checks every package (the rebuild of the
release is shown once, on DIST), beside the first signing. tools/sign signs
a copy of the first version, whose record says that its check has not
ended, with the first key into a scratch site, its apt index valid for
VALID_DAYS and under by-hash/, which a web server on the loopback serves
(started first: the keyring packages name its address); each family of
FAMILIES, configured with the README's own text, installs addints from it
over HTTP into a scratch root. tools/sign then signs the next version into
the same site, and every file of the first release must be as it was and
the repositories must serve both; each family upgrades with its own update
command, gets the next version with its changelog entry, lists both and
goes back to the first its own way; the program passes the case table each
time. dnf and zypper, posing as each CPU that an .rpm serves, fetch that
.rpm; pip, asked for each platform tag of each wheel alone, takes that
target's newest wheel into a folder, whose program passes the case table,
under qemu or wine. Each MSI lives its life under wine as the README's
Windows lines say (check_msi.py): installed, upgraded, refused and then
allowed back, removed. A copy of the site frozen at the next version, served
past its validity to a family whose index expires, is refused, and
tools/sign --refresh makes it taken again; tools/publish, stopped after each
stage of its order, leaves a web root from which every family upgrades.
Then each row of REFUSALS: a copy of the site that tools/sign made,
changed in one way and indexed again by tools/sign, which its family must
refuse in its own words for that change, beside the copy made the same way
with nothing changed, which it must accept; apt's rows include the races of
an upload, met by by-hash. Between the two signings, the release's own
tools/sign, unpacked from its source archive, signs it as on a machine that
holds only the release and the key, into a site that must be the checkout's
but for its signatures, and refreshes it there; and tools/sign refuses what
it must (an expired key; one that the keyring packages do not carry, or
carry with another expiry than it has, as when it was extended in a copy of
the keyring), and warns of a key near its expiry. After the refusals, the
key's rotation and the new key's extension (ROTATION), on the site: four
more versions, of this machine's CPU, carrying the release key and the new
key, the new key alone, and the new key extended, twice, signed by tools/sign
in the window, by the new key in the old one's place, and with the extended
key, the last on a clock past the new key's first expiry; through them users
of apt, dnf, zypper and pacman who installed before the window, in it and
after it upgrade, while one who did not upgrade in the window, and one who
did not upgrade since the extension, meet what their families do.
"""

import contextlib
import dataclasses
import datetime
import email.utils
import filecmp
import glob
import gzip
import hashlib
import json
import os
import re
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import tarfile
import tempfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

import check_msi
import check_record
import manifest
import release_files
from release_files import CHECKSUMS, RELEASE, SITE, APT_SUITE, APT_COMPONENT, APT_RELEASE_FILES, PUBLISH_ORDER
import check_release
from check_release import ROOT, Checks, launcher, step_failed, use_installed

# The target whose packages this machine installs and runs, and the first
# target of the next version that the check makes.
NATIVE = release_files.native_target()
# The type of the release key, as docs/releases.md recommends it: what every
# family's supported releases verify, and tools/sign requires.
KEY_TYPE = "rsa4096"
# Its expiry, as the guide recommends; how near to it tools/sign warns.
KEY_EXPIRY = "2y"
EXPIRY_WARNING_DAYS = 90
# The days for which the check signs apt's index (tools/sign --valid-for), and
# how far on a frozen copy's clients set their clocks, past them.
VALID_DAYS = 7
LAPSED = f"+{VALID_DAYS + 1}d"


def native(kind):
    """KIND's name for NATIVE's CPU."""
    return NATIVE[release_files.KINDS[kind].cpu_field]


def run(*command, **options):
    return subprocess.run([str(part) for part in command], capture_output=True, text=True, **options)


def outcome(result):
    return f"{result.stdout}{result.stderr}".rstrip()


def make_key(home, name, key_type=KEY_TYPE):
    """A new signing key of KEY_TYPE with no passphrase, expiring in KEY_EXPIRY; its fingerprint."""
    run("gpg", "--batch", "--homedir", home, "--passphrase", "", "--quick-gen-key",
        f"{name} <{name.replace(' ', '-')}@addints.invalid>", key_type, "sign", KEY_EXPIRY, check=True)
    listing = run("gpg", "--batch", "--homedir", home, "--with-colons", "--list-keys", name, check=True).stdout
    return next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:"))


@contextlib.contextmanager
def extended_key_home(home, key):
    """A copy of the keyring HOME in which KEY's expiry is a year later, as a maintainer
    extends it before committing it again; its folder."""
    extended = Path(tempfile.mkdtemp(prefix="k.", dir="/tmp"))
    try:
        shutil.copytree(home, extended, dirs_exist_ok=True, ignore=shutil.ignore_patterns("S.*"))
        run("gpg", "--batch", "--homedir", extended, "--passphrase", "", "--quick-set-expire", key, "3y", check=True)
        yield extended
    finally:
        run("gpgconf", "--homedir", extended, "--kill", "all")
        shutil.rmtree(extended, ignore_errors=True)


def days_to_expiry(home, key):
    """The whole days from now until KEY expires."""
    listing = run("gpg", "--batch", "--homedir", home, "--with-colons", "--list-keys", key, check=True).stdout
    expires = next(int(line.split(":")[6]) for line in listing.splitlines() if line.startswith("pub:"))
    return (expires - int(datetime.datetime.now().timestamp())) // 86400


def export(home, key, output):
    output.write_text(run("gpg", "--batch", "--homedir", home, "--armor", "--export", key, check=True).stdout)
    return output


def gpg_keyring(armored, scratch):
    """The binary keyring that gpgv reads, of an armored public key."""
    keyring = Path(scratch) / f"{armored.stem}.gpg"
    run("gpg", "--batch", "--yes", "--dearmor", "--output", keyring, armored, check=True)
    return keyring


# The next version, made as docs/releases.md says a maintainer makes one.

def next_version(version):
    major, minor, patch = version.split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


def next_note(version):
    return f"Checks that {version} reaches users as an update."


def make_release(scratch, name, version, newer, targets, keys, site):
    """A checkout of VERSION, HEAD's, or where NEWER is given of a later version, released
    for NATIVE and those of the release's TARGETS (presets) that ship an MSI, whose life
    under wine an upgrade takes (for NATIVE alone where TARGETS is None): HEAD cloned into
    SCRATCH/NAME; for NEWER, project(VERSION) raised to it, the manual dated and an entry
    put on top of CHANGELOG.md; the public KEYS
    (armored files, by fingerprint) in packaging/keys/, in place of any there, and the
    address of the SITE in packaging/package.json, which its keyring packages carry;
    committed, as docs/releases.md says, then tools/release in it. Its checkout, or None;
    and a log."""
    checkout = scratch / name
    log = scratch / f"{name}-release.log"
    run("git", "clone", "--quiet", ROOT, checkout, check=True)
    shutil.rmtree(checkout / "packaging/keys", ignore_errors=True)
    (checkout / "packaging/keys").mkdir()
    for fingerprint, key in keys.items():
        shutil.copyfile(key, checkout / f"packaging/keys/{fingerprint}.asc")
    package = json.loads((checkout / "packaging/package.json").read_text())
    (checkout / "packaging/package.json").write_text(json.dumps({**package, "site": site}, indent=2) + "\n")
    if newer:
        bump(checkout, version, newer)
    run("git", "-C", checkout, "add", "--all", "packaging/keys", check=True)
    run("git", "-C", checkout, "-c", "user.name=addints check", "-c", "user.email=check@addints.invalid",
        "commit", "--quiet", "--all", "--message", f"Release {newer}" if newer else "The check's keys", check=True)
    with log.open("w") as output:
        done = subprocess.run([checkout / "tools/release"], cwd=checkout,
                              env={**os.environ, "ADDINTS_TARGETS": " ".join(next_targets(targets) if targets
                                                                             else [NATIVE["preset"]])},
                              stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
    return (None if done.returncode else checkout), log


def bump(checkout, version, newer):
    """CHECKOUT made NEWER, the version after VERSION, as the guide says."""

    def rewrite(path, change):
        text = path.read_text()
        if change(text) == text:
            raise SystemExit(f"check_signed.py: the bump to {newer} found nothing to change in {path.name}")
        path.write_text(change(text))

    rewrite(checkout / "CMakeLists.txt", lambda text: text.replace(f"project(addints VERSION {version} ",
                                                                   f"project(addints VERSION {newer} ", 1))
    changelog = checkout / "CHANGELOG.md"
    text = changelog.read_text()
    # A day after the version below it: the changelogs' dates must fall.
    date = (datetime.date.fromisoformat(release_files.changelog_entries(text)[0][1])
            + datetime.timedelta(days=1)).isoformat()
    rewrite(checkout / "src/addints.1.in", lambda text: re.sub(
        r"^\.Dd .*$", datetime.date.fromisoformat(date).strftime(".Dd %B %-d, %Y"), text, count=1,
        flags=re.MULTILINE))
    first = text.index("\n## ") + 1
    changelog.write_text(f"{text[:first]}## {newer} ({date})\n\n- {next_note(newer)}\n\n{text[first:]}")


def next_targets(targets):
    """NATIVE's preset, and each of TARGETS of a system that MSIs are packed for."""
    systems = release_files.KINDS["msi"].systems
    return [NATIVE["preset"], *(target["preset"] for target in release_files.every_target()
                                if target["preset"] in targets and target["system"] in systems)]


def msis(dist):
    """The MSIs of the release in DIST, Shipped, by preset."""
    return {package.target["preset"]: package for package in check_release.shipped_packages(dist, manifest.read(dist))
            if package.entry.family == "msi"}


def check_next_packages(checkout, zig, wheel_tools):
    """The next version's packages, checked as tools/check checks every package; where they
    pass, the record that tools/sign asks for, of the parts that ran."""
    check = Checks()
    dist, builds = checkout / "dist", checkout / "build"
    listed = manifest.read(dist)
    check("the manifest", check_release.check_manifest, dist, listed, check_release.tested_programs(builds))
    with tempfile.TemporaryDirectory() as scratch:
        check_release.check_packages(check, dist, builds, zig, check_release.shipped_packages(dist, listed),
                                     check_release.Unpacked(scratch), wheel_tools)
    failed = [(name, problems) for name, problems in check.results if problems]
    if not failed:
        check_record.write(dist, {"rebuild": "not run: shown once, on the release under test",
                                  "packages": check_record.PASSED,
                                  "site": "not run: this is the next version of the site check"})
    return [f"{name}: {problem}" for name, problems in failed for problem in problems]


def on_clock(clock):
    """The words that run a command on the clock CLOCK (faketime's, as "+8d"), or none."""
    return ["faketime", "-f", clock] if clock else []


def sign(checkout, key_home, key, site, *options, release=None, clock=None):
    """CHECKOUT's tools/sign [OPTIONS] KEY SITE [RELEASE], on the clock that faketime sets
    where CLOCK is given."""
    return run(*on_clock(clock), checkout / "tools/sign", *options, key, site,
               *([release] if release else []), cwd=checkout, env={**os.environ, "GNUPGHOME": str(key_home)})


# The web server that the check serves the sites from, as a maintainer would.

@contextlib.contextmanager
def web_server(web_root, scratch, name="nginx"):
    """nginx on a free port of the loopback, serving WEB_ROOT, its files in SCRATCH/NAME;
    its address."""
    loopback = socket.inet_ntoa(struct.pack("!I", socket.INADDR_LOOPBACK))
    prefix = scratch / name
    prefix.mkdir()
    config = prefix / "nginx.conf"
    # Another server, started beside this one, may take the free port first.
    for attempt in range(5):
        with socket.socket() as probe:
            probe.bind((loopback, 0))
            port = probe.getsockname()[1]
        config.write_text(
            f"pid {prefix}/nginx.pid;\nerror_log {prefix}/error.log;\nevents {{}}\n"
            f"http {{\n  access_log {prefix}/access.log;\n  default_type application/octet-stream;\n"
            f"  client_body_temp_path {prefix}/body;\n  proxy_temp_path {prefix}/proxy;\n"
            f"  server {{\n    listen {loopback}:{port};\n    root {web_root};\n  }}\n}}\n")
        started = run("nginx", "-p", prefix, "-c", config)
        if started.returncode == 0:
            break
        if "Address already in use" not in started.stderr or attempt == 4:
            raise SystemExit(f"check_signed.py: nginx does not start:\n{outcome(started)}")
    try:
        yield f"http://{loopback}:{port}"
    finally:
        run("nginx", "-p", prefix, "-c", config, "-s", "stop")


@contextlib.contextmanager
def served_as_site(copy, scratch):
    """COPY, a copy of the site, served at the site's own address to a root whose settings
    are these (its proxy: the keyring packages' repository files name that address, as the
    README does), as though it were the site."""
    holder = scratch / f"as-site-{copy.name}"
    holder.mkdir()
    (holder / "site").symlink_to(copy)
    with web_server(holder, scratch, f"nginx-{copy.name}") as address:
        yield {"http_proxy": address, "no_proxy": "", "NO_PROXY": ""}


# The README's repository instructions, which the check sets each root up with.

def readme_setups():
    """From the README's repository instructions, each family's lines, by the name of its
    package manager, in their order, each one a step: ("key", PATH), where the key is
    written dearmored; ("file", PATH, LINES, APPEND), where printf | sudo tee (-a) writes
    one; ("run", TOOL, ARGUMENTS), a command that sudo runs (&& joins several)."""
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    part = readme[readme.index("**From the repositories**"):readme.index("**Or download**")]
    commands = re.sub(r"\\\n\s*|\|\n\s*", lambda joint: "| " if "|" in joint[0] else "", part)
    setups, block = {}, []
    for line in [*commands.splitlines(), ""]:
        if not line.startswith("    "):
            family = next((step[1] for step in block if step[0] == "run" and step[1] in FAMILY_TOOLS), None)
            if family:
                setups[family] = block
            block = []
            continue
        words = shlex.split(line)
        if not words:
            continue
        if words[:2] == ["printf", "%s\\n"] and "|" in words:
            bar = words.index("|")
            block.append(("file", words[-1], words[2:bar], "-a" in words[bar:]))
        elif words[:2] == ["gpg", "--dearmor"]:
            block.append(("key", words[words.index("tee") + 1]))
        elif words[0] == "sudo":
            while words:
                joint = words.index("&&") if "&&" in words else len(words)
                block.append(("run", words[1], words[2:joint]))
                words = words[joint + 1:]
    missing = sorted(set(FAMILY_TOOLS) - setups.keys())
    if missing:
        raise SystemExit(f"check_signed.py: the README's From the repositories gives no lines for {missing}")
    return setups


# The package managers whose lines the README's repository instructions give.
FAMILY_TOOLS = ("apt", "dnf", "zypper", "pacman")
SETUPS = readme_setups()


def readme_commands(tool):
    """The README's commands of TOOL, each its arguments, with {url} for the site."""
    return [[word.replace("<site>", "{url}") for word in step[2]] for step in SETUPS[tool]
            if step[0] == "run" and step[1] == tool]


def readme_line(pattern, tool, what):
    """The README's line of commands that sudo runs, joined by &&, in backquotes, that
    PATTERN (a regular expression) matches, for TOOL's users (WHAT it is): each command as
    perform takes it, TOOL's its arguments, another tool's a tuple (tool, its arguments).
    TOOL's --non-interactive is its root's command's own."""
    readme = re.sub(r"\s*\n\s*", " ", (ROOT / "README.md").read_text(encoding="utf-8"))
    found = re.search(rf"`({pattern})`", readme)
    if not found:
        raise SystemExit(f"check_signed.py: the README gives no {what} for {tool}")
    steps = []
    for command in found[1].split("&&"):
        words = shlex.split(command)[1:]
        steps.append([word for word in words[1:] if word != "--non-interactive"] if words[0] == tool
                     else (words[0], words[1:]))
    return steps


def in_root(text, url, root):
    """The README's TEXT, of a site at URL, for a scratch ROOT: its /etc, /var and keyrings are ROOT's."""
    for folder in ("/etc/", "/var/", "/usr/share/keyrings/"):
        text = text.replace(folder, f"{root}{folder}")
    return text.replace("<site>", url)


def set_up(tool, folder, url, key, fingerprint, environment):
    """The README's lines for TOOL that come before TOOL's own commands, done in the scratch
    root FOLDER as they would be on the machine: the key, KEY, where they put it, or into
    rpm's or pacman's keyring (FINGERPRINT for <fingerprint>); each file that they write.
    The first failed command's result, or None."""
    for step in SETUPS[tool]:
        if step[0] == "key":
            target = folder / step[1].lstrip("/")
            target.parent.mkdir(parents=True, exist_ok=True)
            run("gpg", "--batch", "--yes", "--dearmor", "--output", target, key, check=True)
        elif step[0] == "file":
            target = folder / step[1].lstrip("/")
            target.parent.mkdir(parents=True, exist_ok=True)
            with target.open("a" if step[3] else "w") as file:
                file.write("".join(in_root(line, url, folder) + "\n" for line in step[2]))
        elif step[1] != tool:
            words = [fingerprint if word == "<fingerprint>" else key if word == "addints.asc" else word
                     for word in step[2]]
            done = run(*ROOT_OF[step[1]](folder), *words, env=environment)
            if done.returncode:
                return done
    return None


# How a tool that the README's lines run before the family's own works on a scratch root.
ROOT_OF = {"rpm": lambda folder: ["rpm", "--root", folder], "rm": lambda folder: ["rm"],
           "pacman-key": lambda folder: ["pacman-key", "--gpgdir", folder / "etc/pacman.d/gnupg"]}


# The families, each on a scratch root. A row: the packages that the family
# installs (nfpm's packager); what sets its root up from the README's text;
# its own commands to install, upgrade and go back (lists of arguments run one
# after another, after the root's command); how it lists every version, says
# what is installed and shows the installed changelog (None where it has no
# such thing); the words with which it refuses an index whose validity has
# passed, where its index can say one; and each setting that a scratch root
# needs, with why. In the
# arguments {version} and {release} stand for the version asked for, {url}
# for the site's address, {arch} for the family's name of this machine's CPU.

@dataclass
class Root:
    """A family's scratch root: the command that its steps run after, and their environment;
    SETUP, a failed step of its setting up, if one failed; the clock that it runs on
    (faketime's), where it is set."""
    family: "Family"
    folder: Path
    url: str
    command: list
    environment: dict
    setup: subprocess.CompletedProcess = None
    clock: str = None

    def run(self, *args):
        return run(*self.command, *args, env=self.environment)

    def perform(self, steps, version=None):
        """STEPS, one after another, up to the first that fails; the last one's result."""
        if self.setup is not None and self.setup.returncode:
            return self.setup
        result = None
        for step in steps:
            if isinstance(step, tuple):
                result = self.run_other(*step)
            else:
                arguments = [fill(word, self, version) for word in step]
                result = self.family.step(self, arguments) if self.family.step else self.run(*arguments)
            if result.returncode:
                break
        return result

    def run_other(self, tool, words):
        """TOOL, with the README's WORDS, on the root; a pattern stands for the root's files."""
        arguments = []
        for word in (in_root(word, self.url, self.folder) for word in words):
            arguments += sorted(glob.glob(word)) or [word] if "*" in word else [word]
        return run(*ROOT_OF[tool](self.folder), *arguments, env=self.environment)


def fill(word, root, version):
    file = release_files.file_name("archlinux", version, native("archlinux")) if version else ""
    return (word.replace("{version}", version or "").replace("{release}", RELEASE).replace("{url}", root.url)
            .replace("{arch}", native(root.family.kind)).replace("{file}", file))


@dataclass
class Family:
    name: str
    kind: str
    make_root: object
    install: list
    upgrade: list
    go_back: list
    versions: object
    installed: object
    changelog: object
    expired: str = None
    # The words with which it refuses an index signed by a key that the user does not hold;
    # with which it meets one signed by a key whose copy the user holds has expired, and
    # whether it refuses it; and the README's step after a key is extended, where it needs one.
    unknown_key: str = None
    expired_key: str = None
    expiry_refused: bool = True
    renew: list = field(default_factory=list)
    settings: dict = field(default_factory=dict)
    # What runs a step, where the family's command alone does not do what it does on a machine.
    step: object = None
    # Where the root holds the program and its manual, and how the family writes a version.
    program: str = "usr/bin/addints"
    manual: str = "usr/share/man/man1/addints.1.gz"
    versioned: str = "{version}-{release}"

    def version(self, version):
        return self.versioned.format(version=version, release=RELEASE)


def apt_root(family, folder, url, key, fingerprint, architecture):
    for path in ("etc/apt/apt.conf.d", "etc/apt/preferences.d", "etc/apt/trusted.gpg.d", "var/lib/apt/lists/partial",
                 "var/cache/apt/archives/partial", "var/lib/dpkg/info", "var/lib/dpkg/updates", "var/log/apt"):
        (folder / path).mkdir(parents=True, exist_ok=True)
    (folder / "var/lib/dpkg/status").touch()
    (folder / "etc/apt/apt.conf").write_text("".join(f"{setting.format(root=folder)}\n"
                                                    for setting in family.settings))
    environment = {**os.environ, "APT_CONFIG": f"{folder}/etc/apt/apt.conf", "DEBIAN_FRONTEND": "noninteractive"}
    return Root(family, folder, url, ["apt", "-q", "-y"], environment,
                set_up("apt", folder, url, key, fingerprint, environment))


def apt_versions(root):
    shown = run("apt-cache", "madison", "addints", env=root.environment).stdout
    return sorted({line.split("|")[1].strip() for line in shown.splitlines()})


def dpkg_installed(root):
    return run("dpkg-query", f"--admindir={root.folder}/var/lib/dpkg", "-W", "-f", "${Version}", "addints").stdout


def debian_changelog(root):
    path = root.folder / "usr/share/doc/addints/changelog.Debian.gz"
    return gzip.decompress(path.read_bytes()).decode() if path.exists() else ""


def dnf_root(family, folder, url, key, fingerprint, architecture):
    cpu = [f"--forcearch={architecture}"] if architecture else []
    (folder / "etc/pki").mkdir(parents=True)
    overlay = folder.parent / f"{folder.name}.etc"
    for part in ("upper", "work"):
        (overlay / part).mkdir(parents=True)
    # With --installroot, dnf reads a file:// gpgkey from the machine's own
    # path (dnf(8)): there, in a mount namespace of its own, the root's keys.
    script = ('mount -t overlay overlay -o "lowerdir=/etc,upperdir=$0.etc/upper,workdir=$0.etc/work" /etc'
              ' && mkdir -p /etc/pki && mount --bind "$0/etc/pki" /etc/pki && exec "$@"')
    environment = dict(os.environ)
    return Root(family, folder, url, ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, folder,
                                      "dnf", "-y", "-q", f"--installroot={folder}", *cpu,
                                      *(setting.format(root=folder) for setting in family.settings)],
                environment, set_up("dnf", folder, url, key, fingerprint, environment))


def dnf_versions(root):
    shown = root.run("--showduplicates", "list", "addints").stdout
    return sorted({line.split()[1] for line in shown.splitlines() if line.startswith("addints.")})


def rpm_installed(root):
    return run("rpm", "--root", root.folder, "-q", "--qf", "%{VERSION}-%{RELEASE}", "addints").stdout


def rpm_changelog(root):
    return run("rpm", "--root", root.folder, "-q", "--changelog", "addints").stdout


def zypper_root(family, folder, url, key, fingerprint, architecture):
    (folder / "etc/zypp").mkdir(parents=True)
    (folder / "etc/zypp/zypp.conf").write_text("[main]\n" + "".join(
        f"{setting}\n" for setting in family.settings if " = " in setting)
        + (f"arch = {architecture}\n" if architecture else ""))
    (folder / "var/tmp").mkdir(parents=True)
    environment = {**os.environ, **dict(setting.format(root=folder).split("=", 1)
                                         for setting in family.settings if " = " not in setting)}
    return Root(family, folder, url, ["zypper", "--root", folder, "--non-interactive"], environment,
                set_up("zypper", folder, url, key, fingerprint, environment))


def zypper_versions(root):
    rows = [[cell.strip() for cell in line.split("|")] for line in root.run("search", "-s", "addints").stdout.splitlines()]
    return sorted({row[3] for row in rows if len(row) > 5 and row[1] == "addints" and row[5] == "addints"})


def pacman_root(family, folder, url, key, fingerprint, architecture):
    keyring = folder / "etc/pacman.d/gnupg"
    environment = {name: value for name, value in os.environ.items() if name != "GNUPGHOME"}
    # What pacman's own installation does on a machine.
    run("pacman-key", "--gpgdir", keyring, "--init", env=environment, check=True)
    (folder / "var/lib/pacman").mkdir(parents=True)
    config = folder / "etc/pacman.conf"
    config.write_text(f"[options]\nArchitecture = {native('archlinux')}\nGPGDir = {keyring}\n")
    return Root(family, folder, url, ["pacman", "--root", folder, "--dbpath", folder / "var/lib/pacman",
                                      "--config", config, "--gpgdir", keyring,
                                      *(setting.format(root=folder) for setting in family.settings),
                                      "--noconfirm"], environment,
                set_up("pacman", folder, url, key, fingerprint, environment))


def pacman_installed(root, package="addints"):
    # Its line alone: a sync database that it refused, and keeps, adds a question of its own.
    shown = [line.split() for line in root.run("-Q", package).stdout.splitlines()]
    return next((words[1] for words in shown if len(words) == 2 and words[0] == package), "")


KEYRING_PACKAGE = release_files.KINDS["archlinux-keyring"].package


def pacman_step(root, arguments):
    """A pacman step, then, where it installed or upgraded the keyring package, the install
    script that pacman runs in a machine's root (and skips in one without a shell), as it
    runs it: its commands find the root's keyring files, configuration and keyring where
    they look for a machine's."""
    before = pacman_installed(root, KEYRING_PACKAGE)
    result = root.run(*arguments)
    after = pacman_installed(root, KEYRING_PACKAGE)
    script = root.folder / f"var/lib/pacman/local/{KEYRING_PACKAGE}-{after}/install"
    if result.returncode or after in ("", before) or not script.exists():
        return result
    call = ["post_upgrade", after, before] if before else ["post_install", after]
    # bash: an Arch root's /bin/sh, which the script is written for.
    ran = run(*on_clock(root.clock), "unshare", "--mount", "--propagation", "private", "bash", "-c",
              'mount --bind "$0/usr/share/keyrings" /usr/share/keyrings'
              ' && mount --bind "$0/etc/pacman.conf" /etc/pacman.conf && . "$1" && shift && "$@"',
              root.folder, script, *call, env=root.environment)
    return subprocess.CompletedProcess(ran.args, ran.returncode, result.stdout + ran.stdout, result.stderr + ran.stderr)


def stop_keyring_agent(root):
    """The gpg-agent that pacman-key starts for a root's keyring."""
    run("gpgconf", "--homedir", root.folder / "etc/pacman.d/gnupg", "--kill", "all")


def readme_pip_steps(tool):
    """The README's lines that run TOOL (pip or pipx) on the site's index, in their order:
    installing, upgrading, going back; each its arguments, with {url} for the site and
    {version} for the version asked for."""
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    part = readme[readme.index("**With pip**"):]
    part = part[:part.index("\n**", 1)]
    steps = [shlex.split(line)[1:] for line in part.splitlines() if line.startswith(f"    {tool} ")]
    if len(steps) != 3:
        raise SystemExit(f"check_signed.py: the README's With pip gives {len(steps)} lines of {tool}, not three:"
                         " installing, upgrading, going back")
    return [[word.replace("<site>", "{url}").replace("<version>", "{version}") for word in step] for step in steps]


# The machine's own pip settings that may name an index or a folder of
# packages, which the users' roots do without: the README's index alone.
MACHINE_INDEXES = ("PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL", "PIP_FIND_LINKS", "PIP_NO_INDEX")


def pip_environment(family, folder):
    environment = {name: value for name, value in os.environ.items() if name not in MACHINE_INDEXES}
    return {**environment, **dict(setting.format(root=folder).split("=", 1) for setting in family.settings)}


def pip_root(family, folder, url, key, fingerprint, architecture):
    """A fresh virtual environment of the machine's Python, as a user makes one."""
    run(sys.executable, "-m", "venv", folder, check=True)
    return Root(family, folder, url, [folder / "bin/pip"], pip_environment(family, folder))


def pipx_root(family, folder, url, key, fingerprint, architecture):
    return Root(family, folder, url, ["pipx"], pip_environment(family, folder))


def wheel_installed(root):
    """The version of each addints that the root's environments hold, from pip's record of it."""
    return ", ".join(sorted(path.name.removeprefix("addints-").removesuffix(".dist-info")
                            for path in root.folder.glob("**/site-packages/addints-*.dist-info")))


def pip_versions(root):
    shown = root.run("index", "versions", "addints", "--index-url", f"{root.url}/{SITE['pip']}/").stdout
    listed = re.search(r"^Available versions: (.*)$", shown, re.MULTILINE)
    return sorted(listed[1].split(", ")) if listed else []


PIP, PIPX = readme_pip_steps("pip"), readme_pip_steps("pipx")
# What a pip and a pipx root need, beside their own folders.
PIP_CONFIGURATION = {"PIP_CONFIG_FILE=/dev/null": "the machine's pip configuration, which may name other indexes,"
                                                  " is not the user's",
                     "PIP_CACHE_DIR={root}/pip-cache": "a cache of the root's own: nothing onto this machine, and"
                                                       " a second root must not find the first one's copy"}

FAMILIES = [
    Family("apt", "deb", apt_root,
           install=readme_commands("apt"), upgrade=[["update"], ["upgrade"]],
           go_back=[["install", "--allow-downgrades", "addints={version}-{release}"]],
           versions=apt_versions, installed=dpkg_installed, changelog=debian_changelog,
           expired="is expired", unknown_key="NO_PUBKEY", expired_key="EXPKEYSIG",
           # The root's apt.conf, read before any other (APT_CONFIG).
           settings={'Dir "{root}/";': "everything apt reads, writes and runs is the root's, and none"
                                       " of this machine's hooks",
                     'Dir::State::status "{root}/var/lib/dpkg/status";': "the root's own dpkg database",
                     'DPkg::Options {{ "--root={root}"; }};': "dpkg installs into the root",
                     'APT::Sandbox::User "root";': "apt's sandbox user, _apt, cannot read a scratch folder",
                     'Debug::NoLocking "true";': "the lock files are this machine's, which its own apt holds"}),
    Family("dnf", "rpm", dnf_root,
           install=readme_commands("dnf"),
           # A user's dnf takes a new index once its copy expires; --refresh, now.
           upgrade=[["upgrade", "--refresh"]], go_back=[["downgrade", "addints"]],
           versions=dnf_versions, installed=rpm_installed, changelog=rpm_changelog,
           unknown_key="repomd.xml GPG signature verification error",
           expired_key="repomd.xml GPG signature verification error", renew=readme_line(
               r"sudo rm -r /var/cache/dnf/[^`]*", "dnf", "step after an extended key"),
           settings={"--releasever=1": "the root holds no release package to say which",
                     "--setopt=reposdir={root}/etc/yum.repos.d": "the README's .repo file, in the root",
                     "--setopt=cachedir={root}/var/cache/dnf": "a cache of the root's own",
                     "--setopt=skip_if_unavailable=False": "Debian's dnf.conf skips a repository that fails,"
                                                           " and so would take a refused index for an empty one"}),
    Family("zypper", "rpm", zypper_root,
           install=readme_commands("zypper"), upgrade=readme_line(
               r"sudo [^`]*&& sudo zypper [^`]*", "zypper", "unattended upgrade"),
           go_back=[["install", "--oldpackage", "addints-{version}-{release}"]],
           versions=zypper_versions, installed=rpm_installed, changelog=rpm_changelog,
           unknown_key="Signature verification failed for repomd.xml",
           # It says nothing of it, and takes what the key signed.
           expiry_refused=False,
           settings={"ZYPP_CONF={root}/etc/zypp/zypp.conf": "zypper reads the machine's configuration, log"
                                                           " and temporary folder even with --root",
                     "ZYPP_LOGFILE={root}/var/log/zypper.log": "the same",
                     "ZYPPTMPDIR={root}/var/tmp": "the same",
                     "repo.refresh.delay = 0": "its refresh delay would take an index fetched minutes ago"
                                               " for the newest"}),
    Family("pacman", "archlinux", pacman_root,
           install=readme_commands("pacman"), upgrade=[["-Syu"]],
           # Its database lists the newest version alone: an earlier one by its address.
           go_back=[["-U", "{url}/" + SITE["arch"] + "/{arch}/{file}"]],
           versions=None, installed=pacman_installed, changelog=None, step=pacman_step,
           unknown_key="invalid or corrupted database (PGP signature)", expired_key="unknown trust",
           settings={"--cachedir={root}/var/cache/pacman/pkg": "a second root must not find the first"
                                                              " one's good copy",
                     # Also: pacman-key reads GNUPGHOME before its --gpgdir, so the
                     # root's keyring is set up without it; and the agent that
                     # pacman-key starts for it is stopped when the root is done.
                     }),
    # The root is the virtual environment itself; the program is on its PATH.
    Family("pip", "wheel", pip_root, install=PIP[:1], upgrade=PIP[1:2], go_back=PIP[2:],
           versions=pip_versions, installed=wheel_installed, changelog=None, settings=PIP_CONFIGURATION,
           program="bin/addints", manual="share/man/man1/addints.1.gz", versioned="{version}"),
    # pipx keeps the manual in the program's own environment.
    Family("pipx", "wheel", pipx_root, install=PIPX[:1], upgrade=PIPX[1:2], go_back=PIPX[2:],
           versions=None, installed=wheel_installed, changelog=None,
           settings={**PIP_CONFIGURATION, "PIPX_HOME={root}/pipx": "pipx's environments, in the root",
                     "PIPX_BIN_DIR={root}/bin": "the folder of the user's PATH that it puts the program in",
                     "PIPX_MAN_DIR={root}/share/man": "where a later pipx links the manual, in the root"},
           program="bin/addints", manual="pipx/venvs/addints/share/man/man1/addints.1.gz", versioned="{version}"),
]
FAMILY = {family.name: family for family in FAMILIES}


def make_root(family, scratch, name, url, key, fingerprint, architecture=None, served=None):
    """FAMILY's scratch root SCRATCH/roots/NAME, set up for the site at URL as the README
    says, holding KEY (whose FINGERPRINT pacman signs locally), as on a machine of
    ARCHITECTURE (the family's name of a CPU) where given, else of this one; with the
    settings SERVED (served_as_site) where a copy is served as the site."""
    folder = scratch / "roots" / name
    folder.mkdir(parents=True)
    root = family.make_root(family, folder, url, key, fingerprint, architecture)
    root.environment.update(served or {})
    return root


def done_with(root):
    if root.family.name == "pacman":
        stop_keyring_agent(root)


# The checks of what a family does.

def check_step(root, step, result, version, builds):
    """STEP, which gave RESULT, succeeded and left VERSION installed, which passes the case table."""
    return step_failed(root.family.name, step, result) or check_installed(root, version, builds, step)


def check_version(root, version, what):
    """ROOT holds VERSION."""
    got, want = root.family.installed(root), root.family.version(version)
    return [f"{root.family.name}: {what}: {got or 'nothing'} is installed, not {want}"] if got != want else []


def check_installed(root, version, builds, what):
    """ROOT holds VERSION, which passes the case table."""
    return check_version(root, version, what) or use_installed(
        f"{root.family.name}, {what}", root.folder, launcher(builds, NATIVE["preset"]), True, root.family.program,
        root.family.manual)


def check_changelog(root, version):
    """The installed package's changelog holds VERSION's note, where the package has one."""
    if root.family.changelog is None or next_note(version) in root.family.changelog(root):
        return []
    return [f"{root.family.name}: the installed changelog holds no note of {version}:\n{root.family.changelog(root)}"]


def check_listed(roots, versions):
    """Each index that lists every version lists VERSIONS, as its package manager shows it."""
    problems = []
    for root in (root for root in roots if root.family.versions):
        got, want = root.family.versions(root), sorted(root.family.version(version) for version in versions)
        problems += [f"{root.family.name} lists {got}, not {want}"] if got != want else []
    return problems


def check_each_cpu(scratch, url, key, fingerprint, releases):
    """dnf and zypper, each taking the machine for each CPU that an .rpm of RELEASES
    (their dist/ folders, oldest first) is for or installs on, fetch through the README's
    repository the newest .rpm of that CPU's target."""
    wanted = {machine: package.name for dist in releases
              for package in check_release.shipped_packages(dist, manifest.read(dist))
              if package.entry.family == "rpm" and package.file.program
              for machine in [package.file.architecture, *package.target.get("rpm_installs_on", [])]}
    if not wanted:
        return ["the releases hold no .rpm of a CPU"]
    problems = []
    for machine, file in sorted(wanted.items()):
        for family in (FAMILY["dnf"], FAMILY["zypper"]):
            root = make_root(family, scratch, f"{family.name}-as-{machine}", url, key, fingerprint, machine)
            # The README's lines up to its last, which installs addints: here, fetches it.
            fetched = root.perform([*family.install[:-1], ["install", "--downloadonly" if family.name == "dnf"
                                                           else "--download-only", "addints"]])
            got = sorted(path.name for path in root.folder.rglob("addints-*.rpm"))
            if got != [file]:
                problems.append(f"{family.name} as on {machine}: fetches {got or 'nothing'}, not {file}:\n"
                                f"{outcome(fetched)}")
    return problems


def check_each_wheel(scratch, url, releases, builds):
    """pip, asked for each platform tag of a target's wheel alone (--platform matches
    exactly), installs from the README's index into a folder of its own (--target) the
    newest wheel of that target of RELEASES (their dist/ folders, oldest first), and no
    other; its program is its manifest's, and passes the case table, under qemu or wine
    where this machine does not run it."""
    newest = {package.target["preset"]: package for dist in releases
              for package in check_release.shipped_packages(dist, manifest.read(dist))
              if package.entry.family == "wheel"}
    if not newest:
        return ["the releases hold no wheel"]
    venv = scratch / "pip-as-on-each-cpu"
    run(sys.executable, "-m", "venv", venv, check=True)
    environment = pip_environment(FAMILY["pip"], venv)

    def fetch(package, tag):
        folder = scratch / "pip-target" / tag
        report = folder.with_suffix(".json")
        folder.parent.mkdir(exist_ok=True)
        fetched = run(venv / "bin/pip", "install", "--index-url", f"{url}/{SITE['pip']}/", "--platform", tag,
                      "--only-binary=:all:", "--target", folder, "--report", report, "addints", env=environment)
        if fetched.returncode:
            return None, step_failed(f"pip install --platform {tag}", "--target", fetched)
        got = [Path(item["download_info"]["url"].split("#")[0]).name
               for item in json.loads(report.read_text())["install"]]
        program = folder / "bin" / Path(package.file.program["path"]).name
        if got != [package.name]:
            return None, [f"pip install --platform {tag}: takes {got}, not {package.name}"]
        if not program.is_file() or check_release.sha256(program.read_bytes()) != package.file.program["sha256"]:
            return None, [f"pip install --platform {tag}: {program.name} is not {package.name}'s program"]
        return program, []

    def check_target(package):
        results = [fetch(package, tag) for tag in package.target["wheel"].split(".")]
        problems = [problem for _, found in results for problem in found]
        program = next((program for program, _ in results if program), None)
        if program:
            problems += case_table(f"{package.name}, from pip --target", package.target,
                                   [*launcher(builds, package.target["preset"]), str(program)])
        return problems

    with ThreadPoolExecutor(4) as pool:
        return [problem for problems in pool.map(check_target, newest.values()) for problem in problems]


def case_table(name, target, command):
    """COMMAND, the program of TARGET, passes the case table as its build's suite runs it:
    on Windows, with no SIGPIPE and no read-ahead handed back; a launcher that fails to start
    a program now and then retried."""
    windows = ["--no-signals", "--no-offsets"] if target["system"] == "Windows" else []
    cases = run(sys.executable, ROOT / "tests/run_cases.py", "--retries", "2", *windows, ROOT / "tests/cases.txt",
                "--", *command)
    return [f"{name}: the case table fails:\n{outcome(cases)}"] if cases.returncode else []


# The checks of the site.

def file_hashes(folder):
    return {path.relative_to(folder).as_posix(): hashlib.sha256(path.read_bytes()).hexdigest()
            for path in sorted(folder.rglob("*")) if path.is_file()}


def check_public_key(site, release_key):
    """The site's addints.asc must hold the release key, and no other."""
    shown = run("gpg", "--batch", "--show-keys", "--with-colons", site / SITE["key"], check=True).stdout
    primary = [line.split(":")[4] for line in shown.splitlines() if line.startswith("pub:")]
    return [] if primary == [release_key[-16:]] else [f"addints.asc holds the keys {primary}, not {release_key}"]


def apt_suite(site):
    return site / SITE["apt"] / "dists" / APT_SUITE


def release_fields(site):
    """The fields of the site's apt Release, by name; the hash lists as lists of (hash, size, path)."""
    fields, name = {}, None
    for line in (apt_suite(site) / "Release").read_text().splitlines():
        if line.startswith(" ") and name:
            fields[name].append(tuple(line.split()))
        else:
            name, _, value = line.partition(":")
            fields[name] = value.strip() or []
    return fields


def check_apt_index(site, days):
    """apt's Release is valid for DAYS from its Date, and says Acquire-By-Hash; each index
    that it names lies under by-hash/SHA256/ by its hash, the same bytes."""
    fields = release_fields(site)
    problems = [] if fields.get("Acquire-By-Hash") == "yes" else ["Release does not say Acquire-By-Hash: yes"]
    if "Valid-Until" not in fields:
        problems.append(f"Release has no Valid-Until: {fields}")
    else:
        valid = email.utils.parsedate_to_datetime(fields["Valid-Until"]) - email.utils.parsedate_to_datetime(
            fields["Date"])
        if valid != datetime.timedelta(days=days):
            problems.append(f"Release is valid for {valid} from its Date, not {days} days")
    suite = apt_suite(site)
    for sha256, _, path in fields.get("SHA256", []):
        by_hash = suite / Path(path).parent / "by-hash/SHA256" / sha256
        if not by_hash.is_file() or by_hash.read_bytes() != (suite / path).read_bytes():
            problems.append(f"{path} is not under {by_hash.relative_to(site)}")
    return problems + ([] if fields.get("SHA256") else ["Release names no index by SHA-256"])


def check_checksums(site, version, scratch):
    """The checksums' .asc must verify them, and fail on a changed copy; each Arch
    package's .sig must verify it."""
    files = site / SITE["releases"] / version
    keyring = gpg_keyring(site / SITE["key"], scratch)
    signature = files / f"{CHECKSUMS}.asc"
    problems = step_failed(signature.name, "gpgv", run("gpgv", "--keyring", keyring, signature, files / CHECKSUMS))
    changed = Path(scratch) / CHECKSUMS
    changed.write_text((files / CHECKSUMS).read_text().replace("0", "1", 1))
    if run("gpgv", "--keyring", keyring, signature, changed).returncode == 0:
        problems.append(f"gpgv accepts {signature.name} for a changed {CHECKSUMS}")
    packages = [files / file.name for file in manifest.read(files).packages() if file.entry.family == "archlinux"]
    if not packages:
        problems.append(f"{files.relative_to(site)} holds no Arch package, whose .sig gpgv would verify")
    for package in packages:
        problems += step_failed(f"{package.name}.sig", "gpgv",
                                run("gpgv", "--keyring", keyring, f"{package}.sig", package))
    return problems


def check_unchanged(site, dist, version, before):
    """Signing must leave the release folder DIST as it was (BEFORE: its files' hashes), and
    the site's folder of the release must hold the release's own files, as its manifest
    names them, beside the signatures."""
    problems = [] if file_hashes(dist) == before else [f"signing changed {dist.name}/"]
    files = site / SITE["releases"] / version
    released = sorted(path.name for path in files.iterdir() if path.suffix not in (".asc", ".sig"))
    listed = sorted([*(file.name for file in manifest.read(dist).files), release_files.MANIFEST, CHECKSUMS])
    if released != listed:
        problems.append(f"{files} holds {released}, not the release's files, {listed}")
    return problems + [f"{files / name} is not {dist.name}/'s" for name in released
                       if not filecmp.cmp(files / name, dist / name, shallow=False)]


def check_kept(site, version, before):
    """Every file of the earlier release's folder, as it was."""
    after = file_hashes(site / SITE["releases"] / version)
    return [f"releases/{version}/{name}: {'changed' if name in after else 'gone'}"
            for name in before if after.get(name) != before[name]] + [
           f"releases/{version}/{name}: added" for name in after if name not in before]


def check_signature_removed(site, dists, scratch):
    """Each .rpm of the rpm repository must be signed in its header, to rpm -K with the
    key imported, and be one of DISTS' own once rpmsign --delsign takes the signature out."""
    problems = []
    database = Path(scratch) / "rpmdb"
    shutil.rmtree(database, ignore_errors=True)
    database.mkdir()
    run("rpm", "--dbpath", database, "--import", site / SITE["key"], check=True)
    rpms = sorted(site.glob(f"{SITE['rpm']}/*.rpm"))
    if not rpms:
        problems.append(f"{SITE['rpm']}/ holds no .rpm")
    for rpm in rpms:
        verdict = run("rpm", "--dbpath", database, "-K", rpm)
        if verdict.returncode or "digests signatures OK" not in verdict.stdout:
            problems.append(f"rpm -K {rpm.name}: {verdict.stdout}{verdict.stderr}".strip())
        stripped = Path(scratch) / rpm.name
        shutil.copyfile(rpm, stripped)
        run("rpmsign", "--delsign", stripped, check=True)
        if filecmp.cmp(stripped, rpm, shallow=False):
            problems.append(f"{rpm.name}: its header holds no signature to take out")
        if not any((dist / rpm.name).exists() and filecmp.cmp(stripped, dist / rpm.name, shallow=False)
                   for dist in dists):
            problems.append(f"{rpm.name}: with its signature taken out, it is no release's")
    return problems


def served_packages(site):
    return [*site.glob(f"{SITE['apt']}/pool/*/*/*/*.deb"), *site.glob(f"{SITE['arch']}/*/*.pkg.tar.zst"),
            *site.glob(f"{SITE['rpm']}/*.rpm"), *pip_links(site)]


def pip_links(site):
    """The file that each link of pip's index of addints leads to."""
    page = site / SITE["pip"] / release_files.NAME / "index.html"
    hrefs = re.findall(r'href="([^"#]+)', page.read_text()) if page.exists() else []
    return [Path(os.path.normpath(page.parent / href)) for href in hrefs]


def check_served(site, releases):
    """The repositories must serve every package of each of RELEASES (dist/ folders) that its
    manifest gives a repository, once (a pacman package of any CPU once in each
    architecture's), and nothing else; the .debs and Arch packages as they are. (That each
    .rpm is its release's, signed, check_signature_removed says.)"""
    served = sorted(path.name for path in served_packages(site))
    architectures = len([folder for folder in (site / SITE["arch"]).iterdir() if folder.is_dir()])
    wanted = [(file, dist) for dist in releases for file in manifest.read(dist).packages() if file.entry.repository
              for _ in range(architectures if (file.entry.repository, file.architecture) == ("arch", "any") else 1)]
    if not wanted:
        return ["the releases hold no package that a repository serves"]
    problems = [] if served == sorted(file.name for file, _ in wanted) else [
        f"the repositories serve {served}, not {sorted(file.name for file, _ in wanted)}"]
    for file, dist in wanted:
        for where in (path for path in served_packages(site) if path.name == file.name and file.entry.family != "rpm"):
            if not filecmp.cmp(where, dist / file.name, shallow=False):
                problems.append(f"{where.relative_to(site)} is not its release's")
    return problems


# Refusals: each row, a copy of the site that tools/sign made, changed and
# indexed again, which its family installs from over HTTP.

# The two ways that a row accepts: installing the newest version that the
# copy's top index offers, or the first, the one of the first signing.
NEWEST, FIRST = "the newest", "the first"


def append_to_package(package):
    """PACKAGE changed, and still a package that its tools read: a zstd skippable frame
    appended to an Arch package, bytes to an .rpm's payload."""
    if package.suffix == ".zst":
        package.write_bytes(package.read_bytes() + struct.pack("<II", 0x184D2A50, 4) + b"more")
    else:
        package.write_bytes(package.read_bytes() + b"\0" * 16)


def apt_indexes(site):
    """The Packages and Packages.gz of each architecture of SITE's apt suite."""
    return sorted(apt_suite(site).glob(f"{APT_COMPONENT}/binary-*/Packages*"))


def change_apt_packages(copy, refusal):
    """The Packages index changed, and its compressed copy, which apt fetches, made of
    another size than Release says, at its plain path and by its hash: of the same size, as
    a change may happen to leave it, apt would refuse it in other words ("Hash Sum
    mismatch")."""
    packages = apt_suite(copy) / f"{APT_COMPONENT}/binary-{native('deb')}/Packages"
    signed = {path: path.read_bytes() for path in (packages, packages.with_suffix(".gz"))}
    text = packages.read_text().replace("Priority: optional", "Priority: required")
    while len(gzip.compress(text.encode(), mtime=0)) == len(signed[packages.with_suffix(".gz")]):
        text += "\n"
    changed = {packages: text.encode(), packages.with_suffix(".gz"): gzip.compress(text.encode(), mtime=0)}
    copies = {path: index for path in packages.parent.glob("by-hash/*/*") for index, content in signed.items()
              if path.read_bytes() == content}
    for path, index in [*((index, index) for index in signed), *copies.items()]:
        path.write_bytes(changed[index])


def serve_first_apt_indexes(copy, refusal):
    """The first signing's Packages at their plain paths, under the newest InRelease: a
    server, or a cache before it, that has not yet taken the new ones."""
    for index in apt_indexes(refusal.first_site):
        shutil.copyfile(index, copy / index.relative_to(refusal.first_site))


def serve_first_in_release(copy, refusal):
    """The first signing's InRelease, Release and Release.gpg over the newest indexes: an
    upload that has not yet reached them, or a client that read them just before it."""
    for name in APT_RELEASE_FILES:
        shutil.copyfile(apt_suite(refusal.first_site) / name, apt_suite(copy) / name)


def without_by_hash(change):
    """CHANGE, on a copy whose indexes are not under by-hash/, as a site without it serves
    them: apt, finding none there, takes each from its plain path."""
    def changed(copy, refusal):
        change(copy, refusal)
        for folder in list(apt_suite(copy).glob("*/*/by-hash")):
            shutil.rmtree(folder)
    return changed


def remove_index_signature(copy, refusal):
    (copy / SITE["rpm"] / "repodata/repomd.xml.asc").unlink()


def take_other_key(copy, refusal):
    """The other key as the site's, so that tools/sign indexes the copy with it."""
    shutil.copyfile(refusal.keys["other"], copy / SITE["key"])


def program_rpms(copy):
    """The .rpms of the copy's repository but the keyring package, which the README's first
    command installs from the bootstrap repository: a row's change meets the repository
    file that it ships."""
    keyring = release_files.KINDS["rpm-release"].package + "-"
    return [rpm for rpm in (copy / SITE["rpm"]).glob("*.rpm") if not rpm.name.startswith(keyring)]


def rpms_signed_by_other_key(copy, refusal):
    """Each .rpm signed in its header by the other key, as one who holds it would: tools/sign
    signs no release that the users' keyring packages do not vouch for."""
    for rpm in program_rpms(copy):
        run("rpmsign", "--addsign", "--define", f"_gpg_name {refusal.fingerprints['other']}", "--define",
            f"__gpg {shutil.which('gpg')}", "--define", f"_gpg_path {refusal.key_home}", rpm, check=True)


def unsigned_rpms(copy, refusal):
    for rpm in program_rpms(copy):
        shutil.copyfile(next(dist / rpm.name for dist in refusal.dists if (dist / rpm.name).exists()), rpm)


def change_rpms(copy, refusal):
    for rpm in program_rpms(copy):
        append_to_package(rpm)


def change_arch_packages(copy, refusal):
    for package in (copy / SITE["arch"]).glob("*/*.pkg.tar.zst"):
        append_to_package(package)


def change_wheels(copy, refusal):
    """Each wheel with bytes after its end, which a zip reader still reads."""
    for wheel in (copy / SITE["releases"]).glob("*/*.whl"):
        wheel.write_bytes(wheel.read_bytes() + b"\0" * 16)


# Each: the family; what is changed; the change; whose key tools/sign --reindex
# then indexes the copy with (None: not indexed again); whose key the user
# holds; and what must happen: the version that a fresh root installs (NEWEST
# or FIRST), or a refusal, with a failed exit status, that says the family's
# own words for that change (so that a refusal for another reason, a server
# error or a wrong path, fails the row). The rows whose change is nothing are
# the controls, one for each way that a family's refused copies are made
# (indexed again or not): made as those are, they must install, so that what
# those refuse is the change. apt's races, a copy of the site caught between
# the first signing and the newest, are met by by-hash, and refused without.
REFUSALS = [
    ("apt", "nothing changed", None, None, "release", NEWEST),
    ("apt", "nothing changed", None, "release", "release", NEWEST),
    ("apt", "a Packages changed", change_apt_packages, None, "release", "File has unexpected size"),
    ("apt", "a race: the newest InRelease, the first Packages", serve_first_apt_indexes, None, "release", NEWEST),
    ("apt", "a race: the first InRelease, the newest Packages", serve_first_in_release, None, "release", FIRST),
    ("apt", "a race without by-hash: the newest InRelease, the first Packages",
     without_by_hash(serve_first_apt_indexes), None, "release", "File has unexpected size"),
    ("apt", "a race without by-hash: the first InRelease, the newest Packages",
     without_by_hash(serve_first_in_release), None, "release", "File has unexpected size"),
    ("apt", "the index signed by another key", take_other_key, "other", "release", "NO_PUBKEY"),
    ("apt", "nothing changed", None, None, "other", "NO_PUBKEY"),
    ("dnf", "nothing changed", None, None, "release", NEWEST),
    ("dnf", "nothing changed", None, "release", "release", NEWEST),
    ("dnf", "repomd.xml unsigned", remove_index_signature, None, "release", "GPG signature is not available"),
    ("dnf", "repomd.xml signed by another key", take_other_key, "other", "release",
     "repomd.xml GPG signature verification error: Bad GPG signature"),
    # dnf takes the keys that addints-release's repository file names, and none signed these.
    ("dnf", "the .rpms signed by another key", rpms_signed_by_other_key, "release", "release",
     "are already installed but they are not correct for this package"),
    ("dnf", "the .rpms unsigned", unsigned_rpms, "release", "release", "is not signed"),
    ("zypper", "nothing changed", None, None, "release", NEWEST),
    ("zypper", "nothing changed", None, "release", "release", NEWEST),
    ("zypper", "the .rpms changed", change_rpms, None, "release", "exceeded the expected filesize"),
    ("zypper", "repomd.xml unsigned", remove_index_signature, None, "release",
     "is unsigned, continue? [yes/no] (no): no"),
    ("zypper", "the .rpms signed by another key", rpms_signed_by_other_key, "release", "release",
     "Signature verification failed [4-Signatures public key is not available]"),
    ("zypper", "the .rpms unsigned", unsigned_rpms, "release", "release",
     "Signature verification failed [6-File is unsigned]"),
    ("pacman", "nothing changed", None, "release", "release", NEWEST),
    ("pacman", "the packages changed", change_arch_packages, "release", "release",
     "invalid or corrupted package (PGP signature)"),
    ("pacman", "the database signed by another key", take_other_key, "other", "release",
     "invalid or corrupted database (PGP signature)"),
    # pip reads no signature: the index's hashes are what it checks.
    ("pip", "nothing changed", None, None, "release", NEWEST),
    ("pip", "the wheels changed", change_wheels, None, "release", "THESE PACKAGES DO NOT MATCH THE HASHES"),
]


@dataclass
class Refusals:
    """What the rows of REFUSALS are made from: the site, the site as its first signing
    left it, the releases' dist/ folders, oldest first, each key by whose it is (its
    fingerprint, and its public key), and the keyring that holds the secret keys."""
    site: Path
    first_site: Path
    dists: list
    fingerprints: dict
    keys: dict
    key_home: Path


def check_refusals(check, refusal, web, url, scratch):
    """Each row of REFUSALS, reported in the table's order: a family's rows one after
    another (zypper locks the machine's package management whatever its root), the
    families beside each other, each row in a root and a copy of its own."""
    def rows_of(family):
        found = {}
        for number, row in enumerate(REFUSALS):
            if row[0] == family:
                try:
                    found[number] = check_refusal(refusal, row, number, web, url, scratch)
                except Exception as error:
                    found[number] = [f"could not be checked: {type(error).__name__}: {error}"]
        return found

    with ThreadPoolExecutor(len(FAMILY)) as pool:
        found = {number: problems for part in pool.map(rows_of, FAMILY) for number, problems in part.items()}
    for number, (family, what, _, indexer, holder, expected) in enumerate(REFUSALS):
        check(f"{family} over HTTP {'refuses' if expected not in (NEWEST, FIRST) else f'installs {expected}'}: {what}"
              + (f", indexed again by tools/sign with the {indexer} key" if indexer else "")
              + (", the user holding the other key" if holder != "release" else ""),
              lambda problems=found[number]: problems)


def check_refusal(refusal, row, number, web, url, scratch):
    family, what, change, indexer, holder, expected = row
    copy = web / f"refusal-{number}"
    shutil.copytree(refusal.site, copy, symlinks=True)
    if change:
        change(copy, refusal)
    if indexer:
        indexed = sign(ROOT, refusal.key_home, refusal.fingerprints[indexer], copy, "--reindex")
        if indexed.returncode:
            return [f"tools/sign --reindex of the copy failed:\n{outcome(indexed)}"]
    with served_as_site(copy, scratch) as served:
        root = make_root(FAMILY[family], scratch, f"refusal-{number}", f"{url}/site", refusal.keys[holder],
                         refusal.fingerprints["release"], served=served)
        try:
            result = root.perform(root.family.install)
        finally:
            done_with(root)
    if expected in (NEWEST, FIRST):
        version = manifest.read(refusal.dists[-1 if expected == NEWEST else 0]).version
        return step_failed(family, "install", result) or check_version(root, version, "install")
    if result.returncode == 0 or (root.folder / root.family.program).exists():
        return [f"{family} does not refuse it:\n{outcome(result)}"]
    if expected not in outcome(result):
        return [f"{family} refuses it, but not saying {expected!r}:\n{outcome(result)}"]
    return []


# Indexes that tools/sign --reindex must refuse to make again, failing and
# leaving the copy of the site as it was: each, what is changed, the change,
# and the words of tools/sign's reason.
def damage_pacman_database(copy):
    (copy / SITE["arch"] / native("archlinux") / "addints.db.tar.gz").write_bytes(b"not a database\n")


def remove_listed_arch_package(copy):
    for package in (copy / SITE["arch"] / native("archlinux")).glob("*.pkg.tar.zst"):
        package.unlink()


def empty_apt_pool(copy):
    for deb in (copy / SITE["apt"]).glob("pool/*/*/*/*.deb"):
        deb.unlink()


def remove_rpms(copy):
    for rpm in (copy / SITE["rpm"]).glob("*.rpm"):
        rpm.unlink()


REINDEX_REFUSALS = [
    ("a pacman database that cannot be read", damage_pacman_database, "cannot be read"),
    ("a pacman database that lists a package not there", remove_listed_arch_package,
     "which the repository does not hold"),
    ("an apt pool with no .deb", empty_apt_pool, "holds no .deb to index"),
    ("an rpm repository with no .rpm", remove_rpms, "holds no .rpm to index"),
]


def check_reindex_refused(site, key_home, key, scratch):
    """tools/sign --reindex of each of REINDEX_REFUSALS, on a copy of SITE, fails saying why
    and leaves the copy as it was."""
    problems = []
    for number, (what, change, reason) in enumerate(REINDEX_REFUSALS):
        copy = scratch / f"reindex-refused-{number}"
        shutil.copytree(site, copy, symlinks=True)
        change(copy)
        before = file_hashes(copy)
        result = sign(ROOT, key_home, key, copy, "--reindex")
        problems += check_signing_refused(copy, before, [(f"--reindex of {what}", result, reason)])
        if (copy.parent / f"{copy.name}.next").exists():
            problems.append(f"tools/sign --reindex of {what} left {copy.name}.next")
    return problems


def check_signing_refused(site, before, attempts):
    """Each of ATTEMPTS (what, its result, words of the reason it must give) failed, saying
    why, and SITE holds the files BEFORE, byte for byte."""
    problems = [f"tools/sign of {what}: not refused" for what, result, _ in attempts if result.returncode == 0]
    problems += [f"tools/sign of {what}: refused, but not saying {reason!r}:\n{outcome(result)}"
                 for what, result, reason in attempts if result.returncode and reason not in result.stderr]
    if (file_hashes(site) if site.exists() else None) != before:
        problems.append("a refused signing changed the site")
    return problems


def check_expiry_warned(site, key_home, key, scratch):
    """tools/sign --refresh of a copy of SITE, on a clock set to some days before KEY
    expires, signs it, and warns of the expiry, naming KEY, where those days are fewer than
    EXPIRY_WARNING_DAYS alone."""
    problems = []
    for days_left in (EXPIRY_WARNING_DAYS + 10, EXPIRY_WARNING_DAYS - 10):
        copy = scratch / f"refreshed-{days_left}-days-before-expiry"
        shutil.copytree(site, copy, symlinks=True)
        result = sign(ROOT, key_home, key, copy, "--refresh",
                      clock=f"+{days_to_expiry(key_home, key) - days_left}d")
        warned = "warning" in result.stderr and key in result.stderr and "expires" in result.stderr
        if result.returncode:
            problems.append(f"tools/sign --refresh {days_left} days before the key expires failed:\n{outcome(result)}")
        elif warned != (days_left < EXPIRY_WARNING_DAYS):
            problems.append(f"tools/sign --refresh {days_left} days before the key expires"
                            f" {'warns' if warned else 'does not warn'} of it:\n{outcome(result)}")
    return problems


def copy_to_sign(dist, scratch):
    """A copy of the release folder DIST, whose check has not ended, for the site check to
    sign: its record says so, which tools/sign takes with --allow-incomplete alone."""
    copy = scratch / "release"
    shutil.copytree(dist, copy)
    return not_checked(copy, "the site check signs a copy of the release before its check ends")


def not_checked(dist, why):
    """DIST, its record saying that no part of its check ran, and WHY: what tools/sign takes
    with --allow-incomplete alone."""
    check_record.remove(dist)
    check_record.write(dist, {part: f"not run: {why}" for part in check_record.PARTS})
    return dist


def unchecked_copy(dist, scratch):
    """A copy of the release folder DIST without the check's record."""
    copy = scratch / "unchecked"
    shutil.copytree(dist, copy)
    check_record.remove(copy)
    return copy


# What a signing machine does not need, hidden from tools/sign there; and
# what publishing does not, hidden from tools/publish: no key is used there.
NOT_ON_THE_SIGNING_MACHINE = ["git", "cc", "c++", "gcc", "g++", "clang", "clang++", "cmake", "zig", "dnf", "zypper"]
NOT_FOR_PUBLISHING = ["gpg", "gpgv", "gpg-agent", "gpgsm", "rpmsign"]


def without(tools, command, scratch, hide_checkout=False, **options):
    """COMMAND, run in a mount namespace where each of TOOLS is a stand-in that fails, and
    where HIDE_CHECKOUT, the checkout an empty folder."""
    stand_in = scratch / "not-here"
    if not stand_in.exists():
        stand_in.write_text('#!/bin/sh\necho "$0: not on this machine" >&2\nexit 127\n')
        stand_in.chmod(0o755)
    hide = ('set -e\nstand_in=$1 checkout=$2; shift 2\n'
            'for tool in ' + " ".join(tools) + '; do\n'
            '  for path in $(type -ap "$tool"); do mount --bind "$stand_in" "$path"; done\n'
            'done\n'
            'if [ -n "$checkout" ]; then mount -t tmpfs checkout-not-here "$checkout"; fi\n'
            'exec "$@"')
    return run("unshare", "--mount", "--propagation", "private", "--", "bash", "-c", hide, "hide", stand_in,
               ROOT if hide_checkout else "", *command, **options)


def signing_machine(dist, scratch):
    """What a machine that holds only the release folder with its record, the key and the
    signing tools has: the tools/sign of the release's own source archive, unpacked, and
    a copy of DIST."""
    machine = scratch / "signing-machine"
    machine.mkdir()
    archive = dist / manifest.read(dist).of_kind("source")[0].name
    run("tar", "-xzf", archive, "-C", machine, check=True)
    shutil.copytree(dist, machine / "release")
    return machine / release_files.top_folder(archive.name) / "tools/sign", machine / "release"


def on_signing_machine(tools_sign, key_home, arguments, scratch, clock=None):
    """TOOLS_SIGN ARGUMENTS, as on the signing machine: the checkout an empty folder, each of
    NOT_ON_THE_SIGNING_MACHINE a stand-in that fails; on the clock that faketime sets where
    CLOCK is given."""
    return without(NOT_ON_THE_SIGNING_MACHINE, [*on_clock(clock), "env", f"GNUPGHOME={key_home}", tools_sign,
                                                *arguments], scratch,
                   hide_checkout=True, cwd=tools_sign.parent.parent.parent)


def publish(tools_publish, site, destination, scratch, dropped_after=None):
    """TOOLS_PUBLISH SITE DESTINATION, as on the signing machine, where each of
    NOT_FOR_PUBLISHING is a stand-in that fails too and GNUPGHOME is unset; where
    DROPPED_AFTER is given, its link to the server drops after that many uploads (each a
    call of rsync; a listing is none)."""
    environment = {name: value for name, value in os.environ.items() if name != "GNUPGHOME"}
    if dropped_after is not None:
        link = scratch / f"link-dropping-after-{dropped_after}"
        link.mkdir(exist_ok=True)
        (link / "uploads").write_text("0\n")
        rsync = link / "rsync"
        rsync.write_text(f'#!/bin/sh\ncase " $* " in *" --list-only "*) exec {shutil.which("rsync")} "$@" ;; esac\n'
                         f'uploads=$(($(cat {link}/uploads) + 1))\necho "$uploads" >{link}/uploads\n'
                         f'if [ "$uploads" -gt {dropped_after} ]; then\n'
                         '  echo "rsync: connection unexpectedly closed (dropped by the check)" >&2; exit 12\nfi\n'
                         f'exec {shutil.which("rsync")} "$@"\n')
        rsync.chmod(0o755)
        environment["PATH"] = f"{link}:{environment['PATH']}"
    return without(NOT_ON_THE_SIGNING_MACHINE + NOT_FOR_PUBLISHING, [tools_publish, site, destination], scratch,
                   hide_checkout=True, env=environment, cwd=scratch)


def signature_bearing(path):
    """Whether the site's file at PATH carries a signature or a signing's time, which two
    signings of one release make apart: every other file they make the same."""
    name = path.rsplit("/", 1)[-1]
    return (name.endswith((".asc", ".sig")) or name in ("InRelease", "Release.gpg")
            or path.startswith(f"{SITE['rpm']}/") or name.startswith(("addints.db", "addints.files")))


def unhashed(path):
    return re.sub(r"/[0-9a-f]{64}-", "/<sha256>-", path)


def masked_rpm_index(path):
    """An rpm index file, but for what a signed .rpm sets: its checksum, its size, where its
    header lies and its file's time."""
    text = gzip.decompress(path.read_bytes()).decode()
    for pattern in (r"[0-9a-f]{64}", r'package="\d+"', r'start="\d+"', r'end="\d+"', r'file="\d+"'):
        text = re.sub(pattern, "<signed>", text)
    return text


def unsigned_database(path):
    """What a pacman database says of each package, but for its signature (%PGPSIG%)."""
    with tarfile.open(path) as database:
        entries = {member.name: database.extractfile(member).read().decode() for member in database.getmembers()
                   if member.isfile()}
    return tuple(sorted((name, re.sub(r"%PGPSIG%\n[^\n]*\n", "", text)) for name, text in entries.items()))


def check_same_site(ours, theirs, scratch):
    """The site that the signing machine made holds the files of the checkout's, and the same
    bytes but where a signature or a signing's time stands: the .rpms are the same once
    rpmsign --delsign takes their signatures out, the rpm index but for what the signed
    .rpms set, pacman's databases but for the signatures, and apt's Release but for its
    Date and Valid-Until."""
    mine, other = file_hashes(ours), file_hashes(theirs)
    # createrepo_c names each index file after its checksum, which a signed .rpm's sets.
    if sorted(map(unhashed, mine)) != sorted(map(unhashed, other)):
        return [f"the sites differ in their files: {sorted(set(map(unhashed, mine)) ^ set(map(unhashed, other)))}"]
    problems = [f"{path} differs" for path in mine if not signature_bearing(path) and mine[path] != other[path]
                and not path.endswith("/Release")]
    for path in (path for path in mine if path.endswith("/Release")):
        undated = [[line for line in (site / path).read_text().splitlines()
                    if not line.startswith(("Date:", "Valid-Until:"))]
                   for site in (ours, theirs)]
        if undated[0] != undated[1]:
            problems.append(f"{path} differs beyond its Date and Valid-Until")
    indexes = [{unhashed(path): site / path for path in hashes if path.endswith(".xml.gz")}
               for site, hashes in ((ours, mine), (theirs, other))]
    problems += [f"{SITE['rpm']}/repodata holds no {kind} index to compare"
                 for kind in ("primary", "filelists", "other")
                 if not any(name.endswith(f"-{kind}.xml.gz") for name in indexes[0])]
    if not any(re.search(r"/addints\.db$", path) for path in mine):
        problems.append("the site holds no pacman database to compare")
    for name, path in indexes[0].items():
        if masked_rpm_index(path) != masked_rpm_index(indexes[1][name]):
            problems.append(f"{name} differs beyond the signed .rpms' checksums, sizes and times")
    for path in (path for path in mine if re.search(r"/addints\.(db|files)(\.tar\.gz)?$", path)):
        if len({unsigned_database(site / path) for site in (ours, theirs)}) != 1:
            problems.append(f"{path} differs beyond its packages' signatures")
    for path in (path for path in mine if path.endswith(".rpm")):
        stripped = []
        for number, site in enumerate((ours, theirs)):
            copy = Path(scratch) / f"delsign-{number}.rpm"
            shutil.copyfile(site / path, copy)
            run("rpmsign", "--delsign", copy, check=True)
            stripped.append(copy.read_bytes())
        if stripped[0] != stripped[1]:
            problems.append(f"{path} differs beyond its signature")
    return problems


def check_refreshed(site, before, before_date):
    """tools/sign --refresh changed SITE, whose files' hashes were BEFORE, in apt's
    APT_RELEASE_FILES alone (the indexes' by-hash copies written again, the same bytes), its
    Release of a later Date than BEFORE_DATE and as valid as the site's."""
    after = file_hashes(site)
    changed = sorted(path for path in before.keys() | after.keys() if before.get(path) != after.get(path))
    top = sorted(f"{SITE['apt']}/dists/{APT_SUITE}/{name}" for name in APT_RELEASE_FILES)
    problems = [] if changed == top else [f"tools/sign --refresh changed {changed}, not {top} alone"]
    date = email.utils.parsedate_to_datetime(release_fields(site)["Date"])
    if date <= email.utils.parsedate_to_datetime(before_date):
        problems.append(f"tools/sign --refresh dated Release {date}, not later than {before_date}")
    return problems + check_apt_index(site, VALID_DAYS)


def lapsed(root):
    """ROOT, run on a clock set past the site's validity."""
    return on_a_clock(root, LAPSED)


def check_frozen(family, sites, web, url, scratch, keys, fingerprint, key_home, builds, versions):
    """FAMILY, whose index can expire: a root that installed the first version from a copy
    of the site, which then froze at the newest signing and is served on past its validity,
    is refused in FAMILY's own words, and its upgrade, every step run, takes nothing of
    what the copy offers (the first signing's lists stay, and hold no newer version);
    once tools/sign --refresh signs the copy again, on that clock, it changed apt's top
    files alone, and FAMILY upgrades to the newest version, case table."""
    first_site, site = sites
    frozen = web / f"frozen-for-{family.name}"
    shutil.copytree(first_site, frozen, symlinks=True)
    with served_as_site(frozen, scratch) as served:
        root = make_root(family, scratch, f"{family.name}-frozen", f"{url}/site", keys["release"], fingerprint,
                         served=served)
        try:
            problems = check_step(root, "install", root.perform(family.install), versions[0], builds)
            if problems:
                return problems
            shutil.rmtree(frozen)
            shutil.copytree(site, frozen, symlinks=True)
            late = lapsed(root)
            results = [late.perform([step]) for step in family.upgrade]
            refusal = next((result for result in results if result.returncode), None)
            if refusal is None or family.expired not in outcome(refusal):
                problems.append(f"{family.name}, the clock past the copy's validity, does not refuse it saying"
                                f" {family.expired!r}:\n{outcome(refusal or results[-1])}")
            problems += check_version(root, versions[0], "upgrading from the frozen copy")
            before, before_date = file_hashes(frozen), release_fields(frozen)["Date"]
            refreshed = sign(ROOT, key_home, fingerprint, frozen, "--refresh", clock=LAPSED)
            if refreshed.returncode:
                return problems + [f"tools/sign --refresh failed:\n{outcome(refreshed)}"]
            return problems + check_refreshed(frozen, before, before_date) + check_step(
                late, "upgrading after tools/sign --refresh", late.perform(family.upgrade), versions[1], builds)
        finally:
            done_with(root)


def last_stage(family):
    """The number of the last stage of PUBLISH_ORDER that uploads files of FAMILY's
    repository: once it is done, FAMILY has the new site."""
    folder = SITE[release_files.KINDS[family.kind].repository] + "/"
    return max(number for number, (_, patterns) in enumerate(PUBLISH_ORDER, 1)
               if any(pattern.startswith(folder) for pattern in patterns))


def check_publish(tools_publish, sites, web, url, scratch, keys, fingerprint, builds, versions):
    """TOOLS_PUBLISH, as on the signing machine and with no key, uploads the first signing's
    site into an empty web root, from which each family installs the first version; then
    the newest site, its link to the server dropping after each stage of PUBLISH_ORDER in
    turn. Each time, every family upgrades from the web root without an error, to the first
    version until the last stage of its repository is done, and to the newest from then on
    (case table); once the upload ends, the web root is the site, file for file."""
    first_site, site = sites
    published = web / "published"
    done = publish(tools_publish, first_site, published, scratch)
    if done.returncode:
        return [f"tools/publish of the first site failed:\n{outcome(done)}"]
    with served_as_site(published, scratch) as served:
        roots = [make_root(family, scratch, f"{family.name}-published", f"{url}/site", keys["release"], fingerprint,
                           served=served) for family in FAMILIES]

        def each_root(step):
            with ThreadPoolExecutor(len(roots)) as pool:
                return [problem for problems in pool.map(step, roots) for problem in problems]

        def upgrade(root, stages_done, stage):
            version = versions[1] if stages_done >= last_stage(root.family) else versions[0]
            return check_step(root, f"upgrading from an upload stopped after {stage}",
                              root.perform(root.family.upgrade), version, builds)

        try:
            problems = each_root(lambda root: check_step(root, "install", root.perform(root.family.install),
                                                         versions[0], builds))
            for number, (stage, _) in enumerate(PUBLISH_ORDER, 1):
                if problems:
                    return problems
                dropped = publish(tools_publish, site, published, scratch, dropped_after=number)
                if dropped.returncode == 0 or "dropped by the check" not in dropped.stderr:
                    return [f"tools/publish, its link dropped after {stage}, does not stop for it:\n{outcome(dropped)}"]
                problems = each_root(lambda root: upgrade(root, number, stage))
            done = publish(tools_publish, site, published, scratch)
            if done.returncode:
                return problems + [f"tools/publish failed:\n{outcome(done)}"]
            problems += each_root(lambda root: check_step(root, "upgrading from the whole upload",
                                                          root.perform(root.family.upgrade), versions[1], builds))
            return problems + ([] if file_hashes(published) == file_hashes(site) else
                               ["the web root is not the site, file for file, once tools/publish has ended"])
        finally:
            for root in roots:
                done_with(root)


# The key's rotation, and then its extension, on the site once every check
# above has run on it: its phases in order, each a version that the check
# makes, whose keyring packages carry KEYS (the check's, by whose; where
# EXTENDED, as the new key is once a maintainer extends it), signed by
# tools/sign with OPTIONS ({whose}: that key's fingerprint; the last names
# the signing key), from the keyring where the new key is extended where
# EXTENDED, on a clock a day past the new key's first expiry where LATE; the
# first phase is the site as the signings above left it. Then each user, by
# what it does in each phase (on that clock): "-" nothing; install, as the
# README says, with the key that the site serves then; upgrade, with its
# family's update command, to the phase's version; go-back, to the one
# before; renew, the README's step after an extension, where its family has
# one (Family.renew), and unrenewed, the upgrade before it, which meets the
# expiry as "expired" does, where it has one; refused: its upgrade is refused in its family's words
# (Family.unknown_key), and does not take the phase's version; expired: its
# upgrade meets the key's first expiry, in its family's words where it has
# any (Family.expired_key), and is refused where the family refuses it, else
# takes the phase's version.
@dataclass
class Phase:
    name: str
    keys: tuple = None
    options: list = None
    extended: bool = False
    late: bool = False


ROTATION = [
    Phase("under the old key alone"),
    Phase("in the window", ("release", "new"), ["--new-key", "{new}", "{release}"]),
    Phase("once the new key signs alone", ("new",), ["--replacing", "{release}", "{new}"]),
    Phase("once the new key is extended", ("new",), ["{new}"], extended=True),
    Phase("past the new key's first expiry", ("new",), ["{new}"], extended=True, late=True),
]
ROTATION_USERS = [
    ("installed under the old key", ["install", "upgrade", "upgrade", "upgrade", "unrenewed renew upgrade"]),
    ("first installed in the window", ["-", "install", "upgrade", "-", "-"]),
    ("first installed once the new key signs alone; the control of the extension: not upgraded since",
     ["-", "-", "install go-back", "-", "expired"]),
    ("the control of the rotation: not upgraded in the window", ["install", "-", "refused", "-", "-"]),
]


def rotation_story(steps, versions):
    """What a user of ROTATION_USERS does, in words."""
    words = {"install": "installs {}", "upgrade": "upgrades to {}", "go-back": "goes back to {}",
             "refused": "is refused", "renew": "does what its family does after an extension",
             "unrenewed": "is refused first where its family must do something after an extension",
             "expired": "meets the first expiry"}
    return "; ".join(f"{phase.name}, " + ", ".join(
        words[step].format(versions[number - 1] if step == "go-back" else versions[number])
        for step in phase_steps.split()) for number, (phase, phase_steps) in enumerate(zip(ROTATION, steps))
        if phase_steps != "-")


def check_rotation(check, site, url, scratch, homes, fingerprints, keys, releases, earlier, builds):
    """ROTATION on SITE, at URL: each phase's release of RELEASES (a version and its dist/,
    in the phases' order; the first's already signed, as are those in the dist/ folders
    EARLIER) signed into it from the keyring of HOMES (as made, and with the new key
    extended; KEYS the public keys, by whose), then what each user of ROTATION_USERS
    does in each family of FAMILY_TOOLS, the families beside each other, each one's
    users one after another; each step's version passes the case table. Every .rpm of
    the repository is signed with the new key in the end; every file of releases/ stays
    as it was."""
    versions = [version for version, _ in releases]
    roots, problems = {}, {(tool, user): [] for tool in FAMILY_TOOLS for user, _ in ROTATION_USERS}
    kept = {folder.name: file_hashes(folder) for folder in (site / SITE["releases"]).iterdir()}
    try:
        for number, phase in enumerate(ROTATION):
            version, dist = releases[number]
            clock = f"+{days_to_expiry(homes[False], fingerprints['new']) + 1}d" if phase.late else None
            if phase.options:
                options = [option.format(**fingerprints) for option in phase.options]
                done = sign(ROOT, homes[phase.extended], options[-1], site, "--allow-incomplete", *options[:-1],
                            release=dist, clock=clock)
                if not signed(check, f"tools/sign {' '.join(phase.options)} of {version}"
                              + (f", on a clock {clock}" if clock else ""), done):
                    return
                if "--new-key" in phase.options:
                    check(f"{phase.name}, apt's InRelease and Release.gpg and rpm's repomd.xml.asc verify with either"
                          " key alone, by gpgv; repomd.xml.key and addints.asc are the old key", check_window, site,
                          keys, scratch)
            key = shutil.copyfile(site / SITE["key"], scratch / f"rotation-key-{number}.asc")
            fingerprint = primary_fingerprints(key)[0]

            def users_of(tool):
                family = FAMILY[tool]
                for user, (name, steps) in enumerate(ROTATION_USERS):
                    for step in steps[number].split():
                        if problems[tool, name] or step == "-":
                            break
                        try:
                            problems[tool, name] += rotation_step(family, step, roots, (tool, user), scratch, url,
                                                                  key, fingerprint, versions, number, clock, builds)
                        except Exception as error:
                            problems[tool, name].append(f"could not be checked: {type(error).__name__}: {error}")

            with ThreadPoolExecutor(len(FAMILY_TOOLS)) as pool:
                list(pool.map(users_of, FAMILY_TOOLS))
    finally:
        for root in roots.values():
            done_with(root)
    for tool in FAMILY_TOOLS:
        for name, steps in ROTATION_USERS:
            check(f"{tool}: {name}: {rotation_story(steps, versions)}, case table",
                  lambda found=problems[tool, name]: found)
    check("each .rpm of the repository is signed with the new key, and is its release's without its signature",
          check_signature_removed, site, [*earlier, *(dist for _, dist in releases)], scratch)
    check(f"every file of {', '.join(sorted(kept))} in {SITE['releases']}/ as the old key signed it",
          lambda: [problem for version, before in kept.items() for problem in check_kept(site, version, before)])


def check_window(site, keys, scratch):
    """In the window: apt's InRelease and Release.gpg, and rpm's repomd.xml.asc, each hold a
    good signature by the old key and one by the new key, as gpgv finds with either key
    alone, and no bad one (apt and dnf take a good signature by a key that they hold;
    gpgv itself exits 2 for the one that it cannot check); zypper's repomd.xml.key, which
    says whose signature it checks, and the site's key are the old key's."""
    suite, repodata = site / SITE["apt"] / "dists" / APT_SUITE, site / SITE["rpm"] / "repodata"
    problems = []
    for whose in ("release", "new"):
        keyring, fingerprint = gpg_keyring(keys[whose], scratch), primary_fingerprints(keys[whose])[0]
        for signature, signed in ((suite / "InRelease", None), (suite / "Release.gpg", suite / "Release"),
                                  (repodata / "repomd.xml.asc", repodata / "repomd.xml")):
            status = run("gpgv", "--status-fd", "1", "--keyring", keyring, signature,
                         *([signed] if signed else [])).stdout
            if f"[GNUPG:] VALIDSIG {fingerprint} " not in status or "[GNUPG:] BADSIG" in status:
                problems.append(f"{signature.name}: no good signature by the {whose} key alone, as gpgv finds:\n"
                                f"{status}")
    for public in (repodata / "repomd.xml.key", site / SITE["key"]):
        if primary_fingerprints(public) != primary_fingerprints(keys["release"]):
            problems.append(f"{public.relative_to(site)} is not the old key alone")
    return problems


def primary_fingerprints(armored):
    """The fingerprint of each key of the armored file ARMORED."""
    listing = run("gpg", "--batch", "--with-colons", "--show-keys", armored, check=True).stdout.splitlines()
    return [line.split(":")[9] for before, line in zip(["", *listing], listing)
            if line.startswith("fpr:") and before.startswith("pub:")]


def rotation_step(family, step, roots, user, scratch, url, key, fingerprint, versions, number, clock, builds):
    """STEP of a user of ROTATION_USERS in FAMILY, in the phase NUMBER, on CLOCK; its problems."""
    version = versions[number]
    if step == "install":
        roots[user] = make_root(family, scratch, f"rotation-{family.name}-{user[1]}", f"{url}/site", key,
                                fingerprint)
        root = on_a_clock(roots[user], clock)
        return check_step(root, "install", root.perform(family.install), version, builds)
    root = on_a_clock(roots[user], clock)
    if step == "upgrade":
        return check_step(root, "upgrading", root.perform(family.upgrade), version, builds)
    if step == "go-back":
        return check_step(root, "going back", root.perform(family.go_back, versions[number - 1]),
                          versions[number - 1], builds)
    if step == "renew":
        return step_failed(family.name, "renewing", root.perform(family.renew)) if family.renew else []
    if step == "unrenewed" and not family.renew:
        return []
    words, refused = (family.unknown_key, True) if step == "refused" else (family.expired_key, family.expiry_refused)
    # Every step run: apt's update keeps the lists that it had, and only warns; what they
    # list it may still upgrade to, but never to what the refused index offers.
    said = "\n".join(outcome(root.perform([step])) for step in family.upgrade)
    if words and words not in said:
        return [f"{family.name}: its upgrade does not say {words!r}:\n{said}"]
    if not refused:
        return check_installed(root, version, builds, "upgrading" + (f", which says {words!r}" if words else ""))
    now = family.installed(root)
    return [] if now != family.version(version) else [f"{family.name}: refused, but {now} is installed:\n{said}"]


def on_a_clock(root, clock):
    """ROOT, run on the clock CLOCK where given."""
    return dataclasses.replace(root, command=[*on_clock(clock), *root.command], clock=clock) if clock else root


def released_checkout(check, future, version):
    """The checkout of VERSION that FUTURE, a make_release, gives; or None, its error or
    its log's end shown and the check failed."""
    try:
        checkout, log = future.result()
        shown = None if checkout else log.read_text()[-6000:]
    except (Exception, SystemExit) as error:
        checkout, shown = None, f"{type(error).__name__}: {error}"
    if checkout is None:
        print(shown)
        check(f"{version}'s tools/release", lambda: ["it failed (above)"])
    return checkout


def signed(check, what, result):
    print(outcome(result))
    if result.returncode:
        check(what, lambda: ["it failed (above)"])
    return result.returncode == 0


def main(dist, builds, zig, wheel_tools):
    dist = Path(dist).resolve()
    check = Checks()
    version = manifest.read(dist).version
    builds = Path(builds)

    with (tempfile.TemporaryDirectory(prefix="signed.") as scratch, ThreadPoolExecutor(1) as beside,
          contextlib.ExitStack() as serving):
        scratch = Path(scratch)
        # The web server's workers read the sites as nobody.
        scratch.chmod(0o755)
        targets = manifest.read(dist).targets
        newer = next_version(version)
        # Short: gpg-agent's socket lives in it.
        key_home = Path(tempfile.mkdtemp(prefix="k.", dir="/tmp"))
        roots = []
        try:
            fingerprints = {"release": make_key(key_home, "addints test release key"),
                            "other": make_key(key_home, "addints wrong key"),
                            "new": make_key(key_home, "addints test new release key")}
            keys = {whose: export(key_home, key, scratch / f"{whose}.asc") for whose, key in fingerprints.items()}
            release_key = fingerprints["release"]
            web = scratch / "web"
            web.mkdir()
            site = web / "site"
            # Started first: the versions' keyring packages name its address.
            url = serving.enter_context(web_server(web, scratch))
            print(f"== serving the sites at {url}")
            print(f"== {version} and {newer}, each released for {' '.join(next_targets(targets))} (tools/release)"
                  " in a scratch clone whose packaging/keys/ holds the release key, the second beside the first"
                  " signing")
            # The other key stays a stranger's: the users' keyring packages never carry it.
            committed = {release_key: keys["release"]}
            first_checkout = released_checkout(check, beside.submit(
                make_release, scratch, "first", version, None, targets, committed, f"{url}/site"), version)
            if first_checkout is None:
                return check.report()
            # Once the first is made: a failed one stops the check without waiting for it.
            next_release = beside.submit(make_release, scratch, "next", version, newer, targets, committed,
                                         f"{url}/site")
            # The rotation's versions, of this machine's CPU alone: what a key reaches is the repositories.
            # The new key as a maintainer extends it, in a copy of the keyring.
            new_extended = serving.enter_context(extended_key_home(key_home, fingerprints["new"]))
            extended_keys = {**keys, "new": export(new_extended, fingerprints["new"], scratch / "new-extended.asc")}
            rotation_versions, rotation_releases = [newer], []
            for phase in ROTATION[1:]:
                rotation_versions.append(next_version(rotation_versions[-1]))
                carried = extended_keys if phase.extended else keys
                rotation_releases.append(beside.submit(
                    make_release, scratch, f"rotation-{len(rotation_versions)}", version, rotation_versions[-1],
                    None, {fingerprints[whose]: carried[whose] for whose in phase.keys}, f"{url}/site"))
            first_dist = first_checkout / "dist"
            release = copy_to_sign(first_dist, scratch)
            before = file_hashes(release)
            refused = [(f"{version}, whose check has not ended, without --allow-incomplete",
                        sign(ROOT, key_home, release_key, site, release=release), "did not run every part")]
            check("tools/sign refuses, without --allow-incomplete, a release whose check has not ended; no site",
                  check_signing_refused, site, None, refused)
            validity = ("--valid-for", str(VALID_DAYS))
            if not signed(check, f"tools/sign of {version}", sign(ROOT, key_home, release_key, site,
                                                                   "--allow-incomplete", *validity, release=release)):
                return check.report()
            check(f"apt's index: valid for {VALID_DAYS} days (--valid-for), each index under by-hash/",
                  check_apt_index, site, VALID_DAYS)
            first_release = file_hashes(site / SITE["releases"] / version)
            check("the release's folder as it was, and in the site", check_unchanged, site, release, version, before)
            check(f"{SITE['key']} is the release key", check_public_key, site, release_key)
            check(f"{CHECKSUMS}.asc and the .sigs, by gpgv", check_checksums, site, version, scratch)
            elsewhere = scratch / "signed-on-the-signing-machine"
            machine_sign, machine_release = signing_machine(release, scratch)
            if signed(check, "tools/sign of the release's source archive, with no git, checkout or build/",
                      on_signing_machine(machine_sign, key_home, ["--allow-incomplete", *validity, release_key,
                                                                  elsewhere, machine_release], scratch)):
                check("the signing machine's site is the checkout's, file for file, but for signatures",
                      check_same_site, site, elsewhere, scratch)
                before, before_date = file_hashes(elsewhere), release_fields(elsewhere)["Date"]
                # A day on, as the timer runs it: a refresh in the signing's own second would
                # write the same Release.
                if signed(check, "tools/sign --refresh there, a day later", on_signing_machine(
                        machine_sign, key_home, ["--refresh", release_key, elsewhere], scratch, clock="+1d")):
                    check("tools/sign --refresh there changes apt's Release, InRelease and Release.gpg alone, dated"
                          f" later, valid for {VALID_DAYS} days", check_refreshed, elsewhere, before, before_date)
            check("tools/sign --reindex refuses, each copy as it was: "
                  + ", ".join(what for what, _, _ in REINDEX_REFUSALS), check_reindex_refused, site, key_home,
                  release_key, scratch)
            checkout = released_checkout(check, next_release, newer)
            if checkout is None:
                return check.report()
            check(f"the packages of {newer}, as tools/check checks every package", check_next_packages,
                  checkout, zig, wheel_tools)
            if check.results[-1][1]:
                return check.report()
            before_refusals = file_hashes(site)
            ed25519 = make_key(key_home, "addints ed25519 key", "ed25519")
            attempts = [(f"{version} again", sign(ROOT, key_home, release_key, site, "--allow-incomplete",
                                                  release=release), "already"),
                        (f"{newer} with another key", sign(checkout, key_home, fingerprints["other"], site,
                                                           "--allow-incomplete"), "another key"),
                        (f"{newer} unchecked", sign(checkout, key_home, release_key, site, "--allow-incomplete",
                                                    release=unchecked_copy(checkout / "dist", scratch)),
                         "no record of a check"),
                        (f"{newer}, of fewer targets, without --allow-incomplete",
                         sign(checkout, key_home, release_key, site), "lacks targets"),
                        (f"{newer} with an Ed25519 key", sign(checkout, key_home, ed25519, site, "--allow-incomplete"),
                         "must be RSA of 4096 bits"),
                        (f"{newer} valid for 0 days", sign(checkout, key_home, release_key, site, "--allow-incomplete",
                                                           "--valid-for", "0"), "a whole number from 1"),
                        (f"{newer} the day after the key expires",
                         sign(checkout, key_home, release_key, site, "--allow-incomplete",
                              clock=f"+{days_to_expiry(key_home, release_key) + 1}d"), f"{release_key} expired on"),
                        (f"{newer} in a window with the key that signs it as the new one",
                         sign(checkout, key_home, release_key, site, "--allow-incomplete", "--new-key", release_key),
                         "the window's is another"),
                        (f"{newer} in a window whose keyring packages do not carry the new key",
                         sign(checkout, key_home, release_key, site, "--allow-incomplete", "--new-key",
                              fingerprints["new"]), f"do not carry {fingerprints['new']}"),
                        (f"{newer} by the new key, taking over a site of another key than --replacing names",
                         sign(checkout, key_home, fingerprints["new"], site, "--allow-incomplete", "--replacing",
                              fingerprints["other"]), "which --replacing names"),
                        ("--reindex --replacing", sign(ROOT, key_home, fingerprints["new"], site, "--reindex",
                                                       "--replacing", release_key), "usage: tools/sign")]
            check(f"tools/sign refuses {version} again, another key, an unchecked release, one of fewer targets,"
                  " an Ed25519 key, a validity of 0 days, an expired key, a window of one key or of a key that the"
                  " keyring packages do not carry, a takeover of another key's site or with --reindex; the site as"
                  " it was",
                  check_signing_refused, site, before_refusals, attempts)
            check(f"tools/sign warns of a key that expires within {EXPIRY_WARNING_DAYS} days, and signs; not of one"
                  " that expires later", check_expiry_warned, site, key_home, release_key, scratch)
            unpublished = make_key(key_home, "addints unpublished key")
            new_site = web / "signed-by-a-key-of-no-keyring"
            with extended_key_home(key_home, release_key) as extended_home:
                check(f"tools/sign refuses {newer} with a key that its keyring packages do not carry, with the"
                      " release key extended since they were made, and a takeover of no site; no site",
                      check_signing_refused, new_site, None,
                      [(f"{newer} with {unpublished}", sign(checkout, key_home, unpublished, new_site,
                                                             "--allow-incomplete"), f"do not carry {unpublished}"),
                       (f"{newer} with {release_key} extended", sign(checkout, extended_home, release_key, new_site,
                                                                      "--allow-incomplete"),
                        f"carry {release_key} expiring on"),
                       (f"{newer} by the new key, taking over no site", sign(
                           checkout, key_home, fingerprints["new"], new_site, "--allow-incomplete", "--replacing",
                           release_key), "is no site")])
            roots = [make_root(family, scratch, family.name, f"{url}/site", keys["release"], release_key)
                     for family in FAMILIES]
            for root in roots:
                check(f"{root.family.name}: the README's repository, over HTTP: installs {version}, case table",
                      lambda r=root: check_step(r, "install", r.perform(r.family.install), version, builds))
            first_site = scratch / "site-as-first-signed"
            shutil.copytree(site, first_site, symlinks=True)
            print(f"== signing {newer} into the same site")
            if not signed(check, f"tools/sign of {newer}", sign(checkout, key_home, release_key, site,
                                                                 "--allow-incomplete")):
                return check.report()
            check(f"every file of {SITE['releases']}/{version}/ as it was", check_kept, site, version,
                  first_release)
            check(f"the repositories serve every package of {version} and of {newer}, once", check_served, site,
                  [first_dist, checkout / "dist"])
            check("each signed .rpm without its signature is its release's", check_signature_removed, site,
                  [first_dist, checkout / "dist"], scratch)
            check(f"{CHECKSUMS}.asc and the .sigs of {newer}, by gpgv", check_checksums, site, newer, scratch)
            check(f"apt's index, signed without --valid-for: valid for the site's {VALID_DAYS} days still; each"
                  " index under by-hash/", check_apt_index, site, VALID_DAYS)
            for root in roots:
                upgrade = " ".join([root.family.name, *root.family.upgrade[-1]])
                upgrade = upgrade.replace("{url}", "<site>")
                check(f"{root.family.name}: {upgrade} upgrades to {newer}, case table"
                      + (f", {newer}'s changelog entry" if root.family.changelog else ""),
                      lambda r=root: check_step(r, "upgrading", r.perform(r.family.upgrade), newer, builds)
                      + check_changelog(r, newer))
            check(f"{', '.join(r.family.name for r in roots if r.family.versions)} list every version",
                  check_listed, roots, [version, newer])
            check("dnf and zypper, as on each CPU that an .rpm serves, fetch its newest .rpm through the"
                  " README's repository", check_each_cpu, scratch, f"{url}/site", keys["release"],
                  release_key, [first_dist, checkout / "dist"])
            check("pip, asked for each platform tag of each wheel alone, takes its newest wheel from the"
                  " README's index; its program passes the case table, under qemu or wine",
                  check_each_wheel, scratch, f"{url}/site", [first_dist, checkout / "dist"], builds)
            if msis(first_dist):
                check(f"msiexec under wine, each MSI as the README says: installs {version}, case table on"
                      f" PATH; {newer} upgrades it, case table; {version} refused, then allowed with"
                      " ALLOWDOWNGRADE=1; removed, files, Uninstall entry and PATH with it", check_msi.check_lives,
                      msis(first_dist), msis(checkout / "dist"), f"{url}/site", check_release.Unpacked(scratch / "msi"))
            for root in roots:
                check(f"{root.family.name}: back to {version}, case table",
                      lambda r=root: check_step(r, "going back", r.perform(r.family.go_back, version), version,
                                                builds))
            sites, versions = (first_site, site), (version, newer)
            for family in (family for family in FAMILIES if family.expired):
                check(f"{family.name}: a copy of the site frozen at {newer} and served past its validity is"
                      f" refused ({family.expired!r}), and its upgrade takes nothing; after tools/sign"
                      f" --refresh, it upgrades to {newer}, case table; the refresh changes apt's top files alone",
                      check_frozen, family, sites, web, url, scratch, keys, release_key, key_home,
                      builds, versions)
            check(f"tools/publish of the release's source archive, with no key, git or checkout, of {version}'s"
                  f" site then {newer}'s, stopped after each stage of its order:"
                  f" {', '.join(name for name, _ in PUBLISH_ORDER)}; each family upgrades from each without an"
                  f" error, to {newer} once its repository's last stage is done, else to {version}, case table",
                  check_publish, machine_sign.parent / "publish", sites, web, url, scratch, keys, release_key,
                  builds, versions)
            refusal = Refusals(site, first_site, [first_dist, checkout / "dist"], fingerprints, keys, key_home)
            check_refusals(check, refusal, web, url, scratch)
            releases = [(newer, checkout / "dist")]
            for rotated, future in zip(rotation_versions[1:], rotation_releases):
                rotated_checkout = released_checkout(check, future, rotated)
                if rotated_checkout is None:
                    return check.report()
                releases.append((rotated, not_checked(rotated_checkout / "dist", "a version of the key's rotation,"
                                                      " whose packages are made as the next version's, which are"
                                                      " checked")))
            print("== the key's rotation: " + "; ".join(f"{phase.name}, {rotated}" for phase, (rotated, _)
                                                        in zip(ROTATION, releases)))
            check_rotation(check, site, url, scratch, {False: key_home, True: new_extended}, fingerprints, keys,
                           releases, [first_dist], builds)
        finally:
            # A check that stops early waits for no release still queued.
            beside.shutdown(wait=False, cancel_futures=True)
            for root in roots:
                done_with(root)
            run("gpgconf", "--homedir", key_home, "--kill", "all")
            shutil.rmtree(key_home, ignore_errors=True)

    return check.report()


if __name__ == "__main__":
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
