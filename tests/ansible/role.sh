#!/bin/sh
# role.sh BIN SOURCE: the fleet role (contrib/ansible) run by
# ansible-playbook against this host (connection: local), its folders
# moved into a temporary one, the programs those of BIN, the unit's
# enabling off and an emulated accelerator (a zelemu spool). The
# credentials are made here and handed over as an administrator keeps
# them: encrypted with ansible-vault. The first run places the identity,
# rehearses it and loads it; a second run and a run in check mode change
# nothing; then what each refusal says. Exit 77 (skipped) when a tool is
# missing.
set -eu
bin=$1
src=$2
skip() {
	echo "skipped: $*"
	exit 77
}
command -v ansible-playbook >/dev/null || skip "needs ansible-playbook (package ansible-core)"
for t in ansible-vault certutil modutil softhsm2-util openssl python3; do
	command -v "$t" >/dev/null || skip "needs $t"
done
[ -x "$bin/zel-load" ] && [ -x "$bin/zelemu" ] || skip "needs zel-load and zelemu in $bin"
"$bin/zel-load" --help | grep -q -- --spool || skip "needs zel-load --spool"
tmp=$(mktemp -d)
chmod 700 "$tmp"
trap 'rm -rf "$tmp"' EXIT
fail() {
	echo "ansible: $*" >&2
	exit 1
}
q() { "$@" >/dev/null 2>&1 || fail "failed: $*"; }
cd "$tmp"
# Every ansible tool keeps its temporary files and settings in here.
mkdir -p home ansible-local ansible-remote
export HOME="$tmp/home" ANSIBLE_LOCAL_TEMP="$tmp/ansible-local"
identity=alice@example
# Test values only, made for this run.
token_pin="TEST-ONLY-pin-$(openssl rand -hex 4)"
store_pw="TEST-ONLY-store-$(openssl rand -hex 4)"

# The controller's side: a CA, the server's key and certificate; the NSS
# databases with the CA and the certificate on a SoftHSM2 token named
# after the identity; a key store with the key.
c=$tmp/controller
mkdir -p "$c/nss" "$c/tokens" "$c/hsm"
cat >ext.cnf <<'CNF'
[srv]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:www.example.test
CNF
q openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
	-subj /CN=Test-CA -addext basicConstraints=critical,CA:TRUE
q openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout srv.key -out srv.csr -subj /CN=www.example.test
q openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 2 -extfile ext.cnf -extensions srv -out srv.pem
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$c/tokens" >"$c/hsm/softhsm2.conf"
printf '%s\n' "$token_pin" >pin
chmod 600 pin
(
	export SOFTHSM2_CONF=$c/hsm/softhsm2.conf
	unset NSS_DEFAULT_DB_TYPE
	q softhsm2-util --init-token --free --label "$identity" --so-pin "so-$token_pin" --pin "$token_pin"
	q certutil -N -d "$c/nss" --empty-password
	q modutil -dbdir "$c/nss" -add softhsm -libfile /usr/lib/softhsm/libsofthsm2.so -force </dev/null
	q certutil -A -d "$c/nss" -n Test-CA -t C,, -i ca.pem
	q certutil -A -d "$c/nss" -h "$identity" -n Server-Cert -t ,, -i srv.pem -f pin
)
export KEYVAULT_KDF=scrypt:1024:1:1
q "$bin/kvadm" -s "$c/store.db" init
q "$bin/kvadm" -s "$c/store.db" realm-add --default example
printf '%s\n' "$store_pw" | q "$bin/kvadm" -s "$c/store.db" user-add --password-stdin example alice
printf '%s\n' "$store_pw" | q "$bin/kvadm" -s "$c/store.db" key-import --password-stdin example alice srv.key srv.pem
unset KEYVAULT_KDF
rm -f pin

