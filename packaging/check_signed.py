#!/usr/bin/env python3
"""Checks the signing step and its repositories over time, as users meet them.

usage: check_signed.py DIST BUILDS VERSION
       (as root, with Python that has pefile and yaml; DIST: the checkout's dist/, the
       checked release that tools/release --sign signs; what the signing step
       and this check need installed, tools/release --check installs; the
       packages go into scratch roots, never onto this machine)

It makes the next version the way the maintainer's guide says (in a scratch
clone: the version raised, a changelog entry on top, committed, then
tools/release and tools/release --check, for this machine's CPU alone), and
two throwaway keys of the type that the guide recommends. It signs DIST with
the first into a scratch site, which a web server on the loopback serves;
apt, dnf, zypper and pacman, each configured with the README's own text,
install addints from it over HTTP into scratch roots. It then signs the next
version into the same site, and requires every file of the first release to
be as it was and every repository to serve both; each package manager
upgrades with its own update command, gets the next version, with its
changelog entry, and goes back to the first the family's way; the program
passes the case table each time. Then the refusals, over HTTP: apt of a
changed Packages, of an InRelease signed by another key and of the right
repository under the wrong key; dnf of an .rpm signed by another key or by
none, and of a repomd.xml unsigned or signed by another key; zypper of a
changed .rpm and of an unsigned repomd.xml; pacman of a changed package and
of a database signed by another key.
"""

import contextlib
import datetime
import filecmp
import gzip
import hashlib
import os
import re
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

# Debian's python3-dnf, which the Python that runs the check has.
import dnf.rpm

import release_files
from release_files import RELEASE
from check_release import ROOT, Checks, launcher, step_failed, use_installed

# The preset whose packages this machine installs and runs, and the only
# target of the next version that the check makes.
NATIVE = "linux-musl-x86_64"
# The type of the release key, as docs/releases.md recommends it: what every
# family's supported releases verify.
KEY_TYPE = "rsa4096"


def native_target():
    return next(target for target in release_files.targets() if target["preset"] == NATIVE)


def native(kind):
    """KIND's name for NATIVE's CPU."""
    return native_target()[release_files.ARCHITECTURE_FIELDS[kind]]


def run(*command, **options):
    return subprocess.run([str(part) for part in command], capture_output=True, text=True, **options)


def make_key(home, name):
    """A new signing key of KEY_TYPE with no passphrase; its fingerprint."""
    run("gpg", "--batch", "--homedir", home, "--passphrase", "", "--quick-gen-key",
        f"{name} <{name.replace(' ', '-')}@addints.invalid>", KEY_TYPE, "sign", "never", check=True)
    listing = run("gpg", "--batch", "--homedir", home, "--with-colons", "--list-keys", name, check=True).stdout
    return next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:"))


def export(home, key, output):
    output.write_text(run("gpg", "--batch", "--homedir", home, "--armor", "--export", key, check=True).stdout)
    return output


def sign_with(home, key, *args):
    run("gpg", "--batch", "--yes", "--homedir", home, "--local-user", key, *args, check=True)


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


