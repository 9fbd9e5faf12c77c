#!/usr/bin/env bash
# Builds what a user installs, into dist/:
#   SorvISP-<version>-win64.zip   the Windows programs, Config.ini, README.txt, notices
#   sorvisp_<version>_amd64.deb   the Linux program, udev rule, i2c-dev loading, manual,
#                                 completion, docs, the fleet playbook in its examples
#   sorvisp-update.yml            the fleet playbook (docs/station.md)
#   SHA256SUMS
# Reproducible: SOURCE_DATE_EPOCH (default: the last commit's time) fixes
# every time stamp, so the same source gives the same bytes in any folder.
# Usage: scripts/release.sh [OUT-DIR]   (default: dist)
# Release settings, required (a release never carries a placeholder):
#   SORV_MAKER_OUI   the maker's IEEE OUI every run writes to the chip, AA:BB:CC
#   SORV_MAINTAINER  the package's maintainer, "Name <address>"
#   SORV_COMPANY     the maker's name, in the Windows programs' version information
# Signing the Windows programs (Authenticode), optional; without it the
# release says plainly that they are unsigned:
#   SORV_SIGN_CERT       the code-signing certificate (and its chain), PEM or DER
#   SORV_SIGN_KEY        its private key
#   SORV_SIGN_PASS_FILE  a file holding the key's password, if it has one (read
#                        by osslsigncode itself: the password is never on a
#                        command line)
#   SORV_SIGN_TIMESTAMP  an RFC 3161 time-stamp server's URL; a time stamp keeps
#                        the signature valid after the certificate expires
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/build-env.sh

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export TZ=UTC LC_ALL=C
umask 022
out=$(realpath -m "${1:-dist}")
version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
commit=$(git rev-parse --short=12 HEAD)
refuse() {
    echo "release: $*; no release files were made" >&2
    exit 1
}
oui=${SORV_MAKER_OUI:-}
maintainer=${SORV_MAINTAINER:-}
company=${SORV_COMPANY:-}
[[ $oui =~ ^[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}$ ]] ||
    refuse "SORV_MAKER_OUI must be the maker's IEEE OUI as AA:BB:CC (it is '$oui')"
[ "$oui" != "00:00:00" ] || refuse "SORV_MAKER_OUI is the placeholder 00:00:00"
[[ $maintainer =~ ^[^\<\>]+\ \<[^@\<\>\ ]+@[^@\<\>\ ]+\>$ ]] ||
    refuse "SORV_MAINTAINER must be 'Name <address>' (it is '$maintainer')"