# Every credential file encrypted with the vault, the passwords in a
# vault file of the host's variables.
openssl rand -hex 16 >vault-pass
chmod 600 vault-pass
find "$c/nss" "$c/tokens" "$c/store.db" -type f -exec ansible-vault encrypt --vault-password-file vault-pass {} + >/dev/null 2>&1 ||
	fail "ansible-vault encrypt failed"
mkdir -p inventory/host_vars/localhost
cat >inventory/hosts.yml <<'YML'
all:
  hosts:
    localhost:
      ansible_connection: local
      ansible_python_interpreter: /usr/bin/python3
YML
printf 'zel_token_password: "%s"\nzel_store_password: "%s"\n' "$token_pin" "$store_pw" >inventory/host_vars/localhost/vault.yml
q ansible-vault encrypt --vault-password-file vault-pass inventory/host_vars/localhost/vault.yml
grep -q "$store_pw" inventory/host_vars/localhost/vault.yml && fail "the vault file holds the password in clear"

# The host's side, inside $tmp/host.
h=$tmp/host
owner=$(id -un)
group=$(id -gn)
cat >inventory/host_vars/localhost/main.yml <<YML
zel_identity: $identity
zel_lineage: www.example.test
zel_package_source: none
zel_programs_dir: $bin
zel_etc_dir: $h/etc/zel
zel_store: $h/var/lib/keyvault/keyvault.db
zel_state_dir: $h/var/lib/zel
zel_spool: $h/spool
zel_nss_src: $c/nss
zel_token_src: $c/tokens
zel_store_src: $c/store.db
zel_ca_file: $tmp/ca.pem
zel_host: www.example.test
zel_unit_enable: false
zel_certbot_deploy_hooks: ""
zel_owner: $owner
zel_group: $group
YML
cat >site.yml <<'YML'
- hosts: localhost
  connection: local
  gather_facts: false
  roles:
    - zel_identity
YML
cat >ansible.cfg <<CFG
[defaults]
roles_path = $src/contrib/ansible/roles
inventory = $tmp/inventory
local_tmp = $tmp/ansible-local
remote_tmp = $tmp/ansible-remote
retry_files_enabled = False
interpreter_python = /usr/bin/python3
forks = 1
[connection]
pipelining = True
CFG
# play NAME ARGS...: ansible-playbook, its report in NAME.out.
play() {
	name=$1
	shift
	rc=0
	env ANSIBLE_CONFIG="$tmp/ansible.cfg" ANSIBLE_NOCOLOR=1 ansible-playbook --vault-password-file vault-pass "$@" site.yml >"$name.out" 2>&1 || rc=$?
	return "$rc"
}
# report NAME: from NAME.out, the recap's "changed=N failed=N", then
# "TASK: ok|changed|failed|skipping" for each task, and the message of
# a failed one.
report() {
	python3 - "$1.out" <<'PY'
import json, re, sys
rank = {"skipping": 0, "ok": 1, "changed": 2, "failed": 3}
task, states, notes, order, recap = None, {}, {}, [], None
for line in open(sys.argv[1]):
    m = re.match(r"TASK \[zel_identity : (.*)\] \*+$", line)
    if m:
        task = m.group(1)
        order.append(task)
        states[task], notes[task] = "skipping", []
        continue
    m = re.match(r"(ok|changed|skipping|fatal|failed): \[localhost\]", line)
    if m and task:
        state = "failed" if m.group(1) in ("fatal", "failed") else m.group(1)
        if rank[state] > rank[states[task]]:
            states[task] = state
        if state == "failed" and "=> {" in line:
            r = json.loads(line.split("=> ", 1)[1])
            notes[task].append("  msg: %s" % r.get("msg", ""))
            if r.get("stderr"):
                notes[task].append("  stderr: %s" % r["stderr"])
    m = re.match(r"localhost +: ok=\d+ +changed=(\d+) .*failed=(\d+)", line)
    if m:
        recap = "changed=%s failed=%s" % m.groups()
print(recap)
for t in order:
    print("%s: %s" % (t, states[t]))
    for n in notes[t]:
        print(n)
PY
}