def make_next_release(scratch, version):
    """A checkout of the next version, released and checked for NATIVE alone: HEAD cloned,
    project(VERSION) raised, the manual dated, an entry put on top of CHANGELOG.md, committed; then
    tools/release and tools/release --check in it. Its checkout, or None and a log."""
    newer = next_version(version)
    checkout = scratch / "next"
    log = scratch / "next-release.log"
    run("git", "clone", "--quiet", ROOT, checkout, check=True)
    def rewrite(path, change):
        text = path.read_text()
        if change(text) == text:
            raise SystemExit(f"check_signed.py: the bump to {newer} found nothing to change in {path.name}")
        path.write_text(change(text))

    rewrite(checkout / "CMakeLists.txt", lambda text: text.replace(f"project(addints VERSION {version} ",
                                                                   f"project(addints VERSION {newer} ", 1))
    changelog = checkout / "CHANGELOG.md"
    text = changelog.read_text()
    # A day after the version below it: the changelogs' dates must rise.
    date = (datetime.date.fromisoformat(release_files.changelog_entries(text)[0][1])
            + datetime.timedelta(days=1)).isoformat()
    rewrite(checkout / "src/addints.1.in", lambda text: re.sub(
        r"^\.Dd .*$", datetime.date.fromisoformat(date).strftime(".Dd %B %-d, %Y"), text, count=1,
        flags=re.MULTILINE))
    first = text.index("\n## ") + 1
    changelog.write_text(f"{text[:first]}## {newer} ({date})\n\n- {next_note(newer)}\n\n{text[first:]}")
    run("git", "-C", checkout, "-c", "user.name=addints check", "-c", "user.email=check@addints.invalid",
        "commit", "--quiet", "--all", "--message", f"Release {newer}", check=True)
    environment = {**os.environ, "ADDINTS_TARGETS": NATIVE}
    with log.open("w") as output:
        for step in ([], ["--check"]):
            done = subprocess.run([checkout / "tools/release", *step], cwd=checkout, env=environment,
                                  stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
            if done.returncode:
                return None, log
    return checkout, log


# The web server that the check serves the sites from, as a maintainer would.

@contextlib.contextmanager
def web_server(web_root, scratch):
    """nginx on a free port of the loopback, serving WEB_ROOT; its address."""
    loopback = socket.inet_ntoa(struct.pack("!I", socket.INADDR_LOOPBACK))
    with socket.socket() as probe:
        probe.bind((loopback, 0))
        port = probe.getsockname()[1]
    prefix = scratch / "nginx"
    prefix.mkdir()
    config = prefix / "nginx.conf"
    config.write_text(
        f"pid {prefix}/nginx.pid;\nerror_log {prefix}/error.log;\nevents {{}}\n"
        f"http {{\n  access_log {prefix}/access.log;\n  default_type application/octet-stream;\n"
        f"  client_body_temp_path {prefix}/body;\n  proxy_temp_path {prefix}/proxy;\n"
        f"  server {{\n    listen {loopback}:{port};\n    root {web_root};\n  }}\n}}\n")
    run("nginx", "-p", prefix, "-c", config, check=True)
    try:
        yield f"http://{loopback}:{port}"
    finally:
        run("nginx", "-p", prefix, "-c", config, "-s", "stop")


# The README's repository instructions, which the check configures each root with.

def readme_instructions():
    """From the README's repository instructions: each file that a `printf ... | sudo tee`
    writes, by its path (its lines); each path that the key is installed to; and the
    arguments of `zypper addrepo`."""
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    part = readme[readme.index("**From the repositories**"):readme.index("**Or download**")]
    commands = re.sub(r"\\\n\s*|\|\n\s*", lambda joint: "| " if "|" in joint[0] else "", part)
    files, key_paths, addrepo = {}, [], None
    for line in commands.splitlines():
        if not line.startswith("    "):
            continue
        words = shlex.split(line)
        if words[:2] == ["printf", "%s\\n"] and "|" in words:
            bar = words.index("|")
            files[words[-1]] = words[2:bar]
        elif words[:2] == ["sudo", "install"] and "addints.asc" in words:
            key_paths.append(words[-1])
        elif words[:3] == ["sudo", "zypper", "addrepo"]:
            addrepo = words[3:]
    return files, key_paths, addrepo


def in_root(text, url, root):
    """The README's TEXT, of a site at URL, for a scratch ROOT: its /etc is ROOT's."""
    return text.replace("<site>", url).replace("/etc/", f"{root}/etc/")


def write_readme_file(files, path, url, root):
    (root / path.lstrip("/")).parent.mkdir(parents=True, exist_ok=True)
    (root / path.lstrip("/")).write_text("".join(in_root(line, url, root) + "\n" for line in files[path]))


def install_key(key_paths, directory, key, root):
    """The key where the README installs it, for the family whose folder is DIRECTORY."""
    path = next(path for path in key_paths if path.startswith(directory))
    target = root / path.lstrip("/")
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(key, target)


# Each family on a scratch root: set up as the README says, and its own
# commands to install, upgrade, go back and say what is installed.

class Apt:
    name = "apt"
    update = ("apt-get", "upgrade")

    def __init__(self, root, url, key, readme):
        self.root = root
        files, key_paths, _ = readme
        for folder in ("etc/apt/apt.conf.d", "etc/apt/preferences.d", "etc/apt/trusted.gpg.d",
                       "var/lib/apt/lists/partial", "var/cache/apt/archives/partial", "var/lib/dpkg/info",
                       "var/lib/dpkg/updates", "var/log/apt"):
            (root / folder).mkdir(parents=True, exist_ok=True)
        (root / "var/lib/dpkg/status").touch()
        # Read before any other configuration, so that everything apt reads,
        # writes and runs is the root's, and none of this machine's hooks. As
        # root: _apt cannot read a scratch folder.
        (root / "etc/apt/apt.conf").write_text(
            f'Dir "{root}/";\nDir::State::status "{root}/var/lib/dpkg/status";\n'
            f'DPkg::Options {{ "--root={root}"; }};\nAPT::Sandbox::User "root";\nDebug::NoLocking "true";\n')
        install_key(key_paths, "/etc/apt/", key, root)
        write_readme_file(files, "/etc/apt/sources.list.d/addints.sources", url, root)

    def apt(self, *args):
        return run("apt-get", "-q", "-y", *args, env={**os.environ, "APT_CONFIG": f"{self.root}/etc/apt/apt.conf",
                                                      "DEBIAN_FRONTEND": "noninteractive"})

    def after_update(self, *args):
        updated = self.apt("update")
        return updated if updated.returncode else self.apt(*args)

    def install(self):
        return self.after_update("install", "addints")

    def upgrade(self):
        return self.after_update("upgrade")

    def go_back(self, version):
        return self.apt("install", "--allow-downgrades", f"addints={version}-{RELEASE}")

    def installed(self):
        return run("dpkg-query", f"--admindir={self.root}/var/lib/dpkg", "-W", "-f", "${Version}",
                   "addints").stdout

    def changelog(self):
        path = self.root / "usr/share/doc/addints/changelog.Debian.gz"
        return gzip.decompress(path.read_bytes()).decode() if path.exists() else ""

    def versions(self):
        shown = run("apt-cache", "madison", "addints",
                    env={**os.environ, "APT_CONFIG": f"{self.root}/etc/apt/apt.conf"}).stdout
        return sorted({line.split("|")[1].strip() for line in shown.splitlines()})


class Dnf:
    name = "dnf"
    update = ("dnf", "upgrade")

    def __init__(self, root, url, key, readme, architecture=None):
        """ARCHITECTURE: the rpm name of the CPU that dnf takes the machine for, if not this one."""
        self.root = root
        self.cpu = [f"--forcearch={architecture}"] if architecture else []
        files, key_paths, _ = readme
        install_key(key_paths, "/etc/pki/", key, root)
        write_readme_file(files, "/etc/yum.repos.d/addints.repo", url, root)

    def dnf(self, *args):
        # Debian's dnf.conf skips a repository that fails (skip_if_unavailable),
        # and so would take a refused index for an empty one.
        return run("dnf", "-y", "-q", f"--installroot={self.root}", "--releasever=1", *self.cpu,
                   f"--setopt=reposdir={self.root}/etc/yum.repos.d", f"--setopt=cachedir={self.root}/var/cache/dnf",
                   "--setopt=skip_if_unavailable=False", *args)

    def install(self):
        return self.dnf("install", "addints")

    def upgrade(self):
        # A user's dnf takes a new index once its copy expires; --refresh, now.
        return self.dnf("upgrade", "--refresh")

    def go_back(self, version):
        return self.dnf("downgrade", "addints")

    def installed(self):
        return run("rpm", "--root", self.root, "-q", "--qf", "%{VERSION}-%{RELEASE}", "addints").stdout

    def changelog(self):
        return run("rpm", "--root", self.root, "-q", "--changelog", "addints").stdout

    def versions(self):
        shown = self.dnf("--showduplicates", "list", "addints").stdout
        return sorted({line.split()[1] for line in shown.splitlines() if line.startswith("addints.")})


class Zypper:
    name = "zypper"
    update = ("zypper", "update")

    def __init__(self, root, url, key, readme, architecture=None):
        """ARCHITECTURE: the rpm name of the CPU that zypper takes the machine for, if not this one."""
        self.root = root
        _, key_paths, addrepo = readme
        # zypper reads the machine's configuration, log and temporary folder
        # even with --root: these are the root's. Its refresh delay would take
        # an index fetched minutes ago for the newest.
        (root / "etc/zypp").mkdir(parents=True)
        (root / "etc/zypp/zypp.conf").write_text("[main]\nrepo.refresh.delay = 0\n"
                                                 + (f"arch = {architecture}\n" if architecture else ""))
        (root / "var/tmp").mkdir(parents=True)
        self.environment = {**os.environ, "ZYPP_CONF": f"{root}/etc/zypp/zypp.conf",
                            "ZYPP_LOGFILE": f"{root}/var/log/zypper.log", "ZYPPTMPDIR": f"{root}/var/tmp"}
        run("rpm", "--root", root, "--import", key, check=True)
        self.added = self.zypper("addrepo", *(in_root(word, url, root) for word in addrepo))

    def zypper(self, *args):
        return run("zypper", "--root", self.root, "--non-interactive", *args, env=self.environment)

    def install(self):
        return self.added if self.added.returncode else self.zypper("install", "addints")

    def upgrade(self):
        return self.zypper("update")

    def go_back(self, version):
        return self.zypper("install", "--oldpackage", f"addints-{version}-{RELEASE}")

    installed = Dnf.installed
    changelog = Dnf.changelog

    def versions(self):
        rows = [[field.strip() for field in line.split("|")]
                for line in self.zypper("search", "-s", "addints").stdout.splitlines()]
        return sorted({row[3] for row in rows if len(row) > 5 and row[1] == "addints"
                       and row[5] == "addints"})


class Pacman:
    name = "pacman"
    update = ("pacman", "-Syu")

    def __init__(self, root, url, key, readme, fingerprint):
        self.root, self.url = root, url
        files, _, _ = readme
        # pacman-key reads GNUPGHOME before its --gpgdir.
        keyring = root / "etc/pacman.d/gnupg"
        environment = {name: value for name, value in os.environ.items() if name != "GNUPGHOME"}
        for step in (["--init"], ["--add", key], ["--lsign-key", fingerprint]):
            run("pacman-key", "--gpgdir", keyring, *step, env=environment, check=True)
        (root / "var/lib/pacman").mkdir(parents=True)
        config = root / "etc/pacman.conf"
        config.write_text(f"[options]\nArchitecture = {native('archlinux')}\n"
                          + "".join(in_root(line, url, root) + "\n" for line in files["/etc/pacman.conf"]))
        # Its own download cache: a second root must not find the first one's good copy.
        self.command = ["pacman", "--root", root, "--dbpath", root / "var/lib/pacman", "--config", config,
                        "--gpgdir", keyring, "--cachedir", root / "var/cache/pacman/pkg", "--noconfirm"]

    def install(self):
        return run(*self.command, "-Syu", "addints")

    def upgrade(self):
        return run(*self.command, "-Syu")

    def go_back(self, version):
        architecture = native("archlinux")
        name = release_files.file_name("archlinux", version, architecture, release=RELEASE)
        return run(*self.command, "-U", f"{self.url}/arch/{architecture}/{name}")

    def installed(self):
        shown = run(*self.command, "-Q", "addints").stdout.split()
        return shown[1] if len(shown) == 2 else ""

    def stop(self):
        run("gpgconf", "--homedir", self.root / "etc/pacman.d/gnupg", "--kill", "all")


def make_root(family, scratch, name, url, key, readme, fingerprint):
    root = scratch / "roots" / name
    root.mkdir(parents=True)
    return family(root, url, key, readme, fingerprint) if family is Pacman else family(root, url, key, readme)


def outcome(result):
    return f"{result.stdout}{result.stderr}".rstrip()


def check_step(manager, step, result, version, builds):
    """STEP, which gave RESULT, succeeded and left VERSION installed, which passes the case table."""
    return step_failed(manager.name, step, result) or check_installed(manager, version, builds, step)


def check_installed(manager, version, builds, what):
    """MANAGER's root holds VERSION, which passes the case table."""
    got = manager.installed()
    if got != f"{version}-{RELEASE}":
        return [f"{manager.name}: {what}: {got or 'nothing'} is installed, not {version}-{RELEASE}"]
    return use_installed(f"{manager.name}, {what}", manager.root, launcher(builds, NATIVE), True)


# The checks of the site.

def dnf_basearch(architecture):
    """dnf's own $basearch of an rpm architecture."""
    return dnf.rpm.basearch(architecture)


def file_hashes(folder):
    return {path.relative_to(folder).as_posix(): hashlib.sha256(path.read_bytes()).hexdigest()
            for path in sorted(folder.rglob("*")) if path.is_file()}


def check_public_key(site, release_key):
    """The site's addints.asc must hold the release key, and no other."""
    shown = run("gpg", "--batch", "--show-keys", "--with-colons", site / "addints.asc", check=True).stdout
    primary = [line.split(":")[4] for line in shown.splitlines() if line.startswith("pub:")]
    problems = [] if primary == [release_key[-16:]] else [f"addints.asc holds the keys {primary}, not {release_key}"]
    for line in shown.splitlines():
        if line.startswith("pub:") and (line.split(":")[3], line.split(":")[2]) != ("1", "4096"):
            problems.append(f"addints.asc: the key is of algorithm {line.split(':')[3]}, "
                            f"{line.split(':')[2]} bits, not RSA 4096")
    return problems


def check_checksums(site, version, scratch):
    """SHA256SUMS.asc must verify SHA256SUMS, and fail on a changed one; each Arch
    package's .sig must verify it."""
    files = site / "releases" / version
    keyring = gpg_keyring(site / "addints.asc", scratch)
    problems = step_failed("SHA256SUMS.asc", "gpgv", run("gpgv", "--keyring", keyring, files / "SHA256SUMS.asc",
                                                             files / "SHA256SUMS"))
    changed = Path(scratch) / "SHA256SUMS"
    changed.write_text((files / "SHA256SUMS").read_text().replace("0", "1", 1))
    if run("gpgv", "--keyring", keyring, files / "SHA256SUMS.asc", changed).returncode == 0:
        problems.append("gpgv accepts SHA256SUMS.asc for a changed SHA256SUMS")
    for package in files.glob("*.pkg.tar.zst"):
        problems += step_failed(f"{package.name}.sig", "gpgv",
                                run("gpgv", "--keyring", keyring, f"{package}.sig", package))
    return problems


def check_unchanged(site, dist, version, listed):
    """Signing must leave dist/ as it was (LISTED: its SHA256SUMS before), and the release's
    folder must hold dist/'s own files beside the signatures."""
    problems = [] if (dist / "SHA256SUMS").read_text() == listed and run(
        "sha256sum", "--quiet", "-c", "SHA256SUMS", cwd=dist).returncode == 0 else ["signing changed dist/"]
    files = site / "releases" / version
    released = sorted(path.name for path in files.iterdir() if path.suffix not in (".asc", ".sig"))
    if released != sorted(path.name for path in dist.iterdir()):
        problems.append(f"{files} holds {released}, not what dist/ holds")
    return problems + [f"{files / name} is not dist/'s" for name in released
                       if not filecmp.cmp(files / name, dist / name, shallow=False)]


def check_kept(site, version, before):
    """Every file of the earlier release's folder, as it was."""
    after = file_hashes(site / "releases" / version)
    return [f"releases/{version}/{name}: {'changed' if name in after else 'gone'}"
            for name in before if after.get(name) != before[name]] + [
           f"releases/{version}/{name}: added" for name in after if name not in before]


def check_signature_removed(site, dists, scratch):
    """Each .rpm of the rpm repositories must be signed in its header, to rpm -K with the
    key imported, and be one of DISTS' own once rpmsign --delsign takes the signature out."""
    problems = []
    database = Path(scratch) / "rpmdb"
    shutil.rmtree(database, ignore_errors=True)
    database.mkdir()
    run("rpm", "--dbpath", database, "--import", site / "addints.asc", check=True)
    for rpm in sorted(site.glob("rpm/*/*.rpm")):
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
    return [*site.glob("apt/pool/*/*/*/*.deb"), *site.glob("arch/*/*.pkg.tar.zst"), *site.glob("rpm/*/*.rpm")]


def check_served(site, releases):
    """The repositories must serve every .deb, .rpm and Arch package of each of RELEASES
    (version, dist/, its targets), and nothing else; the .debs and Arch packages as they are.
    (Where an .rpm is served, and that it is its release's, the checks of each CPU and of the
    signatures say.)"""
    served = served_packages(site)
    wanted = [(package, dist) for version, dist, targets in releases for target in targets
              for package in release_files.packages(target, version) if package.kind in ("deb", "rpm", "archlinux")]
    names = sorted({package.name for package in served})
    problems = [] if names == sorted(package.file for package, _ in wanted) else [
        f"the repositories serve {names}, not {sorted(package.file for package, _ in wanted)}"]
    for package, dist in wanted:
        for where in (path for path in served if path.name == package.file and package.kind != "rpm"):
            if not filecmp.cmp(where, dist / package.file, shallow=False):
                problems.append(f"{where.relative_to(site)} is not its release's")
    return problems


def check_each_cpu(scratch, url, key, readme, version):
    """dnf and zypper, each taking the machine for each CPU that an .rpm of VERSION is for or
    installs on, find it through the README's repository: its folders are named as each names
    the CPU."""
    architectures = sorted({machine for target in release_files.targets()
                            for package in release_files.packages(target, version) if package.kind == "rpm"
                            for machine in [package.architecture, *target.get("rpm_installs_on", [])]})
    problems = []
    for architecture in architectures:
        for family in (Dnf, Zypper):
            root = scratch / "roots" / f"{family.name}-as-{architecture}"
            root.mkdir(parents=True)
            listed = family(root, url, key, readme, architecture).versions()
            if f"{version}-{RELEASE}" not in listed:
                problems.append(f"{family.name} on {architecture}: the README's repository lists {listed}, "
                                f"not {version}-{RELEASE}")
    return problems


def check_listed(managers, versions):
    """Each index lists every version, as its package manager shows it."""
    want = sorted(f"{version}-{RELEASE}" for version in versions)
    listed = {manager.name: manager.versions() for manager in managers}
    return [f"{name} lists {got}, not {want}" for name, got in listed.items() if got != want]


# Refusals: a copy of the site with one thing changed, served beside it.

ACCEPTED = object()

def check_changelog(manager, version):
    """The installed package's changelog holds VERSION's note (an Arch package has none)."""
    if isinstance(manager, Pacman) or next_note(version) in manager.changelog():
        return []
    return [f"{manager.name}: the installed changelog holds no note of {version}:\n{manager.changelog()}"]


def refused(manager, reason):
    """Installing from what MANAGER's root is set up with must fail, saying REASON where
    given, and leave no program; or, where REASON is ACCEPTED, succeed: the copy made as the
    refused ones are, with nothing changed, which shows that what they refuse is the change."""
    result = manager.install()
    if reason is ACCEPTED:
        return step_failed(manager.name, "install from an unchanged copy", result)
    if result.returncode == 0 or (manager.root / "usr/bin/addints").exists():
        return [f"{manager.name} does not refuse it:\n{outcome(result)}"]
    if reason and reason not in outcome(result):
        return [f"{manager.name} refuses it, but not saying {reason!r}:\n{outcome(result)}"]
    return []


def changed_site(web, site, name):
    copy = web / name
    shutil.copytree(site, copy, symlinks=True)
    return copy


def append_to_package(package):
    """PACKAGE changed, and still a package that its tools read: a zstd skippable frame
    appended to an Arch package, bytes to an .rpm's payload."""
    if package.suffix == ".zst":
        package.write_bytes(package.read_bytes() + struct.pack("<II", 0x184D2A50, 4) + b"more")
    else:
        package.write_bytes(package.read_bytes() + b"\0" * 16)


def check_refusals(web, site, url, scratch, key, wrong_key, readme, key_home, release_key, other_key, newer):
    problems = []
    native_rpm = site / "rpm" / dnf_basearch(native("rpm"))
    # Each: the family, the copy of the site, the key that the user holds, what
    # it is, and what the refusal must say, where the family says it plainly.
    cases = []

    # apt: a changed Packages; an InRelease signed by another key; the wrong key.
    packages = changed_site(web, site, "apt-changed-packages") / f"apt/dists/stable/main/binary-{native('deb')}/Packages"
    packages.write_text(packages.read_text().replace("Priority: optional", "Priority: required"))
    packages.with_suffix(".gz").write_bytes(gzip.compress(packages.read_bytes(), mtime=0))
    cases.append((Apt, "apt-changed-packages", key, "a changed Packages", None))
    suite = changed_site(web, site, "apt-other-inrelease") / "apt/dists/stable"
    sign_with(key_home, other_key, "--clearsign", "--output", suite / "InRelease", suite / "Release")
    sign_with(key_home, other_key, "--armor", "--detach-sign", "--output", suite / "Release.gpg", suite / "Release")
    cases.append((Apt, "apt-other-inrelease", key, "an InRelease signed by another key", "NO_PUBKEY"))
    suite = changed_site(web, site, "apt-resigned-inrelease") / "apt/dists/stable"
    sign_with(key_home, release_key, "--clearsign", "--output", suite / "InRelease", suite / "Release")
    sign_with(key_home, release_key, "--armor", "--detach-sign", "--output", suite / "Release.gpg", suite / "Release")
    cases.append((Apt, "apt-resigned-inrelease", key, "an InRelease signed again by the release key", ACCEPTED))
    cases.append((Apt, "site", wrong_key, "the repository, under the wrong key", "NO_PUBKEY"))

    # dnf and zypper: the index unsigned, or signed by another key; an .rpm
    # changed, signed by another key, or by none, in an index that the release
    # key signed.
    def rpm_variant(name, change):
        repository = changed_site(web, site, name) / "rpm" / native_rpm.name
        change(repository)
        run("createrepo_c", "--quiet", "--no-database", "--update", repository, check=True)
        sign_with(key_home, release_key, "--armor", "--detach-sign", "--output",
                  repository / "repodata/repomd.xml.asc", repository / "repodata/repomd.xml")

    def resign(signer):
        def change(repository):
            for rpm in repository.glob("*.rpm"):
                run("rpmsign", "--delsign", rpm, check=True)
                if signer:
                    run("rpmsign", "--addsign", "--define", f"_gpg_name {signer}", "--define",
                        f"__gpg {shutil.which('gpg')}", "--define", f"_gpg_path {key_home}", rpm, check=True)
        return change

    unsigned_index = changed_site(web, site, "rpm-unsigned-index") / "rpm" / native_rpm.name / "repodata"
    (unsigned_index / "repomd.xml.asc").unlink()
    other_index = changed_site(web, site, "rpm-other-index") / "rpm" / native_rpm.name / "repodata"
    sign_with(key_home, other_key, "--armor", "--detach-sign", "--output", other_index / "repomd.xml.asc",
              other_index / "repomd.xml")
    rpm_variant("rpm-release-package-key", resign(release_key))
    rpm_variant("rpm-other-package-key", resign(other_key))
    rpm_variant("rpm-unsigned-package", resign(None))
    changed_rpm = changed_site(web, site, "rpm-changed-package") / "rpm" / native_rpm.name
    for rpm in changed_rpm.glob("*.rpm"):
        append_to_package(rpm)
    cases += [(Dnf, "rpm-release-package-key", key, "the .rpms signed again by the release key", ACCEPTED),
              (Dnf, "rpm-unsigned-index", key, "an unsigned repomd.xml", None),
              (Dnf, "rpm-other-index", key, "a repomd.xml signed by another key", None),
              (Dnf, "rpm-other-package-key", key, "an .rpm signed by another key", None),
              (Dnf, "rpm-unsigned-package", key, "an unsigned .rpm", None),
              (Zypper, "rpm-release-package-key", key, "the .rpms signed again by the release key", ACCEPTED),
              (Zypper, "rpm-changed-package", key, "a changed .rpm", None),
              (Zypper, "rpm-unsigned-index", key, "an unsigned repomd.xml", None)]

    # pacman: a changed package, in a database that the release key signed;
    # a database signed by another key.
    for name, change in (("arch-readded-database", lambda package: None),
                         ("arch-changed-package", append_to_package)):
        packages = changed_site(web, site, name) / "arch" / native("archlinux")
        for package in packages.glob("*.pkg.tar.zst"):
            change(package)
        for database in packages.glob("addints.*"):
            database.unlink()
        newest = packages / release_files.file_name("archlinux", newer, native("archlinux"), release=RELEASE)
        run("repo-add", "--quiet", "--sign", "--key", release_key, packages / "addints.db.tar.gz", newest,
            env={**os.environ, "GNUPGHOME": str(key_home)}, check=True)
    other_database = changed_site(web, site, "arch-other-database") / "arch" / native("archlinux")
    for database in ("addints.db", "addints.db.tar.gz"):
        sign_with(key_home, other_key, "--detach-sign", "--output", other_database / f"{database}.sig",
                  other_database / database)
    cases += [(Pacman, "arch-readded-database", key, "the database made again by the release key", ACCEPTED),
              (Pacman, "arch-changed-package", key, "a changed package", "signature"),
              (Pacman, "arch-other-database", key, "a database signed by another key", "signature")]

    for family, variant, client_key, case, reason in cases:
        name = f"refusing-{family.name}-{case.replace(' ', '-').replace(',', '').replace('.', '')}"
        manager = make_root(family, scratch, name, f"{url}/{variant}", client_key, readme, release_key)
        problems += [f"{case}: {problem}" for problem in refused(manager, reason)]
        if isinstance(manager, Pacman):
            manager.stop()
    return problems


def sign(checkout, key_home, key, site):
    """CHECKOUT's tools/release --sign KEY SITE."""
    return run(checkout / "tools/release", "--sign", key, site, cwd=checkout,
               env={**os.environ, "GNUPGHOME": str(key_home)})


def sign_into(checkout, key_home, release_key, site):
    signed = sign(checkout, key_home, release_key, site)
    print(signed.stdout + signed.stderr, end="")
    return signed.returncode == 0


def sign_unchecked(checkout, key_home, release_key, site):
    """CHECKOUT's dist/ signed as if tools/release --check had not passed it."""
    record = checkout / "build/checked-release.sha256"
    kept = record.read_bytes()
    record.unlink()
    try:
        return sign(checkout, key_home, release_key, site)
    finally:
        record.write_bytes(kept)


def check_signing_refused(site, before, attempts):
    """Each of ATTEMPTS (what, its result, words of the reason it must give) failed, saying
    why, and SITE holds the files BEFORE, byte for byte."""
    problems = [f"tools/release --sign of {what}: not refused" for what, result, _ in attempts
                if result.returncode == 0]
    problems += [f"tools/release --sign of {what}: refused, but not saying {reason!r}:\n{outcome(result)}"
                 for what, result, reason in attempts if result.returncode and reason not in result.stderr]
    if file_hashes(site) != before:
        problems.append("a refused signing changed the site")
    return problems


def main(dist, builds, version):
    dist = Path(dist).resolve()
    if dist != ROOT / "dist":
        raise SystemExit(f"check_signed.py: tools/release --sign signs {ROOT / 'dist'}, not {dist}")
    check = Checks()
    listed = (dist / "SHA256SUMS").read_text()

    with tempfile.TemporaryDirectory(prefix="signed.") as scratch:
        scratch = Path(scratch)
        # The web server's workers read the sites as nobody.
        scratch.chmod(0o755)
        print("== the next version, released and checked for this machine's CPU (tools/release, --check)")
        checkout, log = make_next_release(scratch, version)
        if checkout is None:
            print(log.read_text()[-6000:])
            print("FAIL the next version's tools/release or tools/release --check")
            return 1
        newer = next_version(version)
        # Short: gpg-agent's socket lives in it.
        key_home = Path(tempfile.mkdtemp(prefix="k.", dir="/tmp"))
        managers = []
        try:
            release_key = make_key(key_home, "addints test release key")
            other_key = make_key(key_home, "addints wrong key")
            web = scratch / "web"
            web.mkdir()
            site = web / "site"
            if not sign_into(ROOT, key_home, release_key, site):
                check(f"tools/release --sign of {version}", lambda: ["it failed (above)"])
                return check.report()
            key = export(key_home, release_key, scratch / "addints.asc")
            wrong_key = export(key_home, other_key, scratch / "wrong-key.asc")
            readme = readme_instructions()
            first_release = file_hashes(site / "releases" / version)
            check("dist/ as it was, and in the release's folder", check_unchanged, site, dist, version, listed)
            check("addints.asc is the release key, RSA 4096", check_public_key, site, release_key)
            check("SHA256SUMS.asc and the .sigs, by gpgv", check_checksums, site, version, scratch)
            before = file_hashes(site)
            attempts = [(f"{version} again", sign(ROOT, key_home, release_key, site), "already"),
                        (f"{newer} with another key", sign(checkout, key_home, other_key, site), "another key"),
                        (f"{newer} unchecked", sign_unchecked(checkout, key_home, release_key, site),
                         "not the release that tools/release --check passed")]
            check(f"tools/release --sign refuses {version} again, another key, an unchecked dist/;"
                  " the site as it was", check_signing_refused, site, before, attempts)
            builds = Path(builds)
            with web_server(web, scratch) as url:
                print(f"== serving the site at {url}")
                families = [Apt, Dnf, Zypper, Pacman]
                managers = [make_root(family, scratch, family.name, f"{url}/site", key, readme, release_key)
                            for family in families]
                for manager in managers:
                    check(f"{manager.name}: the README's repository, over HTTP: installs {version}, case table",
                          lambda m=manager: check_step(m, "install", m.install(), version, builds))
                print(f"== signing {newer} into the same site")
                if not sign_into(checkout, key_home, release_key, site):
                    check(f"tools/release --sign of {newer}", lambda: ["it failed (above)"])
                    return check.report()
                check(f"every file of releases/{version}/ as it was", check_kept, site, version, first_release)
                check(f"the repositories serve every package of {version} and of {newer}", check_served, site,
                      [(version, dist, release_files.targets()), (newer, checkout / "dist", [native_target()])])
                check("each signed .rpm without its signature is its release's", check_signature_removed, site,
                      [dist, checkout / "dist"], scratch)
                check(f"SHA256SUMS.asc and the .sigs of {newer}, by gpgv", check_checksums, site, newer, scratch)
                for manager in managers:
                    check(f"{manager.name}: {' '.join(manager.update)} upgrades to {newer}, case table"
                          + ("" if isinstance(manager, Pacman) else f", {newer}'s changelog entry"),
                          lambda m=manager: check_step(m, " ".join(m.update), m.upgrade(), newer, builds)
                          + check_changelog(m, newer))
                check("apt, dnf and zypper list every version", check_listed, managers[:3], [version, newer])
                check(f"dnf and zypper on each CPU of {version} find its .rpm through the README's repository",
                      check_each_cpu, scratch, f"{url}/site", key, readme, version)
                for manager in managers:
                    check(f"{manager.name}: back to {version}, case table",
                          lambda m=manager: check_step(m, "going back", m.go_back(version), version, builds))
                check("refusals over HTTP: apt of a changed Packages, an InRelease of another key, the wrong key;"
                      " dnf of an index unsigned or of another key, an .rpm of another key or of none; zypper of"
                      " a changed .rpm, an unsigned index; pacman of a changed package, a database of another key",
                      check_refusals, web, site, url, scratch, key, wrong_key, readme, key_home, release_key,
                      other_key, newer)
        finally:
            for manager in managers:
                if isinstance(manager, Pacman):
                    manager.stop()
            for keyring in scratch.glob("roots/*/etc/pacman.d/gnupg"):
                run("gpgconf", "--homedir", keyring, "--kill", "all")
            run("gpgconf", "--homedir", key_home, "--kill", "all")
            shutil.rmtree(key_home, ignore_errors=True)

    return check.report()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
