# renewhost.sh: sourced by the renewal tests, with bin, support and tmp
# set (tmp an empty folder of the test's own, 0700). Builds, in tmp:
#   ca.pem, ca.key          a test CA, which the NSS databases trust
#   mkpair NAME [DAYS]      a new key and server certificate from the CA as
#                           a lineage folder live/NAME (privkey.pem,
#                           fullchain.pem: the certificate, then the CA)
#   nss/, hsm/              NSS databases and a SoftHSM2 token named
#                           alice@example that holds the lineage old's
#                           certificate as Server-Cert
#   keys/keyvault.db        a key store with alice and old's key (fast KDF)
#   host/                   the emulated host of zelhost.sh, with zel-renew
#                           beside zel-load; host/device is the accelerator
#   state/                  the state folder
#   renew.conf              the lineages www (live/www) and bad (live/bad)
#   bootload                zel-load as the boot unit runs it for alice
#   token_cert              the token's Server-Cert objects, PEM
# and loads old's pair once.
identity=alice@example
realm=example user=alice
q() { "$@" >/dev/null 2>&1 || { echo "renewhost: failed: $*" >&2; exit 1; }; }
cat >"$tmp/ext.cnf" <<'EXT'
[srv]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:www.example.test
EXT
q openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tmp/ca.key" -out "$tmp/ca.pem" \
	-days 3 -subj /CN=Renew-Test-CA -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
# mkpair NAME [DAYS]: DAYS may be -1 for a certificate that has ended.
mkpair() {
	d=$tmp/live/$1
	mkdir -p "$d"
	q openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$d/privkey.pem" -out "$d/csr" \
		-subj /CN=www.example.test
	if [ "${2:-2}" -lt 0 ]; then
		# openssl x509 cannot date a certificate in the past; openssl ca can.
		mkdir -p "$tmp/ca.new"
		: >"$tmp/ca.db"
		openssl rand -hex 8 >"$tmp/ca.serial"
		printf '[ca]\ndefault_ca = d\n[d]\ndatabase = %s/ca.db\nnew_certs_dir = %s/ca.new\ncertificate = %s/ca.pem\nprivate_key = %s/ca.key\nserial = %s/ca.serial\ndefault_md = sha256\npolicy = p\n[p]\ncommonName = supplied\n' \
			"$tmp" "$tmp" "$tmp" "$tmp" "$tmp" >"$tmp/ca.cnf"
		q openssl ca -batch -config "$tmp/ca.cnf" -startdate 20200101000000Z -enddate 20200102000000Z -notext \
			-in "$d/csr" -out "$d/cert.pem" -extfile "$tmp/ext.cnf" -extensions srv
	else
		q openssl x509 -req -in "$d/csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -set_serial "0x$(openssl rand -hex 8)" \
			-days "${2:-2}" -extfile "$tmp/ext.cnf" -extensions srv -out "$d/cert.pem"
	fi
	cat "$d/cert.pem" "$tmp/ca.pem" >"$d/fullchain.pem"
	chmod 600 "$d/privkey.pem"
}
mkpair old
mkdir -p "$tmp/nss" "$tmp/hsm/tokens" "$tmp/etc"
printf 'token-pin-1234\n' >"$tmp/etc/token-password"
printf 'store-pass-1234\n' >"$tmp/etc/store-password"
chmod 600 "$tmp/etc/token-password" "$tmp/etc/store-password"
printf 'directories.tokendir = %s/hsm/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$tmp" >"$tmp/hsm/softhsm2.conf"
export SOFTHSM2_CONF=$tmp/hsm/softhsm2.conf
q softhsm2-util --init-token --free --label "$identity" --so-pin so-1234 --pin token-pin-1234
(cd "$tmp/nss" && q certutil -N -d . --empty-password &&
	q modutil -dbdir . -add softhsm -libfile /usr/lib/softhsm/libsofthsm2.so -force </dev/null &&
	q certutil -A -d . -n Renew-Test-CA -t C,, -i "$tmp/ca.pem" &&
	q certutil -A -d . -h "$identity" -n Server-Cert -t ,, -i "$tmp/live/old/cert.pem" -f "$tmp/etc/token-password")
export KEYVAULT_STORE=$tmp/keys/keyvault.db KEYVAULT_KDF=scrypt:1024:1:1
mkdir -m 700 "$tmp/keys"
q "$bin/kvadm" init
q "$bin/kvadm" realm-add --default "$realm"
q "$bin/kvadm" user-add --password-stdin "$realm" "$user" <"$tmp/etc/store-password"
q "$bin/kvadm" key-import --password-stdin "$realm" "$user" "$tmp/live/old/privkey.pem" "$tmp/live/old/fullchain.pem" \
	<"$tmp/etc/store-password"
sh "$support/zelhost.sh" "$bin" "$tmp/host"
cp "$bin/zel-renew" "$tmp/host/sbin/zel-renew"
mkdir -m 700 "$tmp/state"
cat >"$tmp/renew.conf" <<CONF
state-dir $tmp/state
lineage www
identity $identity
nss-dir $tmp/nss
store $KEYVAULT_STORE
token-password-file $tmp/etc/token-password
store-password-file $tmp/etc/store-password
ca-file $tmp/ca.pem
host www.example.test
softhsm2-conf $SOFTHSM2_CONF
spool $tmp/host/device
CONF
chmod 600 "$tmp/renew.conf"
# bootload: the boot unit's run: the credentials in a folder of their own,
# the environment systemd gives, the NSS folder as the working folder.
bootload() {
	rm -rf "$tmp/creds"
	mkdir -m 700 "$tmp/creds"
	cp "$tmp/etc/token-password" "$tmp/creds/token-password"
	cp "$tmp/etc/store-password" "$tmp/creds/store-password"
	(cd "$tmp/nss" && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin SOFTHSM2_CONF="$SOFTHSM2_CONF" \
		CREDENTIALS_DIRECTORY="$tmp/creds" "$tmp/host/sbin/zel-load" --state-dir "$tmp/state" \
		--store "$KEYVAULT_STORE" --ca-file "$tmp/ca.pem" --spool "$tmp/host/device" "$identity") >"$tmp/boot.out" 2>"$tmp/boot.err"
}
# renew LINEAGE: zel-renew as certbot runs it.
renew() {
	env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin RENEWED_LINEAGE="$tmp/live/$1" "$tmp/host/sbin/zel-renew" -c "$tmp/renew.conf"
}
token_cert() {
	(cd "$tmp/nss" && certutil -L -d . -h "$identity" -f "$tmp/etc/token-password" -n "$identity:Server-Cert" -a 2>/dev/null)
}
bootload || { cat "$tmp/boot.err" >&2; exit 1; }