[[ $maintainer != *"@example.org>" ]] || refuse "SORV_MAINTAINER is the placeholder address"
[[ -n $company && $company != *[\"\\]* ]] ||
    refuse "SORV_COMPANY must name the maker (no quotes or backslashes; it is '$company')"
sign_cert=${SORV_SIGN_CERT:-}
sign_key=${SORV_SIGN_KEY:-}
sign_pass=${SORV_SIGN_PASS_FILE:-}
sign_tsa=${SORV_SIGN_TIMESTAMP:-}
if [ -n "$sign_cert$sign_key" ]; then
    [ -n "$sign_cert" ] && [ -n "$sign_key" ] ||
        refuse "SORV_SIGN_CERT and SORV_SIGN_KEY go together (one is not set)"
    for f in "$sign_cert" "$sign_key" ${sign_pass:+"$sign_pass"}; do
        [ -f "$f" ] && [ -r "$f" ] || refuse "the signing file '$f' cannot be read"
    done
    [ -z "$sign_tsa" ] || [[ $sign_tsa =~ ^https?://[^[:space:]]+$ ]] ||
        refuse "SORV_SIGN_TIMESTAMP must be an http(s) URL (it is '$sign_tsa')"
elif [ -n "$sign_pass$sign_tsa" ]; then
    refuse "SORV_SIGN_PASS_FILE and SORV_SIGN_TIMESTAMP need SORV_SIGN_CERT and SORV_SIGN_KEY"
fi
settings=(-DSORV_MAKER_OUI="$oui" -DSORV_COMPANY="$company")
stage=$PWD/build/release-stage
rm -rf "$stage" && mkdir -p "$stage" "$out"

# The CHANGELOG's heading for this version must exist: a release says what
# it changes.
grep -q "^## $version (" CHANGELOG.md || {
    echo "release: CHANGELOG.md has no section '## $version (DATE)'" >&2
    exit 1
}
# ... and says something: at least one entry before the next section.
awk -v v="$version" '$0 ~ "^## " { on = index($0, "## " v " (") == 1; next } on && /^- / { n++ }
    END { exit n == 0 }' CHANGELOG.md || {
    echo "release: CHANGELOG.md's section '## $version' has no entry ('- ...'): say what it changes" >&2
    exit 1
}

# Folders of their own (build/release, build/release-windows): the test
# builds keep their placeholders, and share every object but those that
# include the release settings through ccache.
echo "=== build: Linux (release) and Windows"
cmake --preset release "${settings[@]}" >/dev/null
cmake --build --preset release -j "$jobs" --target sorvisp
cmake --preset release-windows "${settings[@]}" >/dev/null
cmake --build --preset release-windows -j "$jobs" --target sorvisp SorvISP

# Every file dated SOURCE_DATE_EPOCH, folders 0755, files 0644 unless given.
settle() {
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -type f ! -perm -u+x -exec chmod 0644 {} +
    find "$1" -type f -perm -u+x -exec chmod 0755 {} +
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

echo "=== Windows zip"
win=$stage/SorvISP-$version-win64
mkdir -p "$win"
cp build/release-windows/app/dialog/SorvISP.exe build/release-windows/cli/sorvisp-cli.exe "$win/"
# Authenticode, dated by SOURCE_DATE_EPOCH: without a time-stamp server the
# same source and key give the same bytes.
if [ -n "$sign_cert" ]; then
    for exe in SorvISP.exe sorvisp-cli.exe; do
        args=(sign -certs "$sign_cert" -key "$sign_key" -h sha256 -n "Sorv AUX-ISP Tool"
            -time "$SOURCE_DATE_EPOCH" -in "$win/$exe" -out "$win/$exe.signed")
        [ -z "$sign_pass" ] || args+=(-readpass "$sign_pass")
        [ -z "$sign_tsa" ] || args+=(-ts "$sign_tsa")
        osslsigncode "${args[@]}" >"$stage/sign.log" 2>&1 ||
            refuse "signing $exe failed: $(tail -3 "$stage/sign.log")"
        mv "$win/$exe.signed" "$win/$exe"
    done
    signed="signed with $(basename "$sign_cert")${sign_tsa:+, time-stamped by $sign_tsa}"
    # The signer as Windows' file properties show it.
    signer=$(openssl x509 -in "$sign_cert" -noout -subject -nameopt sep_multiline,utf8 2>/dev/null ||
        openssl x509 -inform DER -in "$sign_cert" -noout -subject -nameopt sep_multiline,utf8 2>/dev/null) || true
    signer=$(sed -n 's/^ *CN=//p' <<<"$signer" | head -1)
    signing="     Both programs are signed (Authenticode) by \"${signer:-$company}\". Before
     the first start, check it: right-click SorvISP.exe, Properties, tab
     \"Digital Signatures\": the signer is that name and \"Details\" says
     \"This digital signature is OK.\" (the same for sorvisp-cli.exe). A
     program without that tab, or another signer, is not from this release."
else
    signed="NOT SIGNED: Windows warns of them or blocks them (give SORV_SIGN_CERT and SORV_SIGN_KEY to sign)"
    signing="     The programs are not signed: Windows SmartScreen may warn the first
     time you start one; choose \"More info\", then \"Run anyway\". The hash
     check above is what tells that the files are this release's."
fi
sed 's/$/\r/' packaging/windows/Config.ini >"$win/Config.ini"
# Signed or not, README.txt says what this release is.
SIGNING=$signing awk '$0 == "@SIGNING@" { print ENVIRON["SIGNING"]; next } { print }' \
    packaging/windows/README.txt |
    sed -e "s/@VERSION@/$version/g" -e "s/@COMMIT@/$commit/g" -e 's/$/\r/' >"$win/README.txt"
{
    echo "The programs are built with these libraries; their notices follow."
    for pkg in libfmt-dev libcli11-dev nlohmann-json3-dev libz-mingw-w64-dev mingw-w64-common gcc-mingw-w64-base; do
        printf '\n==== %s (from Debian package %s)\n\n' "${pkg%-dev}" "$pkg"
        cat "/usr/share/doc/$pkg/copyright"
    done
} | sed 's/$/\r/' >"$win/NOTICES.txt"
settle "$win"
zip=$out/SorvISP-$version-win64.zip
rm -f "$zip"
(cd "$stage" && find "$(basename "$win")" | sort | zip -X -q -D -@ "$zip")

echo "=== Debian package"
deb=$stage/deb
doc=$deb/usr/share/doc/sorvisp
install -D -m 0755 build/release/cli/sorvisp "$deb/usr/bin/sorvisp"
install -D -m 0644 packaging/linux/70-sorvisp.rules "$deb/usr/lib/udev/rules.d/70-sorvisp.rules"
install -D -m 0644 packaging/linux/sorvisp-modules.conf "$deb/usr/lib/modules-load.d/sorvisp.conf"
install -D -m 0644 packaging/linux/71-sorvisp-uaccess.rules \
    "$deb/usr/share/doc/sorvisp/examples/71-sorvisp-uaccess.rules"
install -D -m 0644 packaging/ansible/sorvisp-update.yml \
    "$deb/usr/share/doc/sorvisp/examples/sorvisp-update.yml"
install -D -m 0644 packaging/completion/sorvisp.bash "$deb/usr/share/bash-completion/completions/sorvisp"
mkdir -p "$deb/usr/share/man/man1" "$doc" "$deb/DEBIAN"
scdoc <packaging/man/sorvisp.1.scd | gzip -9n >"$deb/usr/share/man/man1/sorvisp.1.gz"
gzip -9n <README.md >"$doc/README.md.gz"
for guide in docs/*.md; do
    gzip -9n <"$guide" >"$doc/$(basename "$guide").gz"
done
cp packaging/debian/copyright "$doc/copyright"
# The package's changelog, in Debian's form, from CHANGELOG.md.
awk -v pkg=sorvisp -v maint="$maintainer" '
    /^## / {
        if (v != "") printf "\n -- %s  %s\n\n", maint, stamp
        v = $2; d = $3; gsub(/[()]/, "", d)
        cmd = "date -R -d " d; cmd | getline stamp; close(cmd)
        printf "%s (%s) unstable; urgency=medium\n\n", pkg, v
        next
    }
    v != "" && /^- / { sub(/^- /, "  * "); print; next }
    v != "" && /^  / { sub(/^  /, "    "); print }
    END { if (v != "") printf "\n -- %s  %s\n", maint, stamp }
' CHANGELOG.md | gzip -9n >"$doc/changelog.gz"
install -m 0755 packaging/debian/postinst packaging/debian/postrm "$deb/DEBIAN/"
# The linker's notes are of no use to a user.
strip --remove-section=.comment "$deb/usr/bin/sorvisp"

# The libraries it links, as dpkg-shlibdeps finds them.
shlib=$stage/shlibdeps
mkdir -p "$shlib/debian"
printf 'Source: sorvisp\n\nPackage: sorvisp\nArchitecture: amd64\n' >"$shlib/debian/control"
depends=$(cd "$shlib" && dpkg-shlibdeps -O "$deb/usr/bin/sorvisp" 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p')
size=$(du -sk --exclude=DEBIAN "$deb" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@MAINTAINER@/$maintainer/" -e "s/@DEPENDS@/$depends/" \
    -e "s/@SIZE@/$size/" packaging/debian/control >"$deb/DEBIAN/control"
(cd "$deb" && find usr -type f | sort | xargs md5sum >DEBIAN/md5sums)
settle "$deb"
debfile=$out/sorvisp_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$deb" "$debfile" >/dev/null

echo "=== the fleet playbook"
playbook=$out/sorvisp-update.yml
install -m 0644 packaging/ansible/sorvisp-update.yml "$playbook"
touch -d "@$SOURCE_DATE_EPOCH" "$playbook"

(cd "$out" && sha256sum "$(basename "$zip")" "$(basename "$debfile")" "$(basename "$playbook")" \
    >SHA256SUMS)
echo "=== written to $out"
(cd "$out" && cat SHA256SUMS)
echo "The Windows programs are $signed."