# Check mode on a host that does not have the identity yet: nothing to
# rehearse, and nothing made.
play fresh --check || fail "check mode on a fresh host failed: $(report fresh)"
report fresh >fresh.txt
grep -qx 'Say that check mode has nothing to rehearse yet: ok' fresh.txt || fail "check mode on a fresh host: $(cat fresh.txt)"
[ ! -e "$h" ] || fail "check mode made $(find "$h" | head -n 3)"

play first || fail "the first run failed: $(report first)"
report first >first.txt
grep -qx 'Rehearse the load under zelemu: ok' first.txt || fail "the first run did not rehearse: $(cat first.txt)"
grep -qx 'Load the identity: changed' first.txt || fail "the first run did not load: $(cat first.txt)"
"$bin/zelemu" show "$h/spool" | grep -q 'belongs to the first certificate of .*: yes$' ||
	fail "zelemu show does not say yes for the spool: $("$bin/zelemu" show "$h/spool" 2>&1 | tail -n 1)"
[ -f "$h/var/lib/zel/loaded/$identity.json" ] || fail "no load record"
# What the loaders ask of the files, as the role left them.
modes=$(cd "$h" && stat -c '%a %U %n' etc/zel "etc/zel/$identity" "etc/zel/$identity/nss" \
	"etc/zel/$identity/tokens" var/lib/keyvault var/lib/zel \
	"etc/zel/$identity/store-password" "etc/zel/$identity/token-password" \
	var/lib/keyvault/keyvault.db etc/zel/renew.conf "etc/zel/$identity/nss/key4.db" | tr '\n' ,)
