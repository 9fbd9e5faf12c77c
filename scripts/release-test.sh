#!/usr/bin/env bash
# Tests what a user installs, as a user would use it:
#   - scripts/release.sh writes the zip, the .deb and SHA256SUMS, and a second
#     build in another folder gives the same bytes;
#   - lintian finds no error or warning in the .deb;
#   - the .deb installs with apt-get (waiting for another install), its program, manual and udev rule are in
#     place, a dry run works from a user's folder, and a purge leaves none of
#     its files behind;
#   - the zip, unpacked into a new Wine prefix that holds nothing else, runs
#     sorvisp-cli.exe and SorvISP.exe to "ISP completed!", and both programs
#     import system DLLs only.
# Needs root (dpkg) and runs the dialog on a virtual X screen.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${SORV_SCREEN:-}" ]; then
    bash scripts/install-deps.sh
    export SORV_SCREEN=1
    exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
source scripts/build-env.sh
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tmp=$(mktemp -d)
chmod 0755 "$tmp"  # the user of the dry run reaches its home inside
# The package manager waits for another install (an unattended upgrade,
# say) instead of failing on its lock.
apt_wait=(apt-get -o DPkg::Lock::Timeout=600 -y -qq)
cleanup() {
    if [ -n "${WINEPREFIX:-}" ]; then wineserver -k </dev/null >/dev/null 2>&1 || true; fi
    "${apt_wait[@]}" purge sorvisp >/dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "release test: $*" >&2
    exit 1
}
passed=0
ok() {
    echo "ok: $*"
    passed=$((passed + 1))
}

echo "=== release: build"
# Test values: what a real release passes is the maker's own.
export SORV_MAKER_OUI=${SORV_MAKER_OUI:-0A:1B:2C}
export SORV_MAINTAINER=${SORV_MAINTAINER:-"Sorv release test <release-test@example.com>"}
export SORV_COMPANY=${SORV_COMPANY:-"Sorv Release Test"}
# Without one of its release settings a release is refused, before anything
# is made.
for unset in SORV_MAKER_OUI SORV_MAINTAINER SORV_COMPANY; do
    if (unset "$unset"; bash scripts/release.sh "$tmp/refused" >"$tmp/refused.txt" 2>&1); then
        fail "a release without $unset was made"
    fi
    grep -q "release: $unset" "$tmp/refused.txt" || fail "no reason given without $unset"
    [ ! -e "$tmp/refused" ] || fail "files were made without $unset"
done
(SORV_MAKER_OUI=00:00:00 bash scripts/release.sh "$tmp/refused" >/dev/null 2>&1) &&
    fail "a release with the placeholder OUI was made"
ok "a release without its settings, or with a placeholder, is refused"
# The release builds in folders of its own: each test build's settings (or
# its absence) stay as they were.
test_trees() {
    for tree in build/linux build/windows; do
        echo "$tree: $(grep -E '^SORV_(MAKER_OUI|COMPANY):' "$tree/CMakeCache.txt" 2>/dev/null | tr '\n' ' ')"
    done
}
trees_before=$(test_trees)
bash scripts/release.sh dist >"$tmp/release.txt"
grep -q "^The Windows programs are NOT SIGNED" "$tmp/release.txt" ||
    fail "an unsigned release does not say so: $(tail -1 "$tmp/release.txt")"
