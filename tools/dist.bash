# What tools/release, tools/check and tools/sign know of the release in
# dist/: its version and source archive, and the record that each step
# leaves for the next (tools/release's of the programs that passed the suite,
# tools/check's of the dist/ that it passed). Sourced from the checkout's top.
files=packaging/release_files.py
# What packing takes from the machine (tools/release; tools/check installs it
# for the rebuild, which cannot), and what signing does (tools/sign; tools/check
# installs it before it signs). repo-add loads its helpers from makepkg's
# library.
packing_needs=(python3=python3 gzip=gzip tar=tar zip=zip make=make mandoc=mandoc bsdtar=libarchive-tools)
sign_needs=(gpg=gnupg rpmsign=rpm createrepo_c=createrepo-c apt-ftparchive=apt-utils
            repo-add=pacman-package-manager makepkg=makepkg bsdtar=libarchive-tools)
tested_record=build/tested-programs.sha256
checked_record=build/checked-release.sha256

# The version that project() sets, read before anything is configured, so
# that a release whose version has no changelog entry stops at once.
declared_version() { python3 "$files" version; }

# The source archive of VERSION, as release_files.py names it; it unpacks
# into a folder of its name less .tar.gz.
source_name() { python3 "$files" source "$1"; }

# packaging/source-commit as the source archive ARCHIVE holds it.
archived_commit() {
  local name=${1##*/}
  tar -xzOf "$1" "${name%.tar.gz}/packaging/source-commit" 2>/dev/null
}

# The version of the tested release of HEAD in dist/; stops, saying so for
# TOOL, where there is none.
tested_release() {
  local version
  version=$(declared_version)
  if [[ ! -e $tested_record || ! -e dist/SHA256SUMS ]] ||
     [[ $(archived_commit "dist/$(source_name "$version")") != *$'\n'"$(git rev-parse HEAD) "* ]]; then
    echo "$1: no tested release of $(git rev-parse --short HEAD) here: run tools/release first" >&2
    exit 1
  fi
  echo "$version"
}

# The targets that the tested release holds, for release_files.py: those whose
# programs passed the suite.
tested_targets() {
  echo $(sed 's|^[0-9a-f]*  \([^/]*\)/.*|\1|' "$tested_record")
}