want="700 $owner etc/zel,700 $owner etc/zel/$identity,700 $owner etc/zel/$identity/nss,700 $owner etc/zel/$identity/tokens,"
want="${want}700 $owner var/lib/keyvault,700 $owner var/lib/zel,600 $owner etc/zel/$identity/store-password,"
want="${want}600 $owner etc/zel/$identity/token-password,600 $owner var/lib/keyvault/keyvault.db,"
want="${want}600 $owner etc/zel/renew.conf,600 $owner etc/zel/$identity/nss/key4.db,"
[ "$modes" = "$want" ] || fail "modes and owners: $modes; want $want"
[ "$(cat "$h/etc/zel/$identity/store-password")" = "$store_pw" ] || fail "the store password file does not hold the password"
cmp -s "$h/var/lib/keyvault/keyvault.db" "$c/store.db" && fail "the store was placed still encrypted with the vault"
stanza="# BEGIN zel identity $identity (Ansible, zel_identity)
lineage www.example.test
identity $identity
nss-dir $h/etc/zel/$identity/nss
store $h/var/lib/keyvault/keyvault.db
token-password-file $h/etc/zel/$identity/token-password
store-password-file $h/etc/zel/$identity/store-password
ca-file $tmp/ca.pem
host www.example.test
softhsm2-conf $h/etc/zel/$identity/softhsm2.conf
spool $h/spool
# END zel identity $identity (Ansible, zel_identity)"
settings="# BEGIN zel settings (Ansible, zel_identity)
programs $bin
state-dir $h/var/lib/zel
# END zel settings (Ansible, zel_identity)"
[ "$(cat "$h/etc/zel/renew.conf")" = "$settings
$stanza" ] || fail "renew.conf: $(cat "$h/etc/zel/renew.conf")"
cp "$h/etc/zel/renew.conf" renew.conf.first

play second || fail "the second run failed: $(report second)"
report second >second.txt
grep -qx 'changed=0 failed=0' second.txt || fail "the second run changed something: $(grep -E ': changed$|^changed' second.txt)"
grep -qx 'Rehearse the load under zelemu: ok' second.txt || fail "the second run did not rehearse: $(cat second.txt)"
cmp -s renew.conf.first "$h/etc/zel/renew.conf" || fail "the second run rewrote renew.conf"

ls -l "$h/spool" >spool.before
play check --check --diff || fail "the run in check mode failed: $(report check)"
report check >check.txt
grep -qx 'changed=0 failed=0' check.txt || fail "check mode reports a change: $(grep -E ': changed$|^changed' check.txt)"
grep -qx 'Rehearse the load under zelemu: ok' check.txt || fail "check mode did not rehearse: $(cat check.txt)"
ls -l "$h/spool" >spool.after
cmp -s spool.before spool.after || fail "check mode changed the spool"
# A renewal cut short (its intent record in the journal) is zel-load's to
# finish or undo before anything else: check mode leaves it alone.
mkdir -p "$h/var/lib/zel/journal/$identity"
: >"$h/var/lib/zel/journal/$identity/intent.json"
play cut --check || fail "check mode with a renewal cut short failed: $(report cut)"
report cut >cut.txt
grep -qx 'Say that check mode leaves a renewal cut short alone: ok' cut.txt &&
	grep -qx 'Rehearse the load under zelemu: skipping' cut.txt || fail "check mode with a renewal cut short: $(cat cut.txt)"
[ -e "$h/var/lib/zel/journal/$identity/intent.json" ] || fail "check mode touched the journal"
rm -r "$h/var/lib/zel/journal/$identity"
leak=$(grep -l -e "$token_pin" -e "$store_pw" ./*.out || true)
[ -z "$leak" ] || fail "a password in ansible-playbook's output: $leak"

# Refusals, each before anything runs: a folder above the identity's that
# others may write (the loaders would refuse it), a lineage that would
# add a line of its own to renew.conf, and a .deb file that is missing.
chmod 777 "$h/etc"
play loose && fail "a folder others may write was accepted"
report loose | grep -qx "  msg: $h/etc: others may change it" || fail "the loose folder: $(report loose)"
chmod 700 "$h/etc"
play newline -e '{"zel_lineage": "www\nprograms /tmp/evil"}' && fail "a lineage with a line break was accepted"
report newline | grep -qx '  msg: zel_lineage holds white space or a control byte' || fail "the line break: $(report newline)"
# Packages from .deb files: one of each package asked for, zel-dev not
# among them.
mkdir debs
: >debs/zel_0.1.0_amd64.deb
: >debs/zel-dev_0.1.0_amd64.deb
play nodeb -e zel_package_source=deb -e zel_deb_dir="$tmp/debs" && fail "a missing .deb file was accepted"
report nodeb | grep -qxF "  msg: $tmp/debs holds ['zel_0.1.0_amd64.deb'], not one .deb of each of ['zel', 'zelemu']" ||
	fail "the missing .deb file: $(report nodeb)"
cmp -s renew.conf.first "$h/etc/zel/renew.conf" || fail "a refused run changed renew.conf"

# The example: a playbook ansible-playbook accepts, and a vault of test
# values only.
ex=$src/contrib/ansible/examples
(cd "$ex" && env ANSIBLE_CONFIG="$ex/ansible.cfg" ansible-playbook --syntax-check --vault-password-file vault-password.TEST-ONLY site.yml) >example.out 2>&1 ||
	fail "the example playbook: $(cat example.out)"
ansible-vault view --vault-password-file "$ex/vault-password.TEST-ONLY" \
	"$ex/inventory/host_vars/accel1.example.com/vault.yml" >example-vault.yml 2>&1 ||
	fail "the example vault: $(cat example-vault.yml)"
values=$(sed -n 's/^vault_[a-z_]*: *//p' example-vault.yml)
[ -n "$values" ] && [ -z "$(printf '%s\n' "$values" | grep -v '^TEST-ONLY-')" ] ||
	fail "the example vault holds more than marked test values"
echo "ansible: placed, rehearsed and loaded; a second run and check mode changed nothing; three refusals; the example"