zip=dist/SorvISP-$version-win64.zip
deb=dist/sorvisp_${version}_amd64.deb
playbook=dist/sorvisp-update.yml
(cd dist && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
grep -q " sorvisp-update.yml$" dist/SHA256SUMS || fail "SHA256SUMS does not list the playbook"
cmp -s "$playbook" packaging/ansible/sorvisp-update.yml || fail "dist/ lacks the fleet playbook"
ok "dist/ holds the zip, the .deb, the playbook and their SHA256SUMS"
[ "$(test_trees)" = "$trees_before" ] ||
    fail "release.sh changed a test build's settings: $trees_before -> $(test_trees)"
ok "the release builds in build/release and build/release-windows; the test builds are as they were"

echo "=== release: a second build in another folder"
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "skipped: the work tree has uncommitted changes (a clean checkout builds the same bytes)"
else
    git clone -q --no-hardlinks . "$tmp/copy"
    (cd "$tmp/copy" && bash scripts/release.sh "$tmp/dist" >/dev/null)
    for f in "$zip" "$deb" "$playbook" dist/SHA256SUMS; do
        cmp "$f" "$tmp/dist/$(basename "$f")" || fail "$(basename "$f") differs between two builds"
    done
    ok "two builds in two folders give the same bytes"
fi

echo "=== release: signed Windows programs"
# A throwaway code-signing certificate whose key has a password, given in a
# file as a release's would be.
printf 'throwaway\n' >"$tmp/sign-pass"
openssl req -x509 -newkey rsa:2048 -keyout "$tmp/sign-key.pem" -passout "file:$tmp/sign-pass" \
    -out "$tmp/sign-cert.pem" -days 2 -subj "/CN=Sorv release test" \
    -addext extendedKeyUsage=codeSigning 2>/dev/null || fail "openssl made no test certificate"
(SORV_SIGN_CERT=$tmp/sign-cert.pem bash scripts/release.sh "$tmp/half" >"$tmp/half.txt" 2>&1) &&
    fail "a release with a certificate but no key was made"
grep -q "SORV_SIGN_CERT and SORV_SIGN_KEY go together" "$tmp/half.txt" || fail "no reason given without the key"
SORV_SIGN_CERT=$tmp/sign-cert.pem SORV_SIGN_KEY=$tmp/sign-key.pem SORV_SIGN_PASS_FILE=$tmp/sign-pass \
    bash scripts/release.sh "$tmp/signed" >"$tmp/signed.txt" || fail "the signed release failed"
grep -q "^The Windows programs are signed with sign-cert.pem" "$tmp/signed.txt" ||
    fail "a signed release does not say so: $(tail -1 "$tmp/signed.txt")"
! grep -q throwaway "$tmp/signed.txt" build/release-stage/sign.log 2>/dev/null ||
    fail "the key's password was printed"
mkdir -p "$tmp/zips/plain" "$tmp/zips/signed"
unzip -q "$zip" -d "$tmp/zips/plain"
unzip -q "$tmp/signed/$(basename "$zip")" -d "$tmp/zips/signed"
for exe in SorvISP.exe sorvisp-cli.exe; do
    plain=$tmp/zips/plain/SorvISP-$version-win64/$exe
    signedexe=$tmp/zips/signed/SorvISP-$version-win64/$exe
    osslsigncode verify -CAfile "$tmp/sign-cert.pem" -in "$signedexe" >"$tmp/verify.txt" 2>&1 ||
        fail "$exe: the signature does not verify: $(tail -3 "$tmp/verify.txt")"
    ! osslsigncode verify -CAfile "$tmp/sign-cert.pem" -in "$plain" >/dev/null 2>&1 ||
        fail "$exe of the unsigned release carries a signature"
    rm -f "$tmp/stripped.exe"  # osslsigncode never overwrites its output
    osslsigncode remove-signature -in "$signedexe" -out "$tmp/stripped.exe" >/dev/null
    cmp -s "$plain" "$tmp/stripped.exe" || fail "$exe differs from the unsigned one beyond its signature"
done
cmp -s "$deb" "$tmp/signed/$(basename "$deb")" || fail "signing changed the .deb"
ok "signed with a throwaway certificate: both programs verify, and equal the unsigned ones but for it"
# README.txt says what release.sh did: signed by whom, or not signed.
readme_plain=$(tr -d '\r' <"$tmp/zips/plain/SorvISP-$version-win64/README.txt")
readme_signed=$(tr -d '\r' <"$tmp/zips/signed/SorvISP-$version-win64/README.txt")
grep -q "The programs are not signed" <<<"$readme_plain" &&
    ! grep -q "are signed (Authenticode)" <<<"$readme_plain" ||
    fail "the unsigned release's README.txt does not say it is unsigned"
grep -q 'Both programs are signed (Authenticode) by "Sorv release test"' <<<"$readme_signed" &&
    grep -q '"Digital Signatures"' <<<"$readme_signed" && ! grep -q "Run anyway" <<<"$readme_signed" ||
    fail "the signed release's README.txt does not name its signer and how to check it"
! grep -q "@SIGNING@\|@VERSION@\|@COMMIT@" <<<"$readme_plain$readme_signed" ||
    fail "README.txt keeps a placeholder"
ok "README.txt says signed (and by whom) or not, as release.sh did"

echo "=== release: lintian"
lintian --fail-on error,warning "$deb" ||
    fail "lintian found errors or warnings"
ok "lintian: no error or warning"

echo "=== release: the Debian package, installed"
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing a package needs root"
else
    "${apt_wait[@]}" purge sorvisp >/dev/null 2>&1 || true
    "${apt_wait[@]}" install "$(realpath "$deb")" >/dev/null
    [ "$(sorvisp --version | head -2)" = "sorvisp $version (commit $(git rev-parse --short=12 HEAD))
maker OUI $SORV_MAKER_OUI" ] || fail "sorvisp --version says '$(sorvisp --version)'"
    [ "$(man -w sorvisp)" = /usr/share/man/man1/sorvisp.1.gz ] || fail "no manual page"
    # What reads the manual and the completion comes with the package.
    recommends=$(dpkg-deb -f "$deb" Recommends)
    [[ $recommends == *man-db* && $recommends == *bash-completion* ]] ||
        fail "the package does not recommend man-db and bash-completion: '$recommends'"
    [ -f /usr/lib/udev/rules.d/70-sorvisp.rules ] || fail "no udev rule"
    ! grep -q '^[^#]*uaccess' /usr/lib/udev/rules.d/70-sorvisp.rules || fail "the udev rule grants uaccess"
    [ "$(cat /usr/lib/modules-load.d/sorvisp.conf | grep -v '^#')" = i2c-dev ] ||
        fail "i2c-dev is not loaded at boot"
    [ -f /usr/share/doc/sorvisp/examples/71-sorvisp-uaccess.rules ] || fail "no uaccess drop-in"
    cmp -s /usr/share/doc/sorvisp/examples/sorvisp-update.yml packaging/ansible/sorvisp-update.yml ||
        fail "the package's examples lack the fleet playbook"
    command -v setfacl >/dev/null || fail "setfacl, which the udev rule runs, is not installed"
    getent group sorvisp >/dev/null || fail "no group sorvisp"
    # A dry run from a user's own folder, as that user.
    home=$tmp/home
    mkdir -p "$home/work"
    chown -R 65534:65534 "$home"
    as_user() {
        (cd "$home/work" && setpriv --reuid=65534 --regid=65534 --clear-groups \
            env -i HOME="$home" PATH=/usr/bin:/bin SORV_LOCK_DIR="$home" "$@")
    }
    as_user sorvisp sample --out s >/dev/null
    as_user sorvisp update --config s/Config.ini --sim clock=virtual >"$tmp/run.txt" ||
        fail "the dry run failed: $(tail -3 "$tmp/run.txt")"
    grep -q "^Verify: expected v2.001.007, got v2.001.007" "$tmp/run.txt" || fail "no Verify line"
    grep -q '"result":"completed"' "$home/.local/share/sorvisp/history.jsonl" ||
        fail "no history record in the user's data folder"
    grep -q "^ISP completed!" "$home/.local/state/sorvisp/SorvISP_GUI.log" ||
        fail "no log in the user's state folder"
    for guide in using linux; do
        [ -f /usr/share/doc/sorvisp/$guide.md.gz ] || fail "the guide $guide.md of docs/ is not installed"
    done
    ok "installed: --version, the manual, the udev rule and a dry run as a user"
    files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}')
    # An I2C node the rule gave the group an ACL entry: the purge takes it off.
    node=/dev/i2c-250
    made_node=false
    if [ ! -e $node ] && mknod $node c 89 250 2>/dev/null; then
        made_node=true
        setfacl -m g:sorvisp:rw $node
    fi
    "${apt_wait[@]}" purge sorvisp >/dev/null
    for f in $files; do
        [ ! -e "$f" ] || fail "$f is left after the purge"
    done
    if $made_node; then
        acl=$(getfacl -p $node 2>/dev/null)
        rm -f $node
        ! grep -q 'group:sorvisp' <<<"$acl" || fail "the group's ACL entry is left on $node"
    fi
    ok "purged: none of its files is left, nor the group's ACL entries"
fi

echo "=== release: the zip, in a new Wine prefix"
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export SORV_WINEPREFIX=$WINEPREFIX
source scripts/wine-session.sh
wine_up
wine=(/usr/lib/wine/wine64)
# Windows file names ignore case: two names equal but for case unpack as one.
clash=$(unzip -Z1 "$zip" | tr 'A-Z' 'a-z' | sort | uniq -d)
[ -z "$clash" ] || fail "the zip holds names equal but for case: $clash"
ok "no two names in the zip are equal but for case"
unzip -q "$zip" -d "$tmp/unpacked"
app=$tmp/unpacked/SorvISP-$version-win64
for exe in SorvISP.exe sorvisp-cli.exe; do
    dlls=$(x86_64-w64-mingw32-objdump -p "$app/$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
    for dll in $dlls; do
        case $dll in
        kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | comdlg32.dll | ole32.dll | \
            oleaut32.dll | shell32.dll | advapi32.dll | msvcrt.dll | version.dll) ;;
        # libgpg-error's streams, linked into the command line for packages.
        ws2_32.dll) [ "$exe" = sorvisp-cli.exe ] || fail "$exe imports $dll" ;;
        *) fail "$exe imports $dll, not a system DLL" ;;
        esac
    done
done
ok "both programs import system DLLs only"
(cd "$app" && "${wine[@]}" sorvisp-cli.exe --version | tr -d '\r') >"$tmp/winversion.txt"
grep -qx "sorvisp-cli $version.*" "$tmp/winversion.txt" && grep -qx "maker OUI $SORV_MAKER_OUI" "$tmp/winversion.txt" &&
    grep -qx "$SORV_COMPANY" "$tmp/winversion.txt" || fail "sorvisp-cli.exe --version: $(cat "$tmp/winversion.txt")"
# The dry run README.txt gives.
(cd "$app" && "${wine[@]}" sorvisp-cli.exe sample --out s >/dev/null &&
    "${wine[@]}" sorvisp-cli.exe update --config 's\Config.ini' --sim clock=virtual |
    tr -d '\r' >"$tmp/winrun.txt") || fail "sorvisp-cli.exe dry run: $(tail -3 "$tmp/winrun.txt")"
grep -q "^Verify: expected v2.001.007, got v2.001.007" "$tmp/winrun.txt" ||
    fail "sorvisp-cli.exe dry run has no Verify line"
ok "sorvisp-cli.exe: --version and the README's dry run"
# The dialog's dry run, exactly as README.txt gives it. The driver is a test
# program: the test build's, with its placeholders (a tree an older
# release.sh left with the release's settings gets them back).
cmake --preset windows -DSORV_MAKER_OUI=00:00:00 -DSORV_COMPANY= >/dev/null
cmake --build --preset windows -j "$jobs" --target dialog_driver >/dev/null
driver=("${wine[@]}" "$PWD/build/windows/tests/dialog_driver.exe")
tr -d '\r' <"$app/README.txt" | grep -qxF '    copy s\SorvISP_*.bin .' ||
    fail "README.txt no longer gives the dialog's dry run this test follows"
(cd "$app" && "${wine[@]}" cmd /c 'copy s\SorvISP_*.bin .' >/dev/null) || fail "copy s\SorvISP_*.bin ."
sed -i 's/^;SimulatedChip=app,clock=virtual\r$/SimulatedChip=app,clock=virtual\r/' "$app/Config.ini"
grep -q "^SimulatedChip=" "$app/Config.ini" || fail "Config.ini has no SimulatedChip line to set"
(cd "$app" && "${wine[@]}" SorvISP.exe >/dev/null 2>&1 &)
"${driver[@]}" wait || fail "SorvISP.exe shows no window"
"${driver[@]}" click 1031 || fail "SorvISP.exe: Start does not answer"
"${driver[@]}" until 1023 "ISP completed!" ||
    fail "SorvISP.exe: no ISP completed! ($("${driver[@]}" text 1023 | tail -3))"
"${driver[@]}" close
ok "SorvISP.exe from the zip: a dry run to ISP completed!"
echo "$passed passed, 0 failed"
